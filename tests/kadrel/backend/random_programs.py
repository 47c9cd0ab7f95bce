"""Random Kadrel programs of loops and branches, from a seed, bounded in size and run time.

Every loop runs a constant number of times, so a program ends within a known number of steps;
the values come from user registers, constants (the ends of the 32-bit range among them) and
each other, and leave through user-register writes and the choice of a played waveform."""
import random

INPUTS = 4  # user registers read at the start
VARIABLES = 6
OUTPUTS = (2, 3, 4, 5)
CONSTANTS = (0, 1, 2, 3, 5, 6, 7, 100, -1, -7, 524287, -524288, 1048575, 65536, 2147483647, -2147483647)


class Generator:
    def __init__(self, seed, max_statements=24, max_depth=3, plays=False):
        self.rng = random.Random(seed)
        self.budget = max_statements
        self.max_depth = max_depth
        self.plays = plays
        self.counters = 0
        self.functions = []

    def var(self):
        return "v%d" % self.rng.randrange(VARIABLES)

    def const(self):
        c = self.rng.choice(CONSTANTS)
        return "(%d)" % c if c < 0 else str(c)

    def operand(self):
        return self.var() if self.rng.random() < 0.6 else self.const()

    def expression(self, depth=0):
        roll = self.rng.random()
        if roll < 0.3 or depth > 1:
            return self.operand()
        if roll < 0.45 and self.functions:
            return "%s(%s)" % (self.rng.choice(self.functions), self.expression(depth + 1))
        op = self.rng.choice(("+", "-", "&", "|", "+", "-", "<<", ">>", "*"))
        if op in ("<<", ">>"):
            return "(%s %s %d)" % (self.var(), op, self.rng.randrange(0, 4))
        if op == "*":
            return "(%s * %d)" % (self.var(), self.rng.randrange(0, 4))
        # One side a variable: constants folded at compile time are not what this is about.
        sides = [self.var(), self.expression(depth + 1)]
        self.rng.shuffle(sides)
        return "(%s %s %s)" % (sides[0], op, sides[1])

    def condition(self):
        op = self.rng.choice(("<", ">", "==", "!=", "<=", ">="))
        return "%s %s %s" % (self.var(), op, self.operand())

    def block(self, depth, indent, size):
        lines = []
        for _ in range(size):
            if self.budget <= 0:
                break
            lines += self.statement(depth, indent)
        return lines

    def statement(self, depth, indent):
        self.budget -= 1
        pad = "  " * indent
        roll = self.rng.random()
        nested = depth < self.max_depth
        if roll < 0.25:
            return ["%s%s = %s;" % (pad, self.var(), self.expression())]
        if roll < 0.4:
            return ["%ssetUserReg(%d, %s);" % (pad, self.rng.choice(OUTPUTS), self.var())]
        if roll < 0.5:
            v, k = self.var(), self.rng.randrange(2, 7)
            return ["%s%s = %s + 1;" % (pad, v, v), "%sif (%s == %d) {" % (pad, v, k), "%s  %s = 0;" % (pad, v),
                    "%s}" % pad]
        if roll < 0.62 and nested:
            lines = ["%sif (%s) {" % (pad, self.condition())] + self.block(depth + 1, indent + 1, 2)
            if self.rng.random() < 0.5:
                lines += ["%s} else {" % pad] + self.block(depth + 1, indent + 1, 2)
            return lines + ["%s}" % pad]
        if roll < 0.78 and nested:
            i = "i%d" % self.counters
            self.counters += 1
            n = self.rng.randrange(0, 5)
            return (["%s%s = 0;" % (pad, i), "%swhile (%s < %d) {" % (pad, i, n)] + self.block(depth + 1, indent + 1, 3)
                    + ["%s  %s = %s + 1;" % (pad, i, i), "%s}" % pad])
        if roll < 0.86 and nested:
            lines = ["%sswitch (%s & 3) {" % (pad, self.var())]
            for case in sorted(self.rng.sample(range(4), self.rng.randrange(1, 4))):
                lines += ["%s  case %d:" % (pad, case)] + self.block(depth + 1, indent + 2, 1)
            if self.rng.random() < 0.5:
                lines += ["%s  default:" % pad] + self.block(depth + 1, indent + 2, 1)
            return lines + ["%s}" % pad]
        if roll < 0.93 and self.plays:
            return ["%sif (%s & 1) {" % (pad, self.var()), "%s  playWave(wa);" % pad, "%s} else {" % pad,
                    "%s  playWave(wb);" % pad, "%s}" % pad]
        return ["%s%s = %s;" % (pad, self.var(), self.expression())]

    def program(self):
        head = []
        if self.plays:
            head += ["wave wa = ones(32);", "wave wb = zeros(48);"]
        for k in range(self.rng.randrange(0, 3)):
            name = "f%d" % k
            c = self.const()
            head += ["var %s(var p) {" % name, "  var q = p + %s;" % c, "  if (q > p) {", "    return q;", "  }",
                     "  return p - 1;", "}"]
            self.functions.append(name)
        for k in range(VARIABLES):
            head.append("var v%d = %s;" % (k, "getUserReg(%d)" % k if k < INPUTS else self.const()))
        if self.rng.random() < 0.6:
            # The whole body in a loop: what it writes late, it reads early in the next round.
            body = ["var round = 0;", "while (round < %d) {" % self.rng.randrange(2, 4)]
            body += self.block(1, 1, self.budget) + ["  round = round + 1;", "}"]
        else:
            body = self.block(0, 0, self.budget)
        counters = ["var i%d = 0;" % k for k in range(self.counters)]
        # Only some values leave at the end, so a write read only by the next round of its loop is
        # as common as one read afterwards.
        tail = ["setUserReg(%d, v%d);" % (o, k) for k, o in enumerate(OUTPUTS) if self.rng.random() < 0.4]
        if self.plays:
            tail.append("waitWave();")
        return "\n".join(head + counters + body + tail) + "\n"

    def inputs(self):
        pick = (0, 1, 2, 3, 5, -1, 2147483647, -2147483648, 1 << 20, -(1 << 19))
        return {k: self.rng.choice(pick) for k in range(INPUTS)}


def make(seed, **limits):
    g = Generator(seed, **limits)
    text = g.program()
    return text, g.inputs()
