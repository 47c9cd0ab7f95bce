#!/usr/bin/python3
"""A reference interpreter of the Kadrel language, written from the language's rules and sharing
nothing with the compiler: it parses a program and runs it on given user registers, and what the
program does outside the sequencer (user-register writes, waits, plays, waits for the playback,
run-time switches) is its trace.

Values follow the rules of the language: a compile-time number is a double and folds as one
(shifts, comparisons and bit operations of constants give integers); a run-time value is a 32-bit
word, and arithmetic on it wraps. Where a constant meets a run-time value it stands for its word:
a whole number from -2^31 to 2^31 - 1 is itself, one from 2^31 to 2^32 - 1 its bit pattern (so
0xFFFFFFFF is -1 in x + 0xFFFFFFFF, x & 0xFFFFFFFF and x < 0xFFFFFFFF alike), and a number that no
word holds clamps (with the compiler's warning) where it is loaded, while a comparison with it is
decided by the number. `&&`, `||` and `!` give 0 or 1 from the truth of their operands; `&` and
`|` work on the bits.

What a program may not do (a run-time division, XOR, a constant that a built-in refuses) raises
Refused; the caller then expects the compiler to refuse it too.

  kadrel_reference.py FILE [--device N] [INDEX=VALUE]...   prints the trace, one event a line"""
import math
import re
import sys

MASK = 0xFFFFFFFF
OLDER = (1, 4)  # the older hardware generation
DEVICES = (1, 2, 4, 8, 16, 32)
WAIT_TRIGGER = 1 << 29  # AWG_WAIT_TRIGGER
WAIT_THRESHOLD = 6  # cycles up to which a constant wait is a run of nops (older generation)
BRANCH_CYCLES, ALU_CYCLES = 3, 1
EVRANO = 2
READ_FOLLOW_UP = 1165  # EVRANO waits this many cycles after reading a user register


class Refused(Exception):
    """The program breaks a rule of the language; the compiler must refuse it."""


class StepLimit(Exception):
    pass


def wrap(x):
    x &= MASK
    return x - (1 << 32) if x & 0x80000000 else x


def word(c):
    """The 32-bit word a constant stands for where it meets a run-time value."""
    if isinstance(c, float) and math.isnan(c):
        raise Refused("NaN where a word is needed")
    if c >= 1 << 32:
        return (1 << 31) - 1
    if c <= -(1 << 31) - 1:
        return -(1 << 31)
    return wrap(math.trunc(c))


def compared(c):
    """A constant as a comparison with a run-time value reads it: its word's number in the upper
    half, itself otherwise (numbers beyond the words decide by themselves)."""
    if (1 << 31) <= c < (1 << 32):
        return c - (1 << 32)
    return c


def truth_of_constant(c):
    """A constant holds by its whole part: 0.5 is false, NaN true."""
    return math.isnan(c) or abs(c) >= 1


# ---- tokens ----

KEYWORDS = {"const", "cvar", "string", "var", "void", "wave", "break", "case", "continue", "default", "do",
            "else", "for", "if", "repeat", "return", "switch", "while"}
OPERATORS = [">>=", "<<=", "+=", "-=", "*=", "/=", "%=", "&=", "^=", "|=", ">>", "<<", "++", "--", "&&", "||",
             "<=", ">=", "==", "!="]
SINGLE = set(";{},:=()[].&!~-+*/%<>^|?")
TOKEN = re.compile(r"""
    (?P<space>[ \t\v\f\r]+) | (?P<newline>\n) | (?P<line>//[^\n]*) | (?P<block>/\*.*?(\*/|\Z)) |
    (?P<hex>0[xX][0-9a-fA-F]+) | (?P<bin>0[bB][01]+) |
    (?P<float>[0-9]+[eE][+-]?[0-9]+ | [0-9]*\.[0-9]+([eE][+-]?[0-9]+)? | [0-9]+\.([eE][+-]?[0-9]+)?) |
    (?P<dec>[0-9]+) | (?P<name>[A-Za-z_][A-Za-z_0-9]*) | (?P<string>"([^"\\\n]|\\.)*"|'([^'\\\n]|\\.)+')
    """, re.X | re.S)


