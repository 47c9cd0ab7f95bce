#!/usr/bin/python3
"""Compiles programs for every device generation into images and reads them back with readelf
and pyelftools: section order, the metadata bytes, the waveform placements, a played generated
waveform in each sample format and a binary waveform encoded again into its section. Expected bytes are built here from the image format's rules.

Usage: check_program_images.py <kadrelc> <kadrel_image_probe> <readelf>
"""
import json
import math
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

try:
    from elftools.elf.elffile import ELFFile
except ImportError:
    sys.exit("pyelftools is missing for /usr/bin/python3 (install python3-pyelftools)")

KADRELC, PROBE, READELF = sys.argv[1:4]
if not os.access(READELF, os.X_OK):
    sys.exit("readelf is missing: " + READELF)

FAILURES = []
PACKED_VERSION = (23 << 24) | (2 << 16) | 41338
GENERATIONS = {1: ("tarvok", 38322), 2: ("belmir", 68841), 4: ("tarvok", 38322),
               8: ("sorvaj", 68491), 16: ("sorvaj", 69072), 32: ("sorvaj", 69072)}
METADATA = [".filename", ".c", ".asm", ".linenr", ".nodes", ".channels", ".required_sample_rate",
            ".timing", ".waveforms", ".arguments", ".version_json", ".version_bin"]


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL", message)


def compile_image(source, path, device, *flags):
    src = path + ".kad"
    with open(src, "w") as f:
        f.write(source)
    run = subprocess.run([KADRELC, "--compile", "--words", "--device", str(device), *flags, "--elf", path, src],
                         capture_output=True, text=True, timeout=240)
    check(run.returncode == 0, "compile %s for device %d: %s %s" % (path, device, run.stdout, run.stderr))
    return run.stdout


def section_names_by_readelf(path):
    out = subprocess.run([READELF, "-S", "-W", path], capture_output=True, text=True, check=True).stdout
    names = re.findall(r"^\s*\[\s*(\d+)\]\s+(\S*)\s+(NULL|PROGBITS|NOBITS|STRTAB)", out, re.M)
    return [name if kind != "NULL" else "" for _, name, kind in names]


