#!/usr/bin/python3
"""Each program below and each generated one, on every device type, compiled with the optimiser
off and at its full setting: the two images, run on the sequencer model with the same user
registers, must store, play and wait alike. Where a row gives the user-register writes its
program must make by the language's rules, both images must make exactly those.

  check_optimizer_differential.py KADRELC"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import optimizer_differential as od  # noqa: E402
import random_programs  # noqa: E402

KADRELC = sys.argv[1]
# 43 and 46 make programs whose first write after a folded copy is a reset read only by the next
# round of a loop.
SEEDS = tuple(range(1, 15)) + (43, 46)
STEP_LIMIT = 400000


def constants_in_loop():
    """Twenty constants live across a loop that resets one of them at its end."""
    values = [1000 + 37 * k for k in range(20)]
    lines = ["var c%d = %d;" % (k, v) for k, v in enumerate(values)]
    lines += ["var i = 0;", "while (i < 3) {", "  var s = 0;"]
    lines += ["  s = s + c%d;" % k for k in range(20)]
    lines += ["  setUserReg(2, s);", "  c5 = 0;", "  i = i + 1;", "}"]
    first = sum(values)
    return "\n".join(lines) + "\n", [(2, first), (2, first - values[5]), (2, first - values[5])]


def temporaries_around(keep_register):
    """A value read after a loop whose body needs many registers of its own."""
    lines = ["var keep = getUserReg(%d);" % keep_register, "var i = 0;", "while (i < 2) {"]
    lines += ["  var t%d = getUserReg(1) + %d;" % (k, k) for k in range(16)]
    lines += ["  setUserReg(3, t0 + t15);", "  i = i + 1;", "}", "setUserReg(2, keep);"]
    return "\n".join(lines) + "\n"


CONSTANTS_SOURCE, CONSTANTS_WRITES = constants_in_loop()

# name, source, user registers, the user-register writes by the language's rules (or None),
# and whether the program runs for ever.
PROGRAMS = (
    ("reset inside a loop", """var n = getUserReg(0);
var s = getUserReg(1);
var i = 0;
while (i < n) {
  setUserReg(3, s);
  s = 0;
  i = i + 1;
}
""", {0: 3, 1: 9}, [(3, 9), (3, 0), (3, 0)], False),
    ("counter that wraps", """var s = 0;
var i = 0;
while (i < 14) {
  s = s + 1;
  if (s == 6) {
    s = 0;
  }
  setUserReg(2, s);
  i = i + 1;
}
""", {}, [(2, v) for v in (1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5, 0, 1, 2)], False),
    ("counter from a user register that wraps", """var s = getUserReg(0);
var i = 0;
while (i < 9) {
  setUserReg(2, s);
  s = s + 1;
  if (s == 6) {
    s = 0;
  }
  i = i + 1;
}
""", {0: 3}, [(2, v) for v in (3, 4, 5, 0, 1, 2, 3, 4, 5)], False),
    ("wave picked by a counter from a user register", """wave a = ones(32);
wave b = zeros(64);
var s = getUserReg(0);
var i = 0;
while (i < 6) {
  if (s == 0) {
    playWave(a);
  } else {
    playWave(b);
  }
  s = s + 1;
  if (s == 3) {
    s = 0;
  }
  i = i + 1;
}
waitWave();
""", {0: 1}, None, False),
    ("counter that picks the wave", """wave a = ones(32);
wave b = zeros(64);
var s = 0;
var i = 0;
while (i < 7) {
  s = s + 1;
  if (s == 3) {
    s = 0;
  }
  if (s == 0) {
    playWave(a);
  } else {
    playWave(b);
  }
  i = i + 1;
}
waitWave();
""", {}, None, False),
    ("counter that sets the wait", """var s = getUserReg(0);
var i = 0;
while (i < 5) {
  s = s + 10;
  if (s > 30) {
    s = 10;
  }
  wait(s);
  setUserReg(2, s);
  i = i + 1;
}
""", {0: 0}, [(2, v) for v in (10, 20, 30, 10, 20)], False),
    ("nested run-time loops", """var n = getUserReg(0);
var m = getUserReg(1);
var t = 0;
var i = 0;
while (i < n) {
  var j = 0;
  while (j < m) {
    t = t + j;
    j = j + 1;
  }
  setUserReg(2, t);
  i = i + 1;
}
""", {0: 3, 1: 4}, [(2, 6), (2, 12), (2, 18)], False),
    ("switch in a loop", """var x = 0;
var k = 0;
while (k < 6) {
  switch (k & 3) {
    case 0: x = 10;
    case 1: x = x + 1;
    default: x = 0;
  }
  setUserReg(3, x);
  k = k + 1;
}
""", {}, [(3, v) for v in (10, 11, 0, 0, 10, 11)], False),
    ("switch on a counter that wraps", """var s = getUserReg(0);
