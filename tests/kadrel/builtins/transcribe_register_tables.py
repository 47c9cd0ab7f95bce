#!/usr/bin/python3
"""Transcribes the device register tables from their Markdown description into the CSV files that
the library compiles in (src/kadrel/builtins/tables/type<N>.csv).

Run by hand, once, when the table descriptions are revised:
    transcribe_register_tables.py OUTPUT_DIR DOCUMENT...
Each section headed "# ...: Register table(s) of device type(s) ..." is read; every table row
and block heading in it is turned into one CSV row per key: key,address,kind,direct,directTarget
(addresses in hexadecimal, kinds by name). Formulas are evaluated as Python expressions after
"×" and implicit products ("0x40n") are made explicit. Rows are written in the order the text
states them. A row count that the text states and the expansion misses is refused.

tests/kadrel/builtins/expand_expected_tables.py expands the same text a second way for the test.
"""
import itertools
import re
import sys

SECTION = re.compile(r"^# .*: Register tables? of device types? (.*)$")
HEADING = re.compile(r"^# ")
KINDS = ["Integer", "Long", "Float", "Double", "Frequency", "Phase"]


def evaluate(formula, env):
    text = formula.replace("×", "*").replace("–", "-")
    text = re.sub(r"(\b(?:0x[0-9A-Fa-f]+|\d+))([nm])\b", r"\1*\2", text)
    return int(eval(text, {"__builtins__": {}}, dict(env)))


def index_range(text):
    """'0 to 7' or '0–7' -> range."""
    m = re.fullmatch(r"\s*(\d+)\s*(?:to|–)\s*(\d+)\s*", text)
    return range(int(m.group(1)), int(m.group(2)) + 1)


def row(key, address, kind, direct=0, target=0):
    kind = kind.strip().strip("`")
    if kind not in KINDS:
        raise SystemExit(f"unknown kind {kind!r} of {key}")
    return (key, address, kind, int(direct), target)


def cells(line):
    return [c.strip() for c in line.strip().strip("|").split("|")]


def block_tables(lines):
    """The blocks with a prefix, an instance range and a base (device type 1)."""
    rows = []
    block = None
    BLOCK = re.compile(r"^\*\*(?P<prefix>[a-z/0-9_N]+)\*\*(?: \(N = (?P<range>[^)]*)\))?: address = (?P<formula>.*) \+ offset\.$")
    LEAF = re.compile(r"^(?P<leaf>\S+)(?: \(M = (?P<range>[^)]*)\))?$")
    direct = False
    for line in lines:
        m = BLOCK.match(line)
        if m:
            block = m
            continue
        if line.startswith("Direct rows"):
            block, direct = None, True
            continue
        if not line.startswith("|") or line.startswith("|---") or line.startswith("| Leaf") or line.startswith("| Keys"):
            continue
        c = cells(line)
        if block is not None and len(c) == 3:
            leaf = LEAF.match(c[0])
            instances = index_range(block.group("range")) if block.group("range") else [None]
            subs = index_range(leaf.group("range")) if leaf.group("range") else [None]
            for n in instances:
                for m_ in subs:
                    env = {"N": n or 0, "M": m_ or 0}
                    key = block.group("prefix") + leaf.group("leaf")
                    key = key.replace("/N/", f"/{n}/").replace("M", str(m_)) if m_ is not None else key.replace("/N/", f"/{n}/")
                    address = evaluate(block.group("formula"), env) + evaluate(c[1], env)
                    rows.append(row(key, address, c[2]))
        elif direct and len(c) == 5:
            listed = c[0]
            if listed.startswith('"'):
                rows.append(row(listed.strip('"'), evaluate(c[1], {}), c[2], c[3], evaluate(c[4], {})))
                continue
            template, rng = re.fullmatch(r"(\S+), N = (.*)", listed).groups()
            for n in index_range(rng):
                env = {"N": n}
                rows.append(row(template.replace("/N/", f"/{n}/"), evaluate(c[1], env), c[2], c[3], evaluate(c[4], env)))
    return rows


