#!/usr/bin/python3
"""Compares the dynamic symbols that libquvane.so defines (`nm -D --defined-only`) with the list of
the C functions built so far (exports.txt, one name a line). Any symbol beyond the list, and any
listed function that is missing, fails."""

import subprocess
import sys


def main():
    library, listing = sys.argv[1], sys.argv[2]
    output = subprocess.run(["nm", "-D", "--defined-only", library], check=True, stdout=subprocess.PIPE,
                            text=True).stdout
    defined = {}
    for line in output.splitlines():
        fields = line.split()
        if len(fields) == 3:
            defined[fields[2]] = fields[1]
    with open(listing) as f:
        expected = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    extra = sorted(set(defined) - expected)
    missing = sorted(expected - set(defined))
    not_functions = sorted(name for name, kind in defined.items() if name in expected and kind != "T")
    for title, names in [("exported but not listed", extra), ("listed but not exported", missing),
                         ("listed but not a function", not_functions)]:
        for name in names:
            print("{}: {}".format(title, name))
    if extra or missing or not_functions:
        sys.exit(1)
    print("{} functions exported, as listed".format(len(expected)))


if __name__ == "__main__":
    main()
