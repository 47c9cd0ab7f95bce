"""Writes seed streams for the binary message protocol fuzz target: a server's hello block
followed by frames as docs/binmsg-protocol.md lays them out."""

import os
import struct
import sys


def frame(code, reference, payload):
    return struct.pack("<HHI", code, reference, len(payload)) + payload


def text(value):
    data = value.encode()
    return struct.pack("<I", len(data)) + data


def event(value_type, count, path, data):
    return struct.pack("<II", value_type, count) + text(path) + struct.pack("<I", len(data)) + data


def main(directory):
    os.makedirs(directory, exist_ok=True)
    hello = b"binmsg protocol=1 version=0x1702A17A server=nrk\n".ljust(256, b" ")
    demod = struct.pack("<Q4dII2d", 1000, 0.1, 0.2, 1e5, 0.5, 3, 0, 0.25, 0.5)
    vector = struct.pack("<QIIQQIBBxxI", 5, 0, 0, 2, 0, 2, 0, 1, 0).ljust(296, b"\0") + struct.pack("<HH", 1, 2)
    seeds = {
        "replies": hello
        + frame(3, 1, struct.pack("<I", 6))
        + frame(1, 2, struct.pack("<I", 0x4003) + text("/dev1/x"))
        + frame(5, 3, struct.pack("<I", 2) + text("/dev1/a") + text("/dev1/b"))
        + frame(45, 4, struct.pack("<I", 1) + text("DEV1") + struct.pack("<Q", 7)),
        "poll": hello + frame(64, 0, event(3, 1, "/dev1/demods/0/sample", demod)),
        "get_nodes": hello
        + frame(9, 5, struct.pack("<I", 2)
                + event(32, 1, "/dev1/oscs/0/freq", struct.pack("<Qd", 9, 1e5))
                + event(67, 1, "/dev1/awgs/0/waveform/waves/0", vector)),
    }
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
