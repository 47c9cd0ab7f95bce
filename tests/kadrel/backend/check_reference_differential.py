#!/usr/bin/python3
"""Programs against the reference interpreter on every device type: a table of hand-written
cases, whose user-register writes the table also states, and generated programs of a fixed seed
list, each compiled at the full optimiser setting and at one more that the seed picks, run on
the sequencer model and compared with the reference's trace event for event.

  check_reference_differential.py KADRELC"""
import concurrent.futures
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kadrel_reference as ref  # noqa: E402
import reference_differential as rd  # noqa: E402
import reference_programs  # noqa: E402

KADRELC = sys.argv[1]
SEEDS = tuple(range(1, 11))
ENDS = (-1, 0, 1, 2147483647, -2147483648, -2147483647, 2)
LITERALS = ("0x7FFFFFFF", "0x80000000", "0xFFFFFFFF", "2147483647", "2147483648", "4294967295")
OPERATORS = ("<", ">", "<=", ">=", "==", "!=")


def word_of(text):
    n = int(text, 16) if text.startswith("0x") else int(text)
    return n - 2 ** 32 if n >= 2 ** 31 else n


def comparisons():
    """The six comparisons of a register with each literal, on both sides: a literal from 2^31
    on is its 32-bit word, as stores, masks and == take it."""
    lines, expected = ["var x = getUserReg(0);"], []
    for literal in LITERALS:
        for op in OPERATORS:
            for text, check in (("x %s %s" % (op, literal), lambda x, w, op=op: ref.compare(op, x, w)),
                                ("%s %s x" % (literal, op), lambda x, w, op=op: ref.compare(op, w, x))):
                lines.append("setUserReg(%d, %s);" % (2 + len(expected) % 14, text))
                expected.append((text, check, word_of(literal)))
    source = "\n".join(lines) + "\n"

    def writes(registers):
        x = registers[0]
        return [(2 + k % 14, int(check(x, w))) for k, (_, check, w) in enumerate(expected)]
    return source, writes


def function_returning_from_loops():
    return """var pick(var p) {
  var s = p;
  repeat (p & 1) {
    return 100;
  }
  while (p > 10) {
    return 200;
  }
  for (var i = 0; i < (p & 3); i++) {
    s += 1;
    if (s == 3) {
      return 300;
    }
  }
  return s;
}
setUserReg(2, pick(getUserReg(0)));
"""


def picked(p):
    if p & 1:
        return 100
    if p > 10:
        return 200
    s = p
    for _ in range(p & 3):
        s += 1
        if s == 3:
            return 300
    return s


def stored_writes(x):
    y = x + x + 1
    writes = [(2, int(y + 1 > 3)), (9, 5)]
    y += 6
    return writes + [(9, 6), (3, y), (9, 7), (4, 1)]


COMPARISON_SOURCE, COMPARISON_WRITES = comparisons()

# Functions that play, wait and store, then give their argument back, for the tests of loops.
PASSING = """wave w = ones(32);
wave u = zeros(48);
var played(var p) {
  playWave(w);
  wait(5);
  setUserReg(9, p);
  return p;
}
const noted(const a) {
  setUserReg(8, a);
  playWave(u);
  return a;
}
var n = getUserReg(0);
"""
COUNTS = [{0: n} for n in (-1, 0, 1, 3)]


def tested_each_round(n, first=0):
    """The writes of a loop that stores its counter from `first` while the test, which stores
    what it tests, lets it: every round, and the last test too."""
    writes = []
    for i in range(first, max(n, first)):
        writes += [(9, i), (2, i)]
    return writes + [(9, max(n, first))]


def tested_after_each_round(n):
    writes = []
    for i in range(max(n, 1)):
        writes += [(2, i), (9, i + 1)]
    return writes

