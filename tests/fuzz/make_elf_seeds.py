"""Writes seeds for the ELF reader: small 32-bit little-endian images laid out by hand, one with a
loadable segment and a code section, one with data sections only, and a bare header.

  make_elf_seeds.py DIR"""

import struct
import sys

import seed_files


def image(sections, segment=None, file_type=2):
    """sections: (name, type, flags, data) in order; segment: index of the section it covers."""
    names = b"\0.shstrtab\0"
    entries = [(0, 0, 0, 0, b"", 0)]
    name_offsets = [0, 1]
    for name, _, _, _ in sections:
        name_offsets.append(len(names))
        names += name.encode() + b"\0"
    phnum = 1 if segment is not None else 0
    body = bytearray()
    pos = 52 + 32 * phnum
    offsets = [0]
    all_sections = [(".shstrtab", 3, 0, names)] + list(sections)
    for _, _, _, data in all_sections:
        pad = (-pos) % 4
        body += bytes(pad)
        pos += pad
        offsets.append(pos)
        body += data
        pos += len(data)
    pad = (-pos) % 4
    body += bytes(pad)
    shoff = pos + pad
    shnum = len(all_sections) + 1
    header = b"\x7fELF\x01\x01\x01" + bytes(9)
    header += struct.pack("<HHIIIIIHHHHHH", file_type, 0, 1, 0, 52 if phnum else 0, shoff, 0, 52, 32, phnum, 40,
                          shnum, 1)
    table = bytes(40)
    for i, (_, type_, flags, data) in enumerate(all_sections, start=1):
        table += struct.pack("<IIIIIIIIII", name_offsets[i], type_, flags, 0, offsets[i], len(data), 0, 0,
                             1 if i == 1 else 4, 0)
    program = b""
    if segment is not None:
        index = segment + 2
        size = len(all_sections[index - 1][3])
        program = struct.pack("<IIIIIIII", 1, offsets[index], 0, 0, size, size, 5, 4)
    return header + program + bytes(body) + table


SEEDS = {
    "program": image([(".text", 1, 6, struct.pack("<4I", 1, 2, 3, 4)), (".version_bin", 1, 0, b"\x01\0\0\0"),
                      (".wf_w", 1, 2, b"\xfc\x7f\x04\x80")], segment=0),
    "cache_entry": image([(".json", 1, 0, b'{"a":[1,2]}'), (".bin", 1, 0, bytes(8)), (".json", 1, 0, b"x")],
                         file_type=3),
    "bare_header": image([])[:52],
}

seed_files.write(sys.argv[1], SEEDS)
