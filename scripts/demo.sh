#!/usr/bin/env bash
# The main job: installs what is missing, builds the MATLAB front end (qvDAQ.mex, hosted by GNU
# Octave), the simulated data server and the sequencer compiler kadrelc, starts the server on a free loopback port and runs the Octave
# demo against it: connect, read device properties, set an oscillator, subscribe to a demodulator,
# poll for a second, summarise and plot what arrived, then record pulses with the data acquisition
# module, sweep the simulated resonator with the sweep module, take spectra with the zoom FFT and
# scope modules, and compile and upload a sequencer program with the AWG module. The plots are left in
# <build>/demo/qvdaq_demo.png, qvdaq_demo_daq.png, qvdaq_demo_sweep.png and qvdaq_demo_zoom.png.
# Then the C API: the library is installed into <build>/demo/prefix and docs/capi_example.c, built
# against it through pkg-config as a C user would, runs against the same server.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

build="${QUVANE_DEMO_BUILD_DIR:-build-release}"
# Octave and the C example are given absolute paths: a relative build directory is taken from here.
[[ "$build" = /* ]] || build="$PWD/$build"

bash scripts/install-deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUVANE_BUILD_TESTS=OFF -DQUVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$QUVANE_JOBS" --target qvDAQ dataserver-sim quvane_capi kadrelc

server_out="$(mktemp)"
# The lock-in and the generator of every step, and a signal generator with AWG cores for the last.
"$build/tools/dataserver-sim/dataserver-sim" --port 0 --devices dev2345,dev8047,dev7004 >"$server_out" 2>&1 </dev/null &
server_pid=$!
cleanup() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  rm -f "$server_out"
}
trap cleanup EXIT

port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$server_out")"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$server_out"; echo "dataserver-sim did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "dataserver-sim did not report its port" >&2; exit 1; }
echo "Simulated data server listening on 127.0.0.1:$port"

mkdir -p "$build/demo"
png="$build/demo/qvdaq_demo.png"
rm -f "$png" "${png%.png}_daq.png" "${png%.png}_sweep.png" "${png%.png}_zoom.png"
pictures=("$png" "${png%.png}_daq.png" "${png%.png}_sweep.png" "${png%.png}_zoom.png")
# Octave 7 prints a spurious "ignoring const execution_exception" line when it exits; it is not ours.
# The filter always succeeds, so with pipefail the pipeline's status is Octave's own.
octave_status=0
QVDAQ_DEMO_PORT="$port" QVDAQ_DEMO_PNG="$png" octave-cli --norc --no-history --no-window-system \
  --eval "addpath('$build/mex'); addpath('$PWD/tools/demo'); qvdaq_demo" 2>&1 |
  { grep -v "ignoring const execution_exception& while preparing to exit" || true; } || octave_status=$?
[ "$octave_status" -eq 0 ] || { echo "The Octave demo failed (exit status $octave_status)." >&2; exit 1; }
for picture in "${pictures[@]}"; do
  [ -s "$picture" ] || { echo "The demo left no picture $picture." >&2; exit 1; }
done

prefix="$build/demo/prefix"
cmake --install "$build" --prefix "$prefix" --component capi >/dev/null
pc_dir="$(dirname "$(find "$prefix" -name quvane.pc | head -n 1)")"
example="$build/demo/capi_example"
# shellcheck disable=SC2046
cc -std=c99 -Wall docs/capi_example.c $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs quvane) -o "$example"
echo
echo "C API example (docs/capi_example.c):"
# Run as the README runs it: the run path from the pkg-config flags finds the installed library.
"$example" 127.0.0.1 "$port" dev2345
echo "Done: ${pictures[*]}"
