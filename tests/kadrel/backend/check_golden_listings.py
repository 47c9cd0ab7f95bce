#!/usr/bin/python3
"""Checks expected listings of the driver cases by a route that shares nothing with the
compiler: each chosen case is compiled through the driver with its own flags, its machine words
are read back by the decoder written from the instruction set, and

  1. the expected listing must name, instruction by instruction, exactly what the words hold
     (so the listing is a record of the image, not of some other output), and
  2. the words, run on a small model of the sequencer, must do what the language's rules say the
     case's program does: the stores, loads and trigger waits of a built-in, how often and with
     which value each statement of a control-flow form runs, which waveform each play plays.

The optimiser's cases are run on the same model twice, before and after: the expected list must
do what the input list does, and assembled into words it must do it too.

  check_golden_listings.py KADRELC TESTS_KADREL_DIR"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import decode_words as dw  # noqa: E402

KADRELC = sys.argv[1]
ROOT = pathlib.Path(sys.argv[2])
failures = []

WAIT_TRIGGER = 1 << 29  # the trigger mask of a counted wait
DIO_TRIGGER = 1 << 28  # the trigger mask of the DIO trigger
PREAMBLE = [("st", 68, 0), ("st", 69, 0)]  # both handshake flags cleared first on types 1 and 4
READY = [("st", 146, 0)]  # a program preloading every waveform (types 16, 32) first reports ready
BRANCHES = ("brz", "brnz", "brgz", "jmp")


def fail(case, message):
    failures.append("%s: %s" % (case, message))


def sext20(value):
    return value - (1 << 20) if value & 0x80000 else value


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


# ---- the listing and the words ----

LISTING_LINE = re.compile(r"^\s*(\d+) \(\s*(\d+)\): (.*)$")


def parse_listing(text):
    """The listing's instructions as (source line, mnemonic, operand texts) and its labels as
    name -> address of the next instruction."""
    instructions, labels = [], {}
    for line in text.splitlines():
        m = LISTING_LINE.match(line)
        if not m:
            continue
        body = m.group(3)
        if body.startswith("\t"):
            parts = body.strip().split(None, 1)
            operands = [t.strip() for t in parts[1].split(",")] if len(parts) > 1 else []
            instructions.append((int(m.group(1)), parts[0], operands))
        elif body.endswith(":"):
            labels[body[:-1]] = len(instructions)
    return instructions, labels


def compile_case(path):
    """Runs the driver on a case file with the flags of its first line and the words switched on;
    returns (status, stdout text, words)."""
    first = path.read_text().split("\n", 1)[0]
    flags = first.split("kadrelc:", 1)[1].split() if "kadrelc:" in first else []
    run = subprocess.run([KADRELC, *flags, "--words", str(path)], capture_output=True, text=True, timeout=240)
    words = [int(line, 16) for line in run.stdout.splitlines() if re.fullmatch(r"0x[0-9a-f]{8}", line)]
    return run.returncode, run.stdout, words


def expected_operand(text, labels):
    if re.fullmatch(r"R\d+", text):
        return ("R", int(text[1:]))
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    return ("label", labels.get(text))


def same_operand(listed, read, width):
    if isinstance(listed, tuple) and listed[0] == "label":
        return listed[1] is not None and read == listed[1]
    if isinstance(listed, tuple):
        return listed == read
    return (listed & ((1 << width) - 1)) == read


def operand_widths(name, count):
    """The field width of each operand, in operand order (0 for a register)."""
    form = dw.TABLE[name][1]
    if form == 1:
        return [0, 20]
    if form == 3:
        if name == "wvfs" and count == 3:
            return [1, 0, 20]
        return [0, 0, 20][:count]
    if count == 1:
        return [{"cwvf": 24, "jmp": 20, "wtrigi": 5}.get(name, 0)]
    return [0, 20][:count]


def program_from_listing(case, instructions, labels, words):
    """Checks the listing against the words and returns the program the model runs: per
    instruction its mnemonic, operands as the decoder reads them, and its source line."""
    program = []
    if words and words[-1] == 0 and len(words) == len(instructions) + 1:
        words = words[:-1]  # the closing word the assembler adds behind a listing without "end"
    if len(words) != len(instructions):
        fail(case, "%d words for %d listed instructions" % (len(words), len(instructions)))
        return []
    for address, ((line, name, operands), word) in enumerate(zip(instructions, words)):
        read_name = dw.mnemonic(word)
        if name == "nop":
            # A nop is encoded as "addi R0, R0, 0".
            if word != 0x40000000:
                fail(case, "address %d: nop reads as %08x" % (address, word))
            program.append(("nop", [], line))
            continue
        same = read_name == name or {read_name, name} == {"wprf", "wwvfq"}
        if not same:
            fail(case, "address %d: listing says %s, the word %08x is %s" % (address, name, word, read_name))
            program.append((name, [], line))
            continue
        read = dw.operands(name, word, len(operands))
        for listed, got, width in zip(operands, read, operand_widths(name, len(operands))):
            if not same_operand(expected_operand(listed, labels), got, width):
                fail(case, "address %d: %s operand %s, the word %08x holds %s" % (address, name, listed, word, got))
        unused = word & ~dw.used_mask(name, len(operands)) & 0xFFFFFFFF
        if unused != dw.TABLE[name][0] and not (name == "wvfs" and unused == 0x30000000):
            fail(case, "address %d: %08x has bits outside %s's operands" % (address, word, name))
        program.append((name, read, line))
    return program


# ---- the sequencer model ----


class Machine:
    """Runs a program of (mnemonic, operands, source line); operands are ("R", n) or numbers
    (field contents of the words, or record values). Records what leaves the core: stores, loads,
    trigger waits, waveform loads and plays, play configurations and waits for the waveform
    playback, and per source line the values the line's instructions wrote to registers."""

    def __init__(self, program, inputs=None, limit=200000, registers=16, labels=None):
        self.regs = {}
        self.registers = registers
        self.inputs = inputs or {}
        self.events = []
        self.writes = {}
        self.constants = {}
        self.cache = {}
        self.ended = False
        self.steps = 0
        pc = 0
        while self.steps < limit and 0 <= pc < len(program):
            self.steps += 1
            name, ops, line = program[pc]
            pc += 1
            target = self.execute(name, ops, line, labels)
            if target == "end":
                self.ended = True
                return
            if target is not None:
                pc = target

    def reg(self, operand):
        return 0 if operand[1] == 0 else self.regs.get(operand[1], 0)

    def set(self, operand, value, line):
        if operand[1] >= self.registers:
            raise ValueError("register R%d beyond the device's %d" % (operand[1], self.registers))
        if operand[1] != 0:
            self.regs[operand[1]] = signed32(value)
            self.writes.setdefault(line, []).append(signed32(value))

    def value(self, operand):
        return self.reg(operand) if isinstance(operand, tuple) else operand

    def execute(self, name, ops, line, labels):
        if name == "end":
            return "end"
        if name in ("addi", "andi", "ori", "xnori", "addiu"):
            d, a, v = ops
            if name == "addiu":
                self.set(d, self.reg(a) + (v << 12), line)
            else:
                if name == "addi" and a[1] == 0 and d[1] != 0:
                    self.constants.setdefault(line, []).append(sext20(v & 0xFFFFF))
                v = sext20(v & 0xFFFFF)
                fn = {"addi": lambda x: x + v, "andi": lambda x: x & v, "ori": lambda x: x | v,
                      "xnori": lambda x: ~(x ^ v)}[name]
                self.set(d, fn(self.reg(a)), line)
        elif name in ("addr", "subr", "andr", "orr", "xorr", "xnorr"):
            b, a = ops[:2]
            x, y = self.reg(b), self.reg(a)
            self.set(b, {"addr": x + y, "subr": x - y, "andr": x & y, "orr": x | y, "xorr": x ^ y,
                         "xnorr": ~(x ^ y)}[name], line)
        elif name == "ld":
            d, address = ops
            self.events.append(("ld", address))
            self.set(d, self.inputs.get(address, 1000 + address), line)
        elif name == "st":
            r, address = ops if len(ops) == 2 else (ops[0], None)
            self.events.append(("st", address, self.reg(r)))
        elif name == "wtrig":
            self.events.append(("wtrig", self.reg(ops[0]), self.reg(ops[1])))
        elif name in BRANCHES:
            if name == "jmp" and len(ops) == 1:
                taken, target = True, ops[0]
            else:
                v = self.reg(ops[0])
                taken = {"brz": v == 0, "brnz": v != 0, "brgz": v > 0, "jmp": True}[name]
                target = ops[1]
            if isinstance(target, str):
                target = labels[target]
            return target if taken else None
        elif name == "prf":
            source, position = self.reg(ops[0]), self.reg(ops[1])
            size = ops[2] if len(ops) > 2 else 0
            self.cache[position] = (source, size)
            self.events.append(("load", source, position, size))
        elif name in ("wvf", "wvfi", "wvfe", "wvfei", "wvfet", "wvfs"):
            registers = [o for o in ops if isinstance(o, tuple)]
            values = [o for o in ops if not isinstance(o, tuple)]
            position = self.reg(registers[0]) if registers else 0
            size = values[-1] if values else 0
            self.events.append(("play", name, self.cache.get(position, (None, None))[0], size))
        elif name in ("cwvf", "cwvfr"):
            self.events.append(("config", self.value(ops[-1]) if name == "cwvf" else self.reg(ops[0])))
        elif name in ("wwvf", "wprf", "wwvfq", "nop", "trap", "irpt", "sync", "wtrigi"):
            self.events.append((name,))
        else:
            raise ValueError("the model has no rule for %s" % name)
        return None

    def only(self, *kinds):
        return [e for e in self.events if e[0] in kinds]


