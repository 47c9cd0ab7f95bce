#!/usr/bin/python3
"""Compares the catalogue the compiler driver prints with the expected table; prints a diff on
mismatch.

usage: check_catalogue.py KADRELC EXPECTED_TSV
"""
import difflib
import subprocess
import sys

driver, expected_path = sys.argv[1], sys.argv[2]
got = subprocess.run([driver, "--catalogue"], check=True, capture_output=True, text=True).stdout.splitlines()
with open(expected_path, encoding="utf-8") as f:
    expected = f.read().splitlines()
if len(expected) != 248:
    sys.exit(f"{expected_path}: {len(expected)} entries, 248 expected")
if got != expected:
    sys.stdout.writelines(line + "\n" for line in difflib.unified_diff(expected, got, "expected", "catalogue", lineterm=""))
    sys.exit("the catalogue differs from the expected table")
print(f"{len(got)} entries agree")
