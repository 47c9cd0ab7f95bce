#!/usr/bin/python3
"""Compiles control-flow programs through the driver, reads the machine words back with the
decoder written from the instruction set alone, and runs them on a small model of the
sequencer's integer core: the run-time switch, repeat, the conditional loops and the
conditionals must compute what the source says, with the shapes the compiler promises (a
trigger wait per switch group, the cycle count in user register 26, no branch at all in an
unrolled loop). Then checks the messages of loops the compiler refuses."""
import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "backend"))
import decode_words as dw  # noqa: E402

KADRELC = sys.argv[1]
WAIT_TRIGGER = 1 << 29
BRANCHES = ("brz", "brnz", "brgz", "jmp")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def compile_program(program, device=1):
    # Dead writes stay, so the marker load that names a variable survives the optimiser.
    run = subprocess.run([KADRELC, "--compile", "--words", "--set", "optimizer=23", "--device", str(device), "-"],
                         input=program,
                         capture_output=True, text=True, timeout=240)
    words, messages = [], []
    for line in run.stdout.splitlines():
        if line.startswith("0x"):
            words.append(int(line, 16))
        else:
            messages.append(line)
    return run.returncode, messages, words


def signed32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value


def sext20(value):
    return value - (1 << 20) if value & 0x80000 else value


def decode(words):
    program = []
    for word in words:
        name = dw.mnemonic(word)
        check(name != "?", "undecodable word 0x%08x" % word)
        program.append((name, word))
    return program


IMMEDIATE_LOGIC = {"andi": lambda a, v: a & v, "ori": lambda a, v: a | v, "xnori": lambda a, v: ~(a ^ v)}
REGISTER_ALU = {"addr": lambda b, a: b + a, "subr": lambda b, a: b - a, "andr": lambda b, a: b & a,
                "orr": lambda b, a: b | a, "xnorr": lambda b, a: ~(b ^ a), "xorr": lambda b, a: b ^ a}


class Run:
    """The outcome of running the words: registers, stored user registers, the masks of the
    trigger waits in the order they ran."""

    def __init__(self, program, limit=100000, user_registers=None):
        self.regs = [0] * 16
        # "ld" reads what the user registers hold before the run, or what the program stored.
        self.stored = dict(user_registers or {})
        self.waits = []
        pc = 0
        for _ in range(limit):
            name, word = program[pc]
            pc += 1
            if name == "end":
                return
            if name in ("addi", "addiu"):
                d, a, value = dw.operands(name, word, 3)
                shifted = value << 12 if name == "addiu" else sext20(value)
                self.set(d, self.reg(a) + shifted)
            elif name in IMMEDIATE_LOGIC:
                d, a, value = dw.operands(name, word, 3)
                self.set(d, IMMEDIATE_LOGIC[name](self.reg(a), sext20(value)))
            elif name in REGISTER_ALU:
                b, a = dw.operands(name, word, 2)
                self.set(b, REGISTER_ALU[name](self.reg(b), self.reg(a)))
            elif name == "ld":
                r, address = dw.operands(name, word, 2)
                self.set(r, self.stored.get(address, 0))
            elif name == "st":
                r, address = dw.operands(name, word, 2)
                self.stored[address] = self.reg(r)
            elif name == "wtrig":
                mask, value, _ = dw.operands(name, word, 3)
                check(mask == value, "wtrig with two registers %s %s" % (mask, value))
                self.waits.append(self.reg(mask))
            elif name in BRANCHES:
                r, target = dw.operands(name, word, 2)
                v = self.reg(r) if name != "jmp" else 0
                taken = {"brz": v == 0, "brnz": v != 0, "brgz": v > 0, "jmp": True}[name]
                if taken:
                    pc = target
            elif name in ("nop", "wwvf", "cwvf", "cwvfr", "trap"):
                # The play configuration word the load planner puts first, and the trap that tells
                # the host of a stored user register, touch no integer register.
                pass
            else:
                failures.append("unexpected instruction %s" % name)
                return
        failures.append("program did not end within %d steps" % limit)

    def reg(self, operand):
        return 0 if operand[1] == 0 else self.regs[operand[1]]

    def set(self, operand, value):
        if operand[1] != 0:
            self.regs[operand[1]] = signed32(value)


