"""Writes seeds for the binary message protocol fuzz targets, with frames as
docs/binmsg-protocol.md lays them out.

  make_binmsg_seeds.py frames DIR      streams of binmsg_frames: a server's hello block, then frames
  make_binmsg_seeds.py connection DIR  inputs of binmsg_connection: a selector byte, the requests the
                                       client sends, then the frames its peer answers with (a frame's
                                       reference k stands for the k-th request after CONNECT)"""

import struct
import sys

import seed_files


def frame(code, reference, payload):
    return struct.pack("<HHI", code, reference, len(payload)) + payload


def text(value):
    data = value.encode()
    return struct.pack("<I", len(data)) + data


def event(value_type, count, path, data):
    return struct.pack("<II", value_type, count) + text(path) + struct.pack("<I", len(data)) + data


def strings(*values):
    return struct.pack("<I", len(values)) + b"".join(text(v) for v in values)


def f64(*values):
    return struct.pack("<%dd" % len(values), *values)


DEMOD = struct.pack("<Q4dII2d", 1000, 0.1, 0.2, 1e5, 0.5, 3, 0, 0.25, 0.5)
VECTOR = struct.pack("<QIIQQIBBxxI", 5, 0, 0, 2, 0, 2, 0, 1, 0).ljust(296, b"\0") + struct.pack("<HH", 1, 2)


def frames_seeds():
    hello = b"binmsg protocol=1 version=0x1702A17A server=nrk\n".ljust(256, b" ")
    return {
        "replies": hello
        + frame(3, 1, struct.pack("<I", 6))
        + frame(1, 2, struct.pack("<I", 0x4003) + text("/dev1/x"))
        + frame(5, 3, struct.pack("<I", 2) + text("/dev1/a") + text("/dev1/b"))
        + frame(45, 4, struct.pack("<I", 1) + text("DEV1") + struct.pack("<Q", 7)),
        "poll": hello + frame(64, 0, event(3, 1, "/dev1/demods/0/sample", DEMOD)),
        "get_nodes": hello
        + frame(9, 5, struct.pack("<I", 2)
                + event(32, 1, "/dev1/oscs/0/freq", struct.pack("<Qd", 9, 1e5))
                + event(67, 1, "/dev1/awgs/0/waveform/waves/0", VECTOR)),
    }


# Request bytes of binmsg_connection: the low 5 bits choose the request, bits 5 and 6 the set mode.
POLL, GET_DOUBLE, GET_INTEGER, GET_COMPLEX, GET_BYTES, GET_SAMPLE = 0, 1, 2, 3, 4, 5
LIST_NODES, LIST_NODES_JSON, GET_NODES = 6, 7, 8
SET_DOUBLE, SET_INTEGER, SET_COMPLEX, SET_BYTES, SET_STRING, SET_VECTOR = 9, 10, 11, 12, 13, 14
SUBSCRIBE, UNSUBSCRIBE, ASYNC_SUBSCRIBE, GET_AS_POLL_DATA, ASYNC_GET_AS_POLL_DATA = 15, 16, 17, 18, 19
SYNC, UPDATE_DEVICES, TRANSACTION_BEGIN, TRANSACTION_END = 20, 21, 22, 23
ECHO_DEVICE, CONNECT_DEVICE, DISCONNECT_DEVICE = 24, 25, 26
SYNC_MODE = 1 << 5


def connection_input(selector, requests, *frames):
    return bytes([selector, len(requests)]) + bytes(requests) + b"".join(frames)


def connection_seeds():
    level6 = 4  # API level 6 of the target's table
    poll = lambda value_type, count, path, data: frame(64, 0, event(value_type, count, path, data))
    return {
        "reads": connection_input(
            level6, [GET_DOUBLE, GET_INTEGER, GET_COMPLEX, GET_BYTES, GET_SAMPLE],
            frame(11, 1, f64(1.5)), frame(13, 2, struct.pack("<q", -7)), frame(15, 3, f64(1.0, 2.0)),
            frame(17, 4, text("abc")), frame(19, 5, struct.pack("<H", 3) + struct.pack("<I", len(DEMOD)) + DEMOD)),
        "lists": connection_input(
            level6, [LIST_NODES, LIST_NODES_JSON, GET_NODES, SUBSCRIBE, UNSUBSCRIBE],
            frame(5, 1, strings("/dev1234/demods/0/rate", "/dev1234/oscs/0/freq")),
            frame(7, 2, text('{"/dev1234/oscs/0/freq": {"Type": "Double"}}')),
            frame(9, 3, struct.pack("<I", 2) + event(32, 1, "/dev1234/oscs/0/freq", struct.pack("<Qd", 9, 1e5))
                  + event(67, 1, "/dev1234/awgs/0/waveform/waves/0", VECTOR)),
            frame(33, 4, strings("/dev1234/demods/0/sample")), frame(35, 5, strings("/dev1234/demods/0/sample"))),
        "sets": connection_input(
            level6, [SET_DOUBLE | SYNC_MODE, SET_INTEGER, SET_COMPLEX | SYNC_MODE, SET_BYTES, SET_STRING, SET_VECTOR],
            frame(21, 1, b"\x01" + f64(1.25)), frame(23, 2, b"\x00" + struct.pack("<q", 0)),
            frame(25, 3, b"\x01" + f64(1.0, -2.0)), frame(27, 4, b""), frame(29, 5, b""), frame(31, 6, b"")),
        "errors": connection_input(
            level6, [GET_DOUBLE, SET_DOUBLE, GET_NODES],
            frame(1, 1, struct.pack("<I", 0x4003) + text("/dev1234/demods/0/sample")),
            frame(1, 2, struct.pack("<I", 0x8000) + text("")), frame(12, 3, b"")),
        "devices": connection_input(
            level6, [SYNC, UPDATE_DEVICES, TRANSACTION_BEGIN, TRANSACTION_END, ECHO_DEVICE, CONNECT_DEVICE,
                     DISCONNECT_DEVICE],
            frame(45, 1, struct.pack("<I", 1) + text("DEV1234") + struct.pack("<Q", 7)), frame(47, 2, b""),
            frame(49, 3, b""), frame(51, 4, b""), frame(55, 5, b""), frame(57, 6, b""), frame(59, 7, b"")),
        "brixo": connection_input(
            0x80 | level6, [ASYNC_SUBSCRIBE, TRANSACTION_END, ASYNC_GET_AS_POLL_DATA, POLL],
            frame(33, 1, strings("/dev1234/demods/0/sample")), frame(51, 2, b""),
            poll(3, 1, "/dev1234/demods/0/sample", DEMOD), frame(41, 3, b"")),
        "poll": connection_input(
            level6, [ASYNC_SUBSCRIBE, POLL, GET_AS_POLL_DATA, POLL, POLL],
            poll(3, 1, "/dev1234/demods/0/sample", DEMOD),
            poll(67, 1, "/dev1234/awgs/0/waveform/waves/0", VECTOR), frame(41, 2, b""),
            poll(38, 1, "/dev1234/features/devtype", struct.pack("<QI", 3, 4) + b"ABCD")),
        "refused_level": connection_input(0x40 | level6, [GET_DOUBLE], frame(11, 1, f64(1.5))),
    }


def main(kind, directory):
    seed_files.write(directory, {"frames": frames_seeds, "connection": connection_seeds}[kind]())


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