def run_case(case_path, inputs=None, limit=200000):
    """Compiles a case, checks its expected listing against the words, runs the words."""
    case = case_path.stem
    expected_text = case_path.with_suffix(".out").read_text()
    status, text, words = compile_case(case_path)
    if status != 0:
        fail(case, "the driver exits with %d" % status)
        return None
    instructions, labels = parse_listing(expected_text)
    if not instructions:
        # A case printed without a listing: the words are read against a fresh one.
        instructions, labels = parse_listing(text)
    program = program_from_listing(case, instructions, labels, words)
    if not program:
        return None
    try:
        return Machine(program, inputs, limit)
    except (ValueError, KeyError, IndexError) as e:
        fail(case, "model: %s" % e)
        return None


def expect(case, got, wanted, what):
    if got != wanted:
        fail(case, "%s: %s, expected %s" % (what, got, wanted))


BUILTINS = ROOT / "builtins" / "cases"
EVALUATOR = ROOT / "evaluator" / "cases"

# ---- built-in families: what each call leaves on the core's interfaces ----
# Each row: case, the kinds of events compared, the events in order. The expectations follow the
# rules of the built-ins, not the compiler's output.
BUILTIN_CASES = (
    # A var wait on the older generation stores the count at 26 and waits on the wait trigger.
    ("wait_var_type1", ("st", "wtrig"), PREAMBLE + [("st", 26, 100), ("wtrig", WAIT_TRIGGER, WAIT_TRIGGER)]),
    # Up to the threshold of 6 cycles a constant wait is that many nops and nothing else.
    ("wait_const_threshold_type1", ("st", "wtrig", "nop"), PREAMBLE + [("nop",)] * 6 + [("nop",)]),
    # Above it: the cycles beyond the threshold at 26, then the wait trigger.
    ("wait_const_above_threshold_type1", ("st", "wtrig"),
     PREAMBLE + [("st", 26, 1), ("wtrig", WAIT_TRIGGER, WAIT_TRIGGER)]),
    ("wait_const_above_threshold_type4", ("st", "wtrig"),
     PREAMBLE + [("st", 26, 1), ("wtrig", WAIT_TRIGGER, WAIT_TRIGGER)]),
    # A wait of nothing emits nothing.
    ("wait_const_zero_type1", ("st", "wtrig"), PREAMBLE),
    # The newer generation stores every constant wait, whole, at 105.
    ("wait_const_type2", ("st", "wtrig"), [("st", 105, 7)]),
    ("wait_const_type16", ("st", "wtrig"), READY + [("st", 105, 7)]),
    # waitTrigger: mask and value as written, one register when they are equal.
    ("wait_trigger_equal_type1", ("st", "wtrig"), PREAMBLE + [("wtrig", 3, 3)]),
    ("wait_trigger_different_type2", ("st", "wtrig"), [("wtrig", 3, 1)]),
    # waitAnaTrigger: the trigger's mask, compared with the mask when high, with 0 when low.
    ("wait_ana_trigger_type1", ("st", "wtrig"), PREAMBLE + [("wtrig", 1, 1)]),
    ("wait_ana_trigger_low_type1", ("st", "wtrig"), PREAMBLE + [("wtrig", 2, 0)]),
    # waitDigTrigger: older generation by mask (4 and 8), newer by clearing 64 + its index (2, 3).
    ("wait_dig_trigger_high_type1", ("st", "wtrig"), PREAMBLE + [("wtrig", 4, 4)]),
    ("wait_dig_trigger_low_type4", ("st", "wtrig"), PREAMBLE + [("wtrig", 8, 0)]),
    ("wait_dig_trigger_type2", ("st", "wtrig"), [("st", 67, 0)]),
    ("wait_dig_trigger_type16", ("st", "wtrig"), READY + [("st", 67, 0)]),
    # waitDIOTrigger: the map trigger, by mask on the older generation, by 64 + 28 on the newer.
    ("wait_dio_trigger_type1", ("st", "wtrig"), PREAMBLE + [("wtrig", DIO_TRIGGER, DIO_TRIGGER)]),
    ("wait_dio_trigger_type2", ("st", "wtrig"), [("st", 92, 0)]),
    # waitQSyncTrigger: EVRANO as the DIO trigger, the other newer types at 64 + 25, CATRELQA by mask.
    ("wait_qsync_trigger_type2", ("st", "wtrig"), [("st", 92, 0)]),
    ("wait_qsync_trigger_type16", ("st", "wtrig"), READY + [("st", 89, 0)]),
    ("wait_qsync_trigger_type4", ("st", "wtrig"), PREAMBLE + [("wtrig", DIO_TRIGGER, DIO_TRIGGER)]),
    # waitSineOscPhase: the demodulator trigger's index 4 + (sine - 1) cleared at 64 + index.
    ("wait_sine_osc_phase_type2", ("st", "wtrig"), [("st", 69, 0)]),
    ("wait_sine_osc_phase_type16", ("st", "wtrig"), READY + [("st", 68, 0)]),
    # waitWave: one more wait for the playback in front of the program's own closing one.
    ("wait_wave_type1", ("wwvf",), [("wwvf",), ("wwvf",)]),
    ("wait_wave_type2", ("wwvf",), [("wwvf",), ("wwvf",)]),
    # The DIO output word at 32, the sequence ID at 33, the trigger word at 34.
    ("dio_set_const_type1", ("st", "ld"), PREAMBLE + [("st", 32, 5)]),
    ("setid_const_type1", ("st", "ld"), PREAMBLE + [("st", 33, 3)]),
    ("set_trigger_const_type1", ("st", "ld"), PREAMBLE + [("st", 34, 1)]),
    # getDIO reads 32; getCnt(n) reads 100 + n.
    ("dio_get_type1", ("st", "ld"), PREAMBLE + [("ld", 32)]),
    ("counter_type2", ("st", "ld"), [("ld", 101)]),
    # setUserReg(i, v): v at i, then 11 at 16 and i at 17; EVRANO rewrites address 0; then a trap.
    ("user_reg_set_type2", ("st", "ld", "trap"),
     [("st", 3, 7), ("st", 16, 11), ("st", 17, 3), ("ld", 0), ("st", 0, 1000), ("trap",)]),
    ("user_reg_set_type16", ("st", "ld", "trap"), READY + [("st", 3, 7), ("st", 16, 11), ("st", 17, 3), ("trap",)]),
    # getUserReg(i) reads i; EVRANO follows with 1165 at 105.
    ("user_reg_get_type1", ("st", "ld"), PREAMBLE + [("ld", 15)]),
    ("user_reg_get_type2", ("st", "ld"), [("ld", 15), ("st", 105, 1165)]),
    # A core with nothing to play on a device without explicit prefetch: a dummy play whose wait
    # count, ((100 + 3) * 2^0) / 4 = 25 for 100 samples at the default rate, goes to 30.
    ("play_dummy_other_core_type1", ("st", "play"), PREAMBLE + [("st", 30, 25)]),
)