def register_loaded_with(program, value):
    """The register of the first "addi Rn, R0, value": how a test finds its variable."""
    for name, word in program:
        if name == "addi":
            d, a, v = dw.operands(name, word, 3)
            if a[1] == 0 and sext20(v) == value:
                return d
    raise AssertionError("no register is loaded with %d" % value)


def outcome(program_text, device=1, marker=7777, expected_messages=()):
    """Compiles and runs; returns (the value of the variable first loaded with the marker, the
    run, the decoded program)."""
    rc, messages, words = compile_program(program_text, device)
    check(rc == 0 and messages == list(expected_messages),
          "compile of %r: rc %d, messages %s, expected %s" % (program_text, rc, messages, list(expected_messages)))
    if rc != 0:
        return None, None, []
    program = decode(words)
    run = Run(program)
    return run.reg(register_loaded_with(program, marker)), run, program


def count(program, *names):
    return sum(1 for name, _ in program if name in names)


# ---- the run-time switch ----
SWITCH = """var y = 7777;
var x = %d;
switch (x) {
  case 1: y = 10;
  case 2:
    y = 20;
    y = y + 1;
  case 3: y = 30;
  %s
}
"""
for device in (1, 2):
    for x, expected in ((1, 10), (2, 21), (3, 30), (9, 40), (0, 40)):
        y, run, program = outcome(SWITCH % (x, "default: y = 40;"), device)
        check(y == expected, "switch with default, device %d, x=%d: y=%s" % (device, x, y))
        if run:
            check(run.stored.get(26) == 16, "cycle count of four case results: %s" % run.stored.get(26))
            check(run.waits == [WAIT_TRIGGER], "one trigger wait per run: %s" % run.waits)
            check(count(program, "wtrig") == 4, "a trigger wait in front of every group")
    for x, expected in ((2, 21), (9, 7777)):
        y, run, program = outcome(SWITCH % (x, ""), device)
        check(y == expected, "switch without default, device %d, x=%d: y=%s" % (device, x, y))
        if run:
            check(run.stored.get(26) == 12, "cycle count of three case results: %s" % run.stored.get(26))
            check(run.waits == ([] if x == 9 else [WAIT_TRIGGER]), "no group, no wait: %s" % run.waits)

# A constant selector keeps only the chosen group: no dispatch, no wait.
y, run, program = outcome(SWITCH.replace("switch (x)", "switch (2)") % (5, "default: y = 40;"))
check(y == 21, "compile-time switch: y=%s" % y)
check(count(program, "wtrig", *BRANCHES) == 0 and run and 26 not in run.stored,
      "compile-time switch leaves no dispatch code")

# ---- repeat ----
for n in (0, 1, 5, -1, -2147483648):
    y, run, program = outcome("var y = 7777;\nvar n = %d;\ny = 0;\nrepeat (n) {\n  y = y + 3;\n}\n" % n)
    check(y == 3 * max(n, 0), "repeat with a var count %d: y=%s" % (n, y))
    check(count(program, "brgz") == 2, "var count: a test that only a positive count passes, and a back branch")
y, run, program = outcome("var y = 7777;\ny = 0;\nrepeat (5) {\n  y = y + 3;\n}\n")
check(y == 15, "repeat 5 with code: y=%s" % y)
check(count(program, *BRANCHES) == 1 and count(program, "brgz") == 1, "const count: only the back branch")
y, run, program = outcome("var y = 7777;\ncvar c = 0;\nrepeat (5) {\n  c = c + 2;\n}\ny = c;\n")
check(y == 10, "repeat of a compile-time body: y=%s" % y)
check(count(program, *BRANCHES) == 0, "repeat of a compile-time body is unrolled without a branch")

# ---- unrolled loops: no branch anywhere ----
UNROLLED = (
    ("for", "for (cvar i = 0; i < 4; i = i + 1) {\n  y = y + i;\n}\n", 6),
    ("while", "cvar k = 3;\nwhile (k) {\n  y = y + k;\n  k = k - 1;\n}\n", 6),
    ("do/while", "cvar d = 0;\ndo {\n  d = d + 1;\n  y = y + d;\n} while (d < 3);\n", 6),
    ("repeat", "cvar r = 0;\nrepeat (1) {\n  r = r + 6;\n  y = y + r;\n}\n", 6),
)
for name, loop, expected in UNROLLED:
    y, run, program = outcome("var y = 7777;\ny = 0;\n" + loop)
    check(y == expected, "unrolled %s: y=%s" % (name, y))
    check(count(program, *BRANCHES) == 0, "unrolled %s has no branch" % name)

