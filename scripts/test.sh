#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs the
# whole test suite, then runs the tests of threads, the event loop, the module framework, the
# modules, the adapters and the broker again under ThreadSanitizer, and the readers of untrusted
# input under libFuzzer (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_SANITIZE=ON >/dev/null
cmake --build build -j "$QUVANE_JOBS"

# Builds the ThreadSanitizer and fuzz trees. Much of the suite waits on servers and timers, so they
# build beside it at the lowest priority, on processor time the tests leave idle.
build_other_trees() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_TSAN=ON -DQUVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$QUVANE_JOBS" --target quvane_tsan_tests
  bash scripts/fuzz.sh build
}
mkdir -p build-tsan
other_log=build-tsan/other-trees.log
set -m  # a process group of its own, so that the whole build can be stopped
( renice -n 19 "$BASHPID" >/dev/null; build_other_trees ) >"$other_log" 2>&1 &
other_pid=$!
set +m
# Stops the background build when the suite fails, so that the run ends at once.
trap 'kill -- "-$other_pid" 2>/dev/null || true' EXIT

ctest --test-dir build --output-on-failure -j "$QUVANE_JOBS" --timeout 600

if ! wait "$other_pid"; then
  cat "$other_log"
  echo "Building the ThreadSanitizer or fuzz tree failed (see above)." >&2
  exit 1
fi
trap - EXIT
ctest --test-dir build-tsan -L '^thread_sanitizer$' --output-on-failure -j "$QUVANE_JOBS" --timeout 600

# The readers of untrusted input under libFuzzer, within one time budget for all targets.
bash scripts/fuzz.sh
