#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the program of the project.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build-release -j "$QUVANE_JOBS" --target qvinfo
./build-release/tools/qvinfo/qvinfo