def family_table(lines):
    """One row per key family with named indices and a stated entry count (device type 2)."""
    rows = []
    for line in lines:
        if not line.startswith("| ") or line.startswith("| Key pattern"):
            continue
        c = cells(line)
        if len(c) != 7:
            continue
        pattern, indices, count, formula, kind, direct, target = c
        names, ranges = [], []
        if indices != "none":
            for part in indices.split(","):
                name, rng = part.strip().split(" ", 1)
                names.append(name)
                ranges.append(index_range(rng))
        produced = 0
        for values in itertools.product(*ranges):
            env = dict(zip(names, values))
            key = pattern
            for name, value in env.items():
                key = key.replace("{" + name + "}", str(value))
            m = re.fullmatch(r"(0x[0-9a-f]+) for even i, (0x[0-9a-f]+) for odd i", target)
            if m:
                value = int(m.group(1 if env["i"] % 2 == 0 else 2), 16)
            else:
                value = evaluate(target, env)
            rows.append(row(key, evaluate(formula, env), kind, direct, value))
            produced += 1
        if produced != int(count):
            raise SystemExit(f"{pattern}: {produced} rows, the text says {count}")
    return rows


def template_tables(title, lines):
    """Quoted single keys, {n}/{m} templates and the prose list of single keys (types 4 to 32)."""
    # A section of one device type starts its table at once; one of several names each.
    current = title if title.isdigit() else None
    groups = {current: (None, [])} if current else {}
    for line in lines:
        head = re.match(r"^Device types? ([\d, and]+), (\d+) entries:$", line)
        if head:
            current = re.findall(r"\d+", head.group(1))[0]
            groups[current] = (int(head.group(2)), [])
            continue
        if current is None:
            continue
        out = groups[current][1]
        prose = re.match(r'^AWG core 0, single keys: (.*), all (\w+)\.$', line)
        if prose:
            for key, address in re.findall(r'"([^"]+)" (0x[0-9A-Fa-f]+)', prose.group(1)):
                out.append(row(key, int(address, 16), prose.group(2)))
            continue
        if not line.startswith('| ') or line.startswith("| key"):
            continue
        c = cells(line)
        if len(c) == 3 and c[0].startswith('"'):
            out.append(row(c[0].strip('"'), evaluate(c[1], {}), c[2]))
        elif len(c) == 5 and c[0].startswith('"'):
            target = re.match(r"(\S+)", c[4]).group(1)
            out.append(row(c[0].strip('"'), evaluate(c[1], {}), c[2], c[3] == "true", evaluate(target, {})))
        elif len(c) == 5:
            template, nr, mr, formula, kind = c
            ns = index_range(nr)
            ms = index_range(mr) if mr != "–" else [None]
            for n in ns:
                for m_ in ms:
                    key = template.replace("{n}", str(n))
                    if m_ is not None:
                        key = key.replace("{m}", str(m_))
                    out.append(row(key, evaluate(formula, {"n": n, "m": m_ or 0}), kind))
    return groups


def sections(paths):
    for path in paths:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        title, body = None, []
        for line in lines + ["# end"]:
            if HEADING.match(line):
                if title:
                    yield title, body
                m = SECTION.match(line)
                title, body = (m.group(1) if m else None), []
            elif title:
                body.append(line)


def main(out_dir, paths):
    tables = {}
    for title, body in sections(paths):
        if title == "1":
            rows = block_tables(body)
            # Block rows by ascending address, then the direct rows by ascending address, then
            # the internal entry: the order the text gives.
            blocks = sorted((r for r in rows if not r[3] and not r[0].startswith("__")), key=lambda r: r[1])
            direct = sorted((r for r in rows if r[3]), key=lambda r: r[1])
            tables["1"] = blocks + direct + [r for r in rows if r[0].startswith("__")]
        elif title == "2":
            tables["2"] = family_table(body)
        else:
            for device, (count, rows) in template_tables(title, body).items():
                if count is not None and count != len(rows):
                    raise SystemExit(f"device type {device}: {len(rows)} rows, the text says {count}")
                tables[device] = rows
    for device, rows in sorted(tables.items(), key=lambda t: int(t[0])):
        if len({r[0] for r in rows}) != len(rows):
            raise SystemExit(f"device type {device}: a key repeats")
        with open(f"{out_dir}/type{device}.csv", "w", encoding="utf-8") as f:
            f.write("key,address,kind,direct,directTarget\n")
            for key, address, kind, direct, target in rows:
                f.write(f"{key},0x{address:x},{kind},{direct},0x{target:x}\n")
        print(f"type{device}.csv: {len(rows)} rows")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2:])