def tokenize(text):
    tokens, pos, line = [], 0, 1
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if m and m.lastgroup:
            kind, value = m.lastgroup, m.group()
            line += value.count("\n")
            pos = m.end()
            if kind in ("space", "newline", "line", "block"):
                continue
            if kind == "hex":
                tokens.append(("num", float(int(value[2:], 16) & MASK), line))
            elif kind == "bin":
                tokens.append(("num", float(int(value[2:], 2)), line))
            elif kind in ("float", "dec"):
                tokens.append(("num", float(value), line))  # the written value, however large
            elif kind == "name":
                tokens.append(("kw" if value in KEYWORDS else "name", value, line))
            else:
                tokens.append(("str", value[1:-1], line))
            continue
        for op in OPERATORS:
            if text.startswith(op, pos):
                tokens.append(("op", op, line))
                pos += len(op)
                break
        else:
            if text[pos] in SINGLE:
                tokens.append(("op", text[pos], line))
                pos += 1
            else:
                raise Refused("unexpected character %r on line %d" % (text[pos], line))
    tokens.append(("end", None, line))
    return tokens


# ---- syntax ----

TYPES = ("var", "const", "cvar", "string", "wave", "void")
ASSIGNMENTS = {"=": None, "+=": "+", "-=": "-", "*=": "*", "/=": "/", "%=": "%", "&=": "&", "|=": "|",
               "^=": "^", "<<=": "<<", ">>=": ">>"}
BINARY = [("||",), ("&&",), ("|",), ("^",), ("&",), ("==", "!="), ("<", ">", "<=", ">="), ("<<", ">>"),
          ("+", "-"), ("*", "/", "%")]