for name, kinds, wanted in BUILTIN_CASES:
    machine = run_case(BUILTINS / (name + ".kad"))
    if machine:
        expect(name, machine.ended, True, "the program ends")
        expect(name, machine.only(*kinds), wanted, "events " + "/".join(kinds))

# ---- control-flow forms: which statements run, how often, with which constant ----
# Each row: case, per source line the constants its instructions load (from register 0) in the
# order they run, and whether the program ends. None: nothing of the line may run. ("not", v):
# v must never be loaded there. Lines are those of the case file, whose first line is the flags
# comment. Two rules of the optimiser shape what is left of statements whose value nobody reads:
# the first write of a register is dropped as dead when no path from it reads it, later writes stay.
FLOW_CASES = (
    # x = 3 is true: the first arm of each run-time if runs, each else arm never does; the
    # conditional expressions take their first operand (5, and y rather than 6). y = 1 is the
    # first write of y, and both arms of the next if overwrite it before any read.
    ("flow_if_runtime", {2: [3], 5: None, 10: [2], 12: None, 16: None, 18: [5], 19: None}, True),
    # Compile-time conditions keep only the chosen arm: y = 1 (the first write of y, overwritten
    # before any read), y = 3 (c = 1), y = 4 (c = 2); 0.5 is taken as an integer, 0, so its body
    # is left out; then y = c twice gives 2.
    ("flow_if_compile_time", {5: None, 8: None, 11: None, 14: [3], 18: [4], 21: None, 24: None, 26: [2],
                              27: [2], 28: None}, True),
    # while (x) counts down from 3; while (1) never ends, so nothing after it runs; its y = 1 is
    # the first write of y, never read.
    ("flow_loops_runtime", {2: [3], 8: None, 11: None, 17: None, 20: None}, False),
    # Unrolled at compile time: y = 0 (the first write of y, never read), 1, 2; y = 1, 0; 0.5 is
    # false; the do loop y = 1, 2; y = 7 once; y = 8 never; then the total 0 + 1 + 2.
    ("flow_loops_unrolled", {5: [1, 2], 11: [1, 0], 14: None, 20: [1, 2], 23: [7], 27: None, 29: [3]}, True),
    # repeat (0) never, repeat (1) once, repeat (5) counts 5, a compile-time body leaves no code,
    # repeat (x) runs y = 3 twice, repeat (131073) counts that many, then y = c = 5.
    ("flow_repeat", {2: [2], 6: None, 9: [2], 11: [5], 12: None, 15: None, 18: [3, 3], 20: [131073],
                     21: [4] * 131073, 23: [5]}, True),
    # A run-time switch on x = 2 runs only case 2, without falling through into case 3; no case
    # of the second switch matches 2, so its default runs.
    ("flow_switch_runtime", {2: [2], 5: None, 8: [21], 9: ("not", 30), 12: [0], 13: ("not", 1)}, True),
    # Compile-time selectors: case 2 (y = 20 is the first write of y, never read; c = 100), the
    # default of switch (7) (c = 101), nothing for a switch without a match, and 2.5 rounded to
    # case 2, so c = 103 and the default's y = 32 is left out.
    ("flow_switch_compile_time", {5: None, 6: None, 7: None, 11: [31], 14: None, 17: None, 20: [103]}, True),
)

