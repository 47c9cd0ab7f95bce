"""The memory a played binary waveform file costs, measured from outside in a fresh process each.

A file of random words (every marker value used) is played on CATREL and on EVRANO8 with the
memory extension, through the keyword-argument compile the C interface makes (the wave probe) and
through kadrelc, and on both channels of an EVRANO8 core through kadrelc. The peak resident memory
above that of the same compile with a tiny file stays within a small multiple of the image the
compile writes: the samples are read from the file into the image in pieces, never decoded whole.
kadrelc's images hold the file's words encoded as numpy encodes them here.

  check_wave_memory.py PROBE KADRELC TIME [MIB]"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import numpy
from elftools.elf.elffile import ELFFile

PROBE, KADRELC, TIME = sys.argv[1], sys.argv[2], sys.argv[3]
MIB = int(sys.argv[4]) if len(sys.argv) > 4 else 48
# The image once, and room for what a compile holds beside it; samples decoded whole would take
# 4.5 bytes for each byte of the file.
RATIO = 1.5
# model, kadrelc arguments, keyword-argument options
MODELS = [("CATREL", ["--device", "CATREL"], ""),
          ("EVRANO8", ["--device", "EVRANO8", "--set", "option=ME"], "ME")]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def measured(args):
    """(status, standard output, peak resident KiB) of one run in a process of its own, started by
    /usr/bin/time: a child of this interpreter would count the interpreter's memory as its own."""
    with tempfile.NamedTemporaryFile(mode="r") as peak:
        done = subprocess.run([TIME, "-o", peak.name, "-f", "%M", *args], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=240)
        return done.returncode, done.stdout, int(peak.read().split()[-1])


def probe(model, options):
    """A compile of the C interface's: (status, output, peak KiB, image bytes, no image file)."""
    def run(folder, name):
        status, output, peak = measured([PROBE, model, options, str(folder), name + ".bin", "play"])
        size = re.fullmatch(r"image (\d+)\n", output)
        return status, output, peak, int(size.group(1)) if size else None, None
    return run


def kadrelc(arguments, play='playWave("{name}");\n'):
    """A compile of kadrelc's: (status, output, peak KiB, image bytes, image file)."""
    def run(folder, name):
        program = folder / f"play_{name}.kad"
        program.write_text(play.format(name=name))
        image = folder / f"play_{name}.elf"
        status, output, peak = measured([KADRELC, *arguments, "--wave", str(folder / (name + ".bin")), "-o",
                                         str(image), str(program)])
        return status, output, peak, image.stat().st_size if image.exists() else None, image
    return run


def encoded(words):
    """14-bit samples over the two marker bits, rounded half away from zero, as the image holds them."""
    scaled = numpy.clip((words & 0xFFFC).astype(numpy.int16) / 32767.0, -1.0, 1.0) * 8191.0
    rounded = numpy.where(scaled >= 0, numpy.floor(scaled + 0.5), -numpy.floor(-scaled + 0.5)).astype(numpy.int64)
    return ((rounded * 4 + (words & 3)) & 0xFFFF).astype(numpy.uint16)


def check_image(what, image, expected):
    """The image's largest waveform section must be the words, then zeros."""
    with open(image, "rb") as f:
        sections = [s for s in ELFFile(f).iter_sections() if s.name.startswith(".wf_")]
        largest = max(sections, key=lambda s: s["sh_size"], default=None)
        got = numpy.frombuffer(largest.data(), dtype="<u2") if largest else numpy.zeros(0, numpy.uint16)
    check(len(got) >= len(expected) and numpy.array_equal(got[:len(expected)], expected)
          and not got[len(expected):].any(),
          f"{what}: the image's section of {len(got)} words is not the file's {len(expected)} words encoded")


def check_compile(what, run, folder, expected):
    """The compile of the big file against that of the tiny one; `expected`: the words of kadrelc's
    image, played as they are or side by side."""
    status, output, base, _, _ = run(folder, "tiny")
    check(status == 0, f"{what}, tiny file: status {status}, {output!r}")
    status, output, peak, size, image = run(folder, "big")
    if status != 0 or size is None:
        check(False, f"{what}: status {status}, {output!r}")
        return
    check((peak - base) * 1024 < RATIO * size,
          f"{what}: peak {peak} KiB, {peak - base} KiB above the tiny file's, for an image of {size} bytes")
    if image:
        check_image(what, image, expected)
        image.unlink()


def main():
    for tool in (PROBE, KADRELC, TIME):
        if not os.access(tool, os.X_OK):
            print(f"FAIL {tool} is missing")
            return 1
    with tempfile.TemporaryDirectory(prefix="kadrel_wave_memory_") as scratch:
        folder = pathlib.Path(scratch)
        (folder / "tiny.bin").write_bytes(os.urandom(256))
        # Three words and a byte past whole MiB: a playable length pads the samples with zeros.
        (folder / "big.bin").write_bytes(os.urandom((MIB << 20) + 7))
        words = encoded(numpy.fromfile(folder / "big.bin", dtype="<u2", count=(MIB << 20) // 2 + 3))
        for model, arguments, options in MODELS:
            check_compile(f"{model} probe", probe(model, options), folder, None)
            check_compile(f"{model} kadrelc", kadrelc(arguments), folder, words)
        # Both channels of a core: the file's words side by side, frame by frame.
        check_compile("two channels", kadrelc(MODELS[1][1], 'playWave(1, "{name}", 2, "{name}");\n'), folder,
                      numpy.repeat(words, 2))
    print("".join(f"FAIL {failure}\n" for failure in failures), end="")
    print("wave memory:", "failed" if failures else f"passed for {len(MODELS)} models with a {MIB} MiB file")
    return int(bool(failures))


if __name__ == "__main__":
    sys.exit(main())