class Parser:
    def __init__(self, text):
        self.tokens = tokenize(text)
        self.at = 0

    def peek(self, offset=0):
        return self.tokens[min(self.at + offset, len(self.tokens) - 1)]

    def take(self):
        token = self.tokens[self.at]
        self.at += 1
        return token

    def is_op(self, *ops):
        kind, value, _ = self.peek()
        return kind == "op" and value in ops

    def is_kw(self, *words):
        kind, value, _ = self.peek()
        return kind == "kw" and value in words

    def expect(self, value):
        kind, got, line = self.take()
        if got != value or kind not in ("op", "kw"):
            raise Refused("syntax error on line %d: %r where %r belongs" % (line, got, value))

    def name(self):
        kind, value, line = self.take()
        if kind != "name":
            raise Refused("syntax error on line %d: %r where a name belongs" % (line, value))
        return value

    def program(self):
        items = []
        while self.peek()[0] != "end":
            if self.is_kw(*TYPES) and self.peek(1)[0] == "name" and self.peek(2)[1] == "(":
                items.append(self.function())
            else:
                items.append(self.statement())
        return items

    def function(self):
        rtype = self.take()[1]
        name = self.name()
        self.expect("(")
        params = []
        while not self.is_op(")"):
            ptype = self.take()[1]
            params.append((ptype, self.name()))
            if not self.is_op(")"):
                self.expect(",")
        self.expect(")")
        return ("func", rtype, name, params, self.block())

    def block(self):
        self.expect("{")
        items = []
        while not self.is_op("}"):
            items.append(self.statement())
        self.expect("}")
        return ("block", items)

    def declaration(self):
        vtype = self.take()[1]
        names = []
        while True:
            name = self.name()
            init = None
            if self.is_op("="):
                self.take()
                init = self.assignment()
            names.append((name, init))
            if not self.is_op(","):
                break
            self.take()
        self.expect(";")
        return ("decl", vtype, names)

    def statement(self):
        if self.is_kw(*TYPES):
            return self.declaration()
        if self.is_op("{"):
            return self.block()
        if self.is_op(";"):
            self.take()
            return ("block", [])
        kind, word_, line = self.peek()
        if kind == "kw":
            self.take()
            if word_ == "if":
                self.expect("(")
                condition = self.expression()
                self.expect(")")
                then = self.statement()
                other = None
                if self.is_kw("else"):
                    self.take()
                    other = self.statement()
                return ("if", condition, then, other)
            if word_ in ("while", "repeat"):
                self.expect("(")
                condition = self.expression()
                self.expect(")")
                return (word_, condition, self.statement())
            if word_ == "do":
                body = self.statement()
                if not self.is_kw("while"):
                    raise Refused("syntax error on line %d: do without while" % line)
                self.take()
                self.expect("(")
                condition = self.expression()
                self.expect(")")
                self.expect(";")
                return ("dowhile", body, condition)
            if word_ == "for":
                self.expect("(")
                if self.is_kw(*TYPES):
                    init = self.declaration()
                elif self.is_op(";"):
                    self.take()
                    init = None
                else:
                    init = ("expr", self.expression())
                    self.expect(";")
                condition = None if self.is_op(";") else self.expression()
                self.expect(";")
                step = None if self.is_op(")") else self.expression()
                self.expect(")")
                return ("for", init, condition, step, self.statement())
            if word_ == "switch":
                self.expect("(")
                selector = self.expression()
                self.expect(")")
                self.expect("{")
                items = []
                while not self.is_op("}"):
                    if self.is_kw("case"):
                        self.take()
                        value = self.conditional()
                        self.expect(":")
                        items.append(("case", value))
                    elif self.is_kw("default"):
                        self.take()
                        self.expect(":")
                        items.append(("case", None))
                    else:
                        items.append(self.statement())
                self.expect("}")
                return ("switch", selector, items)
            if word_ == "return":
                value = None if self.is_op(";") else self.expression()
                self.expect(";")
                return ("return", value)
            raise Refused("'%s' is not supported" % word_)
        expression = self.expression()
        self.expect(";")
        return ("expr", expression)

    def expression(self):
        return self.assignment()

    def assignment(self):
        start = self.at
        target = self.unary()
        kind, value, _ = self.peek()
        if kind == "op" and value in ASSIGNMENTS:
            self.take()
            return ("assign", ASSIGNMENTS[value], target, self.assignment())
        self.at = start
        return self.conditional()

    def conditional(self):
        condition = self.binary(0)
        if self.is_op("?"):
            self.take()
            a = self.expression()
            self.expect(":")
            return ("cond", condition, a, self.conditional())
        return condition

    def binary(self, level):
        if level == len(BINARY):
            return self.unary()
        left = self.binary(level + 1)
        while self.is_op(*BINARY[level]):
            op = self.take()[1]
            left = ("bin", op, left, self.binary(level + 1))
        return left

    def unary(self):
        if self.is_op("++", "--"):
            return ("pre", self.take()[1], self.unary())
        if self.is_op("-", "+", "~", "!"):
            return ("unary", self.take()[1], self.unary())
        return self.postfix()

    def postfix(self):
        node = self.primary()
        while True:
            if self.is_op("("):
                self.take()
                args = []
                while not self.is_op(")"):
                    args.append(self.assignment())
                    if not self.is_op(")"):
                        self.expect(",")
                self.take()
                node = ("call", node, args)
            elif self.is_op("++", "--"):
                node = ("post", self.take()[1], node)
            elif self.is_op("["):
                self.take()
                index = self.expression()
                self.expect("]")
                node = ("index", node, index)
            else:
                return node

    def primary(self):
        kind, value, line = self.take()
        if kind == "num":
            return ("num", value)
        if kind == "str":
            return ("str", value)
        if kind == "name":
            return ("name", value)
        if kind == "op" and value == "(":
            inner = self.expression()
            self.expect(")")
            return inner
        raise Refused("syntax error on line %d at %r" % (line, value))


# ---- values and scopes ----

class V:
    """A value: kind "var" (a run-time word), "const" (a compile-time number) or "wave"."""
    __slots__ = ("kind", "n")

    def __init__(self, kind, n):
        self.kind, self.n = kind, n

    @property
    def const(self):
        return self.kind == "const"

    def __repr__(self):
        return "%s %r" % (self.kind, self.n)


def Var(n):
    return V("var", wrap(n))


def Const(n):
    return V("const", n)


class Cell:
    __slots__ = ("type", "value", "written")

    def __init__(self, vtype, value=None):
        self.type, self.value, self.written = vtype, value, value is not None


class Scope:
    def __init__(self, parent=None):
        self.parent, self.cells = parent, {}

    def find(self, name):
        scope = self
        while scope:
            if name in scope.cells:
                return scope.cells[name]
            scope = scope.parent
        return None


class Return(Exception):
    def __init__(self, value):
        super().__init__()
        self.value = value


