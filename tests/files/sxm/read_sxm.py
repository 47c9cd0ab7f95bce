#!/usr/bin/python3
"""Reads a scan file of our writers and prints what it holds as JSON.

Layout read: a text header of ":KEY:" lines, each followed by its value lines, ending with
":SCANIT_END:" and a line feed; the two bytes 0x1A 0x04; then per channel of the ":DATA_INFO:"
table a forward and a backward image of big-endian 32-bit floats, with nothing in between.

Usage: read_sxm.py FILE [FORWARD_PIXELS]
FORWARD_PIXELS is the size of each forward image when the two images of a channel differ in size
(bidirectional grids); by default both images have the same size.
"""
import json
import sys

import numpy as np

END = b"\n:SCANIT_END:\n"


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def main():
    path = sys.argv[1]
    forward = int(sys.argv[2]) if len(sys.argv) > 2 else None
    data = open(path, "rb").read()
    end = data.find(END)
    if end < 0:
        fail("no :SCANIT_END: line")
    header = data[: end + 1].decode("ascii")
    body = data[end + len(END):]
    if body[:2] != b"\x1a\x04":
        fail("header not followed by 0x1A 0x04: %r" % body[:2])
    body = body[2:]

    lines = header.split("\n")[:-1]
    sections = {}
    order = []
    key = None
    for line in lines:
        if len(line) > 1 and line.startswith(":") and line.endswith(":"):
            key = line[1:-1]
            if key in sections:
                fail("key %s twice" % key)
            sections[key] = []
            order.append(key)
        elif key is None:
            fail("text before the first key: %r" % line)
        else:
            sections[key].append(line)
    if order[0] != "NANONIS_VERSION" or sections["SCANIT_TYPE"] != ["FLOAT  MSBFIRST"]:
        fail("not a float MSB-first scan file")

    info = sections["DATA_INFO"]
    if info[0].split("\t") != ["Channel", "Name", "Unit", "Direction", "Calibration", "Offset"]:
        fail("bad channel table heading %r" % info[0])
    if info[-1] != "":
        fail("channel table not closed by an empty line")
    channels = [row.split("\t") for row in info[1:-1]]
    for row in channels:
        if len(row) != 6:
            fail("channel line of %d fields: %r" % (len(row), row))

    if len(body) % 4:
        fail("image bytes %d not whole floats" % len(body))
    values = np.frombuffer(body, dtype=">f4").astype(np.float64)
    if len(channels) == 0:
        fail("no channels")
    if len(values) % len(channels):
        fail("%d floats do not divide among %d channels" % (len(values), len(channels)))
    per_channel = len(values) // len(channels)
    if forward is None:
        if per_channel % 2:
            fail("images of a channel differ in size")
        forward = per_channel // 2
    if forward > per_channel:
        fail("forward image larger than the channel's data")

    def plain(array):
        return [None if np.isnan(v) else float(v) for v in array]

    images = []
    for c, row in enumerate(channels):
        part = values[c * per_channel:(c + 1) * per_channel]
        images.append({"name": row[1], "forward": plain(part[:forward]), "backward": plain(part[forward:])})

    print(json.dumps({"keys": order, "sections": sections, "channels": channels, "images": images,
                      "bytes": len(data)}))


main()
