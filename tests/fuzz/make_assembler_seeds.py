"""Writes seeds for the Kadrel assembler fuzz target: record lists in its byte form.

  make_assembler_seeds.py DIR"""

import sys

import seed_files


def record(choice, present, *fields):
    return bytes([choice, present]) + b"".join(fields)


def word(value):
    return (value & 0xFFFFFFFF).to_bytes(4, "big")


# Table positions: 0 addi, 8 brz, 11 end, 13 jmp, 14 ld, 22 st, 35 wwvf.
SEEDS = {
    "program": record(100, 64, b"\x00")                               # label "a"
    + record(0, 1 | 4 | 8, b"\x01", b"\x02", word(5))                 # addi R1, R2, 5
    + record(8, 4 | 64, b"\x01", b"\x01")                             # brz R1, b
    + record(22, 4 | 8, b"\x03", word(1023))                          # st R3, 1023
    + record(100, 64, b"\x01")                                        # label "b"
    + record(13, 64, b"\x00")                                         # jmp a
    + record(11, 0),
    "faults": record(14, 1, b"\x01")                                  # ld with one operand
    + record(0, 1 | 4 | 8, b"\x10", b"\x02", word(1048576))
    + record(250, 16, word(0x12345678), word(1), word(2)),
}


def main(out):
    seed_files.write(out, SEEDS)


if __name__ == "__main__":
    main(sys.argv[1])
