#!/usr/bin/python3
"""Reads an impedance text file in the layout of the built-in template and prints it as JSON.

Layout read: every line ends with CR LF; blocks of a header ("ZPLOT2 ASCII" ... "End Comments")
followed by data lines of nine tab-separated fields, the first six numbers (frequency, drive,
bias, time in seconds, real and imaginary part), then "0.0000E+00", "0" and "0".

Usage: read_zview.py FILE
"""
import json
import sys

import numpy as np

HEADING = ["  Freq(Hz)", "Ampl", "Bias", "Time(Sec)", "Z'(a)", "Z''(b)", "Aux", "Err", "Range"]


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)


def main():
    data = open(sys.argv[1], "rb").read()
    if not data.endswith(b"\r\n"):
        fail("last line not ended by CR LF")
    lines = data[:-2].split(b"\r\n")
    for line in lines:
        if b"\n" in line or b"\r" in line:
            fail("line end other than CR LF in %r" % line)
    lines = [line.decode("ascii") for line in lines]

    blocks = []
    i = 0
    while i < len(lines):
        if lines[i] != "ZPLOT2 ASCII":
            fail("block does not start with ZPLOT2 ASCII: %r" % lines[i])
        try:
            end = lines.index("End Comments", i)
        except ValueError:
            fail("header without End Comments")
        header = lines[i:end + 1]
        if header[-2].split("\t") != HEADING:
            fail("bad column heading %r" % header[-2])
        fields = {}
        for line in header[1:-2]:
            label, value = line[:30].strip(), line[30:]
            if not label.endswith(":") or line[29] != " ":
                fail("value not at column 31: %r" % line)
            fields[label[:-1]] = value
        rows = []
        i = end + 1
        while i < len(lines) and lines[i] != "ZPLOT2 ASCII":
            row = lines[i].split("\t")
            if len(row) != 9 or row[6:] != ["0.0000E+00", "0", "0"]:
                fail("bad data line %r" % lines[i])
            np.array(row[:6], dtype=np.float64)  # every value must read as a number
            rows.append(row[:6])
            i += 1
        blocks.append({"fields": fields, "rows": rows})
    print(json.dumps({"blocks": blocks}))


main()
