#!/usr/bin/python3
"""Runs the machine words of a program image on a model of the AWG sequencer.

Written from the instruction-set description (word layout, mnemonic table, what each instruction
does to the registers and where a branch goes), not from the compiler: the words are read out of
the image's code section, decoded by decode_words and executed one by one. User registers and
the other load addresses are the inputs; what leaves the core (stores, plays, loads of the
waveform cache, play configurations, waits, traps) is the trace.

  sequencer_model.py IMAGE [ADDRESS=VALUE]...   prints the trace, one event a line"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decode_words as dw  # noqa: E402

REGISTERS = 16
MASK = 0xFFFFFFFF


class ModelError(Exception):
    pass


def code_words(image):
    """The 32-bit words of the image's ".text" section (little-endian 32-bit ELF)."""
    if image[:4] != b"\x7fELF" or image[4] != 1 or image[5] != 1:
        raise ModelError("not a 32-bit little-endian ELF image")
    shoff, = struct.unpack_from("<I", image, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 46)
    sections = [struct.unpack_from("<IIIIIIIIII", image, shoff + k * shentsize) for k in range(shnum)]
    names = sections[shstrndx]
    for name, _type, _flags, _addr, offset, size, *_ in sections:
        start = names[4] + name
        if image[start:image.index(b"\0", start)] == b".text":
            return list(struct.unpack_from("<%dI" % (size // 4), image, offset))
    raise ModelError("the image has no code section")


def sext20(value):
    return value - (1 << 20) if value & 0x80000 else value


def signed(value):
    value &= MASK
    return value - (1 << 32) if value & 0x80000000 else value


def decode(word):
    """One word as (mnemonic, fields): registers u (upper), l (lower), value fields v20, v24,
    v5 and the flag."""
    name = dw.mnemonic(word)
    if name == "?":
        raise ModelError("word %08x is no instruction" % word)
    if name == "wprf" or name == "wwvfq":
        name = "wait_prefetch_or_queue"
    return name, dw.fields(word)


class Sequencer:
    """Registers R0..R15 (R0 reads 0), a program counter in words, and a memory of the load and
    store addresses whose unwritten cells read as the inputs (0 when absent)."""

    def __init__(self, words, inputs=None, step_limit=200000):
        self.program = [decode(w) for w in words]
        self.regs = [0] * REGISTERS
        self.memory = dict(inputs or {})
        self.trace = []
        self.loads = []
        self.step_limit = step_limit
        self.steps = 0
        self.ended = False

    def r(self, n):
        return 0 if n == 0 else self.regs[n]

    def set(self, n, value):
        if n != 0:
            self.regs[n] = value & MASK

    def run(self):
        pc = 0
        while self.steps < self.step_limit:
            if not 0 <= pc < len(self.program):
                raise ModelError("the program counter left the program at %d" % pc)
            self.steps += 1
            name, f = self.program[pc]
            pc = self.execute(name, f, pc)
            if pc is None:
                self.ended = True
                return self
        return self

    def execute(self, name, f, pc):
        u, low, v = f["upper"], f["lower"], f["value20"]
        nxt = pc + 1
        if name == "end":
            return None
        if name == "nop":
            self.trace.append(("nop",))
        elif name in ("addi", "andi", "ori", "xnori"):
            a, imm = self.r(low), sext20(v) & MASK
            self.set(u, {"addi": a + imm, "andi": a & imm, "ori": a | imm, "xnori": ~(a ^ imm)}[name])
        elif name in ("addiu", "andiu", "oriu", "xnoriu"):
            a, imm = self.r(low), (v << 12) & MASK
            self.set(u, {"addiu": a + imm, "andiu": a & imm, "oriu": a | imm, "xnoriu": ~(a ^ imm)}[name])
        elif name in ("addr", "subr", "andr", "orr", "xnorr", "xorr"):
            b, a = self.r(u), self.r(low)
            self.set(u, {"addr": b + a, "subr": b - a, "andr": b & a, "orr": b | a, "xnorr": ~(b ^ a),
                         "xorr": b ^ a}[name])
        elif name == "ssl":
            self.set(u, self.r(u) << 1)  # one position, in place
        elif name == "ssr":
            self.set(u, signed(self.r(u)) >> 1)  # the sign kept
        elif name == "ld":
            self.loads.append(v)
            self.set(u, self.memory.get(v, 0))
        elif name == "st":
            self.memory[v] = self.r(low)
            self.trace.append(("st", v, signed(self.r(low))))
        elif name in ("brz", "brnz", "brgz"):
            x = signed(self.r(low))
            taken = {"brz": x == 0, "brnz": x != 0, "brgz": x > 0}[name]
            return v if taken else nxt
        elif name == "jmp":
            return v
        elif name == "prf":
            self.trace.append(("prf", self.r(u), self.r(low), v))
        elif name in ("wvf", "wvfi"):
            self.trace.append(("play", name, self.r(u), self.r(low), v))
        elif name == "wvfs":
            self.trace.append(("play", name, f["flag"], self.r(low), v))
        elif name in ("wvfe", "wvfei", "wvfet"):
            self.trace.append(("play", name, self.r(low), v))
        elif name == "wtrig":
            self.trace.append(("wtrig", self.r(u), self.r(low), v))
        elif name == "cwvf":
            self.trace.append(("config", f["value24"]))
        elif name == "cwvfr":
            self.trace.append(("config", self.r(low)))
        elif name == "wtrigi":
            self.trace.append(("wtrigi", f["value5"]))
        elif name in ("wwvf", "wait_prefetch_or_queue", "trap", "irpt", "sync"):
            self.trace.append((name,))
        else:
            raise ModelError("no rule for %s" % name)
        return nxt


def run_image(path, inputs=None, step_limit=200000):
    with open(path, "rb") as f:
        return Sequencer(code_words(f.read()), inputs, step_limit).run()


def main():
    inputs = {int(k): int(v, 0) for k, v in (a.split("=") for a in sys.argv[2:])}
    try:
        machine = run_image(sys.argv[1], inputs)
    except (OSError, ModelError) as e:
        sys.exit("%s: %s" % (sys.argv[1], e))
    for event in machine.trace:
        print(" ".join(str(x) for x in event))
    print("ended" if machine.ended else "step limit %d reached" % machine.step_limit)


if __name__ == "__main__":
    main()
