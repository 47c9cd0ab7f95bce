#!/usr/bin/python3
"""Kadrel compilation through the C library, called with ctypes as a Python user calls it.

The result record is read at its byte offsets as a C program reads it; the ELF image is read back
with pyelftools. No data server is involved.
"""

import argparse
import ctypes as C
import io
import json
import math
import os
import re
import socket
import struct
import sys
import tempfile
import unittest

from elftools.elf.elffile import ELFFile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kadrel", "backend"))
import decode_words as dw  # noqa: E402

SUCCESS = 0
GENERAL = 0x8000
INVALID_ARGUMENT = 0x801F

LIB = None

PROGRAM = "var a = 1;\nwhile (a < 3) {\n  a = a + 1;\n}\n"

# Binary waveform files: little-endian words, sample in bits 15..2, markers in bits 1..0.
PULSE_WORDS = [0x7FFC, 0x4001, 0xC002, 0x0003]  # marker bits 0..3 used: 3
RAMP_WORDS = [0x1001, 0x7FFD, 0x2000]  # only marker bit 0 used; near full scale 14 and 15 bits differ


def setup_library(path):
    lib = C.CDLL(path)
    lib.qvAPIAllocateCompileResult.restype = C.c_void_p
    lib.qvAPIAllocateCompileResult.argtypes = []
    lib.qvAPIDeallocateCompileResult.restype = None
    lib.qvAPIDeallocateCompileResult.argtypes = [C.c_void_p]
    lib.qvAPICompileKadrel.restype = C.c_int
    lib.qvAPICompileKadrel.argtypes = [C.c_char_p, C.c_char_p, C.c_char_p, C.c_uint32, C.c_char_p, C.c_void_p]
    return lib


class Record:
    """The 24-byte result record at its address: elfData at 0, elfSize at 8, extraInfo at 16."""

    def __init__(self):
        self.address = LIB.qvAPIAllocateCompileResult()
        assert self.address

    def pointer(self, offset):
        return C.c_void_p.from_address(self.address + offset).value

    @property
    def elf_pointer(self):
        return self.pointer(0)

    @property
    def elf_size(self):
        return C.c_uint32.from_address(self.address + 8).value

    @elf_size.setter
    def elf_size(self, value):
        C.c_uint32.from_address(self.address + 8).value = value

    @property
    def image(self):
        return C.string_at(self.elf_pointer, self.elf_size) if self.elf_pointer else None

    @property
    def extra_info(self):
        text = self.pointer(16)
        return C.string_at(text).decode() if text else None

    def free(self):
        LIB.qvAPIDeallocateCompileResult(self.address)
        self.address = None


def compile_into(record, source, device, options=None, kwargs=None, index=0):
    encode = lambda text: None if text is None else text.encode()
    return LIB.qvAPICompileKadrel(encode(source), encode(device), encode(options), index, encode(kwargs),
                                  record.address if record else None)


def elf_end(image):
    """Where the ELF file's own bytes end: its last section or its section header table."""
    elf = ELFFile(io.BytesIO(image))
    end = elf.header["e_shoff"] + elf.header["e_shnum"] * elf.header["e_shentsize"]
    for section in elf.iter_sections():
        if section.header["sh_type"] != "SHT_NOBITS":
            end = max(end, section.header["sh_offset"] + section.header["sh_size"])
    return end


def encode(sample, marker, width):
    """A device word: the sample at full scale in the high bits, `width` marker bits below."""
    scale = {2: 8191, 1: 16383, 0: 32767}[width]
    c = scale if sample > 1 else max(sample, -1.0) * scale
    r = int(math.copysign(math.floor(abs(c) + 0.5), c))
    return (r * (1 << width) + (marker & ((1 << width) - 1))) % 65536


def file_samples(words):
    """What a binary waveform file holds: (sample, marker bits) per word."""
    return [(((w & 0xFFFC) ^ 0x8000) - 0x8000) / 32767.0 for w in words], [w & 3 for w in words]


