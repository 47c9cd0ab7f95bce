"""Random Kadrel programs of every operator and statement, from a seed, for one device type,
bounded in size and run time, for the check against the reference interpreter.

A program reads user registers into up to eight variables (with its loop counters, temporaries
and inlined functions, more values than the device has registers, now and then more live at once,
which the compiler must refuse), computes with every operator of the language on them, on
constants at the ends of the 32-bit range and on compile-time constants, branches and loops in
every form (if, if/else, ?:, switch on a register and on a constant, while, for with a register
or a compile-time counter, do/while, repeat with a constant and with a register count), calls
functions that loop, play and return from several places, waits and plays, and sends what it
computed to user registers on the way. The tests of loops, the initialisation and step of a for
and the count of a repeat call functions that play, wait and store before they give their
argument back, also in the loops the compiler unrolls. Every loop counts to a bound that nothing else writes, so
a program ends within a known number of steps. An expression writes nothing: its operands are
read where the reference reads them."""
import random
import re

INPUTS = 4  # user registers read at the start
OUTPUTS = (2, 3, 4, 5, 6, 7, 8, 9)
# The ends of the ranges, in the forms a program writes them.
WORDS = ("0", "1", "2", "3", "5", "7", "-1", "-2", "100", "524287", "-524288", "1048575", "65535", "0xFFFF0000",
         "0x7FFFFFFF", "2147483647", "0x80000000", "2147483648", "0xFFFFFFFF", "4294967295", "3000000000",
         "-2147483647", "-2147483648", "0b101", "0x1F", "31", "32", "33")
SMALL = ("0", "1", "2", "3", "4", "5", "7", "8", "16", "31", "32")
FACTORS = ("0", "1", "2", "3", "5", "6", "7", "16", "100", "65536", "0xFFFFFFFF", "2147483648")
INPUT_VALUES = (0, 1, 2, 3, 5, 7, -1, -2, 2147483647, -2147483648, 1 << 20, -(1 << 19), 0x7FFF0000, 65535,
                -65536, 1 << 30, 12345678)
COMPARISONS = ("<", ">", "<=", ">=", "==", "!=")
WAVES = (("w0", "ones", 32), ("w1", "zeros", 48), ("w2", "ones", 64))


