#!/usr/bin/python3
"""Reads the images of kadrel_elf_image_probe back with readelf and pyelftools.

The expected section contents are encoded here from the same inputs as the probe's, and the
expected file offsets are laid out here from the layout rules, so that nothing is taken from the
writer itself. Usage: check_elf_images.py <probe> <readelf>
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.exit("pyelftools is missing for /usr/bin/python3 (install python3-pyelftools)")

PROGBITS, NOBITS, STRTAB = 1, 8, 3
ALLOC, EXEC = 2, 4


def encode(sample, marker, width):
    scale = {2: 8191, 1: 16383, 0: 32767}[width]
    c = scale if sample > 1 else max(sample, -1.0) * scale
    r = int(math.copysign(math.floor(abs(c) + 0.5), c))
    return (r * (1 << width) + (marker & ((1 << width) - 1))) % 65536


def words(samples, markers, width):
    return b"".join(struct.pack("<H", encode(s, m, width)) for s, m in zip(samples, markers))


def belmir(samples, markers, bits):
    used = 0
    for b in bits:
        used |= b & 3
    return words(samples, markers, {0: 0, 1: 1}.get(used, 2))


def tarvok(samples, markers, _bits):
    return words(samples, markers, 2)


def code(ws):
    return b"".join(struct.pack("<I", w) for w in ws)


# What each image must hold: file type, entry, waveforms as (name, address, alignment, gap, bytes
# or placeholder size, mapped), code words (or None) with the entry address at the time of adding,
# and data sections in order.
IMAGES = {
    "mapped.elf": dict(
        type=2, entry=0x40,
        waves=[("w0", 0x1000, 64, 0, belmir([0.5, -0.5, 1.0, -1.0, 0.25, 2.0], [1, 0, 0, 0, 1, 0], [1, 0]), True),
               ("ph", 0x2000, 64, 0, 4096, True),
               ("w2", 0x3000, 32, 0, belmir([0.1, -0.2, 0.3], [0, 2, 3], [3]), True)],
        code=([0x12345678, 0xDEADBEEF, 0, 1, 0xFFFFFFFF], 0x40),
        data=[(".version_bin", b"\x01\x00\x00\x00"), (".json", b'{"a":1}')]),
    "absolute.elf": dict(
        type=2, entry=0,
        waves=[("a", 0x100, 64, 0, tarvok([0.5], [3], [3]), False),
               ("b", 0x200, 64, 64, tarvok([-1.0, 0.75, 0.0], [0, 1, 2], [0]), False),
               ("ph", 0x400, 64, 0, 4096, False),
               ("e", 0x1400, 64, 0, b"", False)],
        code=([7, 8, 9], 0),
        data=[(".version_bin", b"\x02\x00\x00\x00")]),
    "cache_entry.elf": dict(
        type=3, entry=0, waves=[], code=None,
        data=[(".a", b"hello"), (".bb", b""), (".c", b"123456789")]),
    "entry_after_code.elf": dict(type=2, entry=0x80, waves=[], code=([1, 2], 0), data=[]),
}


class Image:
    """The sections and segments an image must have, in the order the writer adds them."""

    def __init__(self, layout):
        self.sections = [dict(name=".shstrtab", type=STRTAB, flags=0, align=1, addr=0, data=None)]
        self.segments = []
        for name, address, align, gap, content, mapped in layout["waves"]:
            placeholder = isinstance(content, int)
            seg = dict(flags=4, align=align, vaddr=(address - gap) % 2**32, sections=[], memsz=0)
            if mapped and placeholder:
                seg["memsz"] = content
            elif gap:
                seg["sections"].append(self.add(".dd_" + name, PROGBITS, ALLOC, align, bytes(gap)))
            if mapped and placeholder:
                seg["sections"].append(self.add(".wf_" + name, NOBITS, ALLOC, align, None, addr=address, size=content))
            else:
                data = bytes(content) if placeholder else content
                seg["sections"].append(self.add(".wf_" + name, PROGBITS, ALLOC, align, data))
            self.segments.append(seg)
        if layout["code"] is not None:
            ws, address = layout["code"]
            self.segments.append(dict(flags=5, align=64, vaddr=address, memsz=0,
                                      sections=[self.add(".text", PROGBITS, ALLOC | EXEC, 64, code(ws))]))
        for name, data in layout["data"]:
            self.add(name, PROGBITS, 0, 4, data)
        names = b"\0" + b"".join(s["name"].encode() + b"\0" for s in self.sections)
        self.sections[0]["data"] = names
        self.lay_out()

    def add(self, name, type_, flags, align, data, addr=None, size=None):
        self.sections.append(dict(name=name, type=type_, flags=flags, align=align, data=data,
                                  addr=addr, preset=addr is not None,
                                  size=size if size is not None else len(data)))
        return len(self.sections) - 1

    def lay_out(self):
        self.sections[0]["size"] = len(self.sections[0]["data"])
        pos = 52 + 32 * len(self.segments)
        placed = set()
        for seg in self.segments:
            a = max(seg["align"], 1)
            pos += (seg["vaddr"] - pos) % a
            seg["offset"] = pos
            filesz = memsz = 0
            for i in seg["sections"]:
                s = self.sections[i]
                start = pos if s["preset"] else pos + (-pos) % max(s["align"], 1)
                pad = start - pos
                pos = start
                memsz += s["size"] + pad
                if s["type"] != NOBITS:
                    filesz += s["size"] + pad
                if not s["preset"]:
                    s["addr"] = seg["vaddr"] + pos - seg["offset"]
                s["offset"] = pos
                if s["type"] != NOBITS:
                    pos += s["size"]
                placed.add(i)
            seg["filesz"] = filesz
            seg["memsz"] = max(memsz, seg["memsz"])
        for i, s in enumerate(self.sections):
            if i in placed:
                continue
            pos += (-pos) % max(s["align"], 1)
            s["offset"] = pos
            if s["addr"] is None:
                s["addr"] = 0
            pos += s["size"]
        self.shoff = pos + (-pos) % 4


failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def check_image(path, layout, readelf):
    image = Image(layout)
    run = subprocess.run([readelf, "-a", "-W", path], capture_output=True, text=True)
    check(f"{path}: readelf status", run.returncode, 0)
    check(f"{path}: readelf errors", run.stderr, "")
    for line in run.stdout.splitlines():
        if "warning" in line.lower() or "error" in line.lower():
            failures.append(f"{path}: readelf says: {line}")
    header_lines = {"Class:": "ELF32", "Data:": "2's complement, little endian", "OS/ABI:": "UNIX - System V",
                    "Machine:": "None", "Entry point address:": hex(layout["entry"]),
                    "Section header string table index:": "1",
                    "Type:": {2: "EXEC (Executable file)", 3: "DYN (Shared object file)"}[layout["type"]]}
    for key, want in header_lines.items():
        found = [l.split(key, 1)[1].strip() for l in run.stdout.splitlines() if l.strip().startswith(key)]
        check(f"{path}: readelf {key}", found[:1], [want])

    lines = run.stdout.splitlines()
    mapping = []
    if "Section to Segment mapping:" in run.stdout:
        start = lines.index(" Section to Segment mapping:") + 2
        mapping = [l.split()[1:] for l in lines[start:start + len(image.segments)]]
    check(f"{path}: readelf section to segment mapping", mapping,
          [[image.sections[i]["name"] for i in seg["sections"]] for seg in image.segments])

    blob = open(path, "rb").read()
    with open(path, "rb") as f:
        elf = ELFFile(f)
        h = elf.header
        ident = blob[:16]
        check(f"{path}: e_ident", ident, b"\x7fELF\x01\x01\x01" + bytes(9))
        want_header = dict(e_type=layout["type"], e_machine=0, e_version=1, e_entry=layout["entry"],
                           e_phoff=52 if image.segments else 0, e_shoff=image.shoff, e_flags=0, e_ehsize=52,
                           e_phentsize=32, e_phnum=len(image.segments), e_shentsize=40,
                           e_shnum=len(image.sections) + 1, e_shstrndx=1)
        raw = dict(zip(want_header, struct.unpack_from("<HHIIIIIHHHHHH", blob, 16)))
        for key, want in want_header.items():
            check(f"{path}: {key}", raw[key], want)
        check(f"{path}: file size", len(blob), image.shoff + 40 * (len(image.sections) + 1))

        null = elf.get_section(0)
        check(f"{path}: null section", (null.name, null["sh_type"], null["sh_offset"], null["sh_size"]),
              ("", "SHT_NULL", 0, 0))
        covered = [(0, 52), (52, 52 + 32 * len(image.segments)), (image.shoff, len(blob))]
        for index, want in enumerate(image.sections, start=1):
            sec = elf.get_section_by_name(want["name"])
            if sec is None:
                failures.append(f"{path}: no section {want['name']}")
                continue
            where = f"{path}: {want['name']}"
            check(where + " index", elf.get_section_index(want["name"]), index)
            check(where + " type", sec.header["sh_type"],
                  {PROGBITS: "SHT_PROGBITS", NOBITS: "SHT_NOBITS", STRTAB: "SHT_STRTAB"}[want["type"]])
            check(where + " flags", sec["sh_flags"], want["flags"])
            check(where + " alignment", sec["sh_addralign"], want["align"])
            check(where + " address", sec["sh_addr"], want["addr"])
            check(where + " offset", sec["sh_offset"], want["offset"])
            check(where + " size", sec["sh_size"], want["size"])
            check(where + " link/info/entsize", (sec["sh_link"], sec["sh_info"], sec["sh_entsize"]), (0, 0, 0))
            if want["type"] != NOBITS:
                check(where + " data", sec.data(), want["data"])
                covered.append((want["offset"], want["offset"] + want["size"]))
        segments = list(elf.iter_segments())
        check(f"{path}: segment count", len(segments), len(image.segments))
        for n, (seg, want) in enumerate(zip(segments, image.segments)):
            where = f"{path}: segment {n}"
            check(where + " type", seg["p_type"], "PT_LOAD")
            check(where + " flags", seg["p_flags"], want["flags"])
            check(where + " alignment", seg["p_align"], want["align"])
            check(where + " addresses", (seg["p_vaddr"], seg["p_paddr"]), (want["vaddr"], want["vaddr"]))
            check(where + " offset", seg["p_offset"], want["offset"])
            check(where + " file size", seg["p_filesz"], want["filesz"])
            check(where + " memory size", seg["p_memsz"], want["memsz"])
            check(where + " offset congruent to address", seg["p_offset"] % want["align"], want["vaddr"] % want["align"])
            # pyelftools places no empty section in a segment; readelf's mapping below covers those.
            inside = [s.name for s in elf.iter_sections() if s["sh_size"] and seg.section_in_segment(s)]
            check(where + " sections", inside,
                  [image.sections[i]["name"] for i in want["sections"] if image.sections[i]["size"]])
        # Every byte that no header or section holds is filler.
        for pos, byte in enumerate(blob):
            if byte and not any(a <= pos < b for a, b in covered):
                failures.append(f"{path}: byte {pos} outside every structure is {byte}")
                break


def main():
    probe, readelf = sys.argv[1], sys.argv[2]
    if not os.access(readelf, os.X_OK):
        sys.exit(f"{readelf} is missing (install binutils)")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([probe, folder], check=True)
        for name, layout in IMAGES.items():
            check_image(os.path.join(folder, name), layout, readelf)
    for f in failures:
        print("FAIL", f)
    if failures:
        sys.exit(1)
    print(f"{len(IMAGES)} images match")


main()