def error_json(text):
    return '{"messages":' + json.dumps("Error: " + text) + "}"


class CompileTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.waves = os.path.join(self.dir.name, "waves")
        os.mkdir(self.waves)
        for name, words in [("pulse.bin", PULSE_WORDS), ("ramp.wave", RAMP_WORDS)]:
            with open(os.path.join(self.waves, name), "wb") as f:
                f.write(struct.pack("<%dH" % len(words), *words))
        # The default wave folder lies in the home folder: an empty one of the test's own.
        self.home = os.environ.get("HOME")
        os.environ["HOME"] = self.dir.name
        self.record = Record()

    def tearDown(self):
        if self.record.address:
            self.record.free()
        if self.home is None:
            del os.environ["HOME"]
        else:
            os.environ["HOME"] = self.home
        self.dir.cleanup()

    def test_fresh_record_is_zero_and_freed_alone(self):
        record = Record()
        self.assertEqual((record.elf_pointer, record.elf_size, record.pointer(16)), (None, 0, None))
        record.free()
        LIB.qvAPIDeallocateCompileResult(None)

    def test_image_and_extra_information_per_device_type(self):
        # (device, options, extra keywords, target generation, maximum ELF size, generation tag)
        cases = [
            ("FENVIKSG8", "", {}, "sorvaj", 0x80000000, b"sorv"),
            ("fenvikqc", None, {"sequencer": "Qa"}, "sorvaj", 0x80000000, b"sorv"),
            ("EVRANO8", "ME", {"samplerate": 2.4e9}, "belmir", 0x80000000, b"belm"),
            ("EVRANO4", "", {"samplerate": 1.8e9}, "belmir", 0x10000000, b"belm"),
        ]
        for device, options, extra, target, max_elf, tag in cases:
            with self.subTest(device=device):
                kwargs = dict(extra, wavepath=self.waves, waveforms="pulse.bin;ramp.wave", filename="out/core.elf")
                rc = compile_into(self.record, PROGRAM, device, options, json.dumps(kwargs), index=1)
                self.assertEqual(rc, SUCCESS, self.record.extra_info)
                self.assertEqual(self.record.extra_info, '{"messages":"","maxelfsize":%d}' % max_elf)
                image = self.record.image
                self.assertEqual(len(image), self.record.elf_size)
                self.assertEqual(len(image) % 4, 0)
                raw_end = elf_end(image)
                self.assertEqual(image[raw_end:], bytes(len(image) - raw_end))

                elf = ELFFile(io.BytesIO(image))
                self.assertEqual(elf.header["e_type"], "ET_EXEC")
                names = [section.name for section in elf.iter_sections()]
                metadata = [".text", ".filename", ".c", ".asm", ".linenr", ".nodes", ".channels"]
                self.assertEqual([n for n in names if n in metadata], metadata)
                self.assertEqual(names[-5:], [".timing", ".waveforms", ".arguments", ".version_json", ".version_bin"])
                self.assertEqual(elf.get_section_by_name(".filename").data(), b"core.elf")
                self.assertEqual(elf.get_section_by_name(".c").data(), PROGRAM.encode())
                self.assertEqual(elf.get_section_by_name(".version_bin").data()[4:8], tag)
                self.assertEqual(json.loads(elf.get_section_by_name(".version_json").data())["target"], target)
                arguments = json.loads(elf.get_section_by_name(".arguments").data())
                self.assertEqual(arguments["destination"], "out/core.elf")
                self.assertEqual(arguments["waves"], [self.waves + "/pulse.bin", self.waves + "/ramp.wave"])

    def test_every_model_the_header_names_compiles(self):
        header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "src", "frontends",
                              "capi", "include", "quvane", "capi", "quvane_compile.h")
        with open(header) as f:
            text = " ".join(f.read().split())
        listed = text.split("Models accepted:")[1].split("; any other")[0]
        models = re.findall(r'"([A-Z0-9]+)"', listed)
        self.assertIn("EVRANO8", models)
        self.assertIn("FENVIKQC", models)
        for model in models:
            with self.subTest(model=model):
                kwargs = {"wavepath": self.waves}
                if model.startswith("EVRANO"):
                    kwargs["samplerate"] = 2.4e9
                if model == "FENVIKQC":
                    kwargs["sequencer"] = "sg"
                rc = compile_into(self.record, PROGRAM, model, "", json.dumps(kwargs))
                self.assertEqual(rc, SUCCESS, self.record.extra_info)
        rc = compile_into(self.record, PROGRAM, "EVRANO", "", json.dumps({"samplerate": 2.4e9}))
        self.assertEqual(rc, INVALID_ARGUMENT, self.record.extra_info)

    def test_entry_address_of_the_older_generation(self):
        rc = compile_into(self.record, PROGRAM, "CATRELLI", "", json.dumps({"wavepath": self.waves}))
        self.assertEqual(rc, SUCCESS, self.record.extra_info)
        self.assertEqual(self.record.extra_info, '{"messages":"","maxelfsize":268435456}')
        elf = ELFFile(io.BytesIO(self.record.image))
        # Waveform memory starts at the device's base with the waveform directory, one 4096-byte block
        # even when no waveform is played; the program follows it.
        self.assertEqual(elf.header["e_entry"], 0xD0001000)
        self.assertEqual(elf.get_section_by_name(".version_bin").data()[4:8], b"tarv")
        self.assertEqual(elf.get_section_by_name(".filename").data(), b"output")
        self.assertEqual(json.loads(elf.get_section_by_name(".arguments").data())["waves"], [self.waves])

    def test_played_waves_carry_their_encoded_samples(self):
        # A generated wave and the two binary files, played: each used wave gets its section, in the
        # format's marker width (format 0 always two marker bits; format 1 as wide as the wave's
        # markers need), zero-extended to the length the index gives.
        program = 'playWave("pulse");\nplayWave("ramp");\nwave g = ramp(40, -0.5, 0.5);\nplayWave(g);\n'
        ramp = [i / 39.0 - 0.5 for i in range(40)]
        sources = {"pulse": file_samples(PULSE_WORDS), "ramp": file_samples(RAMP_WORDS)}
        cases = [("CATRELLI", {}, {"pulse": 2, "ramp": 2, "g": 2}, 0xD0001000),
                 ("FENVIKSG8", {}, {"pulse": 2, "ramp": 1, "g": 0}, 0),
                 ("EVRANO8", {"samplerate": 2.4e9}, {"pulse": 2, "ramp": 1, "g": 0}, 0x80000000)]
        for device, extra, widths, base in cases:
            with self.subTest(device=device):
                kwargs = dict(extra, wavepath=self.waves, waveforms="pulse.bin;ramp.wave")
                rc = compile_into(self.record, program, device, "", json.dumps(kwargs))
                self.assertEqual(rc, SUCCESS, self.record.extra_info)
                elf = ELFFile(io.BytesIO(self.record.image))
                index = json.loads(elf.get_section_by_name(".waveforms").data())["waveforms"]
                self.assertEqual([w["name"] for w in index][:2], ["pulse", "ramp"])
                self.assertEqual(len(index), 3)
                generated = index[2]["name"]
                sources[generated] = (ramp, [0] * len(ramp))
                widths[generated] = widths["g"]
                end = base
                for wave in index:
                    samples, markers = sources[wave["name"]]
                    padding = int(wave["length"]) - len(samples)
                    self.assertGreaterEqual(padding, 0)
                    expected = b"".join(struct.pack("<H", encode(v, m, widths[wave["name"]]))
                                        for v, m in zip(samples + [0.0] * padding, markers + [0] * padding))
                    section = elf.get_section_by_name(".wf_" + wave["name"])
                    self.assertIsNotNone(section, wave["name"])
                    self.assertEqual(section.data(), expected, wave["name"])
                    self.assertEqual(section["sh_addr"], end, wave["name"])
                    end += (len(expected) + 63) // 64 * 64
                self.assertEqual(elf.header["e_entry"], end)

    def test_oscillator_masks_follow_the_installed_options(self):
        # resetOscPhase without a mask resets the oscillators of the sequencer's core: four per
        # core with the "MF" option, one without; an option the program needed is named in the image.
        for options, mask, required in (("MF", 0xF0, ["MF"]), ("", 0x2, None)):
            with self.subTest(options=options):
                kwargs = json.dumps({"samplerate": 2.4e9, "wavepath": self.waves})
                rc = compile_into(self.record, "resetOscPhase();\n", "EVRANO8", options, kwargs, index=1)
                self.assertEqual(rc, SUCCESS, self.record.extra_info)
                elf = ELFFile(io.BytesIO(self.record.image))
                text = elf.get_section_by_name(".text").data()
                words = struct.unpack("<%dI" % (len(text) // 4), text)
                loaded = {}
                stored = []
                for word in words:
                    name = dw.mnemonic(word)
                    if name == "addi":
                        target, source, value = dw.operands(name, word, 3)
                        if source[1] == 0:
                            loaded[target[1]] = value
                    elif name == "st":
                        register, address = dw.operands(name, word, 2)
                        stored.append((address, loaded.get(register[1])))
                # The mask reaches the oscillator phase-reset register (address 23 on this type).
                self.assertIn((23, mask), stored)
                version = json.loads(elf.get_section_by_name(".version_json").data())
                self.assertEqual(version.get("required_options"), required)

    def test_missing_options_and_keywords_read_as_empty(self):
        os.makedirs(os.path.join(self.dir.name, "Quvane", "Tessora", "WebServer", "awg", "waves"))
        self.assertEqual(compile_into(self.record, PROGRAM, "FENVIKSG4", None, None), SUCCESS, self.record.extra_info)
        first = self.record.image
        self.assertEqual(compile_into(self.record, PROGRAM, "FENVIKSG4", "", "{}"), SUCCESS)
        self.assertEqual(self.record.image, first)
        waves = json.loads(ELFFile(io.BytesIO(first)).get_section_by_name(".arguments").data())["waves"]
        self.assertEqual(waves, [os.path.join(self.dir.name, "Quvane", "Tessora", "WebServer", "awg", "waves")])

    def test_null_arguments_leave_the_record_untouched(self):
        self.record.elf_size = 77
        for source, device, record in [(None, "FENVIKSG8", self.record), (PROGRAM, None, self.record),
                                       (PROGRAM, "FENVIKSG8", None)]:
            self.assertEqual(compile_into(record, source, device, None, "{}"), INVALID_ARGUMENT)
        self.assertEqual((self.record.elf_pointer, self.record.elf_size, self.record.extra_info), (None, 77, None))
        self.record.elf_size = 0

    def test_refused_arguments(self):
        cases = [
            ("FENVIKSG8", "[1]", "Sequencer keyword arguments must be a valid JSON object."),
            ("FENVIKSG8", "", "Sequencer keyword arguments must be a valid JSON object."),
            ("FENVIKSG8", '{"sequencer": 2}', "'sequencer' must be one of 'qa', 'sg', or 'auto'."),
            ("FENVIKQC", "{}", "Unsupported device or sequencer type (FENVIKQC, sequencer: auto)."),
            ("EVRANO", '{"samplerate": 2.4e9}', "Unsupported device or sequencer type (EVRANO, sequencer: auto)."),
            ("EVRANO8", "{}", "'samplerate' is mandatory for EVRANO."),
            ("EVRANO8", '{"samplerate": 2400000000}', "'samplerate' must be a floating point value."),
            ("CATREL", '{"samplerate": 1.8e9}', "'samplerate' is relevant for EVRANO only."),
            ("CATREL", '{"filename": 1}', "'filename' must be a valid string."),
            ("CATREL", '{"wavepath": 1}', "'wavepath' must be a string."),
            ("CATREL", '{"waveforms": 1}', "'waveforms' must be a string."),
        ]
        for device, kwargs, message in cases:
            with self.subTest(device=device, kwargs=kwargs):
                self.assertEqual(compile_into(self.record, PROGRAM, device, "", kwargs), INVALID_ARGUMENT)
                self.assertEqual((self.record.elf_pointer, self.record.elf_size), (None, 0))
                self.assertEqual(self.record.extra_info, error_json(message))

    def test_core_index_within_the_cores_of_the_device(self):
        # (device, keywords, index, refused): the cores are those the device type's register table names.
        kwargs = {"wavepath": self.waves}
        evrano = dict(kwargs, samplerate=2.4e9)
        cases = [("FENVIKSG8", kwargs, 7, None), ("FENVIKSG8", kwargs, 8, "FENVIKSG8 has the cores 0 to 7"),
                 ("fenvikqc", dict(kwargs, sequencer="qa"), 3, None),
                 ("fenvikqc", dict(kwargs, sequencer="qa"), 4, "FENVIKQC has the cores 0 to 3"),
                 ("EVRANO8", evrano, 3, None), ("EVRANO8", evrano, 4, "EVRANO8 has the cores 0 to 3"),
                 ("CATREL", kwargs, 0, None), ("CATREL", kwargs, 1, "CATREL has the cores 0 to 0"),
                 ("FENVIKSG8", kwargs, 4000000000, "FENVIKSG8 has the cores 0 to 7"),
                 ("FENVIKSG8", kwargs, 0xFFFFFFFF, "FENVIKSG8 has the cores 0 to 7")]
        for device, keywords, index, refused in cases:
            with self.subTest(device=device, index=index):
                code = compile_into(self.record, PROGRAM, device, "", json.dumps(keywords), index=index)
                if refused is None:
                    self.assertEqual(code, SUCCESS, self.record.extra_info)
                    self.assertGreater(self.record.elf_size, 0)
                    continue
                self.assertEqual(code, INVALID_ARGUMENT)
                self.assertEqual((self.record.elf_pointer, self.record.elf_size), (None, 0))
                self.assertEqual(self.record.extra_info, error_json(
                    "The AWG core index {} is out of range: {}.".format(index, refused)))

    def test_failed_compilation_replaces_the_earlier_image(self):
        kwargs = json.dumps({"wavepath": self.waves})
        self.assertEqual(compile_into(self.record, PROGRAM, "FENVIKSG8", "", kwargs), SUCCESS)
        self.assertGreater(self.record.elf_size, 0)
        self.assertEqual(compile_into(self.record, "var a = ;\n", "FENVIKSG8", "", kwargs), GENERAL)
        self.assertEqual((self.record.elf_pointer, self.record.elf_size), (None, 0))
        extra = json.loads(self.record.extra_info)
        self.assertEqual(list(extra), ["messages"])
        self.assertTrue(extra["messages"].startswith("Error: Compilation failed: Compiler Error (line: 1): "),
                        extra["messages"])
        self.assertTrue(extra["messages"].endswith("\n"), extra["messages"])
        self.assertEqual(compile_into(self.record, PROGRAM, "FENVIKSG8", "", kwargs), SUCCESS)
        self.assertGreater(self.record.elf_size, 0)

    def test_unreadable_binary_waveform_fails_the_compilation(self):
        path = os.path.join(self.waves, "socket.bin")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            server.bind(path)
            kwargs = json.dumps({"wavepath": self.waves, "waveforms": "socket.bin"})
            self.assertEqual(compile_into(self.record, PROGRAM, "FENVIKSG8", "", kwargs), GENERAL)
        finally:
            server.close()
        self.assertEqual(self.record.extra_info,
                         error_json("Compilation failed: waveform '%s' does not exist" % path))


def main():
    global LIB
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    args, rest = parser.parse_known_args()
    LIB = setup_library(args.library)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
