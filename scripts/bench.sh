#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUVANE_BUILD_TESTS=OFF -DQUVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-release -j "$QUVANE_JOBS"
for b in build-release/bench/*_bench; do
  echo "== $b"
  "$b" "$@"
done
