#!/usr/bin/python3
"""Reads a program image the AWG module compiled with pyelftools and checks what names its core:
the file name record, the source record and the target generation of the version record.
Prints one line per mismatch and exits 1 when there is any.

Usage: check_awg_image.py <image> <file name> <source file> <target>
"""
import json
import sys

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.exit("pyelftools is missing for /usr/bin/python3 (install python3-pyelftools)")

image, filename, source_file, target = sys.argv[1:5]
with open(source_file, "rb") as f:
    source = f.read()
problems = []
with open(image, "rb") as f:
    elf = ELFFile(f)
    sections = {s.name: s.data() for s in elf.iter_sections()}
    if elf.elfclass != 32 or not elf.little_endian:
        problems.append("not a 32-bit little-endian image")
for name in (".text", ".filename", ".c", ".version_json"):
    if name not in sections:
        problems.append("no section " + name)
if not problems:
    if sections[".filename"] != filename.encode():
        problems.append(".filename holds %r" % sections[".filename"])
    if sections[".c"] != source:
        problems.append(".c holds %r" % sections[".c"])
    version = json.loads(sections[".version_json"])
    if version.get("target") != target:
        problems.append(".version_json names target %r" % version.get("target"))
    if len(sections[".text"]) == 0 or len(sections[".text"]) % 4 != 0:
        problems.append(".text holds %d bytes" % len(sections[".text"]))
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
