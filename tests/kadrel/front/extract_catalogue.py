#!/usr/bin/python3
"""Extracts the compiler message table (code, text) from Markdown documents.

Run by hand when the message texts are revised:
    extract_catalogue.py DOCUMENT... > catalogue_expected.tsv
The rows  | code | "text" | arguments | use |  of the sections headed "Compiler messages ..." give
the table. A code that no such row holds but that the prose cites as  code "text"  (one text only)
is added. A code given two different texts is refused, so a slip in either place shows up instead
of being picked silently.
"""
import re
import sys

HEADING = re.compile(r"^# ")
MESSAGES_HEADING = re.compile(r"^# .*: Compiler messages ")
ROW = re.compile(r'^\| (\d+) \| "([^"]*)" \|')
CITED = re.compile(r'\b(\d+) "([^"]*)"')


def main(paths):
    table = {}
    cited = {}
    for path in paths:
        in_messages = False
        with open(path, encoding="utf-8") as f:
            for line in f:
                if HEADING.match(line):
                    in_messages = bool(MESSAGES_HEADING.match(line))
                    continue
                m = ROW.match(line) if in_messages else None
                if m:
                    code, text = int(m.group(1)), m.group(2)
                    if table.get(code, text) != text:
                        sys.exit(f"code {code} has two texts: {table[code]!r} and {text!r}")
                    table[code] = text
                    continue
                for m in CITED.finditer(line):
                    cited.setdefault(int(m.group(1)), set()).add(m.group(2))
    for code, texts in sorted(cited.items()):
        if code in table:
            continue
        if len(texts) != 1:
            sys.exit(f"code {code} is cited with several texts: {sorted(texts)}")
        table[code] = texts.pop()
    for code in sorted(table):
        print(f"{code}\t{table[code]}")


if __name__ == "__main__":
    main(sys.argv[1:])
