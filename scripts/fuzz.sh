#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz and runs each for a bounded
# time (QUVANE_FUZZ_SECONDS, default 30). Fails when a target finds a crash; the input that caused it
# is left in build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh

seconds="${QUVANE_FUZZ_SECONDS:-30}"
out=build-fuzz

cmake -S tests/fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$out" -j "$QUVANE_JOBS"

# Seeds: the event images of the record reader tests.
/usr/bin/python3 tests/nodes/make_event_images.py "$out/images" "$out/seeds/event_readers" >/dev/null
mkdir -p "$out/seeds/path_parsing" "$out/artifacts"
printf '%s' "/dev12/demods/0/sample.r.avg.fft" >"$out/seeds/path_parsing/signal"
printf '%s' "/dev8/demods/0/sample,/dev8/demods/1/sample/dev8/demods/*/sample" >"$out/seeds/path_parsing/index"

declare -A max_len=([event_readers]=8192 [path_parsing]=512)
for target in event_readers path_parsing; do
  mkdir -p "$out/corpus/$target"
  echo "Fuzzing $target for ${seconds}s"
  "$out/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$target-" "$out/corpus/$target" "$out/seeds/$target"
done

# Discovery datagrams; a socket reads at most 4096 bytes of one.
mkdir -p "$out/seeds/discovery_datagram" "$out/corpus/discovery_datagram"
printf '%s' '{"request":"qv-discovery-answer","version":"3","id":"h-1","origin":"10.0.0.1","servers":[{"uid":"ds-1","type":"dataserver","addresses":["10.0.0.5"],"port":"8004","apiVersion":6,"devices":[{"serial":"DEV3456","type":"DORNIKLI","interfaces":["PCIe","USB,1GbE"],"connected":"PCIe","connectedServerUid":"ds-1","available":"+001","owner":"None","status":"free","statusFlags":"-2","options":"MF\nMD","minServRev":"0","lastRefresh":"9223372036854775807"}]}],"devices":[{"serial":"DEV8000"}]}' \
  >"$out/seeds/discovery_datagram/answer"
printf '{"id":"a\\"b\n","servers":[{"uid":"x\ny"}]}' >"$out/seeds/discovery_datagram/line_feeds"
echo "Fuzzing discovery_datagram for ${seconds}s"
"$out/fuzz_discovery_datagram" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/discovery_datagram-" "$out/corpus/discovery_datagram" \
  "$out/seeds/discovery_datagram"

# Binary message protocol: what a server sends a client, hello and frames.
/usr/bin/python3 tests/fuzz/make_binmsg_seeds.py "$out/seeds/binmsg_frames"
mkdir -p "$out/corpus/binmsg_frames"
echo "Fuzzing binmsg_frames for ${seconds}s"
"$out/fuzz_binmsg_frames" -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/binmsg_frames-" "$out/corpus/binmsg_frames" "$out/seeds/binmsg_frames"
