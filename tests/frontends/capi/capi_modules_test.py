#!/usr/bin/python3
"""The module functions of the C library, called through ctypes as a Python user calls them.

Starts `dataserver-sim --port 0` (with --protocol capnp a server that speaks only Cap'n Proto, reached
through the automatic connection's fallback to the broker), stops it by its pid at the end. The test
build of the library (--suite testmod) also makes "testModule", a module of the tests; the product
library (--suite product) is asked only what the module factory builds. Records handed out by the library
are read at their byte offsets, as a C program reads them.
"""

import argparse
import csv
import ctypes as C
import glob
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "matlab"))
from run_octave_test import start_server, stop_server  # noqa: E402

SUCCESS = 0
NOT_FOUND = 0x4003
GENERAL = 0x8000
MALLOC = 0x8002
CONNECTION = 0x800C
COMMAND = 0x800E
LENGTH = 0x8010
INVALID_ARGUMENT = 0x801F

U64 = C.c_uint64
HANDLE = C.c_void_p

SIGNATURES = {
    "qvAPIInit": [C.POINTER(HANDLE)],
    "qvAPIDestroy": [HANDLE],
    "qvAPIConnectEx": [HANDLE, C.c_char_p, C.c_uint16, C.c_int, C.c_char_p],
    "qvAPIGetLastError": [HANDLE, C.c_char_p, C.c_uint32],
    "qvAPIModCreate": [HANDLE, C.POINTER(U64), C.c_char_p],
    "qvAPIModSetDoubleData": [HANDLE, U64, C.c_char_p, C.c_double],
    "qvAPIModSetIntegerData": [HANDLE, U64, C.c_char_p, C.c_int64],
    "qvAPIModSetByteArray": [HANDLE, U64, C.c_char_p, C.c_char_p, C.c_uint32],
    "qvAPIModSetString": [HANDLE, U64, C.c_char_p, C.c_char_p],
    "qvAPIModSetStringUnicode": [HANDLE, U64, C.c_char_p, C.c_void_p],
    "qvAPIModSetVector": [HANDLE, U64, C.c_char_p, C.c_void_p, C.c_uint32, C.c_uint32],
    "qvAPIModGetInteger": [HANDLE, U64, C.c_char_p, C.POINTER(C.c_int64)],
    "qvAPIModGetDouble": [HANDLE, U64, C.c_char_p, C.POINTER(C.c_double)],
    "qvAPIModGetString": [HANDLE, U64, C.c_char_p, C.c_void_p, C.POINTER(C.c_uint32), C.c_uint32],
    "qvAPIModGetStringUnicode": [HANDLE, U64, C.c_char_p, C.c_void_p, C.POINTER(C.c_uint32), C.c_uint32],
    "qvAPIModGetVector": [HANDLE, U64, C.c_char_p, C.c_void_p, C.POINTER(C.c_uint32), C.POINTER(C.c_int32),
                          C.POINTER(C.c_uint32)],
    "qvAPIModSubscribe": [HANDLE, U64, C.c_char_p],
    "qvAPIModUnSubscribe": [HANDLE, U64, C.c_char_p],
    "qvAPIModSave": [HANDLE, U64, C.c_char_p],
    "qvAPIModExecute": [HANDLE, U64],
    "qvAPIModTrigger": [HANDLE, U64],
    "qvAPIModFinish": [HANDLE, U64],
    "qvAPIModClear": [HANDLE, U64],
    "qvAPIModFinished": [HANDLE, U64, C.POINTER(C.c_int64)],
    "qvAPIModProgress": [HANDLE, U64, C.POINTER(C.c_double)],
    "qvAPIModListNodes": [HANDLE, U64, C.c_char_p, C.c_void_p, C.c_uint32, C.c_uint32],
    "qvAPIModListNodesJSON": [HANDLE, U64, C.c_char_p, C.c_void_p, C.c_uint32, C.c_uint32],
    "qvAPIModRead": [HANDLE, U64, C.c_char_p],
    "qvAPIModNextNode": [HANDLE, U64, C.c_void_p, C.c_uint32, C.POINTER(C.c_int32), C.POINTER(U64)],
    "qvAPIModGetChunk": [HANDLE, U64, C.c_int64, C.POINTER(C.c_void_p)],
    "qvAPIModEventDeallocate": [HANDLE, U64, C.c_void_p],
    "qvAPISetValueD": [HANDLE, C.c_char_p, C.c_double],
    "qvAPIGetValueD": [HANDLE, C.c_char_p, C.POINTER(C.c_double)],
    "qvAPISetValueI": [HANDLE, C.c_char_p, C.c_int64],
    "qvAPISync": [HANDLE],
    "qvAPISetVector": [HANDLE, C.c_char_p, C.c_void_p, C.c_uint8, U64],
}


def load(path):
    library = C.CDLL(path)
    for name, arguments in SIGNATURES.items():
        function = getattr(library, name)
        function.argtypes = arguments
        function.restype = C.c_int
    return library


def raw(address, size):
    return C.string_at(address, size)


def u32(address, offset):
    return struct.unpack_from("<I", raw(address + offset, 4))[0]


def u64(address, offset):
    return struct.unpack_from("<Q", raw(address + offset, 8))[0]


def f64(address, offset):
    return struct.unpack_from("<d", raw(address + offset, 8))[0]


def wide(text):
    """A zero-terminated array of 32-bit code points, surrogates allowed."""
    points = [ord(c) if isinstance(c, str) else c for c in text] + [0]
    return (C.c_uint32 * len(points))(*points)


class Connection:
    def __init__(self, library, port):
        self.lib = library
        self.handle = HANDLE()
        assert library.qvAPIInit(C.byref(self.handle)) == SUCCESS
        code = library.qvAPIConnectEx(self.handle, b"127.0.0.1", port, 6, None)
        assert code == SUCCESS, "connect failed: %#x %s" % (code, self.last_error())

    def last_error(self):
        buffer = C.create_string_buffer(4096)
        assert self.lib.qvAPIGetLastError(self.handle, buffer, len(buffer)) == SUCCESS
        return buffer.value.decode()

    def create(self, name):
        module = U64(0)
        code = self.lib.qvAPIModCreate(self.handle, C.byref(module), name.encode())
        return code, module.value

    def close(self):
        assert self.lib.qvAPIDestroy(self.handle) == SUCCESS


