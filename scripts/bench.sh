#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, and runs them all: the Google Benchmark
# programs, then the Octave benchmarks of qvDAQ('poll')'s conversion (bench/poll_convert_bench.m)
# and of a whole poll of the simulated data server (bench/real_poll_bench.m); then the ratios of all
# of them. Octave runs with the allocator's defaults, as a user's does.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUVANE_BUILD_TESTS=OFF -DQUVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-release -j "$QUVANE_JOBS"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
# These time their cases by Google Benchmark's own loop: five repetitions give the spread, and one
# iteration of each case, in a run of the program before those, the cold figure. The others run
# rounds of their own.
repeated=" daq_fft_worker_bench fair_queue_bench fft_bench kadrel_optimizer_bench \
kadrel_parse_bench kadrel_waveforms_bench kj_roundtrip_bench logging_bench module_bench node_props_bench \
nodes_bench poll_bench scope_bench sweeper_bench zoom_fft_bench "
for b in build-release/bench/*_bench; do
  name=$(basename "$b")
  echo "== $b"
  if [[ "$repeated" == *" $name "* ]]; then
    "$b" --benchmark_min_time=1e-9 --benchmark_out="$results/${name}_cold.json" --benchmark_out_format=json "$@" >/dev/null
    "$b" --benchmark_repetitions=5 --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@"
  else
    "$b" --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@"
  fi
done
# The writers again with the disk out of the picture: there the baselines are not bound by it either.
for b in hdf5_write_bench mat_write_bench; do
  echo "== $b (TMPDIR=/dev/shm)"
  TMPDIR=/dev/shm "build-release/bench/$b" --benchmark_out="$results/${b}_shm.json" --benchmark_out_format=json "$@"
done

octave=$(command -v octave-cli) || { echo "bench: octave-cli not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
mex_dir=build-release/bench/mex
for mex in qvPollConvertBench qvTrivialArraysBench; do
  [ -f "$mex_dir/$mex.mex" ] || { echo "bench: $mex_dir/$mex.mex was not built (Octave's MEX interface, liboctave-dev, missing?)" >&2; exit 1; }
done
echo "== bench/poll_convert_bench.m"
"$octave" --norc --no-history --no-window-system \
  --eval "addpath('$mex_dir'); addpath('bench'); poll_convert_bench(1e6, 15, '$results/poll_convert_bench.json')"
[ -f build-release/mex/qvDAQ.mex ] || { echo "bench: build-release/mex/qvDAQ.mex was not built" >&2; exit 1; }
echo "== bench/real_poll_bench.m"
# Its own bound: the server it starts ends with it.
timeout -s KILL 300 "$octave" --norc --no-history --no-window-system \
  --eval "addpath('build-release/mex'); addpath('$mex_dir'); addpath('bench'); real_poll_bench('build-release/tools/dataserver-sim/dataserver-sim', 1e6, 15, '$results/real_poll_bench.json')"
python3 scripts/bench_ratios.py "$results"/*.json