# name, program, user registers (a list of sets), the user-register writes each set must give.
TABLE = (
    ("an OR with a comparison under &&", """var x = getUserReg(0);
var a = getUserReg(1);
if (((a == 1) | x) && 1) setUserReg(2, 1); else setUserReg(2, 0);
""", [{0: 2, 1: 0}, {0: 0, 1: 0}, {0: 0, 1: 1}], lambda r: [(2, int(((r[1] == 1) | r[0]) != 0))]),
    ("a shifted comparison under ||", """var a = getUserReg(1);
setUserReg(2, ((a == 1) << 2) || 0);
setUserReg(3, ((a == 1) << 2) | 0);
setUserReg(4, ((a == 1) + (a == 1)) && 1);
""", [{1: 1}, {1: 0}], lambda r: [(2, int(r[1] == 1)), (3, 4 * (r[1] == 1)), (4, int(r[1] == 1))]),
    ("a truth constant in a bit operation", """var x = getUserReg(0);
setUserReg(2, x & (1 == 1));
setUserReg(3, x | (1 == 0));
setUserReg(4, (x == 2) & (1 == 1));
setUserReg(5, (x == 2) | (1 == 1));
""", [{0: 2}, {0: 3}], lambda r: [(2, r[0] & 1), (3, r[0]), (4, int(r[0] == 2)), (5, 1)]),
    ("the six comparisons with literals from 2^31 on", COMPARISON_SOURCE, [{0: x} for x in ENDS], COMPARISON_WRITES),
    ("repeat with a run-time count below one", """var n = getUserReg(0);
var y = 0;
repeat (n) {
  y += 1;
}
setUserReg(2, y);
""", [{0: n} for n in (-1, -2147483648, 0, 1, 3)], lambda r: [(2, max(r[0], 0))]),
    ("a function that returns from its loops", function_returning_from_loops(),
     [{0: p} for p in (0, 1, 2, 3, 11, 12, 6)], lambda r: [(2, picked(r[0]))]),
    ("compile-time conditions by their whole part", """var x = getUserReg(0);
if (~0x1F * 0xFFFFFFFF) setUserReg(2, 1); else setUserReg(2, 0);
while (0.5) {
  setUserReg(3, 3);
}
for (cvar c = 0.75; c; c -= 0.25) {
  setUserReg(4, c * 4);
}
setUserReg(5, !0.5);
setUserReg(6, 0.5 ? 1 : 0);
""", [{0: 0}], lambda r: [(2, 1), (5, 1), (6, 0)]),
    ("a run-time ?: with an arm past 32 bits", """var x = getUserReg(0);
setUserReg(2, (x == 1) ? 5e9 : -5e9);
""", [{0: 1}, {0: 0}], lambda r: [(2, 2147483647 if r[0] == 1 else -2147483648)]),
    ("constants of different kinds that are equal", """if ((2 > 1) != 1) setUserReg(2, 1); else setUserReg(2, 0);
setUserReg(3, (1 << 0) == 1);
setUserReg(4, (5 & 7) == 5);
setUserReg(5, (1 == 1) == 1.5);
setUserReg(6, 0.1 + 0.2 == 0.3);
""", [{}], lambda r: [(2, 0), (3, 1), (4, 1), (5, 0), (6, 1)]),
    ("the stores and plays of functions whose value is used", """wave w = ones(32);
var played(var p) {
  playWave(w);
  return p + 1;
}
const stored(const a) {
  setUserReg(9, a);
  return a + 1;
}
var y = getUserReg(0);
y = y + played(y);
setUserReg(2, played(y) > 3);
var z = (y > 1) ? played(y) : 0;
y = y + stored(5);
if (stored(6) > 1) setUserReg(3, y);
setUserReg(4, stored(7) == 8);
waitWave();
""", [{0: 1}, {0: -3}], lambda r: stored_writes(r[0])),
    ("a for whose initialisation and step play", """wave w = ones(32);
wave u = zeros(48);
var played(var p) {
  playWave(w);
  return p;
}
var n = getUserReg(0);
for (var i = played(0); i < n; i = i + played(1)) {
  playWave(u);
  setUserReg(2, i);
}
waitWave();
""", [{0: 3}, {0: 0}], lambda r: [(2, i) for i in range(r[0])]),
    ("a while whose test plays, waits and stores", PASSING + """var i = 0;
while (played(i) < n) {
  setUserReg(2, i);
  i += 1;
}
waitWave();
""", COUNTS, lambda r: tested_each_round(r[0])),
    ("a for whose test plays, waits and stores", PASSING + """for (var i = 0; played(i) < n; i++) {
  setUserReg(2, i);
}
waitWave();
""", COUNTS, lambda r: tested_each_round(r[0])),
    ("a do/while whose test plays, waits and stores", PASSING + """var i = 0;
do {
  setUserReg(2, i);
  i += 1;
} while (played(i) < n);
waitWave();
""", COUNTS, lambda r: tested_after_each_round(r[0])),
    ("a repeat whose count plays, waits and stores", PASSING + """repeat (played(n)) {
  setUserReg(2, n);
}
repeat (noted(2)) {
  setUserReg(3, n);
}
waitWave();
""", COUNTS, lambda r: [(9, r[0])] + [(2, r[0])] * max(r[0], 0) + [(8, 2), (3, r[0]), (3, r[0])]),
    ("unrolled loops whose tests play and store", PASSING + """for (cvar c = 0; c < noted(2); c += 1) {
  setUserReg(3, c);
}
while (noted(0) > 1) {
  setUserReg(4, n);
}
do {
  setUserReg(5, n);
} while (noted(0));
waitWave();
""", COUNTS, lambda r: [(8, 2), (3, 0), (8, 2), (3, 1), (8, 2), (8, 0), (5, r[0]), (8, 0)]),
    ("a loop that surely runs and returns, whose test plays", PASSING + """var first(var p) {
  while (noted(1)) {
    setUserReg(4, p);
    return p + played(p);
  }
  return 0;
}
setUserReg(2, first(n));
waitWave();
""", COUNTS, lambda r: [(8, 1), (4, r[0]), (9, r[0]), (2, 2 * r[0])]),
    ("a branch and a loop that surely return, after a play", PASSING + """var branch(var p) {
  if (1) {
    playWave(w);
    return p + 1;
  }
  return 0;
}
var once(var p) {
  repeat (1) {
    playWave(u);
    return played(p);
  }
  return 0;
}
setUserReg(2, branch(n));
setUserReg(3, once(n));
waitWave();
""", COUNTS, lambda r: [(2, r[0] + 1), (9, r[0]), (3, r[0])]),
    ("a remainder by zero", "var x = getUserReg(0);\nsetUserReg(2, x + (4 % 0));\n", [{0: 1}], None),
)