for name, lines, ends in FLOW_CASES:
    machine = run_case(EVALUATOR / (name + ".kad"), limit=2000000)
    if not machine:
        continue
    expect(name, machine.ended, ends, "the program ends")
    for line, values in lines.items():
        got = machine.constants.get(line)
        if isinstance(values, tuple):
            expect(name, values[1] in (got or []), False, "%d loaded at line %d" % (values[1], line))
        else:
            expect(name, got, values, "constants of line %d" % line)

# The endless loop keeps running: x counted down to 0 by line 5, then only the loop's jump.
machine = run_case(EVALUATOR / "flow_loops_runtime.kad", limit=20000)
if machine:
    expect("flow_loops_runtime", machine.writes.get(5), [2, 1, 0], "x = x - 1")
    expect("flow_loops_runtime", machine.steps, 20000, "steps taken before the model's limit")

# ---- plays in the driver cases ----
# assignWaveIndex(1, w, 3) then playWave(w): one play of the one-channel w, its 100 samples
# zero-extended to the play granularity of 8 (104 samples of 2 bytes), from the place a load
# brought w to.
machine = run_case(BUILTINS / "assign_wave_index_ok_type1.kad")
if machine:
    loaded = {source for _, source, _, size in machine.only("load") if size >= 208}
    plays = machine.only("play")
    expect("assign_wave_index_ok_type1", [(n, size) for _, n, _, size in plays], [("wvf", 208)], "plays")
    expect("assign_wave_index_ok_type1", bool(plays) and plays[0][2] in loaded, True, "w played from its load")