class Interpreter:
    def __init__(self, device, inputs=None, step_limit=2000000):
        self.device = device
        self.inputs = dict(inputs or {})
        self.events = []
        self.steps = 0
        self.step_limit = step_limit
        self.functions = {}
        self.waves = {}  # waveform name -> length
        self.globals = Scope()

    # -- running --

    def run(self, text):
        items = Parser(text).program()
        for item in items:
            if item[0] == "func":
                self.functions[item[2]] = item
        try:
            for item in items:
                if item[0] != "func":
                    self.execute(item, self.globals)
        except Return:
            raise Refused("return outside a function") from None
        return self.events

    def tick(self):
        self.steps += 1
        if self.steps > self.step_limit:
            raise StepLimit()

    def execute(self, node, scope):
        kind = node[0]
        if kind == "block":
            # A block is no scope of its own; the bodies of the statements are.
            for item in node[1]:
                self.execute(item, scope)
        elif kind == "decl":
            self.declare(node, scope)
        elif kind == "expr":
            self.evaluate(node[1], scope)
        elif kind == "if":
            if self.truth(self.evaluate(node[1], scope)):
                self.execute(node[2], Scope(scope))
            elif node[3] is not None:
                self.execute(node[3], Scope(scope))
        elif kind == "while":
            inner = Scope(scope)
            while self.truth(self.evaluate(node[1], inner)):
                self.tick()
                self.execute(node[2], Scope(inner))
        elif kind == "dowhile":
            inner = Scope(scope)
            while True:
                self.tick()
                self.execute(node[1], Scope(inner))
                if not self.truth(self.evaluate(node[2], inner)):
                    break
        elif kind == "for":
            inner = Scope(scope)
            if node[1] is not None:
                self.execute(node[1], inner)
            while node[2] is None or self.truth(self.evaluate(node[2], inner)):
                self.tick()
                self.execute(node[4], Scope(inner))
                if node[3] is not None:
                    self.evaluate(node[3], inner)
        elif kind == "repeat":
            count = self.evaluate(node[1], scope)
            if count.const and count.n < 0:
                raise Refused("repeat with a negative count")
            times = word(count.n) if count.const else count.n
            for _ in range(max(0, times)):
                self.tick()
                self.execute(node[2], Scope(scope))
        elif kind == "switch":
            self.switch(node, scope)
        elif kind == "return":
            raise Return(None if node[1] is None else self.evaluate(node[1], scope))
        else:
            raise Refused("statement %s" % kind)

    def declare(self, node, scope):
        _, vtype, names = node
        for name, init in names:
            if name in scope.cells:
                raise Refused("'%s' declared twice" % name)
            if vtype == "wave":
                if init is None or init[0] != "call":
                    raise Refused("a wave needs a generated waveform here")
                cell = Cell("wave", self.make_wave(init))
            elif vtype in ("var", "const", "cvar"):
                cell = Cell(vtype)
                if init is not None:
                    self.store(cell, self.evaluate(init, scope), name)
            else:
                raise Refused("declaration of type %s" % vtype)
            scope.cells[name] = cell

    def make_wave(self, call):
        name = call[1][1]
        args = [self.constant(self.evaluate(a, Scope()), "waveform length") for a in call[2]]
        if name not in ("ones", "zeros") or len(args) != 1:
            raise Refused("waveform function %s" % name)
        wave = "%s%d_%d" % (name, int(args[0]), len(self.waves))
        self.waves[wave] = int(args[0])
        return V("wave", wave)

    def store(self, cell, value, name):
        if cell.type == "var":
            if value.kind not in ("var", "const"):
                raise Refused("can't assign a %s to a var" % value.kind)
            cell.value = Var(value.n) if value.kind == "var" else Var(word(value.n))
        elif cell.type in ("const", "cvar"):
            if not value.const:
                raise Refused("can't assign a %s to a %s" % (value.kind, cell.type))
            if cell.type == "const" and cell.written:
                raise Refused("tried to modify const value %s" % name)
            cell.value = Const(float(value.n))
        else:
            raise Refused("assignment to a %s" % cell.type)
        cell.written = True

    def switch(self, node, scope):
        _, selector_node, items = node
        selector = self.evaluate(selector_node, scope)
        inner = Scope(scope)
        groups, seen = [], set()
        for item in items:
            if item[0] == "case":
                if item[1] is None:
                    label = None
                else:
                    value = self.evaluate(item[1], inner)
                    if not value.const or value.n < 0:
                        raise Refused("case label")
                    label = math.trunc(value.n)
                if label in seen:
                    raise Refused("case given twice")
                seen.add(label)
                groups.append((label, []))
            elif not groups:
                raise Refused("statement before the first case")
            else:
                groups[-1][1].append(item)
        chosen = None
        key = math.trunc(selector.n) if selector.const else selector.n
        for label, body in groups:
            if label is not None and label == key:
                chosen = body
        if chosen is None:
            chosen = next((body for label, body in groups if label is None), None)
        if not selector.const:
            # The dispatch equalises its time: the count of its compare chain, then a timed wait
            # in the group it chose.
            self.events.append(("switch", len(groups), chosen is not None))
        if chosen is not None:
            for item in chosen:
                self.execute(item, inner)

    # -- expressions --

    def truth(self, value):
        if value.kind == "var":
            return value.n != 0
        if value.const:
            return truth_of_constant(value.n)
        raise Refused("no truth for a %s" % value.kind)

    def constant(self, value, what):
        if not value.const:
            raise Refused("%s must be a compile-time constant" % what)
        return value.n

    def variable(self, node, scope):
        if node[0] != "name":
            raise Refused("assignment to an expression")
        cell = scope.find(node[1])
        if cell is None:
            raise Refused("unknown variable %s" % node[1])
        return cell

    def evaluate(self, node, scope):
        kind = node[0]
        if kind == "num":
            return Const(node[1])
        if kind == "name":
            cell = scope.find(node[1])
            if cell is None:
                raise Refused("unknown name %s" % node[1])
            if not cell.written:
                raise Refused("read of %s before its first write" % node[1])
            return cell.value
        if kind == "bin":
            left = self.evaluate(node[2], scope)
            right = self.evaluate(node[3], scope)
            return binary(node[1], left, right)
        if kind == "unary":
            return unary(node[1], self.evaluate(node[2], scope))
        if kind == "cond":
            condition = self.evaluate(node[1], scope)
            chosen = self.evaluate(node[2] if self.truth(condition) else node[3], Scope(scope))
            if condition.const:
                return chosen
            if chosen.kind == "var":
                return chosen
            if not chosen.const:
                raise Refused("conditional arm of a %s" % chosen.kind)
            return Var(word(chosen.n))
        if kind == "assign":
            cell = self.variable(node[2], scope)
            value = self.evaluate(node[3], scope)
            if node[1] is not None:
                if not cell.written:
                    raise Refused("compound assignment before the first write")
                value = binary(node[1], cell.value, value)
            self.store(cell, value, node[2][1])
            return V("none", None)
        if kind in ("pre", "post"):
            cell = self.variable(node[2], scope)
            if not cell.written or cell.type not in ("var", "cvar"):
                raise Refused("can't step %s" % node[2][1])
            old = cell.value
            step = 1 if node[1] == "++" else -1
            cell.value = Var(old.n + step) if cell.type == "var" else Const(float(old.n) + step)
            return cell.value if kind == "pre" else old
        if kind == "call":
            return self.call(node[1][1], node[2], scope)
        raise Refused("expression %s" % kind)

    def call(self, name, args, scope):
        if name in self.functions:
            return self.user_call(self.functions[name], [self.evaluate(a, scope) for a in args])
        values = [self.evaluate(a, scope) for a in args]
        builtin = getattr(self, "builtin_" + name, None)
        if builtin is None:
            raise Refused("unknown function %s" % name)
        return builtin(*values)

    def user_call(self, function, values):
        _, rtype, name, params, body = function
        if len(params) != len(values):
            raise Refused("%s takes %d arguments" % (name, len(params)))
        if rtype == "var" and any(t not in ("var", "const", "cvar") for t, _ in params):
            raise Refused("parameter type")
        if rtype not in ("var", "void") and any(t == "var" for t, _ in params):
            raise Refused("a %s function can't have a var argument" % rtype)
        scope = Scope(self.globals)
        for (ptype, pname), value in zip(params, values):
            cell = Cell(ptype)
            if ptype == "var":
                if value.kind not in ("var", "const"):
                    raise Refused("argument of %s" % name)
                cell.value = value if value.kind == "var" else Var(word(value.n))
            elif ptype in ("const", "cvar"):
                if not value.const:
                    raise Refused("a %s parameter takes a constant" % ptype)
                cell.value = Const(float(value.n))
            elif ptype == "wave":
                if value.kind != "wave":
                    raise Refused("wave parameter")
                cell.value = value
            else:
                raise Refused("parameter type %s" % ptype)
            cell.written = True
            scope.cells[pname] = cell
        try:
            self.execute(body, scope)
        except Return as r:
            if rtype == "void":
                if r.value is not None:
                    raise Refused("void function returns a value")
                return V("none", None)
            if r.value is None:
                raise Refused("return without value")
            if rtype == "var":
                if r.value.kind == "var":
                    return r.value
                if r.value.const:
                    return Var(word(r.value.n))
            if rtype == "const" and r.value.const:
                return r.value
            raise Refused("return of a %s from a %s function" % (r.value.kind, rtype))
        if rtype != "void":
            raise Refused("function %s ends without return" % name)
        return V("none", None)

    # -- built-ins --

    def builtin_getUserReg(self, index):
        i = self.constant(index, "user register index")
        if not 0 <= i < 16 or i != math.trunc(i):
            raise Refused("user register index")
        self.events.append(("read", int(i)))
        return Var(self.inputs.get(int(i), 0))

    def builtin_setUserReg(self, index, value):
        i = self.constant(index, "user register index")
        if not 0 <= i < 16 or i != math.trunc(i):
            raise Refused("user register index")
        if value.kind == "var":
            n = value.n
        elif value.const:
            n = word(value.n)
        else:
            raise Refused("setUserReg value")
        self.events.append(("user", int(i), n))
        self.inputs[int(i)] = n  # the register reads back what the program wrote
        return V("none", None)

    def builtin_wait(self, cycles):
        if cycles.kind == "var":
            self.events.append(("wait", True, cycles.n))
        elif cycles.const:
            if cycles.n < 0 or cycles.n >= 1 << 32:
                raise Refused("wait count")
            self.events.append(("wait", False, int(math.trunc(cycles.n))))
        else:
            raise Refused("wait argument")
        return V("none", None)

    def builtin_waitWave(self):
        if self.device == 8:
            raise Refused("waitWave on device type 8")
        self.events.append(("wwvf",))
        return V("none", None)

    def builtin_playWave(self, wave):
        if self.device == 8 or wave.kind != "wave":
            raise Refused("playWave")
        self.events.append(("play", wave.n, 0, self.waves[wave.n]))
        return V("none", None)

    def builtin_playWaveIndexed(self, wave, offset, length):
        if self.device not in OLDER or wave.kind != "wave":
            raise Refused("playWaveIndexed")
        n = self.constant(length, "play length")
        size = self.waves[wave.n]
        if n <= 0 or n > size:
            raise Refused("play length")
        if offset.const:
            o = math.trunc(offset.n)
            if o < 0 or o > size or o + n > size:
                raise Refused("play offset")
        elif offset.kind == "var":
            o = offset.n
        else:
            raise Refused("play offset")
        self.events.append(("play", wave.n, o, int(n)))
        return V("none", None)


