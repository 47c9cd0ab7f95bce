#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz (with their seed corpora) and
# runs them within one time budget: QUVANE_FUZZ_SECONDS (default 120) is the wall-clock time of all
# runs together. QUVANE_JOBS targets run at once, and each gets a share of the budget by its weight
# below; a run that outlives its share is stopped. Fails when a target finds a crash, a leak or a
# hang; the input that caused it is left in build-fuzz/artifacts and the run's output in
# build-fuzz/logs. The corpora grow in build-fuzz/corpus from one run to the next.
# `fuzz.sh build` only builds the targets and their seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

budget="${QUVANE_FUZZ_SECONDS:-120}"
jobs="$QUVANE_JOBS"
out=build-fuzz

cmake -S tests/fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$jobs"
[[ "${1:-}" == build ]] && exit 0

# Target, weight and largest input. The weights follow what a run can still find: the slow targets
# that reach the most code get more time, the small text readers that saturate in seconds less.
targets=(
  "event_readers 3 8192"
  "poll_pipeline 3 16384"
  "binmsg_connection 3 4096"
  "binmsg_frames 2 16384"
  "capnp_values 2 16384"
  "node_props 2 8192"
  "discovery_datagram 1 4096"
  "path_parsing 1 512"
  "kadrel_parser 2 4096"
  "csv_reader 1 4096"
  "kadrel_assembler 1 8192"
  "argument_conversion 1 512"
  "elf_reader 2 8192"
  "settings_xml 2 8192"
  "waveform_files 1 4096"
)
total_weight=0
for entry in "${targets[@]}"; do
  read -r _ weight _ <<<"$entry"
  total_weight=$((total_weight + weight))
done
(( jobs > ${#targets[@]} )) && jobs=${#targets[@]}

mkdir -p "$out/artifacts" "$out/logs"
run_target() {
  local target=$1 seconds=$2 max_len=$3
  mkdir -p "$out/corpus/$target"
  # -timeout bounds one input; the outer timeout catches a run that stops answering altogether.
  timeout --kill-after=10 $((seconds + 30)) "$out/fuzz_$target" -max_total_time="$seconds" -timeout=20 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$out/artifacts/$target-" \
    "$out/corpus/$target" "$out/seeds/$target" >"$out/logs/$target.log" 2>&1
}

# Reports one finished run: its executions and speed, or the failure with the end of its output.
report() {
  local target=$1 status=$2 seconds=$3 log="$out/logs/$1.log"
  local runs speed
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [[ $status -eq 0 ]]; then
    printf '%-20s %4ss %9s inputs %7s/s\n' "$target" "$seconds" "${runs:-?}" "${speed:-?}"
  else
    printf '%-20s FAILED (status %s); %s\n' "$target" "$status" "$log"
    tail -n 40 "$log"
  fi
}

declare -A pid_target=() target_seconds=()
failed=0
# Waits for one of the running targets and reports it.
collect() {
  local done_pid status
  set +e
  wait -n -p done_pid "${!pid_target[@]}"
  status=$?
  set -e
  report "${pid_target[$done_pid]}" "$status" "${target_seconds[${pid_target[$done_pid]}]}"
  (( status == 0 )) || failed=1
  unset "pid_target[$done_pid]"
}

start=$(date +%s)
echo "Fuzzing ${#targets[@]} targets for ${budget}s in all, $jobs at a time"
for entry in "${targets[@]}"; do
  read -r target weight max_len <<<"$entry"
  seconds=$((budget * jobs * weight / total_weight))
  (( seconds < 1 )) && seconds=1
  while (( ${#pid_target[@]} >= jobs )); do
    collect
  done
  run_target "$target" "$seconds" "$max_len" &
  pid_target[$!]=$target
  target_seconds[$target]=$seconds
done
while (( ${#pid_target[@]} > 0 )); do
  collect
done
echo "Fuzzing took $(( $(date +%s) - start ))s"
exit "$failed"