class Generator:
    def __init__(self, seed, device, statements=30, variables=None):
        self.rng = random.Random(seed * 64 + device)
        self.device = device
        self.plays = device != 8
        self.indexed = device in (1, 4)
        self.budget = statements
        self.variables = variables if variables is not None else self.rng.choice((3, 4, 5, 6, 7, 8))
        self.scopes = [[]]  # assignable vars per block
        self.protected = set()  # loop counters of the enclosing loops
        self.cvars = []  # compile-time counters in reach
        self.consts = []
        self.functions = []  # (name, parameter kinds) of var functions
        self.procedures = []  # void functions with one var parameter
        self.passing = {}  # "var"/"const": (name, effects) of a function that gives its argument back
        self.counters = 0
        self.loops = 0  # loops around the statement being made
        self.run_time = 0  # run-time branches and loops around it: no compile-time writes there
        self.cvars_written = []  # compile-time variables of the top level
        self.shapes = set()

    # ---- names ----

    def fresh(self, prefix):
        self.counters += 1
        return "%s%d" % (prefix, self.counters)

    def readable(self):
        return [v for scope in self.scopes for v in scope]

    def writable(self):
        return [v for v in self.readable() if v not in self.protected]

    def var(self):
        return self.rng.choice(self.readable())

    # ---- expressions ----

    def literal(self, forms=WORDS):
        self.shapes.add("literal")
        text = self.rng.choice(forms)
        return "(%s)" % text if text.startswith("-") else text

    def constant(self):
        roll = self.rng.random()
        if roll < 0.15 and self.consts:
            return self.rng.choice(self.consts)
        if roll < 0.25 and self.cvars + self.cvars_written:
            self.shapes.add("cvar")
            return self.rng.choice(self.cvars + self.cvars_written)
        if roll < 0.35:
            self.shapes.add("folded")
            a, b = self.literal(WORDS), self.literal(SMALL)
            op = self.rng.choice(("+", "-", "*", "&", "|", "<<", ">>", "/", "%", "&&", "||", "==", "<"))
            if op in ("/", "%"):
                b = self.rng.choice(("2", "3", "4", "7"))
            return "(%s %s %s)" % (a, op, b)
        return self.literal()

    def operand(self):
        return self.var() if self.rng.random() < 0.65 else self.constant()

    def expression(self, depth=0):
        roll = self.rng.random()
        if depth > 2 or roll < 0.25:
            return self.operand()
        if roll < 0.33:
            op = self.rng.choice(("-", "~", "!", "+"))
            self.shapes.add("unary" + op)
            return "%s(%s)" % (op, self.expression(depth + 1))
        if roll < 0.38:
            self.shapes.add("?:")
            return "((%s) ? %s : %s)" % (self.condition(depth + 1), self.expression(depth + 1),
                                         self.expression(depth + 1))
        # A call is the whole expression: inlined into an operand, its body's values would be
        # live beside the operator's and leave too few registers.
        if roll < 0.43 and self.functions and depth == 0:
            name, kinds = self.rng.choice(self.functions)
            self.shapes.add("call")
            return "%s(%s)" % (name, ", ".join(self.expression(depth + 1) if k == "var" else self.constant()
                                               for k in kinds))
        if roll < 0.46:
            return "getUserReg(%d)" % self.rng.randrange(INPUTS)
        op = self.rng.choice(("+", "-", "&", "|", "<<", ">>", "*", "+", "-", "&&", "||") + COMPARISONS)
        self.shapes.add(op)
        if op == "*":
            left = self.expression(depth + 1)
            return "(%s * %s)" % ((left, self.literal(FACTORS)) if self.rng.random() < 0.5
                                  else (self.literal(FACTORS), left))
        if op in ("<<", ">>"):
            amount = self.expression(depth + 1) if self.rng.random() < 0.5 else self.literal(SMALL)
            if not amount[0].isdigit():
                self.shapes.add("shift by a register")
            return "(%s %s %s)" % (self.expression(depth + 1), op, amount)
        # One side a variable now and then, so that not everything folds.
        sides = [self.expression(depth + 1), self.expression(depth + 1)]
        if self.rng.random() < 0.5:
            sides[self.rng.randrange(2)] = self.var()
        return "(%s %s %s)" % (sides[0], op, sides[1])

    def condition(self, depth=0):
        roll = self.rng.random()
        if roll < 0.45:
            self.shapes.add("compare with a literal")
            return "%s %s %s" % (self.var(), self.rng.choice(COMPARISONS), self.literal())
        if roll < 0.6:
            op = self.rng.choice(("&&", "||"))
            self.shapes.add(op)
            first = self.condition(depth + 1) if depth < 2 else self.var()
            return "(%s) %s (%s)" % (first, op, self.expression(depth + 1))
        if roll < 0.7:
            self.shapes.add("bool mixed with bits")
            a = "(%s %s %s)" % (self.var(), self.rng.choice(COMPARISONS), self.operand())
            return "((%s %s %s) %s %s)" % (a, self.rng.choice(("|", "&", "<<", "+", "-")), self.operand(),
                                           self.rng.choice(("&&", "||")), self.operand())
        if roll < 0.75:
            return "!(%s)" % self.expression(depth + 1)
        return self.expression(depth)

    def many_live(self):
        """A value whose operands keep more temporaries alive than the device has registers."""
        self.shapes.add("more live values than registers")
        # About as many as the registers the variables in reach leave free; now and then more,
        # which the compiler must refuse.
        room = 12 - len(self.readable()) - self.loops + (4 if self.rng.random() < 0.1 else 0)
        terms = ["(%s * %s)" % (self.var(), self.rng.choice(("3", "5", "6", "7"))) for _ in range(max(3, room))]
        text = terms[-1]
        for term in reversed(terms[:-1]):
            text = "(%s %s %s)" % (term, self.rng.choice(("+", "-", "|", "&")), text)
        return text

    # ---- statements ----

    def block(self, indent, size, declares=True, run_time=False):
        self.scopes.append([])
        self.run_time += run_time
        lines = []
        for _ in range(size):
            if self.budget <= 0:
                break
            lines += self.statement(indent, declares)
        self.run_time -= run_time
        self.scopes.pop()
        return lines

    def out(self, pad, value=None):
        return ["%ssetUserReg(%d, %s);" % (pad, self.rng.choice(OUTPUTS), value or self.expression())]

    def counted_loop_bound(self):
        if self.rng.random() < 0.5:
            return self.rng.choice(("0", "1", "2", "3"))
        self.shapes.add("loop bound from a register")
        return "(%s & 3)" % self.var()

    def statement(self, indent, declares=True):
        self.budget -= 1
        pad = "  " * indent
        nested = indent < 5 and self.loops < 3
        roll = self.rng.random()
        targets = self.writable()
        if roll < 0.14 and targets:
            return ["%s%s = %s;" % (pad, self.rng.choice(targets), self.expression())]
        if roll < 0.22 and targets:
            op = self.rng.choice(("+=", "-=", "&=", "|=", "<<=", ">>=", "*="))
            self.shapes.add(op)
            value = self.literal(FACTORS) if op == "*=" else self.expression(self.rng.randrange(2))
            return ["%s%s %s %s;" % (pad, self.rng.choice(targets), op, value)]
        if roll < 0.26 and targets:
            form = self.rng.choice(("%s++", "++%s", "%s--", "--%s"))
            self.shapes.add("step " + form.replace("%s", "x"))
            step = form % self.rng.choice(targets)
            if self.rng.random() < 0.3:
                # As a value the step is the whole expression, so its write is not read by an
                # operand that the compiler reads after it.
                self.shapes.add("step as a value")
                return ["%s%s = %s;" % (pad, self.rng.choice(targets), step)]
            return [pad + step + ";"]
        if roll < 0.28 and self.cvars_written and not self.run_time:
            return [pad + line for line in self.compile_time_write(self.rng.choice(self.cvars_written))]
        if roll < 0.36:
            return self.out(pad)
        if roll < 0.39 and declares:
            name = self.fresh("t")
            line = "%svar %s = %s;" % (pad, name, self.expression())
            self.scopes[-1].append(name)
            return [line]
        if roll < 0.41:
            return self.out(pad, self.many_live())
        if roll < 0.45:
            return self.wait(pad)
        if roll < 0.52 and self.plays:
            return self.play(pad)
        if roll < 0.55 and self.procedures:
            self.shapes.add("void call")
            return ["%s%s(%s);" % (pad, self.rng.choice(self.procedures), self.expression(1))]
        if not nested:
            return self.out(pad)
        if roll < 0.64:
            self.shapes.add("if")
            lines = ["%sif (%s) {" % (pad, self.condition())] + self.block(indent + 1, 2, run_time=True)
            if self.rng.random() < 0.5:
                self.shapes.add("if/else")
                lines += ["%s} else {" % pad] + self.block(indent + 1, 2, run_time=True)
            return lines + ["%s}" % pad]
        if roll < 0.68:
            self.shapes.add("if on a constant")
            c = self.rng.choice(self.consts + self.cvars + ["1", "0", "(2 > 1)"])
            return (["%sif (%s %s %s) {" % (pad, c, self.rng.choice(COMPARISONS), self.literal(SMALL))]
                    + self.block(indent + 1, 1) + ["%s} else {" % pad] + self.block(indent + 1, 1) + ["%s}" % pad])
        if roll < 0.74:
            return self.loop(pad, indent, "while")
        if roll < 0.79:
            return self.loop(pad, indent, "for")
        if roll < 0.83:
            return self.loop(pad, indent, "do")
        if roll < 0.88:
            return self.repeat(pad, indent)
        if roll < 0.91:
            return self.compile_time_for(pad, indent)
        if roll < 0.97:
            return self.switch(pad, indent)
        self.shapes.add("block with shadowing")
        # The new name is in reach in its own initial value, so that value does not name it.
        value = self.expression()
        names = [v for v in self.readable() if not re.search(r"\b%s\b" % v, value)]
        if not names:
            return self.out(pad)
        inner = self.rng.choice(names)
        self.scopes.append([])
        lines = ["%sif (1) {" % pad, "%s  var %s = %s;" % (pad, inner, value)]
        self.scopes[-1].append(inner)
        lines += self.out(pad + "  ", inner) + self.block(indent + 1, 1)
        self.scopes.pop()
        return lines + ["%s}" % pad]

    def compile_time_write(self, name):
        op = self.rng.choice(("+=", "-=", "*=", "/=", "%=", "&=", "|=", "<<=", ">>=", "="))
        self.shapes.add("compile-time " + op)
        value = self.rng.choice(("2", "3", "7", "0.5")) if op in ("/=", "%=") else self.constant()
        return ["%s %s %s;" % (name, op, value)]

    def loop(self, pad, indent, form):
        counter = self.fresh("i")
        bound = self.counted_loop_bound()
        self.shapes.add(form)
        self.loops += 1
        self.protected.add(counter)
        self.scopes[-1].append(counter)
        step = self.rng.choice(("%s += 1", "%s++", "++%s", "%s = %s + 1")).replace("%s", counter)
        body = self.block(indent + 1, 3, run_time=True)
        self.loops -= 1
        self.protected.discard(counter)
        if form == "while":
            test = self.counted_test(counter, bound, form)
            if self.rng.random() < 0.3:
                # A second test can only end the loop sooner.
                self.shapes.add("loop test with &&")
                test = "(%s) && (%s)" % (test, self.condition(1))
            return (["%svar %s = 0;" % (pad, counter), "%swhile (%s) {" % (pad, test)] + body
                    + ["%s  %s;" % (pad, step), "%s}" % pad])
        if form == "do":
            return (["%svar %s = 0;" % (pad, counter), "%sdo {" % pad] + body
                    + ["%s  %s;" % (pad, step), "%s} while (%s);" % (pad, self.counted_test(counter, bound, form))])
        if self.rng.random() < 0.3:
            self.shapes.add("for counting down an outer variable")
            down = self.rng.choice(("%s--", "--%s", "%s -= 1", "%s = %s - 1")).replace("%s", counter)
            head = "%sfor (%s = %s; %s > 0; %s) {" % (pad, counter, bound, self.passed(counter, "a for test"), down)
            return ["%svar %s = 0;" % (pad, counter), head] + body + ["%s}" % pad]
        self.scopes[-1].remove(counter)
        start = "0"
        if "var" in self.passing and self.rng.random() < 0.3:
            self.shapes.add("for whose initialisation and step call")
            start = self.passed("0", "a for initialisation or step")
            step = "%s = %s + %s" % (counter, counter, self.passed("1", "a for initialisation or step"))
        test = self.counted_test(counter, bound, "for")
        return ["%sfor (var %s = %s; %s; %s) {" % (pad, counter, start, test, step)] + body + ["%s}" % pad]

    def passed(self, value, form, kind="var"):
        """`value`, now and then through a function that plays, waits or stores on the way."""
        if kind not in self.passing or self.rng.random() < 0.4:
            return value
        name, effects = self.passing[kind]
        for effect in effects:
            self.shapes.add("%s in %s" % (effect, form))
        return "%s(%s)" % (name, value)

    def counted_test(self, counter, bound, form):
        if self.rng.random() < 0.5:
            return "%s < %s" % (self.passed(counter, "a %s test" % form), bound)
        return "%s < %s" % (counter, self.passed(bound, "a %s test" % form))

    def repeat(self, pad, indent):
        if self.rng.random() < 0.5:
            self.shapes.add("repeat")
            count = self.passed(self.rng.choice(("0", "1", "2", "3")), "a repeat count", "const")
        else:
            self.shapes.add("repeat with a register count")
            count = self.rng.choice(("(%s & 3)", "((%s & 3) - 1)", "((%s & 1) - 2)")) % self.var()
            count = self.passed(count, "a repeat count")
        self.loops += 1
        body = self.block(indent + 1, 3, run_time=True)
        self.loops -= 1
        return ["%srepeat (%s) {" % (pad, count)] + body + ["%s}" % pad]

    def compile_time_for(self, pad, indent):
        roll = self.rng.random()
        if roll < 0.2:
            # Unrolled: a test known to fail runs once and the body never.
            self.shapes.add("while known to fail")
            test = "%s > 1" % self.passed("0", "an unrolled loop test", "const")
            return ["%swhile (%s) {" % (pad, test)] + self.block(indent + 1, 2, run_time=True) + ["%s}" % pad]
        if roll < 0.4:
            self.shapes.add("do/while known to fail")
            body = self.block(indent + 1, 2, run_time=True)
            return ["%sdo {" % pad] + body + ["%s} while (%s);" % (pad, self.passed("0", "an unrolled loop test", "const"))]
        self.shapes.add("for on a compile-time counter")
        counter = self.fresh("c")
        self.cvars.append(counter)
        body = self.block(indent + 1, 2)
        self.cvars.remove(counter)
        bound = self.passed(self.rng.choice(("1", "2", "3")), "an unrolled loop test", "const")
        return (["%sfor (cvar %s = 0; %s < %s; %s += 1) {" % (pad, counter, counter, bound, counter)] + body
                + ["%s}" % pad])

    def switch(self, pad, indent):
        constant = self.rng.random() < 0.25
        self.shapes.add("switch on a constant" if constant else "switch")
        selector = self.rng.choice(self.consts + ["2", "(1 + 1)"]) if constant else "(%s & 3)" % self.var()
        labels = sorted(self.rng.sample(range(4), self.rng.randrange(1, 4)))
        groups = ["  case %d:" % k for k in labels]
        if self.rng.random() < 0.6:
            groups.insert(self.rng.randrange(len(groups) + 1), "  default:")
        lines = ["%sswitch (%s) {" % (pad, selector)]
        for group in groups:
            lines.append(pad + group)
            lines += self.block(indent + 2, self.rng.randrange(1, 3), declares=False, run_time=not constant)
        return lines + ["%s}" % pad]

    def wait(self, pad):
        self.shapes.add("wait")
        if self.rng.random() < 0.5:
            return ["%swait(%s);" % (pad, self.rng.choice(("0", "1", "5", "6", "7", "20", "1000")))]
        self.shapes.add("wait on a register")
        return ["%swait(%s & 255);" % (pad, self.var())]

    def play(self, pad):
        wave = self.rng.choice(WAVES)
        if self.indexed and self.rng.random() < 0.5:
            self.shapes.add("indexed play")
            offset = self.rng.choice(("0", "8", "%s & 7" % self.var(), "(%s & 3) * 4" % self.var()))
            return ["%splayWaveIndexed(w2, %s, 16);" % (pad, offset)]
        lines = ["%splayWave(%s);" % (pad, wave[0])]
        self.shapes.add("play")
        if self.rng.random() < 0.3:
            lines.append("%swaitWave();" % pad)
        return lines

    # ---- functions ----

    def function(self):
        """A var function that loops and returns from several places."""
        name = self.fresh("f")
        kinds = self.rng.choice((("var",), ("var", "var"), ("var", "const")))
        params = ["p%d" % k for k in range(len(kinds))]
        self.shapes.add("function with loops and several returns")
        outer = self.scopes
        self.scopes = [list(p for p, k in zip(params, kinds) if k == "var")]
        saved_consts = self.consts
        self.consts = self.consts + [p for p, k in zip(params, kinds) if k == "const"]
        s, i = self.fresh("s"), self.fresh("j")
        lines = ["var %s(%s) {" % (name, ", ".join("%s %s" % kp for kp in zip(kinds, params))),
                 "  var %s = %s;" % (s, self.expression(1)), "  var %s = 0;" % i]
        self.scopes[0] += [s]
        if self.rng.random() < 0.4:
            # Its plays and waits happen wherever its value is used.
            self.shapes.add("function that plays or waits")
            effect = self.play("") if self.plays and self.rng.random() < 0.6 else self.wait("")
            lines += ["  " + line for line in effect]
        self.protected.add(i)
        limit = self.literal(WORDS)
        lines += ["  while (%s < (%s & 3)) {" % (i, self.var()),
                  "    %s = %s;" % (s, self.expression(0 if self.functions else 1)),
                  "    if (%s %s %s) {" % (s, self.rng.choice(COMPARISONS), limit),
                  "      return %s;" % self.expression(1), "    }",
                  "    %s += 1;" % i, "  }"]
        if self.rng.random() < 0.5:
            self.shapes.add("loop whose body returns")
            lines += ["  while (%s > %s) {" % (self.var(), self.literal(SMALL)),
                      "    return %s;" % self.expression(1), "  }"]
        if self.rng.random() < 0.5:
            lines += ["  repeat (%s & 1) {" % self.var(), "    return %s;" % self.expression(1), "  }"]
        if self.rng.random() < 0.4:
            self.shapes.add("return in a switch")
            lines += ["  switch (%s & 3) {" % self.var(), "    case 1:", "      return %s;" % self.expression(1),
                      "    case 2:", "      %s += 1;" % s, "  }"]
        if self.rng.random() < 0.3:
            self.shapes.add("return in a do/while")
            lines += ["  do {", "    if (%s) {" % self.condition(1), "      return %s;" % self.expression(1), "    }",
                      "  } while (0);"]
        lines += ["  if (%s) {" % self.condition(1), "    return %s;" % self.expression(1), "  }",
                  "  return %s;" % self.expression(1), "}"]
        self.protected.discard(i)
        self.scopes = outer
        self.consts = saved_consts
        self.functions.append((name, kinds))
        return lines

    def constant_function(self):
        """A const function that stores and plays before it gives its number."""
        name = self.fresh("h")
        self.shapes.add("const function with effects")
        outer = self.scopes
        self.scopes = [[]]
        saved_consts = self.consts
        self.consts = self.consts + ["a"]
        lines = ["const %s(const a) {" % name, "  setUserReg(%d, %s);" % (self.rng.choice(OUTPUTS), self.constant())]
        if self.plays and self.rng.random() < 0.5:
            lines.append("  playWave(%s);" % self.rng.choice(WAVES)[0])
        lines += ["  return a %s %s;" % (self.rng.choice(("+", "-", "&", "<<", "==")), self.literal(SMALL)), "}"]
        self.scopes = outer
        self.consts = saved_consts
        self.functions.append((name, ("const",)))
        return lines

    def passing_function(self, kind):
        """A function that plays, waits or stores, then gives its argument back."""
        name = self.fresh("e" if kind == "var" else "k")
        choices = (("play", "wait", "store") if self.plays else ("wait", "store"))
        effects = [e for e in choices if self.rng.random() < 0.6] or [self.rng.choice(choices)]
        lines = ["%s %s(%s a) {" % (kind, name, kind)]
        for effect in effects:
            if effect == "play":
                lines.append("  playWave(%s);" % self.rng.choice(WAVES)[0])
            elif effect == "wait":
                lines.append("  wait(%s);" % self.rng.choice(("1", "5", "20")))
            else:
                lines.append("  setUserReg(%d, %s);" % (self.rng.choice(OUTPUTS), "a" if self.rng.random() < 0.7 else "7"))
        self.passing[kind] = (name, effects)
        return lines + ["  return a;", "}"]

    def procedure(self):
        name = self.fresh("g")
        outer = self.scopes
        self.scopes = [["q"]]
        lines = ["void %s(var q) {" % name] + self.out("  ", self.expression(1))
        if self.rng.random() < 0.5:
            self.shapes.add("return from a void function")
            lines += ["  if (%s) {" % self.condition(1), "    return;", "  }"]
        lines += ["  if (%s) {" % self.condition(1)] + self.out("    ", "q") + ["  }"]
        if self.rng.random() < 0.5:
            lines += ["  repeat (q & 3) {"] + self.out("    ", self.expression(1)) + ["  }"]
        lines += ["}"]
        self.scopes = outer
        self.procedures.append(name)
        return lines

    # ---- the whole program ----

    def program(self):
        head = []
        if self.plays:
            head += ["wave %s = %s(%d);" % w for w in WAVES]
        for _ in range(self.rng.randrange(0, 3)):
            name = self.fresh("K")
            head.append("const %s = %s;" % (name, self.literal()))
            self.consts.append(name)
        for _ in range(self.rng.randrange(0, 3)):
            name = self.fresh("cv")
            head.append("cvar %s = %s;" % (name, self.literal()))
            self.cvars_written.append(name)
        for kind in ("var", "const"):
            if self.rng.random() < 0.7:
                head += self.passing_function(kind)
        for _ in range(self.rng.randrange(0, 3)):
            head += self.function() if self.rng.random() < 0.8 else self.constant_function()
        if self.rng.random() < 0.5:
            head += self.procedure()
        self.scopes[0] = []
        for k in range(self.variables):
            name = "v%d" % k
            init = "getUserReg(%d)" % k if k < INPUTS else (self.expression(1) if k > INPUTS else self.literal())
            head.append("var %s = %s;" % (name, init))
            self.scopes[0].append(name)
        for name in self.cvars_written:
            head += self.compile_time_write(name)
        if self.variables > 6:
            self.shapes.add("more than six variables")
        if self.rng.random() < 0.5:
            rounds = self.fresh("r")
            self.scopes[0].append(rounds)
            self.protected.add(rounds)
            self.loops += 1
            self.shapes.add("whole body in a loop")
            body = ["var %s = 0;" % rounds, "while (%s < %d) {" % (rounds, self.rng.randrange(2, 4))]
            body += self.block(1, self.budget, run_time=True) + ["  %s += 1;" % rounds, "}"]
            self.loops -= 1
        else:
            body = self.block(0, self.budget)
        tail = ["setUserReg(%d, v%d);" % (OUTPUTS[k % len(OUTPUTS)], k) for k in range(self.variables)]
        return "\n".join(head + body + tail) + "\n"

    def inputs(self):
        return {k: self.rng.choice(INPUT_VALUES) for k in range(INPUTS)}


def make(seed, device, **limits):
    """(program text, user registers, shapes) of a seed on a device type."""
    g = Generator(seed, device, **limits)
    text = g.program()
    return text, g.inputs(), frozenset(g.shapes)
