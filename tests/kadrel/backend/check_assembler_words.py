#!/usr/bin/python3
"""Feeds instruction records of every mnemonic and operand form through the driver's records
mode and reads the machine words back with the independent decoder: each word must hold the
record's opcode bits and its operands in the fields the instruction set names. Then checks the
assembler's fault texts as the driver prints them."""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decode_words as dw  # noqa: E402

KADRELC = sys.argv[1]
failures = []


def run(records, *options):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(records, f)
        path = f.name
    try:
        return subprocess.run([KADRELC, "--records", *options, path], capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(path)


def check(condition, message):
    if not condition:
        failures.append(message)


WIDTH = {"val20": 20, "val24": 24, "val5": 5, "flag": 1}


def alternatives(operands):
    return [[] if alt == "" else alt.split(",") for alt in operands.split("|")]


def make_record(rng, name, kinds, labels):
    """A record whose operands, in operand order, are of the given kinds; returns the record
    and the operands the word must hold (registers as ("R", n), values as field contents)."""
    record = {"opcode": name if rng.random() < 0.5 else dw.TABLE[name][0]}
    expected = []
    reg_fields = sorted(rng.sample(["regD", "regB", "regA"], kinds.count("R")),
                        key=["regD", "regB", "regA"].index)
    seen_register = False
    for kind in kinds:
        if kind == "R":
            n = rng.randrange(16)
            record[reg_fields.pop(0)] = n
            expected.append(("R", n))
            seen_register = True
            continue
        width = WIDTH[kind]
        mask = (1 << width) - 1
        last = kind is kinds[-1]
        if last and kind == "val20" and rng.random() < 0.3:
            label, address = rng.choice(labels)
            record["label"] = label
            expected.append(address & mask)
            continue
        if name == "st":
            value = rng.randrange(1024)  # the store limit of every device type
        else:
            value = rng.choice([rng.randrange(-(1 << (width - 1)) if width > 1 else 0, mask + 1), mask, 0])
        record.setdefault("immediates" if seen_register or last else "leadImmediates", []).append(value)
        expected.append(value & mask)
    return record, expected


def check_every_form(seed):
    rng = random.Random(seed)
    cases = []
    for name, (word, form, operands) in dw.TABLE.items():
        if operands in ("any", "none"):
            continue
        for kinds in alternatives(operands):
            for _ in range(3):
                cases.append((name, kinds))
    rng.shuffle(cases)
    # Labels sit between the instructions; their addresses count instructions only.
    label_positions = sorted(rng.sample(range(len(cases) + 1), 6))
    labels = [("L%d" % i, pos) for i, pos in enumerate(label_positions)]
    records, expectations = [], []
    for index, (name, kinds) in enumerate(cases):
        for label, pos in labels:
            if pos == index:
                records.append({"opcode": 2, "label": label})
        record, expected = make_record(rng, name, kinds, labels)
        records.append(record)
        expectations.append((name, len(kinds), expected, record))
    for label, pos in labels:
        if pos == len(cases):
            records.append({"opcode": 2, "label": label})
    records.append({"opcode": "nop", "regD": 3, "immediates": [5]})
    records.append({"opcode": "end"})

    result = run(records)
    check(result.returncode == 0, "seed %d: kadrelc failed: %s%s" % (seed, result.stdout, result.stderr))
    if result.returncode != 0:
        return
    words = [int(line, 16) for line in result.stdout.split()]
    check(len(words) == len(cases) + 2, "seed %d: %d words for %d instructions" % (seed, len(words), len(cases) + 2))
    for word, (name, count, expected, record) in zip(words, expectations):
        opcode = dw.TABLE[name][0]
        mask = dw.used_mask(name, count)
        check(word & ~mask & 0xFFFFFFFF == opcode & ~mask & 0xFFFFFFFF,
              "%s: opcode bits of 0x%08x, record %s" % (name, word, record))
        got = dw.operands(name, word, count)
        if dw.TABLE[name][1] == 3 and count == 3 and name != "wvfs":
            # The register ALU's function code shares bits 2..0 with the value field.
            expected = expected[:2] + [expected[2] | (opcode & 0xFFFFF)]
        check(got == expected, "%s: 0x%08x holds %s, record %s wants %s" % (name, word, got, record, expected))
    check(words[-2] == 0x40000000, "nop encodes as 0x%08x" % words[-2])
    check(dw.mnemonic(words[-2]) == "addi", "nop reads back as addi")
    check(words[-1] == 0, "end word")

    listing = run(records, "--listing")
    lines = [l for l in listing.stdout.splitlines() if ": " in l]
    for line, (name, _, _, _) in zip(lines, expectations):
        shown = line.split("\t", 1)[1].split(" ", 1)[0]
        check(shown == ("wprf" if name == "wwvfq" else name), "listing line %r for %s" % (line, name))


FAULTS = [
    ([{"opcode": "addi", "regD": 1, "regA": 2, "immediates": [1048576]}],
     "Assembler Error (line: 1): value 1048576 is out of range for 20 bits\n"),
    ([{"opcode": "addi", "regD": 1, "regA": 2, "immediates": [1048575]}], None),
    ([{"opcode": "addi", "regD": 16, "regA": 2, "immediates": [1]}],
     "Assembler Error (line: 1): register does not exist\n"),
    ([{"opcode": "end", "immediates": [1]}],
     "Assembler Error (line: 1): instruction end (opcode 0) expects 0 arguments\n"),
    ([{"opcode": "ld", "regD": 1}], "Assembler Error (line: 1): instruction ld (opcode 1) expects 2 arguments\n"),
    ([{"opcode": "addr", "regB": 1, "regA": 2, "immediates": [3]}],
     "Assembler Error (line: 1): addr, subr, andr, orr and xnorr expect exactly 2 arguments\n"),
    ([{"opcode": "brz"}],
     "Assembler Error (line: 1): instruction brz (opcode 4) expects at least 1 argument(s), 0 argument(s) given\n"),
    ([{"opcode": "st", "regA": 1, "immediates": [1024]}],
     "Assembler Error (line: 1): user register does not exist, just 1024 registers available\n"),
    ([{"opcode": 2, "label": "a"}, {"opcode": "nop"}, {"opcode": 2, "label": "a"}],
     "Assembler Error (line: 3): label a defined more than once\n\n"),
    ([{"opcode": "nop"}, {"opcode": "jmp", "label": "gone"}],
     "Assembler Error (line: 2): label 'gone' not found\n"),
    ([{"opcode": "cwvf", "regA": 1}], "Assembler Error (line: 1): wrong argument type, expected value\n"),
    ([{"opcode": "st", "immediates": [1, 2]}], "Assembler Error (line: 1): wrong argument type, expected register\n"),
]


def check_faults():
    for records, errors in FAULTS:
        result = run(records)
        if errors is None:
            check(result.returncode == 0, "%s should assemble: %s" % (records, result.stdout))
            continue
        check(result.returncode == 1, "%s: exit %d" % (records, result.returncode))
        check(result.stdout == errors + "\n", "%s: printed %r, want %r" % (records, result.stdout, errors))
        check("Syntax error while assembling machine code" in result.stderr, "%s: %r" % (records, result.stderr))


def check_image():
    """The words of the records mode's image, read back by pyelftools, are the printed words."""
    from elftools.elf.elffile import ELFFile

    records = [{"opcode": "addi", "regD": 1, "regA": 0, "immediates": [5]}, {"opcode": 2, "label": "top"},
               {"opcode": "brz", "regA": 1, "label": "top"}, {"opcode": "nop"}]
    with tempfile.TemporaryDirectory() as folder:
        image = os.path.join(folder, "program.elf")
        result = run(records, "--elf", image)
        check(result.returncode == 0, "image: exit %d %s" % (result.returncode, result.stderr))
        words = [int(line, 16) for line in result.stdout.split()]
        with open(image, "rb") as f:
            elf = ELFFile(f)
            text = elf.get_section_by_name(".text").data()
            check(elf["e_type"] == "ET_EXEC" and elf.elfclass == 32 and elf.little_endian, "image header")
        check(list(struct.unpack("<%dI" % (len(text) // 4), text)) == words, "image words differ from printed")


def main():
    for seed in range(20):
        check_every_form(seed)
    check_faults()
    check_image()
    for f in failures[:40]:
        print("FAIL:", f)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)


main()