failures = []


def devices(source):
    """The device types a program runs on: the quantum analysers play no waves."""
    return [d for d in ref.DEVICES if not ("playWave" in source and d == 8)]


def table_case(name, source, runs, writes, device, setting):
    problems = []
    problem = rd.check(KADRELC, source, device, runs, (255, setting))
    if problem:
        problems.append("%s, device type %d: %s" % (name, device, problem))
    for registers in runs:
        events, refusal = rd.reference_trace(source, device, registers)
        if writes is None:
            if refusal is None:
                problems.append("%s: the reference runs what the language refuses" % name)
            continue
        got = [(e[1], e[2]) for e in events or [] if e[0] == "user"]
        if got != writes(registers):
            problems.append("%s, user registers %s: the reference writes %s, the program says %s"
                            % (name, registers, got, writes(registers)))
    return problems


def seed_case(seed, device, setting):
    source, inputs, shapes = reference_programs.make(seed, device)
    problem = rd.check(KADRELC, source, device, inputs, (255, setting))
    if problem == rd.REFUSED_FOR_SIZE:
        return [], shapes, True
    return (["seed %d, device type %d: %s\n%s" % (seed, device, problem, source)] if problem else []), shapes, False


others = [s for s in rd.SETTINGS if s != 255]
shapes, refused = set(), 0
with concurrent.futures.ThreadPoolExecutor(max_workers=rd.workers()) as pool:
    jobs = [pool.submit(table_case, *row, device, others[(k + device) % len(others)])
            for k, row in enumerate(TABLE) for device in devices(row[1])]
    seeds = [pool.submit(seed_case, seed, device, others[(seed * 7 + device) % len(others)])
             for seed in SEEDS for device in ref.DEVICES]
    for job in jobs:
        failures += job.result()
    for job in seeds:
        problems, made, was_refused = job.result()
        failures += problems
        shapes |= made
        refused += was_refused

for text in failures:
    print("FAIL", text)
print("%d table cases and %d seeds on device types %s (%d refused for their size), shapes: %s; %d failures"
      % (len(TABLE), len(SEEDS), ", ".join(map(str, ref.DEVICES)), refused, ", ".join(sorted(shapes)), len(failures)))
sys.exit(1 if failures else 0)
