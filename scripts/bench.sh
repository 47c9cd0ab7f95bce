#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, and runs them all: the Google Benchmark
# programs, then the Octave benchmark of qvDAQ('poll')'s conversion (bench/poll_convert_bench.m).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

bash scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUVANE_BUILD_TESTS=OFF -DQUVANE_BUILD_BENCH=ON >/dev/null
cmake --build build-release -j "$QUVANE_JOBS"
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for b in build-release/bench/*_bench; do
  echo "== $b"
  "$b" --benchmark_out="$results/$(basename "$b").json" --benchmark_out_format=json "$@"
done
python3 scripts/bench_ratios.py "$results"/*.json

octave=$(command -v octave-cli) || { echo "bench: octave-cli not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
mex_dir=build-release/bench/mex
mex=$mex_dir/qvPollConvertBench.mex
[ -f "$mex" ] || { echo "bench: $mex was not built (Octave's MEX interface, liboctave-dev, missing?)" >&2; exit 1; }
echo "== bench/poll_convert_bench.m"
# Freed memory stays with Octave, as bench/matlab_convert_bench.cpp keeps it with mallopt: otherwise
# the side whose arrays land on fresh pages pays the machine's first touch of them (large on
# virtual machines), which depends on the heap's layout and not on either build.
GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=1073741824 \
  "$octave" --norc --no-history --no-window-system \
  --eval "addpath('$mex_dir'); addpath('bench'); poll_convert_bench(1e6, 15)"