# playZero(10) and playZero(100, 3): 10 samples raised to the minimum length of 16, 100 to the
# granularity (104); nothing is loaded for a zero segment.
machine = run_case(BUILTINS / "play_zero_ok_type1.kad")
if machine:
    expect("play_zero_ok_type1", [size for *_, size in machine.only("play")], [32, 208], "play sizes")
    expect("play_zero_ok_type1", machine.only("load"), [], "loads")

# ---- plays: each play plays the waveform a load brought to the place it plays from ----
PLAYS = """// kadrelc: --compile --debug 1 --device %d
wave a = ones(32);
wave b = zeros(64);
var n = 3;
while (n) {
  playWave(a);
  n = n - 1;
}
if (n) {
  playWave(a);
} else {
  playWave(b);
}
waitWave();
"""
for device, bytes_per_sample in ((1, 2), (2, 2)):
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / ("plays_type%d.kad" % device)
        path.write_text(PLAYS % device)
        status, text, words = compile_case(path)
        instructions, labels = parse_listing(text)
        program = program_from_listing(path.stem, instructions, labels, words)
        machine = Machine(program) if program and status == 0 else None
    name = "plays on device type %d" % device
    if not machine:
        fail(name, "does not compile or run (status %d)" % status)
        continue
    loads = {position: (source, size) for _, source, position, size in machine.only("load")}
    plays = machine.only("play")
    # Three plays of a in the loop, then b from the else arm (n is 0 there), then the wait.
    sizes = [size for *_, size in plays]
    expect(name, sizes, [32 * bytes_per_sample] * 3 + [64 * bytes_per_sample], "play sizes")
    sources = [source for _, _, source, _ in plays]
    expect(name, len(set(sources[:3])) == 1 and sources[3] != sources[0] and None not in sources, True,
           "a, a, a, then another waveform b, each from a loaded place: %s" % sources)
    expect(name, sorted(size for _, size in loads.values()), [32 * bytes_per_sample, 64 * bytes_per_sample],
           "each waveform loaded once with its size")
    events = [e[0] for e in machine.events if e[0] in ("load", "play", "wwvf")]
    expect(name, events[:2] + events[-2:], ["load", "load", "wwvf", "wwvf"],
           "loads before the plays, the waits after them")


