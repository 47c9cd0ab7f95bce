"""The memory a played binary waveform file costs, measured from outside in a fresh process each.

A file of random words (every marker value used) is played on CATREL and on EVRANO8 with the
memory extension, through the keyword-argument compile the C interface makes (the wave probe) and
through kadrelc, and on both channels of an EVRANO8 core through kadrelc; or, given the C library,
through its qvAPICompileKadrel, called with ctypes as a Python user calls it. The peak resident
memory above that of the same compile with a tiny file stays within a small multiple of the image
the compile writes: the samples are read from the file into the image in pieces, never decoded
whole, and the C library's result record holds the image the compiler wrote, not a copy of it.
kadrelc's images hold the file's words encoded as numpy encodes them here.

  check_wave_memory.py TIME --probe PROBE --kadrelc KADRELC [--mib MIB]
  check_wave_memory.py TIME --capi LIBRARY [--mib MIB]"""
import argparse
import ctypes
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import numpy
from elftools.elf.elffile import ELFFile

# The image once, and room for what a compile holds beside it; samples decoded whole would take
# 4.5 bytes for each byte of the file, a copy of the image 2.
RATIO = 1.5
# model, kadrelc arguments, keyword-argument options
MODELS = [("CATREL", ["--device", "CATREL"], ""),
          ("EVRANO8", ["--device", "EVRANO8", "--set", "option=ME"], "ME")]
TIME = None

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


def keyword_compile(command, model, options):
    """A compile through the keyword arguments, by a program that prints "image N": (status, output,
    peak KiB, image bytes, no image file)."""
    def run(folder, name):
        status, output, peak = measured([*command, model, options, str(folder), name + ".bin", "play"])
        size = re.fullmatch(r"image (\d+)\n", output)
        return status, output, peak, int(size.group(1)) if size else None, None
    return run


def compile_through_library(library, model, options, folder, file, play):
    """What the wave probe does, through the C library's qvAPICompileKadrel, in this process."""
    lib = ctypes.CDLL(library)
    lib.qvAPIAllocateCompileResult.restype = ctypes.c_void_p
    lib.qvAPIDeallocateCompileResult.argtypes = [ctypes.c_void_p]
    lib.qvAPICompileKadrel.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint32,
                                       ctypes.c_char_p, ctypes.c_void_p]
    keywords = {"wavepath": folder, "waveforms": file}
    if model.startswith("EVRANO"):
        keywords["samplerate"] = 2.4e9
    name = file[:file.rindex(".")]
    program = f'playWave("{name}");\n' if play == "play" else "var x = 1;\n"
    record = lib.qvAPIAllocateCompileResult()
    status = lib.qvAPICompileKadrel(program.encode(), model.encode(), options.encode(), 0,
                                    json.dumps(keywords).encode(), record)
    if status != 0:
        print("refused:", ctypes.string_at(ctypes.c_void_p.from_address(record + 16).value).decode())
        return 1
    print(f"image {ctypes.c_uint32.from_address(record + 8).value}")
    lib.qvAPIDeallocateCompileResult(record)
    return 0


def kadrelc(tool, arguments, play='playWave("{name}");\n'):
    """A compile of kadrelc's: (status, output, peak KiB, image bytes, image file)."""
    def run(folder, name):
        program = folder / f"play_{name}.kad"
        program.write_text(play.format(name=name))
        image = folder / f"play_{name}.elf"
        status, output, peak = measured([tool, *arguments, "--wave", str(folder / (name + ".bin")), "-o",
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
    parser = argparse.ArgumentParser()
    parser.add_argument("time")
    parser.add_argument("--probe")
    parser.add_argument("--kadrelc")
    parser.add_argument("--capi")
    parser.add_argument("--mib", type=int, default=48)
    args = parser.parse_args()
    global TIME
    TIME = args.time
    programs = [TIME] + ([args.capi] if args.capi else [args.probe, args.kadrelc])
    for tool in programs:
        if not tool or not os.access(tool, os.X_OK if tool != args.capi else os.R_OK):
            print(f"FAIL {tool} is missing")
            return 1
    mib = args.mib
    with tempfile.TemporaryDirectory(prefix="kadrel_wave_memory_") as scratch:
        folder = pathlib.Path(scratch)
        (folder / "tiny.bin").write_bytes(os.urandom(256))
        # Three words and a byte past whole MiB: a playable length pads the samples with zeros.
        (folder / "big.bin").write_bytes(os.urandom((mib << 20) + 7))
        words = encoded(numpy.fromfile(folder / "big.bin", dtype="<u2", count=(mib << 20) // 2 + 3))
        for model, arguments, options in MODELS:
            if args.capi:
                # The interpreter's own memory is in both peaks alike.
                library = [sys.executable, os.path.abspath(__file__), "--compile-through", args.capi]
                check_compile(f"{model} C library", keyword_compile(library, model, options), folder, None)
                continue
            check_compile(f"{model} probe", keyword_compile([args.probe], model, options), folder, None)
            check_compile(f"{model} kadrelc", kadrelc(args.kadrelc, arguments), folder, words)
        if not args.capi:
            # Both channels of a core: the file's words side by side, frame by frame.
            both = kadrelc(args.kadrelc, MODELS[1][1], 'playWave(1, "{name}", 2, "{name}");\n')
            check_compile("two channels", both, folder, numpy.repeat(words, 2))
    print("".join(f"FAIL {failure}\n" for failure in failures), end="")
    print("wave memory:", "failed" if failures else f"passed for {len(MODELS)} models with a {mib} MiB file")
    return int(bool(failures))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--compile-through"]:
        sys.exit(compile_through_library(*sys.argv[2:8]))
    sys.exit(main())
