#!/usr/bin/env python3
"""Reads CSV files with Python's csv module and compares them with the rows a test expects.

Usage: check_csv.py EXPECTATIONS.json
The file holds {"files": [{"path": ..., "delimiter": ";", "rows": [[field, ...], ...]}]}; every
row of every file must match exactly (column names and values as text).
"""
import csv
import json
import sys


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        expectations = json.load(f)
    failures = 0
    for entry in expectations["files"]:
        with open(entry["path"], newline="", encoding="utf-8", errors="surrogateescape") as f:
            rows = list(csv.reader(f, delimiter=entry["delimiter"]))
        expected = entry["rows"]
        if rows != expected:
            failures += 1
            print(f"{entry['path']}: {len(rows)} rows, {len(expected)} expected")
            for i, (got, want) in enumerate(zip(rows, expected)):
                if got != want:
                    print(f"  row {i}: got  {got[:50]}\n         want {want[:50]}")
                    break
    print(f"{len(expectations['files'])} files read, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