def sections(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        result = {}
        for s in elf.iter_sections():
            result[s.name] = dict(type=s["sh_type"], flags=s["sh_flags"], align=s["sh_addralign"],
                                  addr=s["sh_addr"], data=s.data() if s["sh_type"] != "SHT_NOBITS" else b"")
        segments = [dict(type=p["p_type"], vaddr=p["p_vaddr"], flags=p["p_flags"], filesz=p["p_filesz"],
                         memsz=p["p_memsz"],
                         names=[s.name for s in elf.iter_sections() if p.section_in_segment(s)])
                    for p in elf.iter_segments()]
        return result, segments, elf.header


def json_text(obj_items):
    """What a property-tree compact writer gives: every value a string, "/" escaped."""
    def value(v):
        if isinstance(v, list):
            return "[" + ",".join(value(x) for x in v) + "]" if v else '""'
        return '"' + str(v).replace("\\", "\\\\").replace('"', '\\"').replace("/", "\\/") + '"'
    return "{" + ",".join('"%s":%s' % (k, value(v)) for k, v in obj_items) + "}\n"


def int32s(data):
    return list(struct.unpack("<%di" % (len(data) // 4), data))


def driver_words(out):
    return [int(line, 16) for line in out.splitlines() if line.startswith("0x")]


def encode(sample, marker, width):
    scale = {2: 8191, 1: 16383, 0: 32767}[width]
    c = scale if sample > 1 else max(sample, -1.0) * scale
    r = int(math.copysign(math.floor(abs(c) + 0.5), c))
    return (r * (1 << width) + (marker & ((1 << width) - 1))) % 65536


def decode(word):
    value = word & 0xFFFC
    return (value - 65536 if value >= 32768 else value) / 32767.0, word & 3


PROGRAM = """var n = 3;
var y = 0;
while (n) {
  y = y + n;
  n = n - 1;
}
"""
# The node-writing built-ins exist for the older generation and EVRANO.
NODE_WRITE = "setInt('awgs/0/userregs/3', y);\n"

with tempfile.TemporaryDirectory() as tmp:
    # ---- every device generation: section order and metadata bytes ----
    for device, (target, bitstream) in GENERATIONS.items():
        path = os.path.join(tmp, "dev%d" % device, "image.elf")
        os.mkdir(os.path.dirname(path))
        source = PROGRAM + (NODE_WRITE if device in (1, 2, 4) else "")
        out = compile_image(source, path, device)
        words = driver_words(out)
        expected_order = ["", ".shstrtab", ".text"] + [m for m in METADATA if m != ".required_sample_rate"]
        check(section_names_by_readelf(path) == expected_order,
              "device %d section order: %s" % (device, section_names_by_readelf(path)))
        secs, segs, header = sections(path)
        check(header["e_type"] == "ET_EXEC" and header["e_machine"] == "EM_NONE", "device %d header" % device)
        check(secs[".text"]["data"] == struct.pack("<%dI" % len(words), *words) and words,
              "device %d: .text holds the assembled words" % device)
        # The older generation's memory starts with the waveform directory, one 4096-byte block even for
        # no waveforms; the program follows it. The others have no directory.
        entry = 0x1000 if device in (1, 4) else 0
        check(header["e_entry"] == entry and secs[".text"]["addr"] == entry,
              "device %d entry at the program address: %#x" % (device, header["e_entry"]))
        check([s["type"] for s in segs] == ["PT_LOAD"] and segs[0]["names"] == [".text"] and segs[0]["flags"] == 5,
              "device %d: one code segment: %s" % (device, segs))
        for name in METADATA:
            if name in secs:
                s = secs[name]
                check(s["type"] == "SHT_PROGBITS" and s["flags"] == 0 and s["align"] == 4 and s["addr"] == 0,
                      "device %d: %s is a plain data section" % (device, name))
        check(secs[".filename"]["data"] == b"image.elf", "device %d .filename" % device)
        check(secs[".c"]["data"] == source.encode(), "device %d .c holds the source" % device)
        listing = secs[".asm"]["data"].decode()
        check(listing.count("\n") == len(words) and all(line.startswith(" " * 8) or ":" in line[:8] for line in
                                                         listing.splitlines()),
              "device %d: one listing line per word, labels in the first column: %r" % (device, listing[:40]))
        lines = int32s(secs[".linenr"]["data"])
        records = [lines[i:i + 4] for i in range(0, len(lines), 4)]
        check(len(records) == len(words), "device %d: one line record per word" % device)
        check(all(r[0] == i and r[1] == i for i, r in enumerate(records)), "device %d: line addresses" % device)
        check(all(a[2] < b[2] for a, b in zip(records, records[1:])), "device %d: list lines rise" % device)
        check({r[3] for r in records} >= {4, 5} and all(0 <= r[3] <= 7 for r in records),
              "device %d: source lines %s" % (device, sorted({r[3] for r in records})))
        printed = re.search(r"^Node list:(.*)$", out, re.M)
        expected_nodes = [int(v, 0) for v in printed.group(1).split()] if printed else []
        check(int32s(secs[".nodes"]["data"]) == expected_nodes and bool(expected_nodes) == (device in (1, 2, 4)),
              "device %d: .nodes as the built-ins recorded %s" % (device, expected_nodes))
        check(len(secs[".channels"]["data"]) == 8, "device %d: two channel words" % device)
        check(secs[".timing"]["data"] == b"", "device %d: no timing report asked for" % device)
        json.loads(secs[".waveforms"]["data"])
        check(secs[".arguments"]["data"].decode() == json_text([("destination", path), ("waves", [])]),
              "device %d .arguments: %r" % (device, secs[".arguments"]["data"]))
        check(secs[".version_json"]["data"].decode() ==
              json_text([("compiler", PACKED_VERSION), ("target", target), ("bitstream", bitstream)]),
              "device %d .version_json: %r" % (device, secs[".version_json"]["data"]))
        check(secs[".version_bin"]["data"] == struct.pack("<I4sII", PACKED_VERSION, target[:4].encode(), bitstream, 0),
              "device %d .version_bin: %r" % (device, secs[".version_bin"]["data"]))

    # ---- the required sample rate, the timing report and compressed texts ----
    rated = "cvar rate = DEVICE_SAMPLE_RATE;\nvar x = 1;\n"
    path = os.path.join(tmp, "rate.elf")
    compile_image(rated, path, 2, "--set", "rate=2.4e9")
    names = section_names_by_readelf(path)
    check(names[names.index(".channels") + 1] == ".required_sample_rate", "rate section after .channels: %s" % names)
    check(sections(path)[0][".required_sample_rate"]["data"] == bytes.fromhex("180D0F4F"), "2.4e9 as a float")
    # Device type 8 knows its rate without a configured one; the image records only a configured rate.
    compile_image(rated, path, 8)
    check(".required_sample_rate" not in section_names_by_readelf(path), "no rate section without a configured rate")

    path = os.path.join(tmp, "timing.elf")
    out = compile_image(PROGRAM, path, 8, "--timing")
    timing = sections(path)[0][".timing"]["data"].decode()
    reported = [line for line in out.splitlines() if line.startswith("{")]
    check(timing and reported and timing.strip() == reported[0].strip(), ".timing holds the driver's report")
    check("elements" in json.loads(timing), ".timing is the report JSON")

    plain, packed = os.path.join(tmp, "plain.elf"), os.path.join(tmp, "packed.elf")
    compile_image(PROGRAM, plain, 1)
    compile_image(PROGRAM, packed, 1, "--set", "compress=1")
    p, z = sections(plain)[0], sections(packed)[0]
    for name in (".c", ".asm"):
        check(z[name]["data"][:2] == b"\x78\xda" and zlib.decompress(z[name]["data"]) == p[name]["data"],
              "%s is the level-9 zlib stream of the text" % name)

    # ---- a played generated waveform: its samples encoded into its section, the program after it ----
    # (device, sample format, marker width of the format for a wave without markers, directory bytes)
    for device, fmt, width, directory in ((1, 0, 2, 0x1000), (2, 1, 0, 0), (16, 2, 2, 0), (16, 1, 0, 0)):
        path = os.path.join(tmp, "played%d_%d.elf" % (device, fmt))
        compile_image("wave w = ramp(40, -0.5, 0.5);\nplayWave(w);\n", path, device, "--set", "format=%d" % fmt)
        secs, segs, header = sections(path)
        index = json.loads(secs[".waveforms"]["data"])["waveforms"]
        check(len(index) == 1 and index[0]["function"].startswith("ramp(40"),
              "device %d: the played wave is indexed: %s" % (device, index))
        wave = index[0]
        length = int(wave["length"])
        samples = [i * 1.0 / 39 - 0.5 for i in range(40)] + [0.0] * (length - 40)
        expected = b"".join(struct.pack("<H", encode(v, 0, width)) for v in samples)
        check(length >= 40 and length % 8 == 0, "device %d: length %d aligned" % (device, length))
        name = ".wf_" + wave["name"]
        check(name in secs and secs[name]["data"] == expected,
              "device %d format %d: %s holds the encoded ramp: %s" % (device, fmt, name,
                                                                      secs.get(name, {}).get("data", b"").hex()))
        check(section_names_by_readelf(path)[2:4] == [name, ".text"], "device %d: wave, then program" % device)
        allocated = (len(expected) + 63) // 64 * 64
        check([(s["vaddr"], s["names"]) for s in segs] ==
              [(directory, [name]), (directory + allocated, [".text"])] and header["e_entry"] == directory + allocated,
              "device %d: wave at %#x, program after its allocation: %s" %
              (device, directory, [(hex(s["vaddr"]), s["names"]) for s in segs]))

    # ---- waveform placement ----
    path = os.path.join(tmp, "absolute.elf")
    subprocess.run([PROBE, "absolute", path], check=True)
    secs, segs, header = sections(path)
    names = section_names_by_readelf(path)
    check(names[:6] == ["", ".shstrtab", ".wf_first", ".dd_late", ".wf_late", ".text"],
          "absolute placement: address order, unused and empty left out: %s" % names)
    check([(s["vaddr"], s["names"]) for s in segs] ==
          [(0x100, [".wf_first"]), (0x200, [".dd_late", ".wf_late"]), (0x400, [".text"])],
          "absolute segments: %s" % [(hex(s["vaddr"]), s["names"]) for s in segs])
    check(secs[".dd_late"]["data"] == bytes(64) and len(secs[".wf_first"]["data"]) == 256,
          "64 zero bytes fill the gap in front of the second wave")
    check(header["e_entry"] == 0x400, "the program follows the waveforms")
    first = [((i % 16) / 16.0 - 0.5, i % 4) for i in range(128)]
    check(secs[".wf_first"]["data"] == b"".join(struct.pack("<H", encode(s, m, 2)) for s, m in first),
          "absolute waves in the older generation's 14-bit form")

    path = os.path.join(tmp, "mapped.elf")
    subprocess.run([PROBE, "mapped", path], check=True)
    secs, segs, header = sections(path)
    check(section_names_by_readelf(path)[:5] == ["", ".shstrtab", ".wf_a", ".wf_b", ".wf_c"],
          "mapped placement in index order, unused included: %s" % section_names_by_readelf(path))
    check([s["vaddr"] for s in segs] == [0x2000, 0x1000, 0x800, 0x3000], "mapped waves at their own addresses")
    check(not any(n.startswith(".dd_") for n in secs), "mapped placement writes no filler")

    # ---- a binary waveform's words encoded again into its section ----
    raw = [0x0000, 0x7FFF, 0x8000, 0x8001, 0x4002, 0xC003, 0x1235, 0xFFFE, 0x7FFC, 0x0001]
    for device, fmt in ((1, 0), (2, 1), (8, 2), (16, 1)):
        path = os.path.join(tmp, "bin%d.elf" % device)
        subprocess.run([PROBE, "binary", path, str(device), str(fmt)] + [hex(w) for w in raw], check=True)
        data = sections(path)[0][".wf_bin"]["data"]
        expected = b"".join(struct.pack("<H", encode(*decode(w), 2)) for w in raw)
        check(data == expected, "device %d format %d: binary words re-encoded: %s" % (device, fmt, data.hex()))

print("%d failures" % len(FAILURES))
sys.exit(1 if FAILURES else 0)