def binary(op, a, b):
    if op == "^":
        raise Refused("XOR operations are not supported")
    if a.kind not in ("var", "const") or b.kind not in ("var", "const"):
        raise Refused("operator %s on %s and %s" % (op, a.kind, b.kind))
    if a.const and b.const:
        return Const(fold(op, a.n, b.n))
    x = a.n if a.kind == "var" else None
    y = b.n if b.kind == "var" else None
    if op in ("+", "-"):
        p = x if x is not None else word(a.n)
        q = y if y is not None else word(b.n)
        return Var(p + q if op == "+" else p - q)
    if op == "*":
        if x is not None and y is not None:
            raise Refused("multiplication of two vars")
        factor = b.n if x is not None else a.n
        if factor != math.floor(factor) or factor < 0 or factor >= 1 << 32:
            raise Refused("a var can only be multiplied by a natural number")
        return Var((x if x is not None else y) * int(factor))
    if op in ("/", "%"):
        raise Refused("division of a var")
    if op in ("<<", ">>"):
        p = x if x is not None else word(a.n)
        q = y if y is not None else word(b.n)
        return Var(shift(op, p, q))
    if op in ("&", "|"):
        p = x if x is not None else word(a.n)
        q = y if y is not None else word(b.n)
        return Var(p & q if op == "&" else p | q)
    if op in ("&&", "||"):
        p = x != 0 if x is not None else truth_of_constant(a.n)
        q = y != 0 if y is not None else truth_of_constant(b.n)
        return Var(int(p and q) if op == "&&" else int(p or q))
    # Comparisons: a run-time word against a constant's number as the comparison reads it.
    p = x if x is not None else compared(a.n)
    q = y if y is not None else compared(b.n)
    return Var(int(compare(op, p, q)))