class ModuleTest(unittest.TestCase):
    lib = None
    product = None
    port = None

    def setUp(self):
        self.connection = Connection(self.lib, self.port)
        self.h = self.connection.handle
        code, self.module = self.connection.create("testModule")
        self.assertEqual(code, SUCCESS, self.connection.last_error())
        self.assertNotEqual(self.module, 0)

    def tearDown(self):
        self.connection.close()

    def call(self, name, *arguments):
        return getattr(self.lib, name)(self.h, *arguments)

    def expect(self, code, name, *arguments):
        self.assertEqual(self.call(name, *arguments), code, "%s: %s" % (name, self.connection.last_error()))

    def get_string(self, path, size=4096):
        buffer = C.create_string_buffer(size)
        length = C.c_uint32(0)
        code = self.call("qvAPIModGetString", self.module, path, buffer, C.byref(length), size)
        return code, buffer.raw, length.value

    def run_to_end(self):
        self.expect(SUCCESS, "qvAPIModExecute", self.module)
        finished = C.c_int64(-1)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            self.expect(SUCCESS, "qvAPIModFinished", self.module, C.byref(finished))
            if finished.value == 1:
                return
            self.assertEqual(finished.value, 0, "finished is written as a full 64-bit 0 or 1")
            time.sleep(0.01)
        self.fail("the test module did not finish")

    def nodes(self):
        """Every (path, value type, chunk count) of the snapshot, stepping until 0x4003."""
        found = []
        path = C.create_string_buffer(256)
        value_type = C.c_int32()
        chunks = U64()
        while True:
            code = self.call("qvAPIModNextNode", self.module, path, len(path), C.byref(value_type), C.byref(chunks))
            if code == NOT_FOUND:
                return found
            self.assertEqual(code, SUCCESS, self.connection.last_error())
            found.append((path.value.decode(), value_type.value, chunks.value))

    def step_to(self, wanted):
        for path, value_type, chunks in self.nodes_until(wanted):
            if path == wanted:
                return value_type, chunks
        self.fail("no node " + wanted)

    def nodes_until(self, wanted):
        path = C.create_string_buffer(256)
        value_type = C.c_int32()
        chunks = U64()
        while self.call("qvAPIModNextNode", self.module, path, len(path), C.byref(value_type),
                        C.byref(chunks)) == SUCCESS:
            yield path.value.decode(), value_type.value, chunks.value
            if path.value.decode() == wanted:
                return

    def chunk(self, index=0, record=None):
        pointer = C.c_void_p(record)
        code = self.call("qvAPIModGetChunk", self.module, index, C.byref(pointer))
        return code, pointer.value

    # --- creation and parameters ---------------------------------------------------------------

    def test_create_refusals(self):
        module = U64(77)
        self.assertEqual(self.lib.qvAPIModCreate(self.h, C.byref(module), None), INVALID_ARGUMENT)
        self.assertEqual(self.lib.qvAPIModCreate(self.h, None, b"testModule"), INVALID_ARGUMENT)
        self.assertEqual(self.lib.qvAPIModCreate(self.h, C.byref(module), b"Sweep"), NOT_FOUND)
        text = self.connection.last_error()
        self.assertTrue(text.startswith("Unknown module name 'Sweep'. The module names are: sweep, "), text)
        self.assertNotIn("Path", text)
        for name in ("dataAcquisitionModule", "scopeModule", "testModule"):
            self.assertIn(name, text)
        self.assertEqual(module.value, 77, "the handle is written only on success")
        self.assertEqual(self.lib.qvAPIModCreate(None, C.byref(module), b"testModule"), CONNECTION)

    def test_typed_parameters(self):
        self.expect(SUCCESS, "qvAPIModSetDoubleData", self.module, b"gain", 2.5)
        value = C.c_double()
        self.expect(SUCCESS, "qvAPIModGetDouble", self.module, b"gain", C.byref(value))
        self.assertEqual(value.value, 2.5)
        self.expect(SUCCESS, "qvAPIModSetIntegerData", self.module, b"count", 7)
        integer = C.c_int64()
        self.expect(SUCCESS, "qvAPIModGetInteger", self.module, b"count", C.byref(integer))
        self.assertEqual(integer.value, 7)
        self.expect(INVALID_ARGUMENT, "qvAPIModSetDoubleData", self.module, None, 1.0)
        self.expect(INVALID_ARGUMENT, "qvAPIModGetInteger", self.module, b"count", None)

    def test_texts_in_and_out(self):
        cases = [
            ("qvAPIModSetString", lambda: (b"plain text",), b"plain text"),
            ("qvAPIModSetString", lambda: (b"y" * 70000,), b"y" * 65536),
            ("qvAPIModSetByteArray", lambda: (b"a\0b", 3), b"a"),
            ("qvAPIModSetByteArray", lambda: (b"", 0), b""),
            ("qvAPIModSetStringUnicode", lambda: (wide(["\u00e9", 0xD800, "z", 0x110000, "\U0001F600"]),),
             "\u00e9z\U0001F600".encode()),
        ]
        for function, arguments, expected in cases:
            with self.subTest(function=function, expected=expected[:20]):
                self.expect(SUCCESS, function, self.module, b"label", *arguments())
                code, text, length = self.get_string(b"label", 70000)
                self.assertEqual(code, SUCCESS)
                self.assertEqual(text[:len(expected) + 1], expected + b"\0")
        # The byte array kept all its bytes: the needed length counts them.
        self.expect(SUCCESS, "qvAPIModSetByteArray", self.module, b"label", b"a\0b", 3)
        self.assertEqual(self.get_string(b"label")[2], 4)

        self.expect(SUCCESS, "qvAPIModSetString", self.module, b"label", b"abc")
        code, text, length = self.get_string(b"label", 4)
        self.assertEqual((code, text, length), (SUCCESS, b"abc\0", 4))
        buffer = C.create_string_buffer(b"zzz", 3)
        size = C.c_uint32(0)
        self.expect(LENGTH, "qvAPIModGetString", self.module, b"label", buffer, C.byref(size), 3)
        self.assertEqual((buffer.raw, size.value), (b"zzz", 4))

        self.expect(SUCCESS, "qvAPIModSetString", self.module, b"label", "\u00e9\U0001F600".encode())
        points = (C.c_uint32 * 3)()
        size = C.c_uint32(0)
        self.expect(SUCCESS, "qvAPIModGetStringUnicode", self.module, b"label", points, C.byref(size), 3)
        self.assertEqual((list(points), size.value), ([0xE9, 0x1F600, 0], 3))
        self.expect(LENGTH, "qvAPIModGetStringUnicode", self.module, b"label", points, C.byref(size), 2)
        self.expect(INVALID_ARGUMENT, "qvAPIModSetString", self.module, b"label", None)

    def test_vectors(self):
        values = (C.c_double * 4)(1.5, -2.0, 3.25, 8.0)
        self.expect(SUCCESS, "qvAPIModSetVector", self.module, b"vector", values, 5, 4)
        small = (C.c_uint8 * 8)()
        size, element_type, count = C.c_uint32(8), C.c_int32(-1), C.c_uint32(99)
        self.expect(LENGTH, "qvAPIModGetVector", self.module, b"vector", small, C.byref(size), C.byref(element_type),
                    C.byref(count))
        self.assertEqual((size.value, element_type.value, count.value), (32, 5, 0))
        out = (C.c_double * 4)()
        size = C.c_uint32(32)
        self.expect(SUCCESS, "qvAPIModGetVector", self.module, b"vector", out, C.byref(size), C.byref(element_type),
                    C.byref(count))
        self.assertEqual((list(out), size.value, element_type.value, count.value), ([1.5, -2.0, 3.25, 8.0], 32, 5, 4))
        # The element type is checked before the handle.
        self.expect(GENERAL, "qvAPIModSetVector", 12345, b"vector", values, 9, 4)
        self.assertEqual(self.connection.last_error(), "Unknown vector element type 9")

    def test_listings(self):
        size = 65536
        buffer = C.create_string_buffer(size)
        self.expect(SUCCESS, "qvAPIModListNodes", self.module, b"*", buffer, size, 0)
        paths = buffer.value.decode().split("\n")
        self.assertIn("/gain", paths)
        text = buffer.value
        exact = C.create_string_buffer(b"\x01" * len(text), len(text))
        self.expect(LENGTH, "qvAPIModListNodes", self.module, b"*", exact, len(text), 0)
        self.assertEqual(exact.raw, b"\x01" * len(text), "nothing is written when the terminator does not fit")
        fits = C.create_string_buffer(len(text) + 1)
        self.expect(SUCCESS, "qvAPIModListNodes", self.module, b"*", fits, len(text) + 1, 0)
        self.assertEqual(fits.value, text)
        self.expect(SUCCESS, "qvAPIModListNodesJSON", self.module, b"*", buffer, size, 0)
        listing = json.loads(buffer.value.decode())
        self.assertIn("/gain", [key.lower() for key in listing])

    def test_cleared_and_unknown_handles(self):
        self.expect(SUCCESS, "qvAPIModClear", self.module)
        progress = C.c_double(-1)
        self.expect(GENERAL, "qvAPIModProgress", self.module, C.byref(progress))
        self.assertEqual(self.connection.last_error(), "No module found for the handle specified.")
        self.assertEqual(progress.value, -1)
        self.expect(GENERAL, "qvAPIModSetDoubleData", self.module, b"gain", 1.0)
        self.assertEqual(self.connection.last_error(),
                         "Illegal module handle encountered in attempt to set parameter 'gain'.")
        self.expect(GENERAL, "qvAPIModExecute", self.module)

    def test_stored_worker_failure_reaches_the_next_call(self):
        self.expect(SUCCESS, "qvAPIModSetIntegerData", self.module, b"failrun", 1)
        # The module's thread may fail before the execute or after it.
        self.assertIn(self.call("qvAPIModExecute", self.module), (SUCCESS, GENERAL))
        progress = C.c_double()
        deadline = time.monotonic() + 60
        while self.call("qvAPIModProgress", self.module, C.byref(progress)) == SUCCESS:
            self.assertLess(time.monotonic(), deadline, "the run step's failure never arrived")
            time.sleep(0.01)
        self.assertIn("run step fails on request", self.connection.last_error())

    def test_a_set_that_meets_a_lost_server_says_by_name_that_it_was_not_applied(self):
        # The test module's "failset" 32780 fails its set as a lost server does.
        self.expect(SUCCESS, "qvAPIModSetIntegerData", self.module, b"failset", 32780)
        finished = C.c_int64()
        deadline = time.monotonic() + 60
        while (code := self.call("qvAPIModFinished", self.module, C.byref(finished))) == SUCCESS:
            self.assertLess(time.monotonic(), deadline, "the set's failure never arrived")
            time.sleep(0.01)
        self.assertEqual(code, CONNECTION, self.connection.last_error())
        self.assertTrue(self.connection.last_error().endswith(
            "The test server was lost. The set of failset of the testModule module was not applied."),
            self.connection.last_error())

    # --- running and reading results -----------------------------------------------------------

    def test_run_and_read_results_at_their_offsets(self):
        self.expect(NOT_FOUND, "qvAPIModNextNode", self.module, C.create_string_buffer(64), 64,
                    C.byref(C.c_int32()), C.byref(U64()))
        self.assertEqual(self.connection.last_error(), "")
        self.expect(SUCCESS, "qvAPIModSetIntegerData", self.module, b"count", 3)
        self.expect(SUCCESS, "qvAPIModSetDoubleData", self.module, b"gain", 0.5)
        self.run_to_end()
        progress = C.c_double()
        self.expect(SUCCESS, "qvAPIModProgress", self.module, C.byref(progress))
        self.assertEqual(progress.value, 1.0)

        self.expect(SUCCESS, "qvAPIModRead", self.module, b"")
        found = {path: (value_type, chunks) for path, value_type, chunks in self.nodes()}
        self.assertEqual(found.get("/result/value"), (32, 1))
        self.assertEqual(found.get("/result/count"), (33, 1))
        self.assertEqual(found.get("/result/label"), (38, 1))
        # The end of the nodes is no error: it empties a text left by an earlier failure.
        self.expect(GENERAL, "qvAPIModProgress", self.module + 1000, C.byref(progress))
        self.assertNotEqual(self.connection.last_error(), "")
        self.expect(NOT_FOUND, "qvAPIModNextNode", self.module, C.create_string_buffer(64), 64,
                    C.byref(C.c_int32()), C.byref(U64()))
        self.assertEqual(self.connection.last_error(), "")

        self.expect(SUCCESS, "qvAPIModRead", self.module, b"")
        self.assertEqual(self.step_to("/result/value"), (32, 1))
        code, record = self.chunk()
        self.assertEqual(code, SUCCESS, self.connection.last_error())
        self.assertEqual(u64(record, 0), 1024)
        self.assertEqual(u64(record, 8), record + 288)
        self.assertEqual((u32(record, 16), u32(record, 20)), (32, 3))
        self.assertEqual(raw(record + 24, 14), b"/result/value\0")
        self.assertEqual(u64(record, 280), record + 472)
        self.assertEqual([(u64(record, 472 + 16 * i), f64(record, 480 + 16 * i)) for i in range(3)],
                         [(1, 0.5), (2, 1.0), (3, 1.5)])

        # Reused when the next chunk fits; out of range leaves the record alone.
        self.assertEqual(self.chunk(0, record), (SUCCESS, record))
        self.assertEqual(self.chunk(1, record), (INVALID_ARGUMENT, record))
        self.assertEqual(self.chunk(-1, record), (INVALID_ARGUMENT, record))
        self.assertEqual(u32(record, 20), 3)
        foreign = C.create_string_buffer(2048)
        self.assertEqual(self.chunk(0, C.addressof(foreign))[0], MALLOC)
        self.expect(INVALID_ARGUMENT, "qvAPIModGetChunk", self.module, 0, None)

        self.expect(SUCCESS, "qvAPIModEventDeallocate", self.module, record)
        self.expect(GENERAL, "qvAPIModEventDeallocate", self.module, record)
        self.assertEqual(self.connection.last_error(), "Attempt to free untracked memory.")

        # A node of three texts in one chunk cannot be one text record.
        self.expect(SUCCESS, "qvAPIModRead", self.module, b"")
        self.step_to("/result/label")
        self.assertEqual(self.chunk()[0], COMMAND)
        self.step_to("/result/value")
        # A record that is not given back is freed with the module.
        self.assertEqual(self.chunk()[0], SUCCESS)

    def test_parameter_snapshot_and_wave_record(self):
        self.expect(SUCCESS, "qvAPIModRead", self.module, b"wave")
        found = self.nodes()
        self.assertEqual([(p, t) for p, t, _ in found], [("/wave", 66)])
        self.expect(SUCCESS, "qvAPIModRead", self.module, b"wave")
        path = C.create_string_buffer(b"\xff" * 8, 8)
        value_type, chunks = C.c_int32(), U64(0)
        self.expect(LENGTH, "qvAPIModNextNode", self.module, path, 4, C.byref(value_type), C.byref(chunks))
        self.assertEqual(path.raw[:4], b"/wa\0")
        self.assertEqual(path.raw[4:], b"\xff" * 4, "nothing past the given size")
        self.assertEqual((value_type.value, chunks.value), (66, 1))
        # The truncated path is this call's failure, with its own text.
        self.assertEqual(self.connection.last_error(),
                         "Provided buffer is too small: the result needs 6 elements, the buffer holds 4.")
        code, record = self.chunk()
        self.assertEqual(code, SUCCESS, self.connection.last_error())
        self.assertEqual((u32(record, 16), u32(record, 20)), (66, 1))
        self.assertEqual(u64(record, 480), 2, "sample count")
        points = [f64(record, 504 + 8 * i) for i in range(6)]
        self.assertEqual(points, [1.0, 0.5, -0.5, 2.0, 0.25, -0.25])

        # Vector data has no record: the pointer stays null.
        self.expect(SUCCESS, "qvAPIModRead", self.module, b"vector")
        self.assertEqual([t for _, t, _ in self.nodes()], [67])
        self.expect(SUCCESS, "qvAPIModRead", self.module, b"vector")
        self.step_to("/vector")
        self.assertEqual(self.chunk(), (SUCCESS, None))

    def test_finish_trigger_subscribe_save(self):
        self.expect(SUCCESS, "qvAPIModTrigger", self.module)
        self.expect(SUCCESS, "qvAPIModFinish", self.module)
        finished = C.c_int64(-5)
        self.expect(SUCCESS, "qvAPIModFinished", self.module, C.byref(finished))
        self.assertEqual(finished.value, 1)
        # Reads report the changed parameters that are subscribed.
        def read_paths():
            self.expect(SUCCESS, "qvAPIModRead", self.module, b"")
            return [path for path, _, _ in self.nodes()]
        self.assertIn("/gain", read_paths())
        self.assertNotIn("/gain", read_paths())
        self.expect(SUCCESS, "qvAPIModUnSubscribe", self.module, b"gain")
        self.expect(SUCCESS, "qvAPIModSetDoubleData", self.module, b"gain", 2.5)
        self.assertNotIn("/gain", read_paths())
        self.expect(SUCCESS, "qvAPIModSubscribe", self.module, b"gain")
        self.assertIn("/gain", read_paths())
        self.expect(INVALID_ARGUMENT, "qvAPIModSubscribe", self.module, None)
        self.expect(INVALID_ARGUMENT, "qvAPIModSave", self.module, None)


