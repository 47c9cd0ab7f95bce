#!/usr/bin/env python3
"""Fails when a shared object needs a library whose name matches a forbidden pattern.

usage: check_needed.py FILE PATTERN...
"""
import re
import subprocess
import sys

path, patterns = sys.argv[1], sys.argv[2:]
dynamic = subprocess.run(["readelf", "-d", "-W", path], check=True, capture_output=True, text=True).stdout
needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
if not needed:
    sys.exit(f"{path}: no NEEDED entries found; is it a shared object?")
bad = [lib for lib in needed if any(re.search(p, lib) for p in patterns)]
print(f"{path} needs: {', '.join(needed)}")
if bad:
    sys.exit(f"{path} must not need: {', '.join(bad)}")
