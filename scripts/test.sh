#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_SANITIZE=ON >/dev/null
cmake --build build -j "$QUVANE_JOBS"
ctest --test-dir build --output-on-failure -j "$QUVANE_JOBS" --timeout 600
