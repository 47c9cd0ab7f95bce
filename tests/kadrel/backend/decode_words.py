#!/usr/bin/python3
"""Reads AWG sequencer machine words back into mnemonics and operand fields.

Written from the instruction-set description alone (word layout and mnemonic table), so the
tests have a reader of the words that shares nothing with the assembler. Run as a program it
prints one line per word read from a file of hexadecimal words (or standard input).
"""
import sys

# mnemonic: (opcode word, form, operands accepted)
TABLE = {
    "end": (0x00000000, 0, "none"),
    "nop": (0x00000001, 3, "any"),
    "prf": (0x10000000, 3, "R,R,val20|R,R"),
    "wvf": (0x20000000, 3, "R,R,val20|R,R"),
    "wvfi": (0x30000000, 3, "R,R,val20|R,R"),
    "wvfs": (0x30000001, 3, "flag,R,val20|R,R"),
    "addi": (0x40000000, 3, "R,R,val20|R,R"),
    "addiu": (0x50000000, 3, "R,R,val20|R,R"),
    "addr": (0x60000000, 3, "R,R"),
    "subr": (0x60000001, 3, "R,R"),
    "andr": (0x60000002, 3, "R,R"),
    "orr": (0x60000003, 3, "R,R"),
    "xnorr": (0x60000004, 3, "R,R"),
    "ssl": (0x60000005, 3, "R,R,val20|R,R"),
    "ssr": (0x60000006, 3, "R,R,val20|R,R"),
    "xorr": (0x60000007, 3, "R,R"),
    "andi": (0x70000000, 3, "R,R,val20|R,R"),
    "andiu": (0x80000000, 3, "R,R,val20|R,R"),
    "ori": (0x90000000, 3, "R,R,val20|R,R"),
    "oriu": (0xA0000000, 3, "R,R,val20|R,R"),
    "xnori": (0xB0000000, 3, "R,R,val20|R,R"),
    "xnoriu": (0xC0000000, 3, "R,R,val20|R,R"),
    "ld": (0xD0000000, 1, "R,val20"),
    "wtrig": (0xE0000000, 3, "R,R,val20|R,R"),
    "wprf": (0xF0000000, 4, "|R,val20"),
    "wwvfq": (0xF0000000, 4, "|R,val20"),
    "wwvf": (0xF1000000, 4, "|R,val20"),
    "cwvf": (0xF2000000, 4, "val24|R,val20"),
    "brz": (0xF3000000, 4, "R,val20"),
    "brnz": (0xF4000000, 4, "R,val20"),
    "brgz": (0xF5000000, 4, "R,val20"),
    "st": (0xF6000000, 4, "R|R,val20"),
    "trap": (0xF7000000, 4, "|R,val20"),
    "irpt": (0xF8000000, 4, "|R,val20"),
    "cwvfr": (0xF9000000, 4, "R|R,val20"),
    "wvfe": (0xFA000000, 4, "R,val20"),
    "wvfei": (0xFB000000, 4, "R,val20"),
    "wvfet": (0xFC000000, 4, "R,val20"),
    "wtrigi": (0xFD000000, 4, "val5|R,val20"),
    "jmp": (0xFE000000, 4, "val20|R,val20"),
    "sync": (0xFF000000, 4, "|R,val20"),
}

MAJOR_NAMES = {}
for _name, (_word, _form, _ops) in TABLE.items():
    MAJOR_NAMES.setdefault(_word, _name)  # "wprf" before "wwvfq", as in table order


def fields(word):
    """Every field of the word layout, whether the instruction uses it or not."""
    return {
        "major": (word >> 28) & 0xF,
        "minor": (word >> 24) & 0xF,
        "function": word & 0x7,
        "upper": (word >> 24) & 0xF,
        "lower": (word >> 20) & 0xF,
        "value20": word & 0xFFFFF,
        "value24": word & 0xFFFFFF,
        "value5": word & 0x1F,
        "flag": (word >> 24) & 0x1,
    }


def opcode_word(word):
    """The opcode word a machine word starts from: major opcode, the minor one under 0xF, the
    function code under the register ALU (which a value operand may overlay)."""
    f = fields(word)
    if f["major"] == 0xF:
        return word & 0xFF000000
    if f["major"] == 0x6:
        return 0x60000000 | f["function"]
    return word & 0xF0000000


def mnemonic(word):
    if word == 0:
        return "end"
    return MAJOR_NAMES.get(opcode_word(word), "?")


def operands(name, word, count):
    """The operands a record of `name` with `count` operands reads from the word, in operand
    order: registers as ("R", n), values as numbers (unsigned field contents)."""
    f = fields(word)
    form = TABLE[name][1]
    reg = lambda key: ("R", f[key])
    if form == 1:
        return [reg("upper"), f["value20"]]
    if form == 3:
        if name == "wvfs" and count == 3:
            return [f["flag"], reg("lower"), f["value20"]]
        if count == 3:
            return [reg("upper"), reg("lower"), f["value20"]]
        return [reg("upper"), reg("lower")]
    if form == 4:
        if count == 0:
            return []
        if count == 1:
            return {
                "cwvf": [f["value24"]],
                "st": [reg("lower")],
                "cwvfr": [reg("lower")],
                "jmp": [f["value20"]],
                "wtrigi": [f["value5"]],
            }[name]
        return [reg("lower"), f["value20"]]
    return []


def used_mask(name, count):
    """The bits that the operands of such a record occupy; the rest is the opcode word's."""
    form = TABLE[name][1]
    if form == 1:
        return 0x0F0FFFFF
    if form == 3:
        if name == "wvfs" and count == 3:
            return 0x01FFFFFF
        return 0x0FFFFFFF if count == 3 else 0x0FF00000
    if form == 4:
        if count == 0:
            return 0
        if count == 1:
            return {"cwvf": 0xFFFFFF, "st": 0xF00000, "cwvfr": 0xF00000, "jmp": 0xFFFFF, "wtrigi": 0x1F}[name]
        return 0x00FFFFFF
    return 0


def disassemble(word):
    name = mnemonic(word)
    if name == "?":
        return "0x%08x" % word
    if name in ("end",):
        return name
    form = TABLE[name][1]
    f = fields(word)
    if form == 1:
        return "%s R%d, %d" % (name, f["upper"], f["value20"])
    if form == 3:
        return "%s R%d, R%d, %d" % (name, f["upper"], f["lower"], f["value20"])
    return "%s R%d, %d" % (name, f["lower"], f["value20"])


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    for line in source:
        line = line.strip()
        if line:
            word = int(line, 16)
            print("%08x  %s" % (word, disassemble(word)))


if __name__ == "__main__":
    main()
