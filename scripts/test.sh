#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs the
# whole test suite, then runs the tests of threads, the event loop, the module framework, the
# modules, the adapters and the broker again under ThreadSanitizer (built with clang 14), the Kadrel
# compiler's tests again in an optimised build as packagers make it (with line tables for debug
# information), and the readers of untrusted input under libFuzzer (scripts/fuzz.sh). A tree that
# fails to build, or whose build prints a compiler warning, fails the run as soon as its build ends.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

# Every build of the run is quiet: a warning is either a fault or a false positive that its
# compiler option names. Fails, naming the tree, when the build log `log` holds a warning.
require_quiet() {
  local log=$1 name=$2
  if grep -n "warning:" "$log"; then
    echo "Building the $name tree printed compiler warnings (see above)." >&2
    return 1
  fi
}

bash scripts/install-deps.sh
mkdir -p build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_SANITIZE=ON >/dev/null
cmake --build build -j "$QUVANE_JOBS" 2>&1 | tee build/build.log
require_quiet build/build.log main

# The ThreadSanitizer, optimised and fuzz trees. Much of the suite waits on servers and timers, so
# they build beside it at the lowest priority, on processor time the tests leave idle, one after
# the other: each holds a lock while it runs, and the next waits for it.
# The ThreadSanitizer tree is built with clang 14, the clang that install-deps.sh installs: its
# ThreadSanitizer is the reference, and the tree compiles the Kadrel libraries (with kadrelc), the
# AWG module, the writers, the C library and the MEX module, so a fault or warning that only clang
# sees in the product fails the run too.
build_tsan_tree() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUVANE_TSAN=ON -DQUVANE_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build build-tsan -j "$QUVANE_JOBS" --target quvane_tsan_tests kadrelc quvane_capi qvDAQ
}
build_optimised_tree() {
  flock build-tsan/tree.lock true
  # Line tables are all the debug information its reports need: full information, which leaves
  # the code as it is, took a fifth of the tree's compile.
  cmake -S . -B build-optimised -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUVANE_BUILD_BENCH=OFF \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DQUVANE_OPTIMISER_DIAGNOSTICS=ON "-DQUVANE_TEST_GROUPS=^kadrel" >/dev/null
  cmake --build build-optimised -j "$QUVANE_JOBS" --target quvane_kadrel_tests
}
build_fuzz_tree() {
  flock build-optimised/tree.lock bash scripts/fuzz.sh build
}
mkdir -p build-tsan build-optimised build-fuzz
tsan_log=build-tsan/build.log
optimised_log=build-optimised/build.log
fuzz_log=build-fuzz/build.log
rm -f "$tsan_log.broken" "$optimised_log.broken" "$fuzz_log.broken"
# A background build that fails or prints a warning tells this shell at once (SIGUSR1), which
# stops the tests that run meanwhile and ends the run with that build's log.
main_pid=$$
tests_pid=""
tree_broken=0
trap 'tree_broken=1; [ -z "$tests_pid" ] || kill -- "-$tests_pid" 2>/dev/null || true' USR1
# Runs `build` at the lowest priority with its output in `log`, then checks that it was quiet; a
# broken build leaves `log`.broken beside its log.
build_in_background() {
  local build=$1 log=$2 name=$3 warnings
  renice -n 19 "$BASHPID" >/dev/null
  if ! "$build" >"$log" 2>&1; then
    echo "Building the $name tree failed (see above)." >>"$log"
  elif warnings=$(require_quiet "$log" "$name" 2>&1); then
    return 0
  else
    printf '%s\n' "$warnings" >>"$log"
  fi
  touch "$log.broken"
  kill -USR1 "$main_pid"
  return 1
}
set -m  # process groups of their own, so that a whole build can be stopped
# Each build inherits the lock taken just before it starts, and holds it until it ends.
exec {lock_fd}>build-tsan/tree.lock
flock "$lock_fd"
build_in_background build_tsan_tree "$tsan_log" ThreadSanitizer &
tsan_pid=$!
exec {lock_fd}>&-
exec {lock_fd}>build-optimised/tree.lock
flock "$lock_fd"
build_in_background build_optimised_tree "$optimised_log" optimised &
optimised_pid=$!
exec {lock_fd}>&-
build_in_background build_fuzz_tree "$fuzz_log" fuzz &
fuzz_pid=$!
set +m
# Stops the background builds when a step fails, so that the run ends at once.
trap 'kill -- "-$tsan_pid" "-$optimised_pid" "-$fuzz_pid" 2>/dev/null || true' EXIT

# Ends the run with the log of every background build that broke.
fail_with_broken_trees() {
  for log in "$tsan_log" "$optimised_log" "$fuzz_log"; do
    [ ! -e "$log.broken" ] || cat "$log"
  done
  exit 1
}

# Waits for the child `pid` and returns its status. A signal that this shell traps ends a wait
# early; the child, still running then, is waited for again.
wait_through_signals() {
  local pid=$1 status
  while :; do
    wait "$pid" && status=0 || status=$?
    if ((status <= 128)) || ! kill -0 "$pid" 2>/dev/null; then
      return "$status"
    fi
  done
}

# Runs ctest with the arguments in a process group of its own, which a broken tree stops.
run_tests() {
  local status=0
  set -m
  ctest "$@" &
  tests_pid=$!
  set +m
  wait_through_signals "$tests_pid" || status=$?
  tests_pid=""
  ((tree_broken == 0)) || fail_with_broken_trees
  return "$status"
}

# Waits for the background build `pid`; when it broke, shows its log and fails.
wait_for_tree() {
  local status=0
  wait_through_signals "$1" || status=$?
  ((tree_broken == 0 && status == 0)) || fail_with_broken_trees
}

# The tests that compile hundreds of sequencer programs run in the optimised tree below, where a
# compile takes a fraction of a sanitized one. Those labelled waits spend nearly all their time
# waiting for a silent or stopped server: they run after the others, four to a core.
run_tests --test-dir build --output-on-failure -j "$QUVANE_JOBS" --timeout 600 -LE '^(compile_heavy|waits)$'
run_tests --test-dir build --output-on-failure -j "$((4 * QUVANE_JOBS))" --timeout 600 -L '^waits$'

wait_for_tree "$tsan_pid"
run_tests --test-dir build-tsan -L '^thread_sanitizer$' --output-on-failure -j "$QUVANE_JOBS" --timeout 600

wait_for_tree "$optimised_pid"
run_tests --test-dir build-optimised -R '^(kadrel|unwind_tables)' --output-on-failure -j "$QUVANE_JOBS" --timeout 600

wait_for_tree "$fuzz_pid"
trap - EXIT

# The readers of untrusted input under libFuzzer, within one time budget for all targets.
bash scripts/fuzz.sh
