#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs the
# whole test suite, then runs the tests of threads, the event loop, the module framework, the
# modules, the adapters and the broker again under ThreadSanitizer, the Kadrel compiler's tests
# again in an optimised build with debug information (what packagers build), and the readers of
# untrusted input under libFuzzer (scripts/fuzz.sh). A compiler warning in any of the builds fails
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_SANITIZE=ON >/dev/null
cmake --build build -j "$QUVANE_JOBS" 2>&1 | tee build/build.log

# The ThreadSanitizer, optimised and fuzz trees. Much of the suite waits on servers and timers, so
# they build beside it at the lowest priority, on processor time the tests leave idle, one after
# the other: each holds a lock while it runs, and the next waits for it.
build_tsan_tree() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_TSAN=ON -DQUVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$QUVANE_JOBS" --target quvane_tsan_tests
}
build_optimised_tree() {
  flock build-tsan/tree.lock true
  cmake -S . -B build-optimised -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVANE_BUILD_BENCH=OFF \
    "-DQUVANE_TEST_GROUPS=^kadrel" >/dev/null
  cmake --build build-optimised -j "$QUVANE_JOBS" --target quvane_kadrel_tests
}
build_fuzz_tree() {
  flock build-optimised/tree.lock bash scripts/fuzz.sh build
}
mkdir -p build-tsan build-optimised build-fuzz
tsan_log=build-tsan/build.log
optimised_log=build-optimised/build.log
fuzz_log=build-fuzz/build.log
set -m  # process groups of their own, so that a whole build can be stopped
# Each build inherits the lock taken just before it starts, and holds it until it ends.
exec {lock_fd}>build-tsan/tree.lock
flock "$lock_fd"
( renice -n 19 "$BASHPID" >/dev/null; build_tsan_tree ) >"$tsan_log" 2>&1 &
tsan_pid=$!
exec {lock_fd}>&-
exec {lock_fd}>build-optimised/tree.lock
flock "$lock_fd"
( renice -n 19 "$BASHPID" >/dev/null; build_optimised_tree ) >"$optimised_log" 2>&1 &
optimised_pid=$!
exec {lock_fd}>&-
( renice -n 19 "$BASHPID" >/dev/null; build_fuzz_tree ) >"$fuzz_log" 2>&1 &
fuzz_pid=$!
set +m
# Stops the background builds when a step fails, so that the run ends at once.
trap 'kill -- "-$tsan_pid" "-$optimised_pid" "-$fuzz_pid" 2>/dev/null || true' EXIT

# Waits for the background build `pid`; when it failed, shows its log `log` and fails.
wait_for_tree() {
  local pid=$1 log=$2 name=$3
  if ! wait "$pid"; then
    cat "$log"
    echo "Building the $name tree failed (see above)." >&2
    exit 1
  fi
}

# The tests that compile hundreds of sequencer programs run in the optimised tree below, where a
# compile takes a fraction of a sanitized one.
ctest --test-dir build --output-on-failure -j "$QUVANE_JOBS" --timeout 600 -LE '^compile_heavy$'

wait_for_tree "$tsan_pid" "$tsan_log" ThreadSanitizer
ctest --test-dir build-tsan -L '^thread_sanitizer$' --output-on-failure -j "$QUVANE_JOBS" --timeout 600

wait_for_tree "$optimised_pid" "$optimised_log" optimised
ctest --test-dir build-optimised -R '^(kadrel|unwind_tables)' --output-on-failure -j "$QUVANE_JOBS" --timeout 600

wait_for_tree "$fuzz_pid" "$fuzz_log" fuzz
trap - EXIT

# The readers of untrusted input under libFuzzer, within one time budget for all targets.
bash scripts/fuzz.sh

# Every build of the run is quiet: a warning is either a fault or a false positive that its
# compiler option names.
if grep -n "warning:" build/build.log "$tsan_log" "$optimised_log" "$fuzz_log"; then
  echo "The builds above printed compiler warnings." >&2
  exit 1
fi