var i = 0;
while (i < 8) {
  s = s + 1;
  if (s == 3) {
    s = 0;
  }
  switch (s) {
    case 0: setUserReg(2, 100);
    case 1: setUserReg(2, 101);
    default: setUserReg(2, s);
  }
  i = i + 1;
}
""", {0: 0}, [(2, v) for v in (101, 2, 100, 101, 2, 100, 101, 2)], False),
    ("function in a loop", """var bump(var p) {
  var q = p + 3;
  if (q > 10) {
    q = 0;
  }
  return q;
}
var a = getUserReg(0);
var i = 0;
while (i < 6) {
  a = bump(a);
  setUserReg(4, a);
  i = i + 1;
}
""", {0: 1}, [(4, v) for v in (4, 7, 10, 0, 3, 6)], False),
    ("value read before its write in the loop", """var t = 0;
var prev = 0;
var i = 0;
while (i < 4) {
  setUserReg(2, prev);
  prev = t;
  t = t + 5;
  i = i + 1;
}
""", {}, [(2, v) for v in (0, 0, 5, 10)], False),
    ("repeat with a reset", """var s = getUserReg(0);
repeat (4) {
  setUserReg(2, s);
  s = 1;
}
""", {0: 7}, [(2, 7), (2, 1), (2, 1), (2, 1)], False),
    ("many live constants", CONSTANTS_SOURCE, {}, CONSTANTS_WRITES, False),
    ("value kept round a busy loop", temporaries_around(0), {0: 42, 1: 5},
     [(3, 25), (3, 25), (2, 42)], False),
    ("ends of the 32-bit range", """var x = getUserReg(0);
var y = getUserReg(1);
x = x + 1;
y = y - 1;
setUserReg(2, x);
setUserReg(3, y);
var z = 2147483647;
var w = -2147483647;
var i = 0;
while (i < 2) {
  z = z + 1;
  w = w - 2;
  setUserReg(4, z);
  setUserReg(5, w);
  i = i + 1;
}
""", {0: 2147483647, 1: -2147483648},
     [(2, -2147483648), (3, 2147483647), (4, -2147483648), (5, 2147483647), (4, -2147483647), (5, 2147483645)],
     False),
    ("comparisons at the ends of the range", """var a = getUserReg(0);
var b = getUserReg(1);
var i = 0;
while (i < 2) {
  if (a < b) {
    setUserReg(2, 1);
  } else {
    setUserReg(2, 0);
  }
  a = b;
  b = -10;
  i = i + 1;
}
""", {0: -2147483648, 1: 10}, [(2, 1), (2, 0)], False),
    ("endless counter", """var s = 0;
while (1) {
  s = s + 1;
  if (s == 3) {
    s = 0;
  }
  setUserReg(2, s);
}
""", {}, [(2, v) for v in (1, 2, 0, 1, 2, 0)], True),
)

failures = []


def devices(source):
    """The device types a program compiles for: the quantum analysers play no waves."""
    return [d for d in od.DEVICES if not ("playWave" in source and d == 8)]


def check_program(name, source, inputs, writes, endless, device):
    results = od.run(KADRELC, source, device, inputs, 20000 if endless else STEP_LIMIT)
    problem = od.compare(results, endless)
    if problem:
        return ["%s, device type %d: %s" % (name, device, problem)]
    if writes is None:
        return []
    wrong = []
    for setting, (trace, _) in results.items():
        got = od.user_register_writes(trace)
        if endless:
            got = got[:len(writes)]
        if got != writes:
            wrong.append("%s, device type %d, optimiser %s: user registers %s, the program says %s" % (
                name, device, setting, got, writes))
    return wrong


def check_seed(seed, device):
    source, inputs = random_programs.make(seed, plays=seed % 4 == 0 and device != 8)
    problem = od.compare(od.run(KADRELC, source, device, inputs, STEP_LIMIT))
    return ["seed %d, device type %d: %s\n%s" % (seed, device, problem, source)] if problem else []


with od.pool() as pool:
    jobs = [pool.submit(check_program, *row, device) for row in PROGRAMS for device in devices(row[1])]
    jobs += [pool.submit(check_seed, seed, device) for seed in SEEDS for device in od.DEVICES]
    for job in jobs:
        failures += job.result()

for text in failures:
    print("FAIL", text)
print("%d programs and %d seeds on device types %s, each at every optimiser setting: %d failures"
      % (len(PROGRAMS), len(SEEDS), ", ".join(map(str, od.DEVICES)), len(failures)))
sys.exit(1 if failures else 0)