def compare(op, p, q):
    return {"<": p < q, ">": p > q, "<=": p <= q, ">=": p >= q, "==": p == q, "!=": p != q}[op]


def shift(op, value, amount):
    n = abs(amount) & 31
    left = (op == "<<") != (amount < 0)
    return wrap(value << n) if left else wrap(value) >> n


def fold(op, a, b):
    if op == "+":
        return float(a) + float(b)
    if op == "-":
        return float(a) - float(b)
    if op == "*":
        return float(a) * float(b)
    if op in ("/", "%"):
        if float(b) == 0:
            raise Refused("division by zero")
        return float(a) / float(b) if op == "/" else math.fmod(float(a), float(b))
    if op in ("<<", ">>"):
        return shift(op, word(a), word(b))
    if op in ("&", "|"):
        p, q = word(a) & MASK, word(b) & MASK
        return p & q if op == "&" else p | q
    if op in ("&&", "||"):
        p, q = truth_of_constant(a), truth_of_constant(b)
        return int(p and q) if op == "&&" else int(p or q)
    if op in ("==", "!="):
        equal = a == b or (isinstance(a, float) and isinstance(b, float) and abs(a - b) < 2.0 ** -52)
        return int(equal == (op == "=="))
    return int(compare(op, float(a), float(b)))