class ProductLibraryTest(unittest.TestCase):
    """The product library: the module factory's modules only."""
    lib = None
    port = None

    def run_to_end(self, connection, module, what):
        """Executes the module and waits, at most 120 s, until it has finished with progress 1. A
        sanitized sweep on a loaded machine took most of a minute."""
        lib, h = self.lib, connection.handle
        self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS)
        finished = C.c_int64(0)
        deadline = time.monotonic() + 120
        while finished.value != 1 and time.monotonic() < deadline:
            time.sleep(0.05)
            self.assertEqual(lib.qvAPIModFinished(h, module, C.byref(finished)), SUCCESS, connection.last_error())
        self.assertEqual(finished.value, 1, what + " did not finish")
        progress = C.c_double()
        self.assertEqual(lib.qvAPIModProgress(h, module, C.byref(progress)), SUCCESS)
        self.assertEqual(progress.value, 1.0)

    def read_until(self, h, module, wanted):
        """Reads the module and steps through its nodes up to `wanted`: {path: (value type, chunks)}."""
        self.assertEqual(self.lib.qvAPIModRead(h, module, b""), SUCCESS)
        path, value_type, chunks = C.create_string_buffer(256), C.c_int32(), U64()
        found = {}
        while self.lib.qvAPIModNextNode(h, module, path, len(path), C.byref(value_type),
                                        C.byref(chunks)) == SUCCESS:
            found[path.value.decode()] = (value_type.value, chunks.value)
            if path.value.decode() == wanted:
                break
        return found

    def wait_for_zero(self, connection, module, path, what):
        """Waits, at most 60 s, until the module has set a command parameter back to 0."""
        value = C.c_int64(1)
        deadline = time.monotonic() + 60
        while value.value != 0 and time.monotonic() < deadline:
            time.sleep(0.05)
            self.assertEqual(self.lib.qvAPIModGetInteger(connection.handle, module, path, C.byref(value)), SUCCESS)
        self.assertEqual(value.value, 0, what)

    def test_factory_modules(self):
        connection = Connection(self.lib, self.port)
        try:
            code, module = connection.create("testModule")
            self.assertEqual(code, NOT_FOUND)
            # The unknown name is called a module name, with every name the factory takes.
            code, module = connection.create("sweeper")
            self.assertEqual(code, NOT_FOUND)
            names = ("sweep, zoomFFT, trigger, record, pllAdvisor, pidAdvisor, precompensationAdvisor, "
                     "deviceSettings, saveEngine, awgModule, impedanceModule, multiDeviceSyncModule, scopeModule, "
                     "dataAcquisitionModule, quantumAnalyzerModule")
            self.assertEqual(connection.last_error(), "Unknown module name 'sweeper'. The module names are: %s." % names)
            code, module = connection.create("saveEngine")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(self.lib.qvAPIModExecute(connection.handle, module), SUCCESS)
            self.assertEqual(self.lib.qvAPIModClear(connection.handle, module), SUCCESS)
            code, sweep = connection.create("sweep")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(self.lib.qvAPIModClear(connection.handle, sweep), SUCCESS)
            code, scope = connection.create("scopeModule")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(self.lib.qvAPIModClear(connection.handle, scope), SUCCESS)
            code, zoom = connection.create("zoomFFT")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(self.lib.qvAPIModClear(connection.handle, zoom), SUCCESS)
            code, _ = connection.create("nosuchModule")
            self.assertEqual(code, NOT_FOUND)
            self.assertIn("nosuchModule", connection.last_error())
        finally:
            connection.close()

    def module_text(self, h, module, path):
        buffer = C.create_string_buffer(65536)
        length = C.c_uint32(0)
        self.assertEqual(self.lib.qvAPIModGetString(h, module, path.encode(), buffer, C.byref(length), len(buffer)),
                         SUCCESS)
        return buffer.value.decode()

    def test_awg_module_compiles_and_uploads(self):
        """A program compiled and uploaded by the AWG module: its status lines, the image it wrote read
        back by pyelftools, and the checksum it published equal to Python's CRC of that image."""
        import binascii
        from elftools.elf.elffile import ELFFile
        server, port = start_server(self.server_program, self.protocol, extra=["--devices", "dev7004"])
        # The module's data folder lies in the home folder: an empty one of the test's own.
        home = tempfile.mkdtemp(prefix="capi_awg_")
        saved_home = os.environ.get("HOME")
        os.environ["HOME"] = home
        connection = Connection(self.lib, port)
        try:
            h, lib = connection.handle, self.lib
            code, module = connection.create("awgModule")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(lib.qvAPIModSetString(h, module, b"device", b"dev7004"), SUCCESS, connection.last_error())
            self.assertEqual(lib.qvAPIModSetIntegerData(h, module, b"index", 3), SUCCESS)
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS, connection.last_error())
            source = "wave w = ones(256);\nplayWave(1, w);\n"
            self.assertEqual(lib.qvAPIModSetString(h, module, b"compiler/sourcestring", source.encode()), SUCCESS)
            # The module empties the source string once the command has run.
            status = C.c_int64(-1)
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                if self.module_text(h, module, "compiler/sourcestring") == "":
                    self.assertEqual(lib.qvAPIModGetInteger(h, module, b"elf/status", C.byref(status)), SUCCESS)
                    if status.value not in (-1, 2):
                        break
                time.sleep(0.05)
            text = self.module_text(h, module, "compiler/statusstring")
            self.assertEqual(status.value, 0, text)
            self.assertEqual(text.split("\n"), ["Compilation started", "Detected 1 devices with a total of 1 AWG cores.",
                                                "Compiling source string", "Compilation successful",
                                                "Uploading ELF file to device dev7004", "File successfully uploaded"])
            self.assertEqual(lib.qvAPIModGetInteger(h, module, b"compiler/status", C.byref(status)), SUCCESS)
            self.assertEqual(status.value, 0)
            image = os.path.join(self.module_text(h, module, "directory"), "awg", "elf", "dev7004_3_awg_default.elf")
            self.assertTrue(image.startswith(home), image)
            with open(image, "rb") as f:
                data = f.read()
                f.seek(0)
                sections = {s.name: s.data() for s in ELFFile(f).iter_sections()}
            self.assertEqual(sections[".c"], source.encode())
            self.assertEqual(json.loads(sections[".version_json"])["target"], "sorvaj")
            checksum = C.c_int64(-1)
            self.assertEqual(lib.qvAPIModGetInteger(h, module, b"elf/checksum", C.byref(checksum)), SUCCESS)
            self.assertEqual(checksum.value, binascii.crc_hqx(data, 0xFFFF))
            self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            connection.close()
            stop_server(server)
            if saved_home is None:
                del os.environ["HOME"]
            else:
                os.environ["HOME"] = saved_home
            shutil.rmtree(home)

    def test_impedance_module_load_check(self):
        """A compensation refused by the load check: the command goes back to 0 with the exact message."""
        connection = Connection(self.lib, self.port)
        try:
            h, lib = connection.handle, self.lib
            code, module = connection.create("impedanceModule")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(lib.qvAPIModSetString(h, module, b"device", b"dev2345"), SUCCESS, connection.last_error())
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS)
            self.assertEqual(lib.qvAPIModSetIntegerData(h, module, b"mode", 8), SUCCESS)
            expected = C.c_int64(-1)
            self.assertEqual(lib.qvAPIModGetInteger(h, module, b"expectedstatus", C.byref(expected)), SUCCESS)
            self.assertEqual(expected.value, 7)
            for path, value in ((b"loads/0/r", 1000.0), (b"loads/1/r", 100000.0), (b"loads/2/r", 5000.0)):
                self.assertEqual(lib.qvAPIModSetDoubleData(h, module, path, value), SUCCESS, path)
            self.assertEqual(lib.qvAPIModSetIntegerData(h, module, b"calibrate", 1), SUCCESS)
            self.wait_for_zero(connection, module, b"calibrate", "the refused compensation did not end")
            buffer = C.create_string_buffer(1024)
            length = C.c_uint32(0)
            self.assertEqual(lib.qvAPIModGetString(h, module, b"message", buffer, C.byref(length), 1024), SUCCESS,
                             connection.last_error())
            self.assertEqual(buffer.value, b"Load values R1 and R3 are too close to each other.")
            self.assertNotEqual(lib.qvAPIModSetIntegerData(h, module, b"status", 7), SUCCESS)
            self.assertIn("read-only", connection.last_error())
            self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            connection.close()

    def test_precompensation_advisor(self):
        connection = Connection(self.lib, self.port)
        try:
            h = connection.handle
            code, module = connection.create("precompensationAdvisor")
            self.assertEqual(code, SUCCESS, connection.last_error())
            progress = C.c_double(-1)
            self.assertEqual(self.lib.qvAPIModProgress(h, module, C.byref(progress)), SUCCESS)
            self.assertEqual(progress.value, 0.5)
            values = (C.c_double * 3)(5.0, float("nan"), 0.1)
            self.assertEqual(self.lib.qvAPIModSetVector(h, module, b"fir/coefficients", values, 5, 3), SUCCESS)
            out = (C.c_double * 40)()
            size, element_type, count = C.c_uint32(320), C.c_int32(-1), C.c_uint32(0)
            self.assertEqual(self.lib.qvAPIModGetVector(h, module, b"fir/coefficients", out, C.byref(size),
                                                        C.byref(element_type), C.byref(count)), SUCCESS,
                             connection.last_error())
            self.assertEqual((element_type.value, count.value), (5, 40))
            self.assertEqual(list(out), [4.0, 0.0, 0.100006103515625] + [0.0] * 37)
            self.assertEqual(self.lib.qvAPIModSetIntegerData(h, module, b"exponentials/3/enable", 1), SUCCESS)
            latency = C.c_double(-1)
            self.assertEqual(self.lib.qvAPIModGetDouble(h, module, b"latency/value", C.byref(latency)), SUCCESS)
            self.assertAlmostEqual(latency.value * 2.4e9, 160.0, places=9)
            self.assertEqual(self.lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            connection.close()

    def test_data_acquisition_grid(self):
        """One continuous grid of 2 x 16 cells of a simulated demodulator's r, read at its offsets."""
        connection = Connection(self.lib, self.port)
        try:
            h = connection.handle
            lib = self.lib
            step = 60000  # demodulator 0 streams 1 kSa/s at 60 MHz
            self.assertEqual(lib.qvAPISetValueD(h, b"/dev2345/sigouts/0/amplitudes/0", 0.5), SUCCESS)
            self.assertEqual(lib.qvAPISync(h), SUCCESS)
            code, module = connection.create("dataAcquisitionModule")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(lib.qvAPIModSetString(h, module, b"device", b"dev2345"), SUCCESS)
            for path, value in ((b"type", 0), (b"grid/cols", 16), (b"grid/rows", 2)):
                self.assertEqual(lib.qvAPIModSetIntegerData(h, module, path, value), SUCCESS, path)
            signal = "/dev2345/demods/0/sample.r"
            self.assertEqual(lib.qvAPIModSubscribe(h, module, signal.encode()), SUCCESS)
            self.run_to_end(connection, module, "the acquisition")

            found = self.read_until(h, module, signal)
            self.assertEqual(found.get(signal), (32, 1), sorted(found))
            record = C.c_void_p()
            self.assertEqual(lib.qvAPIModGetChunk(h, module, 0, C.byref(record)), SUCCESS, connection.last_error())
            record = record.value
            self.assertEqual((u32(record, 16), u32(record, 20)), (32, 32))
            self.assertEqual(raw(record + 24, len(signal) + 1), signal.encode() + b"\0")
            header = u64(record, 8)
            self.assertEqual(u32(header, 24) & 1, 1, "the grid is finished")
            self.assertEqual((u32(header, 100), u32(header, 104)), (2, 16))
            self.assertAlmostEqual(f64(header, 128), step / 60e6, delta=1e-18)
            data = u64(record, 280)
            cells = [(u64(data, 16 * i), f64(data, 16 * i + 8)) for i in range(32)]
            # Row after row, one sample per column: consecutive timestamps, each the amplitude.
            first = cells[0][0]
            self.assertEqual(first % step, 0)
            self.assertEqual([t for t, _ in cells], [first + i * step for i in range(32)])
            for _, value in cells:
                self.assertAlmostEqual(value, 0.5, delta=1e-12)
            self.assertEqual(lib.qvAPIModEventDeallocate(h, module, C.c_void_p(record)), SUCCESS)
            self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            connection.close()

    def test_recorder_frame(self):
        """One frame around a rising edge of a simulated demodulator's r, read at its offsets."""
        connection = Connection(self.lib, self.port)
        try:
            h = connection.handle
            lib = self.lib
            step = 60000  # demodulator 0 streams 1 kSa/s at 60 MHz
            period = 250 * step
            self.assertEqual(lib.qvAPISetValueD(h, b"/dev2345/sigouts/0/amplitudes/0", 1.0), SUCCESS)
            self.assertEqual(lib.qvAPISetValueI(h, b"/qv/sim/signal/period", period), SUCCESS)
            self.assertEqual(lib.qvAPISetValueI(h, b"/qv/sim/signal/width", 50 * step), SUCCESS)
            self.assertEqual(lib.qvAPISetValueD(h, b"/qv/sim/signal/height", 0.5), SUCCESS)
            self.assertEqual(lib.qvAPISync(h), SUCCESS)
            # Both names make the recorder; the first one is cleared again.
            for name in ("trigger", "record"):
                code, module = connection.create(name)
                self.assertEqual(code, SUCCESS, connection.last_error())
                if name == "trigger":
                    self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
            signal = "/dev2345/demods/0/sample"
            self.assertEqual(lib.qvAPIModSetString(h, module, b"device", b"dev2345"), SUCCESS)
            self.assertEqual(lib.qvAPIModSetString(h, module, b"0/triggernode", (signal + ".r").encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModSetDoubleData(h, module, b"0/level", 1.25), SUCCESS)
            self.assertEqual(lib.qvAPIModSubscribe(h, module, signal.encode()), SUCCESS)
            self.run_to_end(connection, module, "the recording")

            found = self.read_until(h, module, signal)
            self.assertEqual(found.get(signal), (3, 1), sorted(found))
            record = C.c_void_p()
            self.assertEqual(lib.qvAPIModGetChunk(h, module, 0, C.byref(record)), SUCCESS, connection.last_error())
            record = record.value
            count = u32(record, 20)
            self.assertEqual(u32(record, 16), 3)
            self.assertTrue(11 <= count <= 13, count)
            header = u64(record, 8)
            self.assertEqual(u32(header, 24) & 1, 1, "the frame is finished")
            data = u64(record, 280)
            size = 64  # timestamp, x, y, frequency, phase, dio, trigger, auxin0, auxin1
            samples = [(u64(data, size * i), math.hypot(f64(data, size * i + 8), f64(data, size * i + 16)))
                       for i in range(count)]
            times = [t for t, _ in samples]
            self.assertEqual(times, [times[0] + i * step for i in range(count)])
            # r is 1 before the edge and 1.5 from it on; the edge comes after the pre-trigger sample.
            edge = next(i for i, (_, r) in enumerate(samples) if r > 1.25)
            self.assertGreaterEqual(edge, 1)
            self.assertEqual(times[edge] % period, 0)
            for i, (_, r) in enumerate(samples):
                self.assertAlmostEqual(r, 1.0 if i < edge else 1.5, delta=1e-9)
            self.assertEqual(lib.qvAPIModEventDeallocate(h, module, C.c_void_p(record)), SUCCESS)
            self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            connection.close()

    def wait_for_integer(self, connection, module, path, value):
        """Polls an integer module parameter, at most 60 s, until it reads the value."""
        read = C.c_int64(-1)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            code = self.lib.qvAPIModGetInteger(connection.handle, module, path.encode(), C.byref(read))
            self.assertEqual(code, SUCCESS, connection.last_error())
            if read.value == value:
                return
            time.sleep(0.05)
        self.fail("%s did not reach %d" % (path, value))

    def test_device_settings_save(self):
        """Two devices saved into one file, which Python's XML reader finds one entry per device in."""
        import xml.etree.ElementTree as ElementTree
        connection = Connection(self.lib, self.port)
        folder = tempfile.mkdtemp()
        try:
            h, lib = connection.handle, self.lib
            self.assertEqual(lib.qvAPISetValueD(h, b"/dev2345/oscs/0/freq", 4321.25), SUCCESS)
            code, module = connection.create("deviceSettings")
            self.assertEqual(code, SUCCESS, connection.last_error())
            for path, value in (("path", folder), ("filename", "capi"), ("device", "dev2345,dev8047"),
                                ("command", "save")):
                self.assertEqual(lib.qvAPIModSetString(h, module, path.encode(), value.encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS, connection.last_error())
            self.wait_for_integer(connection, module, "finished", 1)
            root = ElementTree.parse(os.path.join(folder, "capi.xml")).getroot()
            self.assertEqual(root.tag, "settings")
            entries = root.findall("deviceSettings")
            self.assertEqual([e.get("deviceSerial") for e in entries], ["dev2345", "dev8047"])
            # The Cap'n Proto side lists no settings for the settings read, so entries have no nodes there.
            if self.protocol == "binmsg":
                self.assertEqual(float(entries[0].find("nodes/oscs/ch0/freq").text), 4321.25)
            self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            shutil.rmtree(folder)
            connection.close()

    def test_quantum_analyzer_read(self):
        """A written readout vector comes out of the module's read as a vector node (type 67)."""
        connection = Connection(self.lib, self.port)
        try:
            h, lib = connection.handle, self.lib
            code, module = connection.create("quantumAnalyzerModule")
            self.assertEqual(code, SUCCESS, connection.last_error())
            path = "/dev8047/qas/0/result/data/1/wave"
            self.assertEqual(lib.qvAPIModSetDoubleData(h, module, b"rotation", 90.0), SUCCESS)
            self.assertEqual(lib.qvAPIModSubscribe(h, module, path.encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS, connection.last_error())
            values = (C.c_double * 4)(1.0, 0.0, 0.0, 2.0)  # 1 + 0i, 0 + 2i
            self.assertEqual(lib.qvAPISetVector(h, path.encode(), values, 8, 2), SUCCESS, connection.last_error())
            deadline = time.monotonic() + 60
            found = {}
            while path not in found and time.monotonic() < deadline:
                found = self.read_until(h, module, path)
                time.sleep(0.05)
            self.assertIn(path, found)
            value_type, chunks = found[path]
            self.assertEqual(value_type, 67)
            self.assertGreaterEqual(chunks, 1)
            self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            connection.close()

    def test_data_acquisition_reports_a_lost_server(self):
        """The module's own connection dies with its server: the error arrives, then the module is done.
        What it gathered before, a save writes, and so it does what a read returns after that."""
        server, port = start_server(self.server_program, self.protocol)
        folder = tempfile.mkdtemp(prefix="capi_lost_server_")
        self.addCleanup(shutil.rmtree, folder)
        connection = Connection(self.lib, port)
        try:
            h = connection.handle
            lib = self.lib
            code, module = connection.create("dataAcquisitionModule")
            self.assertEqual(code, SUCCESS, connection.last_error())
            for path, text in ((b"device", b"dev2345"), (b"save/directory", folder.encode())):
                self.assertEqual(lib.qvAPIModSetString(h, module, path, text), SUCCESS, path)
            rows, cols = 400, 16
            for path, value in ((b"type", 0), (b"grid/cols", cols), (b"grid/rows", rows), (b"save/fileformat", 1)):
                self.assertEqual(lib.qvAPIModSetIntegerData(h, module, path, value), SUCCESS, path)
            signal = "/dev2345/demods/0/sample.r"
            self.assertEqual(lib.qvAPIModSubscribe(h, module, signal.encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS)
            ready = self.progress_above(0.05)
            deadline = time.monotonic() + 60
            while not ready(h, module):
                self.assertLess(time.monotonic(), deadline, "no rows before the loss")
                time.sleep(0.02)
            code = self.lose_server(connection, server, module)
            # The text depends on where the protocol noticed the loss.
            self.assertIn(code, (CONNECTION, GENERAL), connection.last_error())
            self.assertRegex(connection.last_error(), "(?i)connect")
            # Reported once; after it the module neither pretends to run nor takes new work.
            finished = C.c_int64(0)
            self.assertEqual(lib.qvAPIModFinished(h, module, C.byref(finished)), SUCCESS)
            self.assertEqual(finished.value, 1)
            self.assertEqual(lib.qvAPIModExecute(h, module), GENERAL)
            self.assertIn("stopped after an error on its thread", connection.last_error())
            # The rows recorded before the loss are saved by the time the save returns, before any
            # read and after one.
            self.assertEqual(lib.qvAPIModSave(h, module, b"gathered"), SUCCESS, connection.last_error())
            self.assertEqual(self.read_until(h, module, signal).get(signal, (0, 0))[1], 1)
            self.assertEqual(lib.qvAPIModSave(h, module, b"after_the_loss"), SUCCESS, connection.last_error())
            for name in ("gathered", "after_the_loss"):
                cells = self.saved_grid_cells(folder, name, signal)
                self.assertEqual(len(cells), rows * cols, name)
                filled = sum(1 for value in cells if not math.isnan(value))
                self.assertGreaterEqual(filled, 0.05 * rows * cols, name)
                self.assertLess(filled, rows * cols, name)
            self.assertEqual(lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            connection.close()
            stop_server(server)

    def test_a_data_server_behind_the_orchestrator_that_dies_ends_the_module_run(self):
        """The orchestrator stays; the data server that holds the device dies under a running module."""
        data_server, data_port = start_server(self.server_program, self.protocol)
        protocol = "capnp" if self.protocol == "capnp" else "binmsg"
        orchestrator = subprocess.Popen(
            [self.server_program, "--port", "0", "--orchestrator",
             "--kernel", "serial=dev2345,port={},protocol={}".format(data_port, protocol)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = orchestrator.stdout.readline()
        threading.Thread(target=lambda: orchestrator.stdout.read(), daemon=True).start()
        connection = None
        try:
            self.assertTrue(line.startswith("listening on 127.0.0.1:"), line)
            connection = Connection(self.lib, int(line.rsplit(":", 1)[1]))
            h = connection.handle
            code, module = connection.create("dataAcquisitionModule")
            self.assertEqual(code, SUCCESS, connection.last_error())
            self.assertEqual(self.lib.qvAPIModSetString(h, module, b"device", b"dev2345"), SUCCESS)
            for path, value in ((b"type", 0), (b"grid/cols", 16), (b"grid/rows", 400)):
                self.assertEqual(self.lib.qvAPIModSetIntegerData(h, module, path, value), SUCCESS, path)
            self.assertEqual(self.lib.qvAPIModSubscribe(h, module, b"/dev2345/demods/0/sample.r"), SUCCESS)
            self.assertEqual(self.lib.qvAPIModExecute(h, module), SUCCESS)
            ready, deadline = self.progress_above(0.05), time.monotonic() + 60
            while not ready(h, module):
                self.assertLess(time.monotonic(), deadline, "no rows before the loss")
                time.sleep(0.02)
            code = self.lose_server(connection, data_server, module)
            self.assertEqual(code, CONNECTION, connection.last_error())
            finished = C.c_int64(0)
            self.assertEqual(self.lib.qvAPIModFinished(h, module, C.byref(finished)), SUCCESS)
            self.assertEqual(finished.value, 1)
            self.assertEqual(self.lib.qvAPIModClear(h, module), SUCCESS)
        finally:
            if connection is not None:
                connection.close()
            stop_server(data_server)
            stop_server(orchestrator)

    def saved_grid_cells(self, folder, name, signal):
        """The cells of the one grid of `signal` saved as CSV named `name` under `folder`."""
        leaf = signal.rsplit("/", 1)[1].replace(".", "_")
        files = glob.glob(os.path.join(folder, name + "_000", "*_" + leaf + "_[0-9]*.csv"))
        self.assertEqual(len(files), 1, "one grid file under %s: %s" % (folder, files))
        # Lines "chunk;timestamp;value", one per cell.
        with open(files[0], newline="") as stream:
            return [float(row[2]) for row in csv.reader(stream, delimiter=";") if row and row[0] != "chunk"]

    def lose_server(self, connection, server, module):
        """Stops the server and waits, at most 60 s, until the running module reports the loss; returns its code."""
        stop_server(server)
        finished = C.c_int64(0)
        deadline = time.monotonic() + 60
        while (code := self.lib.qvAPIModFinished(connection.handle, module, C.byref(finished))) == SUCCESS:
            self.assertEqual(finished.value, 0)
            self.assertLess(time.monotonic(), deadline, "the lost server was never reported")
            time.sleep(0.02)
        return code

    def read_after_a_lost_server(self, name, start, ready, signal, reads=1):
        """Runs the module `name` against a server of its own: `start(h, module)` sets it up and
        executes it, `ready(h, module)` tells when it holds results. Then the server dies; after
        the loss is reported, returns `reads` reads of the module up to `signal`."""
        server, port = start_server(self.server_program, self.protocol)
        connection = Connection(self.lib, port)
        try:
            h = connection.handle
            code, module = connection.create(name)
            self.assertEqual(code, SUCCESS, connection.last_error())
            start(h, module)
            deadline = time.monotonic() + 60
            while not ready(h, module):
                self.assertLess(time.monotonic(), deadline, name + " gathered nothing")
                time.sleep(0.02)
            self.lose_server(connection, server, module)
            found = [self.read_until(h, module, signal) for _ in range(reads)]
            self.assertEqual(self.lib.qvAPIModClear(h, module), SUCCESS)
            return found
        finally:
            connection.close()
            stop_server(server)

    def progress_above(self, least):
        progress = C.c_double(0)

        def ready(h, module):
            self.assertEqual(self.lib.qvAPIModProgress(h, module, C.byref(progress)), SUCCESS)
            return progress.value > least
        return ready

    def test_recorder_frames_stay_readable_after_a_lost_server(self):
        """The frames recorded before the server died are read after the loss is reported."""
        lib = self.lib
        signal = "/dev2345/demods/0/sample"

        def start(h, module):
            step = 60000  # demodulator 0 streams 1 kSa/s at 60 MHz
            self.assertEqual(lib.qvAPISetValueD(h, b"/dev2345/sigouts/0/amplitudes/0", 1.0), SUCCESS)
            self.assertEqual(lib.qvAPISetValueI(h, b"/qv/sim/signal/period", 50 * step), SUCCESS)
            self.assertEqual(lib.qvAPISetValueI(h, b"/qv/sim/signal/width", 10 * step), SUCCESS)
            self.assertEqual(lib.qvAPISetValueD(h, b"/qv/sim/signal/height", 0.5), SUCCESS)
            self.assertEqual(lib.qvAPISync(h), SUCCESS)
            self.assertEqual(lib.qvAPIModSetString(h, module, b"device", b"dev2345"), SUCCESS)
            self.assertEqual(lib.qvAPIModSetString(h, module, b"0/triggernode", (signal + ".r").encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModSetDoubleData(h, module, b"0/level", 1.25), SUCCESS)
            self.assertEqual(lib.qvAPIModSetIntegerData(h, module, b"0/count", 1000), SUCCESS)
            self.assertEqual(lib.qvAPIModSubscribe(h, module, signal.encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS)

        # Progress counts the frames out of 1000: two of them.
        [found] = self.read_after_a_lost_server("record", start, self.progress_above(0.0015), signal)
        self.assertIn(signal, found, sorted(found))
        self.assertEqual(found[signal][0], 3)
        self.assertGreaterEqual(found[signal][1], 2, "the frames recorded before the loss")

    def test_zoom_fft_spectrum_stays_readable_after_a_lost_server(self):
        """The spectrum taken before the server died is read after the loss is reported, twice."""
        lib = self.lib
        signal = "/dev2345/demods/0/sample"

        def start(h, module):
            self.assertEqual(lib.qvAPIModSetString(h, module, b"device", b"dev2345"), SUCCESS)
            # Long enough never to complete here: what is read is the growing preview.
            self.assertEqual(lib.qvAPIModSetIntegerData(h, module, b"bit", 16), SUCCESS)
            self.assertEqual(lib.qvAPIModSubscribe(h, module, signal.encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS)

        for found in self.read_after_a_lost_server("zoomFFT", start, self.progress_above(0), signal, reads=2):
            self.assertEqual(found.get(signal, (0, 0))[1], 1, sorted(found))

    def test_scope_shots_stay_readable_after_a_lost_server(self):
        """The shots taken before the server died are read after the loss is reported."""
        lib = self.lib
        signal = "/dev2345/scopes/0/wave"
        records = C.c_int64(0)

        def start(h, module):
            self.assertEqual(lib.qvAPISetValueI(h, b"/dev2345/scopes/0/length", 256), SUCCESS)
            self.assertEqual(lib.qvAPISync(h), SUCCESS)
            self.assertEqual(lib.qvAPIModSetIntegerData(h, module, b"mode", 0), SUCCESS)
            self.assertEqual(lib.qvAPIModSetIntegerData(h, module, b"historylength", 5), SUCCESS)
            self.assertEqual(lib.qvAPIModSubscribe(h, module, signal.encode()), SUCCESS)
            self.assertEqual(lib.qvAPIModExecute(h, module), SUCCESS)
            self.assertEqual(lib.qvAPISetValueI(h, b"/dev2345/scopes/0/enable", 1), SUCCESS)

        def two_shots(h, module):
            self.assertEqual(lib.qvAPIModGetInteger(h, module, b"records", C.byref(records)), SUCCESS)
            return records.value >= 2

        [found] = self.read_after_a_lost_server("scopeModule", start, two_shots, signal)
        self.assertGreaterEqual(found.get(signal, (0, 0))[1], 1, sorted(found))

    def test_fenvik_sweep(self):
        """A multiband lock-in swept through the library. Its complex points have no C record, so they
        are refused as chunks; saved as CSV they are read back here and compared with the resonator."""
        server, port = start_server(self.server_program, "capnp", extra=["--devices", "dev12000,dev2345"])
        folder = tempfile.mkdtemp(prefix="capi_fenvik_sweep_")
        self.addCleanup(shutil.rmtree, folder)
        connection = Connection(self.lib, port)
        try:
            h = connection.handle
            lib = self.lib
            centre, q, gain = 5e5, 10.0, 0.5
            for path, value in ((b"centerfreq", centre), (b"q", q), (b"gain", gain)):
                self.assertEqual(lib.qvAPISetValueD(h, b"/qv/sim/resonator/" + path, value), SUCCESS)
            self.assertEqual(lib.qvAPISync(h), SUCCESS)
            code, sweep = connection.create("sweep")
            self.assertEqual(code, SUCCESS, connection.last_error())
            for path, text in ((b"device", b"dev12000"), (b"gridnode", b"oscs/0/freq"),
                               (b"save/directory", folder.encode()), (b"save/filename", b"fenvik")):
                self.assertEqual(lib.qvAPIModSetString(h, sweep, path, text), SUCCESS, path)
            for path, value in ((b"start", 2e5), (b"stop", 8e5)):
                self.assertEqual(lib.qvAPIModSetDoubleData(h, sweep, path, value), SUCCESS, path)
            for path, value in ((b"samplecount", 7), (b"loopcount", 2), (b"save/fileformat", 1)):
                self.assertEqual(lib.qvAPIModSetIntegerData(h, sweep, path, value), SUCCESS, path)
            signal = "/dev12000/demods/0/sample"
            self.assertEqual(lib.qvAPIModSubscribe(h, sweep, signal.encode()), SUCCESS)
            self.run_to_end(connection, sweep, "the sweep")
            frequency = C.c_double()
            self.assertEqual(lib.qvAPIGetValueD(h, b"/dev12000/oscs/0/freq", C.byref(frequency)), SUCCESS)
            self.assertAlmostEqual(frequency.value, 8e5, delta=1e-6, msg="the oscillator stays at the last point")

            self.assertEqual(lib.qvAPIModSetIntegerData(h, sweep, b"save/save", 1), SUCCESS)
            self.wait_for_zero(connection, sweep, b"save/save", "the save did not end")

            self.assertEqual(lib.qvAPIModRead(h, sweep, b""), SUCCESS)
            path, value_type, chunks = C.create_string_buffer(256), C.c_int32(), U64()
            found = {}
            while lib.qvAPIModNextNode(h, sweep, path, len(path), C.byref(value_type), C.byref(chunks)) == SUCCESS:
                found[path.value.decode()] = (value_type.value, chunks.value)
                if path.value.decode() == signal:
                    break
            self.assertEqual(found.get(signal), (64, 2), sorted(found))
            record = C.c_void_p()
            self.assertEqual(lib.qvAPIModGetChunk(h, sweep, 0, C.byref(record)), GENERAL)
            self.assertEqual(connection.last_error(), "Unsupported conversion of FENVIK demodulator data.")
            self.assertIsNone(record.value)

            self.assertEqual(lib.qvAPIModClear(h, sweep), SUCCESS)
        finally:
            connection.close()
            stop_server(server)
        self.check_saved_fenvik_sweep(folder, centre, q, gain)

    def check_saved_fenvik_sweep(self, folder, centre, q, gain):
        # Lines "chunk;timestamp;size;fieldname;values...", one per signal of each loop's wave.
        files = sorted(glob.glob(os.path.join(folder, "**", "*_sample_[0-9]*.csv"), recursive=True))
        self.assertEqual(len(files), 1, "one data file under %s: %s" % (folder, files))
        loops = {}
        with open(files[0], newline="") as stream:
            for row in csv.reader(stream, delimiter=";"):
                if row and row[0] != "chunk":
                    loops.setdefault(row[0], {})[row[3]] = [float(v) for v in row[4:] if v]
        self.assertEqual(len(loops), 2, "one wave per loop: %s" % sorted(loops))
        for signals in loops.values():
            grid = signals["grid"]
            self.assertEqual(len(grid), 7)
            for i, f in enumerate(grid):
                self.assertAlmostEqual(f, 2e5 + 1e5 * i, delta=1e-6)
                h = gain / complex(1.0, q * (f / centre - centre / f))
                self.assertAlmostEqual(signals["x"][i], h.real, delta=1e-3)
                self.assertAlmostEqual(signals["y"][i], h.imag, delta=1e-3)
                self.assertAlmostEqual(signals["r"][i], abs(h), delta=1e-3)
                self.assertTrue(math.isnan(signals["centerfrequency"][i]))

    def test_never_connected_handle(self):
        handle = HANDLE()
        self.assertEqual(self.lib.qvAPIInit(C.byref(handle)), SUCCESS)
        module = U64(0)
        self.assertEqual(self.lib.qvAPIModCreate(handle, C.byref(module), b"saveEngine"), CONNECTION)
        self.assertEqual(self.lib.qvAPIModExecute(handle, 1), GENERAL)
        self.assertEqual(self.lib.qvAPIDestroy(handle), SUCCESS)


def run_case(case, library, server_program, protocol):
    """Runs one test case class against the library and a server of its own, then exits."""
    server, port = start_server(server_program, protocol)
    try:
        case.lib = load(library)
        case.port = port
        case.server_program = server_program
        case.protocol = protocol
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        stop_server(server)
    sys.exit(0 if result.wasSuccessful() else 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--suite", choices=["testmod", "product"], required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--protocol", choices=["binmsg", "capnp"], required=True)
    options, rest = parser.parse_known_args()
    # One library per process: the test build and the product carry the same exported names.
    case = ModuleTest if options.suite == "testmod" else ProductLibraryTest
    run_case(case, options.library, options.server, options.protocol)


if __name__ == "__main__":
    main()
