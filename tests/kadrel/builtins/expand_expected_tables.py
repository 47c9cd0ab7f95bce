#!/usr/bin/python3
"""Writes the expected register tables that the test compares the driver's dump with.

Run by hand when the table descriptions are revised:
    expand_expected_tables.py OUTPUT_DIR DOCUMENT...
A second reading of the same Markdown text, written apart from transcribe_register_tables.py so
that a slip in one shows up as a difference: each table header row names its columns, and the
rows under it are read by those names; an address or target is parsed as a linear form
(constant plus coefficient times index terms) rather than evaluated. Output: one CSV per table,
rows in byte-wise key order (the order of the compiled map): key,address,kind,direct,directTarget.
"""
import re
import sys

TERM = re.compile(r"\s*([+-]?)\s*(0x[0-9a-fA-F]+|[0-9]+)\s*(?:×\s*)?([a-zA-Z]?)(?![0-9a-zA-Z])")


def linear(text):
    """'0x1500 + 0x80 × N + 0x4 × M' -> (constant, {index: coefficient})."""
    text = text.strip()
    constant, coefficients, pos = 0, {}, 0
    while pos < len(text):
        m = TERM.match(text, pos)
        if not m:
            raise ValueError(f"not a linear form: {text!r} at {pos}")
        value = int(m.group(2), 0)
        if m.group(1) == "-":
            value = -value
        if m.group(3):
            coefficients[m.group(3)] = coefficients.get(m.group(3), 0) + value
        else:
            constant += value
        pos = m.end()
    return constant, coefficients


def apply(form, indices):
    constant, coefficients = form
    return constant + sum(c * indices[name] for name, c in coefficients.items())


def span(text):
    lo, hi = re.split(r"\s*(?:to|–)\s*", text.strip())
    return list(range(int(lo), int(hi) + 1))


def combinations(ranges):
    """[(name, values)...] -> list of dicts, the last name varying fastest."""
    out = [{}]
    for name, values in ranges:
        out = [dict(d, **{name: v}) for d in out for v in values]
    return out


def fill(template, indices):
    """Braced indices ({i}) anywhere, bare N/M only as a whole path segment."""
    parts = []
    for segment in template.split("/"):
        if segment in ("N", "M") and segment in indices:
            segment = str(indices[segment])
        parts.append(re.sub(r"\{(\w+)\}", lambda m: str(indices[m.group(1)]), segment))
    return "/".join(parts)


class Reader:
    def __init__(self):
        self.tables = {}      # device type -> {key: (address, kind, direct, target)}
        self.devices = []     # the tables the rows below go to
        self.header = None    # column names of the current table
        self.block = None     # (prefix, [(name, values)], base form) of a block table

    def put(self, key, address, kind, direct, target):
        kind = kind.strip("` ")
        for device in self.devices:
            table = self.tables.setdefault(device, {})
            table[key] = (address, kind, 1 if direct else 0, target)

    def line(self, text):
        if not text.startswith("|"):
            self.header = None  # a table is a run of "|" lines; its first one names the columns
        heading = re.match(r"^# .*: Register tables? of device types? (.*)$", text)
        if heading:
            self.devices = [int(d) for d in re.findall(r"\d+", heading.group(1))]
            self.devices = self.devices[:1] if len(self.devices) == 1 else []
            self.header = self.block = None
            return
        if text.startswith("# "):
            self.devices = []
            return
        if not self.devices and not re.match(r"^Device types? ", text):
            return
        group = re.match(r"^Device types? ([0-9, and]+), \d+ entries:", text)
        if group:
            # Types sharing one table (16 and 32) share the builder of the first.
            self.devices = [int(re.findall(r"\d+", group.group(1))[0])]
            return
        block = re.match(r"^\*\*(.+?)\*\*(?: \((\w) = ([^)]*)\))?: address = (.*) \+ offset\.", text)
        if block:
            ranges = [(block.group(2), span(block.group(3)))] if block.group(2) else []
            self.block = (block.group(1), ranges, linear(block.group(4)))
            return
        prose = re.match(r"^AWG core 0, single keys: (.*), all (\w+)\.", text)
        if prose:
            for key, address in re.findall(r'"([^"]+)" (\S+?)(?:,|$)', prose.group(1)):
                self.put(key, int(address, 16), prose.group(2), False, 0)
            return
        if not text.startswith("|"):
            return
        cols = [c.strip() for c in text.strip()[1:-1].split("|")]
        if set("".join(cols)) <= set("-: "):
            return
        if self.header is None:
            self.header = [c.strip("`").lower() for c in cols]
            return
        self.row(dict(zip(self.header, cols)))

    def row(self, c):
        h = self.header
        if h[0] == "leaf":
            prefix, ranges, base = self.block
            leaf = re.match(r"^(\S+)(?: \((\w) = ([^)]*)\))?$", c["leaf"])
            sub = [(leaf.group(2), span(leaf.group(3)))] if leaf.group(2) else []
            offset = linear(c["offset"])
            for idx in combinations(ranges + sub):
                self.put(fill(prefix + leaf.group(1), idx), apply(base, idx) + apply(offset, idx),
                         c["kind"], False, 0)
        elif h[0] == "keys":
            key = c["keys"]
            ranges = []
            m = re.match(r"^(\S+), (\w) = (.*)$", key)
            if m:
                key, ranges = m.group(1), [(m.group(2), span(m.group(3)))]
            for idx in combinations(ranges):
                self.put(fill(key.strip('"'), idx), apply(linear(c["address"]), idx), c["kind"],
                         c["direct"] == "1", apply(linear(c["directtarget"]), idx))
        elif h[0] == "key pattern":
            ranges = []
            if c["indices"] != "none":
                for part in c["indices"].split(","):
                    name, values = part.split(None, 1)
                    ranges.append((name, span(values)))
            target = c["directtarget"]
            parity = re.match(r"^(\S+) for even (\w), (\S+) for odd \w$", target)
            for idx in combinations(ranges):
                if parity:
                    value = int(parity.group(1 if idx[parity.group(2)] % 2 == 0 else 3), 0)
                else:
                    value = apply(linear(target), idx)
                self.put(fill(c["key pattern"], idx), apply(linear(c["address"]), idx), c["kind"],
                         c["direct"] == "1", value)
        elif h[0] == "key":
            direct = c.get("direct", "false") == "true"
            target = int(c["directaddress"].split()[0], 0) if "directaddress" in c else 0
            self.put(c["key"].strip('"'), apply(linear(c["address"]), {}), c["kind"], direct, target)
        elif h[0] == "key template":
            ranges = [(n, span(c[n])) for n in ("n", "m") if c[n] not in ("–", "-")]
            for idx in combinations(ranges):
                self.put(fill(c["key template"], idx), apply(linear(c["address"]), idx), c["kind"],
                         False, 0)


def main(out_dir, paths):
    reader = Reader()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for text in f.read().splitlines():
                reader.line(text)
    for device, table in sorted(reader.tables.items()):
        with open(f"{out_dir}/type{device}.csv", "w", encoding="utf-8") as f:
            f.write("key,address,kind,direct,directTarget\n")
            for key in sorted(table, key=lambda k: k.encode()):
                address, kind, direct, target = table[key]
                f.write(f"{key},{address:#x},{kind},{direct},{target:#x}\n")
        print(f"type{device}.csv: {len(table)} rows")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2:])