# ---- the optimiser's cases: the expected list does what the input does ----


def program_from_records(records):
    """The model's program from instruction records, operands in the assembler's order."""
    program, labels = [], {}
    for record in records:
        opcode = record["opcode"]
        name = opcode if isinstance(opcode, str) else None
        if opcode == 2:
            labels[record["label"]] = len(program)
            continue
        if opcode in (3, -1) or name is None:
            continue
        ops = [v for v in record.get("leadImmediates", [])]
        for field in ("regD", "regB", "regA"):
            if record.get(field, -1) >= 0:
                ops.append(("R", record[field]))
        ops += record.get("immediates", [])
        if record.get("label"):
            ops.append(record["label"])
        program.append((name, ops, record.get("line", 0)))
    return program, labels


def assemblable(record):
    """Whether the record's operands, in operand order, are a form its instruction accepts."""
    name = record["opcode"]
    if name not in dw.TABLE:
        return False
    kinds = ["val"] * len(record.get("leadImmediates", []))
    kinds += ["R" for f in ("regD", "regB", "regA") if record.get(f, -1) >= 0]
    kinds += ["val"] * (len(record.get("immediates", [])) + (1 if record.get("label") else 0))
    accepted = dw.TABLE[name][2]
    if accepted in ("any", "none"):
        return accepted == "any" or not kinds
    forms = [[] if alt == "" else ["R" if k == "R" else "val" for k in alt.split(",")] for alt in accepted.split("|")]
    return kinds in forms


