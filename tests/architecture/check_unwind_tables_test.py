#!/usr/bin/python3
"""The unwind table check finds a function whose unwind entry the search table hides, and the
linker of optimised builds (GNU ld) keeps that function's entry where lld does not.

usage: check_unwind_tables_test.py CHECK COMPILER PROBE_SOURCE
"""
import subprocess
import sys
import tempfile

check, compiler, source = sys.argv[1:4]


def link(folder, linker):
    program = f"{folder}/probe-{linker}"
    subprocess.run([compiler, "-fno-toplevel-reorder", f"-fuse-ld={linker}", source, "-o", program], check=True)
    return program


def run(*command):
    return subprocess.run(command, capture_output=True, text=True)


failures = []
with tempfile.TemporaryDirectory() as folder:
    hidden, kept = link(folder, "lld"), link(folder, "bfd")
    if run("/usr/bin/python3", check, hidden).returncode != 1:
        failures.append("the check passes a program whose thrower the search table hides")
    if run(hidden).returncode == 0:
        failures.append("lld kept the thrower's entry: the planted fault no longer shows the hazard")
    if run("/usr/bin/python3", check, kept).returncode != 0:
        failures.append("the check flags the program that GNU ld linked")
    if run(kept).returncode != 0:
        failures.append("the exception of the program that GNU ld linked did not reach its handler")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