def unary(op, value):
    if value.kind not in ("var", "const"):
        raise Refused("unary %s on a %s" % (op, value.kind))
    if op == "+":
        return value
    if value.const:
        if op == "-":
            return Const(-float(value.n))
        if op == "~":
            return Const(~word(value.n) & MASK)
        return Const(0 if truth_of_constant(value.n) else 1)
    if op == "-":
        return Var(-value.n)
    if op == "~":
        return Var(~value.n)
    return Var(int(value.n == 0))


# ---- what the sequencer shows of the trace ----

def lowered(events, device):
    """The reference's trace as the sequencer model shows it on a device type: user-register
    writes as (user, index, value), waits as the count stores and trigger waits they make (a nop
    is an addi to register 0, which leaves no trace), EVRANO's wait after a user-register read,
    plays as (play, waveform, offset, length), the waits for the playback as wwvf."""
    older = device in OLDER
    out = []
    for event in events:
        kind = event[0]
        if kind == "wait":
            _, is_var, n = event
            if not older:
                out.append(("st", 105, wrap(n)))
            elif is_var or n > WAIT_THRESHOLD:
                out += [("st", 26, wrap(n if is_var else n - WAIT_THRESHOLD)), ("wtrig", WAIT_TRIGGER, WAIT_TRIGGER, 0)]
        elif kind == "read":
            if device == EVRANO:
                out.append(("st", 105, READ_FOLLOW_UP))
        elif kind == "switch":
            _, groups, runs = event
            out.append(("st", 26, (BRANCH_CYCLES + ALU_CYCLES) * (groups + 1) - 4))
            if runs:
                out.append(("wtrig", WAIT_TRIGGER, WAIT_TRIGGER, 0))
        else:
            out.append(event)
    return normalised(out)


def normalised(events):
    """Runs of waits for the playback are one wait, and the ones that end the program go."""
    out = []
    for event in events:
        if event == ("wwvf",) and out and out[-1] == ("wwvf",):
            continue
        out.append(event)
    while out and out[-1] == ("wwvf",):
        out.pop()
    return out


def main():
    args = sys.argv[1:]
    device = 1
    if "--device" in args:
        k = args.index("--device")
        device = int(args[k + 1])
        del args[k:k + 2]
    inputs = {int(k): int(v, 0) for k, v in (a.split("=") for a in args[1:])}
    with open(args[0]) as f:
        text = f.read()
    try:
        events = Interpreter(device, inputs).run(text)
    except Refused as e:
        sys.exit("refused: %s" % e)
    for event in lowered(events, device):
        print(" ".join(str(x) for x in event))


if __name__ == "__main__":
    main()
