"""Writes seeds for the poll_pipeline fuzz target: the polls of the poll replay test
(tests/session/poll/make_poll_replay.py) in short runs of consecutive polls, and transfers of the
Fenvik vector types, each behind a control block.

Usage: make_poll_seeds.py OUTPUT_DIR"""

import importlib.util
import os
import struct
import sys

import seed_files

HERE = os.path.dirname(os.path.abspath(__file__))
REPLAY = os.path.join(HERE, "..", "session", "poll", "make_poll_replay.py")

# API level 6, DORNIK, fill holes and detect loss, time base 2^-25, tracked command 1, maximum
# demodulator rate 1.67 * 2^23 (14 MHz).
CONTROL = bytes([4, 0, 0x09, 45, 1, 0, 171, 55])
# The same with Fenvik demodulator vectors decoded into samples, and FENVIK as device type.
CONTROL_DEMOD_SAMPLES = bytes([4 | 8, 1, 0x09, 45, 1, 0, 171, 55])
RUN = 6


def load_replay():
    module_spec = importlib.util.spec_from_file_location("make_poll_replay", REPLAY)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def seed(control, images):
    return control + b"".join(struct.pack("<I", len(image)) + image for image in images)


def main(directory):
    replay = load_replay()
    replay.build()
    polls = list(replay.POLLS)
    seeds = {}
    for start in range(0, len(polls), RUN):
        seeds["replay_%02d" % (start // RUN)] = seed(CONTROL, polls[start:start + RUN])

    # Fenvik vectors (69 waveform, 71 scope, 72 demodulator) in two blocks each, with an extra header
    # of version 0.1 of two words.
    del replay.POLLS[:]
    header = struct.pack("<2I", 0x01020304, 16)
    info = (1 << 16) | (len(header) // 4)
    data = struct.pack("<8h", *range(-4, 4))
    for value_type, path in [(69, "/dev8/awgs/0/waveform/waves/3"), (71, "/dev8/scopes/0/stream/sample"),
                             (72, "/dev8/demods/0/stream/sample")]:
        replay.vector_blocks(path, 4000, 9, 1, header + data, [6, 6], info=info, value_type=value_type)
    fenvik = list(replay.POLLS)
    seeds["fenvik"] = seed(CONTROL, fenvik)
    seeds["fenvik_demod_samples"] = seed(CONTROL_DEMOD_SAMPLES, fenvik)

    seed_files.write(directory, seeds)


if __name__ == "__main__":
    main(sys.argv[1])