def record_events(records, registers):
    program, labels = program_from_records(records)
    machine = Machine(program, limit=10000, registers=registers, labels=labels)
    return machine.events, machine.ended


optimiser_cases = optimiser_words = 0
for case_path in sorted((ROOT / "backend" / "optimizer_cases").glob("*.json")):
    case = json.loads(case_path.read_text())
    if case.get("status", 0) != 0:
        continue  # a refused list has no output to compare
    optimiser_cases += 1
    output = [json.loads(line) for line in case["expected"] if line.startswith("{")]
    name = case_path.stem
    try:
        before = record_events(case["records"], registers=1 << 20)
        after = record_events(output, registers=16)
    except (ValueError, KeyError) as e:
        fail(name, "model: %s" % e)
        continue
    expect(name, after, before, "what the optimised list does")
    # Assembled, the expected list reads back as words that do the same; some cases hold records
    # of an operand form no instruction has, which only the record model can run.
    if not all(assemblable(r) for r in output if r["opcode"] not in (2, 3, -1)):
        continue
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump([{k: v for k, v in r.items() if k not in ("line", "fixed")} for r in output
                   if r["opcode"] not in (3, -1)], f)
        records_file = f.name
    try:
        run = subprocess.run([KADRELC, "--records", records_file], capture_output=True, text=True, timeout=60)
    finally:
        os.unlink(records_file)
    words = [int(line, 16) for line in run.stdout.splitlines() if re.fullmatch(r"0x[0-9a-f]{8}", line)]
    listed = [r for r in output if r["opcode"] not in (2, 3, -1)]
    if run.returncode != 0 or len(words) < len(listed):
        fail(name, "the expected list does not assemble: %s %s" % (run.stdout, run.stderr))
        continue
    optimiser_words += 1
    program = []
    for record, word in zip(listed, words):
        count = len(record.get("leadImmediates", [])) + sum(record.get(f, -1) >= 0 for f in ("regD", "regB", "regA")) \
            + len(record.get("immediates", [])) + (1 if record.get("label") else 0)
        decoded = dw.mnemonic(word)
        decoded = "nop" if word == 0x40000000 and record["opcode"] == "nop" else decoded
        if decoded != record["opcode"]:
            fail(name, "%s assembles to %08x, read as %s" % (record["opcode"], word, decoded))
        program.append((record["opcode"], [] if decoded == "nop" else dw.operands(decoded, word, count), 0))
    machine = Machine(program, limit=10000)
    expect(name, (machine.events, machine.ended), before, "what the assembled words do")

for failure in failures:
    print("FAIL", failure)
print("%d built-in cases, %d control-flow cases, 2 play cases and 2 play programs, %d optimiser cases (%d also as words): %d failures"
      % (len(BUILTIN_CASES), len(FLOW_CASES), optimiser_cases, optimiser_words, len(failures)))
sys.exit(1 if failures else 0)
