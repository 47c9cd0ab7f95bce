#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs the
# whole test suite, then runs the thread and event-loop tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_SANITIZE=ON >/dev/null
cmake --build build -j "$QUVANE_JOBS"
ctest --test-dir build --output-on-failure -j "$QUVANE_JOBS" --timeout 600

tsan_targets=(threading_test kj_asio_test)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_TSAN=ON -DQUVANE_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$QUVANE_JOBS" --target "${tsan_targets[@]}"
labels=$(IFS='|'; echo "^(${tsan_targets[*]})\$")
ctest --test-dir build-tsan -L "$labels" --output-on-failure -j "$QUVANE_JOBS" --timeout 600

# The readers of untrusted input under libFuzzer, within one time budget for all targets.
bash scripts/fuzz.sh