# ---- run-time loops and conditionals compute what the source says ----
RUNTIME = (
    ("while", "var n = %d;\nwhile (n) {\n  y = y + n;\n  n = n - 1;\n}\n", lambda n: n * (n + 1) // 2),
    ("for", "var m = %d;\nfor (var i = 0; i < m; i = i + 1) {\n  y = y + i;\n}\n", lambda n: n * (n - 1) // 2),
    ("do/while", "var n = %d;\ndo {\n  y = y + 1;\n  n = n - 1;\n} while (n > 0);\n", lambda n: max(n, 1)),
    ("if", "var n = %d;\nif (n) {\n  y = 5;\n}\n", lambda n: 5 if n else 0),
    ("if-else", "var n = %d;\nif (n) {\n  y = 5;\n} else {\n  y = 6;\n}\n", lambda n: 5 if n else 6),
    ("?:", "var n = %d;\ny = n ? 8 : 9;\n", lambda n: 8 if n else 9),
)
for device in (1, 2):
    for name, loop, expected in RUNTIME:
        for n in (0, 1, 4):
            y, run, program = outcome("var y = 7777;\ny = 0;\n" + loop % n, device)
            check(y == expected(n), "run-time %s, device %d, n=%d: y=%s, expected %d" % (name, device, n, y, expected(n)))

# ---- a compile-time conditional expression compiles only the arm it chooses ----
ARMS = "var y = 7777;\ncvar a = 0;\ncvar b = 0;\ny = %s ? (a = 5) : (b = 7);\ny = a * 10 + b;\n"
for condition, expected in (("1", 50), ("0", 7), ("2 > 1", 50), ("0.0", 7)):
    y, run, program = outcome(ARMS % condition)
    check(y == expected, "%s ? (a = 5) : (b = 7) leaves a * 10 + b = %s, expected %d" % (condition, y, expected))
# The arm not taken is not compiled at all, so its faults are not reported either.
y, run, program = outcome("var y = 7777;\ny = 1 ? 4 : never_declared;\ny = 0 ? never_declared : y + 1;\n")
check(y == 5, "conditional with an unknown name in the arm not taken: y=%s" % y)

# ---- a register compared with a fraction: the comparison the constant states ----
COMPARISONS = {"<": lambda a, b: a < b, ">": lambda a, b: a > b, "<=": lambda a, b: a <= b,
               ">=": lambda a, b: a >= b, "==": lambda a, b: a == b, "!=": lambda a, b: a != b}
for n in (-3, -2, 2, 3):
    for constant in ("2.5", "-2.5", "2.0"):
        for op, truth in COMPARISONS.items():
            for text, expected in (("n %s %s" % (op, constant), truth(n, float(constant))),
                                   ("%s %s n" % (constant, op), truth(float(constant), n))):
                y, run, program = outcome("var y = 7777;\nvar n = %d;\ny = %s;\n" % (n, text))
                check(y == int(expected), "n = %d: %s gives %s, expected %d" % (n, text, y, expected))

# ---- a fractional case label: one rule for a constant and a register selector ----
ROUNDED = "Warning (line: %d): case should be a natural number, gets rounded from 2.5 to 2"
FRACTION_CASES = (
    ("case 2.5: y = 25;\n  default: y = 40;", 25, 4),
    ("default: y = 40;\n  case 2.5: y = 25;", 25, 5),
    ("case 1: y = 10;\n  case 2.5: y = 25;", 25, 5),
)
for body, expected, label_line in FRACTION_CASES:
    for selector in ("2", "x"):
        program_text = "var y = 7777;\nvar x = 2;\nswitch (%s) {\n  %s\n}\n" % (selector, body)
        y, run, program = outcome(program_text, expected_messages=[ROUNDED % label_line])
        check(y == expected, "switch (%s) with %r: y=%s, expected %d" % (selector, body, y, expected))

# Under a constant selector every statement of the chosen case takes effect, not only its first.
LATER = "var y = 7777;\ncvar c = 0;\nswitch (%d) {\n  case 1: c = 1; c = c + 10;\n  case 2: c = 2; c = c + 20;\n" \
        "  default: c = 3; c = c + 30;\n}\ny = c;\n"
for selector, expected in ((1, 11), (2, 22), (5, 33)):
    y, run, program = outcome(LATER % selector)
    check(y == expected, "compile-time switch (%d) with two statements per case: y=%s, expected %d" % (selector, y, expected))

# ---- 32-bit words: a number from -2^31 to 2^32 - 1 is its word, the upper half as a bit
# pattern; only numbers that no word holds clamp, with the warning ----
OUT_OF_RANGE = "Warning (line: %d): value %g is out of range for 32 bits"


def word(value):
    """The 32-bit word of a number, and whether it clamped."""
    whole = math.trunc(value)
    if -2 ** 31 <= whole < 2 ** 32:
        return signed32(whole), False
    return (2 ** 31 - 1 if whole > 0 else -2 ** 31), True


VALUES = ("2147483647.0", "2147483648.0", "3e9", "4294967295.0", "5e9", "-2147483648.0", "-2147483649.0", "-3e9",
          "2147483648", "3000000000", "4294967295", "4294967296", "5000000000", "-2147483649", "0x80000000",
          "0xDEADBEEF", "0xFFFFFFFF", "0x123456789")
for text in VALUES:
    number = float(int(text, 16) if text.startswith("0x") else text)
    k, clamped = word(number)
    for expression, expected in (("%s", k), ("x + %s", k), ("x - (%s)", -k), ("x & %s", k), ("x | %s", k)):
        statement = expression % text
        warned = [OUT_OF_RANGE % (3, number)] if clamped else []
        y, run, program = outcome("var y = 7777;\nvar x = 0;\ny = %s;\n" % statement, expected_messages=warned)
        expected = {"x & %s": 0}.get(expression, signed32(expected))
        check(y == expected, "y = %s gives %s, expected %d" % (statement, y, expected))
# A folded bitwise result is a 32-bit word and keeps its bits.
y, run, program = outcome("var y = 7777;\ny = ~5;\n")
check(y == -6, "~5 loads %s" % y)

# The words of literals meet run-time values: masks, stores, register writes, the smallest number.
M32 = 0xFFFFFFFF
PATTERNS = (
    ("x & 0xFFFF0000", lambda x, y: x & 0xFFFF0000, []),
    ("x | 0xF0000000", lambda x, y: x | 0xF0000000, []),
    ("0xDEADBEEF", lambda x, y: 0xDEADBEEF, []),
    ("x + (-2147483648)", lambda x, y: x - 2 ** 31, []),
    ("-2147483648", lambda x, y: -2 ** 31, []),
    ("3000000000", lambda x, y: 3000000000, []),
    ("y - 3000000000", lambda x, y: y - 3000000000, []),
    ("y + 0xF0000000", lambda x, y: y + 0xF0000000, []),
    ("2147483648.0", lambda x, y: 2 ** 31, []),
    ("~0xFFFF0000", lambda x, y: 0x0000FFFF, []),
    ("0xF0000000 | 0x0000000F", lambda x, y: 0xF000000F, []),
    ("0xFFFF0000 & 0x0FF0FFFF", lambda x, y: 0x0FF00000, []),
    ("x == 0xDEADBEEF", lambda x, y: int(x & M32 == 0xDEADBEEF), []),
    ("x == 5000000000", lambda x, y: 0, []),
    ("x < 0xFFFFFFFF", lambda x, y: int(x < -1), []),
    ("x >= 0x80000000", lambda x, y: 1, []),
    ("x < 5000000000", lambda x, y: 1, []),
    ("-1 & 5", lambda x, y: 5, []),
    ("~(-1)", lambda x, y: 0, []),
    ("-1 | 0x80000000", lambda x, y: -1, []),
    ("!5000000000", lambda x, y: 0, []),
    ("5000000000 && 1", lambda x, y: 1, []),
    ("5000000000 & 1", lambda x, y: 1, [5e9]),
    ("5000000000", lambda x, y: 2 ** 31 - 1, [5e9]),
    ("-2147483649", lambda x, y: -2 ** 31, [-2147483649.0]),
    ("y + 4294967296", lambda x, y: y + 2 ** 31 - 1, [4294967296.0]),
    ("0x123456789", lambda x, y: 2 ** 31 - 1, [float(0x123456789)]),
)
for device in (1, 2):
    for start in range(0, len(PATTERNS), 12):
        chunk = PATTERNS[start:start + 12]
        text = "var x = getUserReg(0);\nvar y = getUserReg(1);\n" + "".join(
            "setUserReg(%d, %s);\n" % (2 + i, statement) for i, (statement, _, _) in enumerate(chunk))
        rc, messages, words = compile_program(text, device)
        expected_messages = [OUT_OF_RANGE % (3 + i, number) for i, (_, _, warned) in enumerate(chunk)
                             for number in warned]
        check(rc == 0 and messages == expected_messages,
              "device %d: rc %d, messages %s, expected %s" % (device, rc, messages, expected_messages))
        if rc != 0:
            continue
        program = decode(words)
        for x, y in ((0, 0), (-1, 5), (0xDEADBEEF - 2 ** 32, 2 ** 31 - 1), (0x12345678, -2 ** 31)):
            stored = Run(program, user_registers={0: x, 1: y}).stored
            for i, (statement, expected, _) in enumerate(chunk):
                check(stored.get(2 + i) == signed32(expected(x, y)), "device %d, x=%d y=%d: %s stores %s, expected %d"
                      % (device, x, y, statement, stored.get(2 + i), signed32(expected(x, y))))

# ---- comparisons of registers at the ends of the 32-bit range: right for every pair; a number
# from 2^31 to 2^32 - 1 is compared as its word, as it is stored and tested for equality ----
ENDS = (-2 ** 31, -2 ** 31 + 1, -10, -1, 0, 1, 10, 2 ** 31 - 2, 2 ** 31 - 1)
# The smallest value written as a sum, so that its text does not depend on how a literal reads.
CONSTANTS = ("(-2147483647 - 1)", "-2147483647", "-10", "-1", "0", "10", "2147483646", "2147483647",
             "2.5", "-2.5", "3e9", "-3e9")
OPERATORS = ("<", ">", "<=", ">=")


def compared(number):
    return number - 2 ** 32 if 2 ** 31 <= number < 2 ** 32 else number


TERMS = [("a", "b")] + [(c, "a") for c in CONSTANTS] + [("a", c) for c in CONSTANTS]
STATEMENTS = [(left, op, right) for left, right in TERMS for op in OPERATORS]


for device in (1, 2):
    # Each statement stores its result in a user register of its own, in chunks of twelve.
    for start in range(0, len(STATEMENTS), 12):
        chunk = STATEMENTS[start:start + 12]
        text = "var a = getUserReg(0);\nvar b = getUserReg(1);\n" + "".join(
            "setUserReg(%d, %s %s %s);\n" % (2 + i, left, op, right) for i, (left, op, right) in enumerate(chunk))
        rc, messages, words = compile_program(text, device)
        check(rc == 0 and not messages, "compile of %r: rc %d, messages %s" % (text, rc, messages))
        if rc != 0:
            continue
        program = decode(words)
        for a in ENDS:
            for b in ENDS:
                stored = Run(program, user_registers={0: a, 1: b}).stored
                for i, (left, op, right) in enumerate(chunk):
                    l, r = (compared(eval(term, {"a": a, "b": b})) for term in (left, right))
                    expected = int(COMPARISONS[op](l, r))
                    check(stored.get(2 + i) == expected, "device %d, a=%d b=%d: %s %s %s gives %s, expected %d"
                          % (device, a, b, left, op, right, stored.get(2 + i), expected))

# ---- refused loops: their messages, at their lines, and no words ----
REFUSED = (
    ("var x = 1;\nwhile (x) {\n  break;\n}\n", ["Compiler Error (line: 3): break statement is not supported"]),
    ("var x = 1;\nrepeat (2) {\n  x = x + 1;\n  continue;\n}\n",
     ["Compiler Error (line: 4): continue statement is not supported"]),
    ("var y;\nfor (cvar i = 0; i >= 0; i = i + 1) {\n  y = i;\n}\n",
     ["Compiler Error (line: 2): too many iterations to unroll this loop, use a const variable for infinite "
      "loop or a var variable for this many iterations"]),
)
for program_text, expected in REFUSED:
    rc, messages, words = compile_program(program_text)
    check(rc == 1 and not words, "a refused program gives no words (rc %d, %d words)" % (rc, len(words)))
    check(messages[:-1] == expected, "messages %s, expected %s" % (messages, expected))

for failure in failures:
    print("FAIL", failure)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
