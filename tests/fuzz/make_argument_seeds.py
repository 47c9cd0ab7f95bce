"""Writes seeds for the argument_conversion fuzz target: byte 0 the mxClassID, byte 1 complex (1) and
sparse (2), bytes 2 and 3 rows and columns, byte 4 the nonzeros of a sparse array, then the bytes
that fill the planes.

Usage: make_argument_seeds.py OUTPUT_DIR"""

import struct
import sys

import seed_files

CHAR, DOUBLE, SINGLE, INT8, UINT8, INT16, UINT32, INT64, UINT64, LOGICAL, CELL = 4, 6, 7, 8, 9, 10, 13, 14, 15, 3, 1


def array(class_id, rows, columns, data=b"", complex_=False, sparse=False, nonzeros=0):
    return bytes([class_id, (1 if complex_ else 0) | (2 if sparse else 0), rows, columns, nonzeros]) + data


SEEDS = {
    "double": array(DOUBLE, 1, 1, struct.pack("<d", 2.5)),
    "double_nan": array(DOUBLE, 1, 1, struct.pack("<d", float("nan"))),
    "double_huge": array(DOUBLE, 1, 1, struct.pack("<d", 1e300)),
    "int64": array(INT64, 1, 1, struct.pack("<q", -5)),
    "handle": array(UINT64, 1, 1, struct.pack("<Q", 0x1234)),
    "uint32": array(UINT32, 1, 1, struct.pack("<I", 7)),
    "complex": array(DOUBLE, 1, 1, struct.pack("<2d", 1.0, -1.0), complex_=True),
    "path": array(CHAR, 1, 21, b"/dev1234/demods/0/rate"),
    "char_matrix": array(CHAR, 2, 3, b"abcdef"),
    "bytes": array(UINT8, 1, 4, b"\x01\x02\x03\x04"),
    "int16_vector": array(INT16, 1, 3, struct.pack("<3h", 1, -2, 3)),
    "single_complex": array(SINGLE, 2, 3, struct.pack("<6f", *range(6)), complex_=True),
    "int8_column": array(INT8, 3, 1, b"\xff\x00\x01"),
    "sparse": array(DOUBLE, 4, 4, struct.pack("<2d", 1.0, 2.0), sparse=True, nonzeros=2),
    "logical": array(LOGICAL, 1, 2, b"\x01\x00"),
    "empty": array(DOUBLE, 0, 0),
    "cell": array(CELL, 1, 1),
}


def main(out):
    seed_files.write(out, SEEDS)


if __name__ == "__main__":
    main(sys.argv[1])
