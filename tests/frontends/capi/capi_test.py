#!/usr/bin/python3
"""The C interface as a Python program meets it through ctypes.

Loads libquvane.so, starts the simulated data server (binmsg: the binary message protocol; capnp:
a server that speaks only Cap'n Proto, reached through the automatic connection's fallback to the
broker) and runs every family of the C functions against it. Records are read at their byte
offsets with `struct`, not through ctypes structures, so a layout that differs from the documented
one fails here. With --discovery the suite runs only the discovery functions, against a discovery
answerer (inside a network namespace of its own, see CMakeLists.txt).
"""

import argparse
import ctypes
import os
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "matlab"))
from run_octave_test import start_server, stop_server  # noqa: E402

C = ctypes
P = C.c_void_p
S = C.c_char_p
W = C.c_wchar_p
I32, U32, I64, U64, U16, U8, D = C.c_int32, C.c_uint32, C.c_int64, C.c_uint64, C.c_uint16, C.c_uint8, C.c_double

SUCCESS, WARNING_NOTFOUND, ERROR_GENERAL, ERROR_MALLOC = 0, 0x4003, 0x8000, 0x8002
ERROR_CONNECTION, ERROR_COMMAND, ERROR_SERVER_INTERNAL, ERROR_LENGTH = 0x800C, 0x800E, 0x800F, 0x8010
ERROR_FILE, ERROR_DEVICE_NOT_FOUND, ERROR_INVALID_ARGUMENT, ERROR_SAMPLE_LOSS = 0x8011, 0x801B, 0x801F, 0x8021
CHECK_WORD = 0x6D41C7C3
EVENT_SIZE = 4194576
MALFORMED_PATHS = [b"/dev2345/demods/0/sample\x01", b"/dev2345/demods/0/sam ple"]
NEVER_CONNECTED = ("QVAPIConnectionException with status code: 32780 - Connection invalid. Extended information: "
                   "The session has not been connected to a data server.")

ARGS = None
LIB = None
PORT = None

SIGNATURES = {
    "qvAPIInit": [C.POINTER(P)], "qvAPIDestroy": [P], "qvAPIGetVersion": [C.POINTER(S)],
    "qvAPIGetRevision": [C.POINTER(U32)], "qvAPIGetCommitHash": [C.POINTER(S)],
    "qvAPIGetError": [I32, C.POINTER(S), C.POINTER(I32)], "qvAPIGetLastError": [P, P, U32],
    "qvAPISetDebugLevel": [I32], "qvAPIWriteDebugLog": [I32, S], "qvAPIListImplementations": [P, U32],
    "ReadMEMFile": [S, P, I32, C.POINTER(I32)], "qvAPISecondsTimeStamp": [U64],
    "qvAPIConnect": [P, S, U16], "qvAPIConnectEx": [P, S, U16, I32, S], "qvAPIDisconnect": [P],
    "qvAPIGetConnectionAPILevel": [P, C.POINTER(I32)], "qvAPIListNodes": [P, S, P, U32, U32],
    "qvAPIListNodesJSON": [P, S, P, U32, U32], "qvAPIUpdateDevices": [P], "qvAPIConnectDevice": [P, S, S, S],
    "qvAPIDisconnectDevice": [P, S], "qvAPIEchoDevice": [P, S], "qvAPISync": [P],
    "qvAPIGetValueD": [P, S, C.POINTER(D)], "qvAPIGetValueI": [P, S, C.POINTER(I64)],
    "qvAPIGetComplexData": [P, S, C.POINTER(D), C.POINTER(D)], "qvAPIGetDemodSample": [P, S, P],
    "qvAPIGetDIOSample": [P, S, P], "qvAPIGetAuxInSample": [P, S, P],
    "qvAPIGetValueB": [P, S, P, C.POINTER(U32), U32], "qvAPIGetValueString": [P, S, P, C.POINTER(U32), U32],
    "qvAPIGetValueStringUnicode": [P, S, P, C.POINTER(U32), U32],
    "qvAPISetValueD": [P, S, D], "qvAPISetComplexData": [P, S, D, D], "qvAPISetValueI": [P, S, I64],
    "qvAPISetValueB": [P, S, P, U32], "qvAPISetValueString": [P, S, S], "qvAPISetValueStringUnicode": [P, S, W],
    "qvAPISyncSetValueD": [P, S, C.POINTER(D)], "qvAPISyncSetValueI": [P, S, C.POINTER(I64)],
    "qvAPISyncSetValueB": [P, S, P, C.POINTER(U32), U32], "qvAPISyncSetValueString": [P, S, S],
    "qvAPISyncSetValueStringUnicode": [P, S, W], "qvAPIAsyncSetDoubleData": [P, S, D],
    "qvAPIAsyncSetIntegerData": [P, S, I64], "qvAPIAsyncSetByteArray": [P, S, P, U32],
    "qvAPIAsyncSetString": [P, S, S], "qvAPIAsyncSetStringUnicode": [P, S, W],
    "qvAPIAllocateEventEx": [], "qvAPIDeallocateEventEx": [P], "qvAPISubscribe": [P, S],
    "qvAPIUnSubscribe": [P, S], "qvAPIPollDataEx": [P, P, U32], "qvAPIGetValueAsPollData": [P, S],
    "qvAPIAsyncSubscribe": [P, S, I32], "qvAPIAsyncUnSubscribe": [P, S, I32],
    "qvAPIAsyncGetValueAsPollData": [P, S, I32],
    "qvAPISetVector": [P, S, P, U8, U64], "qvAPIBeginTransaction": [P], "qvAPIEndTransaction": [P],
    "qvAPITransactionalSetInt": [P, S, I64], "qvAPITransactionalSetDouble": [P, S, D],
    "qvAPITransactionalSetComplex": [P, S, D, D], "qvAPITransactionalSetBytes": [P, S, P, U32],
    "qvAPITransactionalSetVector": [P, S, P, U8, U64],
    "qvAPIDiscoveryFindAll": [P, P, U32], "qvAPIDiscoveryFind": [P, S, C.POINTER(S)],
    "qvAPIDiscoveryGet": [P, S, C.POINTER(S)], "qvAPIDiscoveryGetValueI": [P, S, S, C.POINTER(I64)],
    "qvAPIDiscoveryGetValueS": [P, S, S, C.POINTER(S)],
}
RESULT_TYPES = {"qvAPISetDebugLevel": None, "qvAPIWriteDebugLog": None, "qvAPISecondsTimeStamp": D,
                "qvAPIAllocateEventEx": P, "qvAPIDeallocateEventEx": None}


def load(path):
    lib = C.CDLL(path)
    for name, argtypes in SIGNATURES.items():
        function = getattr(lib, name)
        function.argtypes = argtypes
        function.restype = RESULT_TYPES.get(name, I32)
    return lib


def b(text):
    return text.encode() if isinstance(text, str) else text


class Handle:
    """One handle from qvAPIInit, with the calls the tests repeat."""

    def __init__(self):
        handle = P()
        assert LIB.qvAPIInit(C.byref(handle)) == SUCCESS
        self.value = handle.value

    def __call__(self, name, *args):
        return getattr(LIB, name)(self.value, *args)

    def last_error(self):
        buffer = C.create_string_buffer(65536)
        assert LIB.qvAPIGetLastError(self.value, buffer, len(buffer)) == SUCCESS
        return buffer.value.decode()

    def connect(self, level=6):
        code = self("qvAPIConnectEx", b"127.0.0.1", PORT, level, None)
        assert code == SUCCESS, (hex(code), self.last_error())

    def destroy(self):
        assert LIB.qvAPIDestroy(self.value) == SUCCESS

    def get_double(self, path):
        value = D(-1)
        code = self("qvAPIGetValueD", b(path), C.byref(value))
        assert code == SUCCESS, (path, hex(code), self.last_error())
        return value.value

    def get_int(self, path):
        value = I64(-1)
        code = self("qvAPIGetValueI", b(path), C.byref(value))
        assert code == SUCCESS, (path, hex(code), self.last_error())
        return value.value

    def get_string(self, path):
        buffer, length = C.create_string_buffer(4096), U32()
        code = self("qvAPIGetValueString", b(path), buffer, C.byref(length), len(buffer))
        assert code == SUCCESS, (path, hex(code), self.last_error())
        return buffer.value.decode()

    def get_bytes(self, path):
        buffer, length = C.create_string_buffer(4096), U32()
        code = self("qvAPIGetValueB", b(path), buffer, C.byref(length), len(buffer))
        assert code == SUCCESS, (path, hex(code), self.last_error())
        return buffer.raw[:length.value]

    def get_complex(self, path):
        real, imag = D(), D()
        code = self("qvAPIGetComplexData", b(path), C.byref(real), C.byref(imag))
        assert code == SUCCESS, (path, hex(code), self.last_error())
        return complex(real.value, imag.value)

    def ok(self, name, *args):
        code = self(name, *args)
        if code != SUCCESS:
            raise AssertionError("{} gave {}: {}".format(name, hex(code), self.last_error()))


class Event:
    """An event record from qvAPIAllocateEventEx, read at the documented offsets."""

    def __init__(self):
        self.address = LIB.qvAPIAllocateEventEx()
        assert self.address

    def free(self):
        LIB.qvAPIDeallocateEventEx(self.address)

    def header(self):
        value_type, count = struct.unpack_from("<II", C.string_at(self.address, 8))
        path = C.string_at(self.address + 8, 256).split(b"\0", 1)[0].decode(errors="replace")
        (value,) = struct.unpack_from("<Q", C.string_at(self.address + 264, 8))
        return value_type, count, path, value

    def data(self, size):
        return C.string_at(self.address + 272, size)

    def set_header(self, value_type, count):
        C.memmove(self.address, struct.pack("<II", value_type, count), 8)


def protocol():
    return ARGS.protocol


class FrameTest(unittest.TestCase):
    """The functions that need no server, and the handle checks."""

    def test_init_and_destroy_refuse_bad_pointers(self):
        self.assertEqual(LIB.qvAPIInit(None), ERROR_INVALID_ARGUMENT)
        self.assertEqual(LIB.qvAPIDestroy(None), ERROR_INVALID_ARGUMENT)
        # A foreign block that starts with the check word is still no handle.
        fake = C.create_string_buffer(struct.pack("<I", CHECK_WORD) + bytes(252))
        self.assertEqual(LIB.qvAPIDestroy(C.addressof(fake)), ERROR_INVALID_ARGUMENT)
        self.assertEqual(LIB.qvAPISync(C.addressof(fake)), ERROR_CONNECTION)
        buffer = C.create_string_buffer(16)
        self.assertEqual(LIB.qvAPIGetLastError(C.addressof(fake), buffer, 16), ERROR_INVALID_ARGUMENT)

    def test_destroyed_handle_is_refused_without_being_read(self):
        handle = Handle()
        handle.destroy()
        self.assertEqual(LIB.qvAPIDestroy(handle.value), ERROR_INVALID_ARGUMENT)
        value = D(7)
        cases = [("qvAPISync",), ("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value)),
                 ("qvAPISubscribe", b"/dev2345/demods/0/sample"), ("qvAPIBeginTransaction",)]
        for name, *args in cases:
            with self.subTest(name):
                self.assertEqual(getattr(LIB, name)(handle.value, *args), ERROR_CONNECTION)
        self.assertEqual(value.value, 7)
        self.assertEqual(LIB.qvAPIDiscoveryFind(handle.value, b"dev2345", C.byref(S())), ERROR_INVALID_ARGUMENT)
        self.assertEqual(LIB.qvAPIDiscoveryFindAll(handle.value, buffer := C.create_string_buffer(8), 8),
                         ERROR_CONNECTION)
        self.assertEqual(buffer.raw, bytes(8))

    def test_constants(self):
        text = S()
        self.assertEqual(LIB.qvAPIGetVersion(C.byref(text)), SUCCESS)
        self.assertEqual(text.value, b"23.02")
        revision = U32()
        self.assertEqual(LIB.qvAPIGetRevision(C.byref(revision)), SUCCESS)
        self.assertEqual(revision.value, 230241338)
        self.assertEqual(LIB.qvAPIGetCommitHash(C.byref(text)), SUCCESS)
        self.assertRegex(text.value.decode(), r"^[0-9a-f]{40}$")
        for name in ["qvAPIGetVersion", "qvAPIGetRevision", "qvAPIGetCommitHash"]:
            self.assertEqual(getattr(LIB, name)(None), ERROR_INVALID_ARGUMENT)
        self.assertEqual(LIB.qvAPISecondsTimeStamp(210000000), 1.0)
        self.assertEqual(LIB.qvAPISecondsTimeStamp(0), 0.0)

    def test_error_texts_and_classes(self):
        cases = [(0x801F, "Invalid argument received", 0x8000), (0x4003, None, 0x4000),
                 (0x1234, "Unknown error code", 0x8000), (0, "Success (no error)", 0),
                 (0x8010, "Provided buffer is too small", 0x8000), (0x800C, "Connection invalid", 0x8000),
                 # Codes outside the enumeration, from a caller or a server, are codes all the same.
                 (0x10000, "Unknown error code", 0x8000), (0x7FFFFFFF, "Unknown error code", 0x8000),
                 (-1, "Unknown error code", 0x8000), (-0x80000000, "Unknown error code", 0x8000)]
        for code, expected, expected_class in cases:
            with self.subTest(hex(code)):
                text, result_class = S(), I32(-1)
                self.assertEqual(LIB.qvAPIGetError(code, C.byref(text), C.byref(result_class)), SUCCESS)
                if expected is not None:
                    self.assertEqual(text.value.decode(), expected)
                self.assertEqual(result_class.value, expected_class)
        self.assertEqual(LIB.qvAPIGetError(0, None, None), ERROR_INVALID_ARGUMENT)
        text = S()
        self.assertEqual(LIB.qvAPIGetError(0x8002, C.byref(text), None), SUCCESS)
        self.assertEqual(text.value, b"Memory allocation failed")

    def test_list_implementations_needs_two_bytes_beyond_the_name(self):
        for size, code, expected in [(11, ERROR_LENGTH, b"\xee" * 11), (12, SUCCESS, b"qvAPI_Core\0\0"),
                                     (16, SUCCESS, b"qvAPI_Core" + bytes(6))]:
            with self.subTest(size):
                buffer = C.create_string_buffer(b"\xee" * size, size)
                self.assertEqual(LIB.qvAPIListImplementations(buffer, size), code)
                self.assertEqual(buffer.raw, expected)
        self.assertEqual(LIB.qvAPIListImplementations(None, 12), ERROR_INVALID_ARGUMENT)

    def test_read_mem_file(self):
        folder = tempfile.mkdtemp(prefix="capi_mem_")
        good, bad = os.path.join(folder, "good.mem"), os.path.join(folder, "bad.mem")
        with open(good, "w") as f:
            f.write("@2 AB CD\n")
        with open(bad, "w") as f:
            f.write("AB G")
        try:
            cases = [(b(good), 8, SUCCESS, b"\0\0\xab\xcd\0\0\0\0", 4),
                     (b(bad), 8, ERROR_COMMAND, b"\xab" + b"\0" * 7, 1),
                     (b(good), 3, ERROR_LENGTH, b"\0\0\xab", 3),
                     (b(os.path.join(folder, "missing.mem")), 8, ERROR_FILE, b"\0" * 8, 0),
                     (None, 8, ERROR_INVALID_ARGUMENT, b"\xee" * 8, -5),
                     (b(good), -1, ERROR_INVALID_ARGUMENT, b"\xee" * 8, -5)]
            for name, size, code, content, used in cases:
                with self.subTest(name=name, size=size):
                    buffer, count = C.create_string_buffer(b"\xee" * 8, 8), I32(-5)
                    self.assertEqual(LIB.ReadMEMFile(name, buffer, size, C.byref(count)), code)
                    # A read zero-fills the buffer, and on every return leaves the bytes stored so
                    # far and their count; a refused argument leaves both as they were.
                    self.assertEqual(buffer.raw[:len(content)], content)
                    self.assertEqual(count.value, used)
            self.assertEqual(LIB.ReadMEMFile(b(good), None, 8, None), ERROR_INVALID_ARGUMENT)
            self.assertEqual(LIB.ReadMEMFile(b(good), C.create_string_buffer(8), 8, None), SUCCESS)
        finally:
            for path in (good, bad):
                os.unlink(path)
            os.rmdir(folder)

    def test_logging_goes_to_files_named_after_the_c_interface(self):
        LIB.qvAPIWriteDebugLog(5, None)
        # A user name of its own gives this run a log folder that no other process writes into.
        user = os.environ.get("USER")
        run_user = "capitest{}".format(os.getpid())
        os.environ["USER"] = run_user
        try:
            LIB.qvAPISetDebugLevel(4)
        finally:
            if user is None:
                del os.environ["USER"]
            else:
                os.environ["USER"] = user
        token = "C interface log line {}".format(os.getpid())
        LIB.qvAPIWriteDebugLog(4, token.encode())
        LIB.qvAPIWriteDebugLog(2, b"below the threshold")
        LIB.qvAPIWriteDebugLog(4, None)
        folder = os.path.join("/tmp", "qvAPILog_" + run_user)
        LIB.qvAPISetDebugLevel(6)
        try:
            logs = sorted(os.listdir(folder))
            self.assertEqual(len(logs), 1)
            self.assertTrue(logs[0].startswith("qvAPI_") and logs[0].endswith(".log"), logs[0])
            with open(os.path.join(folder, logs[0])) as f:
                text = f.read()
            self.assertIn(token, text)
            self.assertNotIn("below the threshold", text)
        finally:
            import shutil
            shutil.rmtree(folder, ignore_errors=True)

    def test_never_connected_handle(self):
        # Every family, on a handle whose session never connected: one code and one text, outputs untouched.
        handle = Handle()
        value, level, length = D(7), I32(-3), U32(99)
        buffer = C.create_string_buffer(b"\xee" * 64, 64)
        event = Event()
        event.set_header(77, 5)
        demod = C.create_string_buffer(b"\xee" * 64, 64)
        cases = [("qvAPIDisconnect",), ("qvAPIGetConnectionAPILevel", C.byref(level)),
                 ("qvAPIListNodes", b"/dev2345/*", buffer, 64, 0), ("qvAPIListNodesJSON", b"/dev2345/*", buffer, 64, 0),
                 ("qvAPIUpdateDevices",), ("qvAPIConnectDevice", b"dev2345", b"1GbE", None),
                 ("qvAPIDisconnectDevice", b"dev2345"), ("qvAPIEchoDevice", b"dev2345"), ("qvAPISync",),
                 ("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value)),
                 ("qvAPIGetDemodSample", b"/dev2345/demods/0/sample", demod),
                 ("qvAPIGetValueString", b"/dev2345/features/devtype", buffer, C.byref(length), 64),
                 ("qvAPISetValueD", b"/dev2345/oscs/0/freq", 1.0), ("qvAPISyncSetValueD", b"/dev2345/oscs/0/freq", C.byref(value)),
                 ("qvAPIAsyncSetString", b"/dev2345/x", b"y"), ("qvAPISubscribe", b"/dev2345/demods/0/sample"),
                 ("qvAPIPollDataEx", event.address, 0), ("qvAPIAsyncSubscribe", b"/dev2345/demods/0/sample", 3),
                 ("qvAPISetVector", b"/dev8047/awgs/0/waveform/waves/0", buffer, 1, 2),
                 ("qvAPIBeginTransaction",), ("qvAPITransactionalSetInt", b"/dev2345/dios/0/output", 1)]
        try:
            for name, *args in cases:
                with self.subTest(name):
                    self.assertEqual(handle(name, *args), ERROR_CONNECTION)
                    self.assertEqual(handle.last_error(), NEVER_CONNECTED)
            self.assertEqual((value.value, level.value, length.value), (7, -3, 99))
            self.assertEqual(buffer.raw, b"\xee" * 64)
            self.assertEqual(demod.raw, b"\xee" * 64)
            self.assertEqual(event.header()[:2], (77, 5))
        finally:
            event.free()
            handle.destroy()

    def test_null_arguments_set_their_own_last_error(self):
        handle = Handle()
        try:
            self.assertEqual(handle("qvAPISync"), ERROR_CONNECTION)
            out, length = D(), U32()
            buffer = C.create_string_buffer(8)
            # (the argument named in the text, function, arguments)
            cases = [("host", "qvAPIConnect", None, 1), ("host", "qvAPIConnectEx", None, 1, 6, None),
                     ("apiLevel", "qvAPIGetConnectionAPILevel", None), ("path", "qvAPIListNodes", None, buffer, 8, 0),
                     ("buffer", "qvAPIListNodes", b"/x", None, 8, 0),
                     ("buffer", "qvAPIListNodesJSON", b"/x", None, 8, 0),
                     ("deviceSerial", "qvAPIConnectDevice", None, b"1GbE", None),
                     ("deviceInterface", "qvAPIConnectDevice", b"dev1", None, None),
                     ("deviceSerial", "qvAPIEchoDevice", None), ("path", "qvAPIGetValueD", None, C.byref(out)),
                     ("value", "qvAPIGetValueD", b"/x", None), ("value", "qvAPIGetValueI", b"/x", None),
                     ("imag", "qvAPIGetComplexData", b"/x", C.byref(out), None),
                     ("value", "qvAPIGetDemodSample", b"/x", None), ("value", "qvAPIGetDIOSample", b"/x", None),
                     ("value", "qvAPIGetAuxInSample", b"/x", None),
                     ("buffer", "qvAPIGetValueB", b"/x", None, C.byref(length), 8),
                     ("length", "qvAPIGetValueB", b"/x", buffer, None, 8),
                     ("length", "qvAPIGetValueString", b"/x", buffer, None, 8),
                     ("buffer", "qvAPIGetValueStringUnicode", b"/x", None, C.byref(length), 8),
                     ("path", "qvAPISetValueD", None, 1.0), ("bytes", "qvAPISetValueB", b"/x", None, 0),
                     ("value", "qvAPISetValueString", b"/x", None),
                     ("value", "qvAPISetValueStringUnicode", b"/x", None),
                     ("value", "qvAPISyncSetValueD", b"/x", None), ("value", "qvAPISyncSetValueI", b"/x", None),
                     ("length", "qvAPISyncSetValueB", b"/x", buffer, None, 8),
                     ("value", "qvAPISyncSetValueString", b"/x", None),
                     ("bytes", "qvAPIAsyncSetByteArray", b"/x", None, 0),
                     ("value", "qvAPIAsyncSetStringUnicode", b"/x", None), ("path", "qvAPISubscribe", None),
                     ("path", "qvAPIUnSubscribe", None), ("event", "qvAPIPollDataEx", None, 0),
                     ("path", "qvAPIGetValueAsPollData", None), ("path", "qvAPIAsyncSubscribe", None, 1),
                     ("path", "qvAPIAsyncUnSubscribe", None, 1), ("path", "qvAPIAsyncGetValueAsPollData", None, 1),
                     ("data", "qvAPISetVector", b"/x", None, 0, 0), ("path", "qvAPISetVector", None, buffer, 0, 1),
                     ("path", "qvAPITransactionalSetInt", None, 1),
                     ("bytes", "qvAPITransactionalSetBytes", b"/x", None, 0),
                     ("data", "qvAPITransactionalSetVector", b"/x", None, 0, 0),
                     ("buffer", "qvAPIDiscoveryFindAll", None, 8),
                     ("deviceAddress", "qvAPIDiscoveryFind", None, C.byref(S())),
                     ("json", "qvAPIDiscoveryGet", b"dev1", None),
                     ("propertyName", "qvAPIDiscoveryGetValueI", b"dev1", None, C.byref(I64())),
                     ("value", "qvAPIDiscoveryGetValueS", b"dev1", b"owner", None)]
            for argument, name, *args in cases:
                with self.subTest(name=name, args=args):
                    # The text of the call before must not pass for this call's.
                    self.assertEqual(handle("qvAPISync"), ERROR_CONNECTION)
                    self.assertEqual(handle(name, *args), ERROR_INVALID_ARGUMENT)
                    self.assertEqual(handle.last_error(),
                                     "Invalid argument received: '{}' is a null pointer.".format(argument))
            # The null check comes before the handle check.
            self.assertEqual(LIB.qvAPIConnect(None, None, 1), ERROR_INVALID_ARGUMENT)
        finally:
            handle.destroy()

    def test_last_error_is_copied_whole_or_not_at_all(self):
        handle = Handle()
        try:
            self.assertEqual(handle("qvAPISync"), ERROR_CONNECTION)
            text = handle.last_error().encode()
            self.assertTrue(text)
            for size, code, expected in [(len(text), ERROR_LENGTH, b"\xee" * len(text)),
                                         (len(text) + 1, SUCCESS, text + b"\0"),
                                         (len(text) + 3, SUCCESS, text + b"\0\0\0")]:
                with self.subTest(size):
                    buffer = C.create_string_buffer(b"\xee" * size, size)
                    self.assertEqual(LIB.qvAPIGetLastError(handle.value, buffer, size), code)
                    self.assertEqual(buffer.raw, expected)
            self.assertEqual(LIB.qvAPIGetLastError(handle.value, None, 100), ERROR_INVALID_ARGUMENT)
            self.assertEqual(handle.last_error(), "Invalid argument received: 'buffer' is a null pointer.")
        finally:
            handle.destroy()

    def test_failed_connect_leaves_a_text_and_a_fresh_session(self):
        # A port with nothing behind it: a listening socket of ours that is closed again.
        import socket
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        free_port = probe.getsockname()[1]
        probe.close()
        handle = Handle()
        try:
            code = handle("qvAPIConnect", b"127.0.0.1", free_port)
            self.assertEqual(code, 0x800A, handle.last_error())
            self.assertTrue(handle.last_error())
            self.assertEqual(handle("qvAPISync"), ERROR_CONNECTION)
            self.assertEqual(handle.last_error(), NEVER_CONNECTED)
        finally:
            handle.destroy()


class LostServerTest(unittest.TestCase):
    def test_a_server_that_dies_gives_the_connection_code_and_names_the_server(self):
        server, port = start_server(ARGS.server, ARGS.protocol)
        handle = Handle()
        try:
            handle.ok("qvAPIConnectEx", b"127.0.0.1", port, 6, None)
            value = D()
            handle.ok("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value))
            stop_server(server)
            # Every call after the loss fails as a lost connection; the session learns of the loss
            # asynchronously, so the text names the server once it has, and goes on naming it.
            address = "127.0.0.1:{}".format(port)
            deadline = time.monotonic() + 20
            while True:
                code = handle("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value))
                self.assertEqual(code, ERROR_CONNECTION, handle.last_error())
                if address in handle.last_error() or time.monotonic() > deadline:
                    break
                time.sleep(0.01)
            self.assertIn("data server at " + address, handle.last_error())
            event = Event()
            try:
                for call in [("qvAPIPollDataEx", event.address, 100), ("qvAPIGetValueD", b"/dev2345/oscs/0/freq",
                                                                      C.byref(value)), ("qvAPISync",)]:
                    with self.subTest(later=call[0]):
                        self.assertEqual(handle(*call), ERROR_CONNECTION, handle.last_error())
                        self.assertIn("data server at " + address, handle.last_error())
            finally:
                event.free()
            # A session the user ended names no server.
            handle.ok("qvAPIDisconnect")
            self.assertEqual(handle("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value)), ERROR_CONNECTION)
            self.assertNotIn(address, handle.last_error())
        finally:
            stop_server(server)
            handle.destroy()

    def test_a_data_server_that_closes_a_subscribed_link_behind_its_orchestrator_is_named_by_every_later_call(self):
        data_server, data_port = start_server(ARGS.server, ARGS.protocol)
        kernel = "serial=dev2345,port={},protocol={}".format(data_port, ARGS.protocol)
        orchestrator, port = start_server(ARGS.server, "binmsg", extra=["--orchestrator", "--kernel", kernel])
        handle, direct, event = Handle(), Handle(), Event()
        value = D()
        try:
            handle.ok("qvAPIConnectEx", b"127.0.0.1", port, 6, None)
            handle.ok("qvAPISubscribe", b"/dev2345/demods/0/sample")
            handle.ok("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value))
            # The data server closes every link after its reply, and lives on.
            direct.ok("qvAPIConnectEx", b"127.0.0.1", data_port, 6, None)
            direct.ok("qvAPISetValueI", b"/qv/sim/faults/drop", 1)
            address = "127.0.0.1:{}".format(data_port)
            # Samples the stream lost with the link are flagged first.
            deadline = time.monotonic() + 20
            while handle("qvAPIPollDataEx", event.address, 100) in (SUCCESS, ERROR_SAMPLE_LOSS):
                self.assertLess(time.monotonic(), deadline, "the closed link was never reported")
            texts = [handle.last_error()]
            for call in [("qvAPIPollDataEx", event.address, 100), ("qvAPIGetValueD", b"/dev2345/oscs/0/freq",
                                                                  C.byref(value)), ("qvAPISync",)]:
                self.assertEqual(handle(*call), ERROR_CONNECTION, "{} after {}".format(call[0], texts))
                texts.append(handle.last_error())
            for text in texts:
                self.assertIn("data server at " + address, text)
        finally:
            stop_server(data_server)
            stop_server(orchestrator)
            event.free()
            direct.destroy()
            handle.destroy()


def resident_bytes():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS in /proc/self/status")


# Ways the simulator's relay breaks the data connection 3 s into a stream (time for a loaded machine to
# subscribe first); the Cap'n Proto framing faults have no counterpart in the binary protocol's bytes.
# Over Cap'n Proto the relay also closes the broker's link to the orchestrator while the data link works.
DATA_FAULTS = ["close", "corrupt", "truncate", "garbage"]
LINK_FAULTS = {
    "binmsg": [("--data-fault", fault) for fault in DATA_FAULTS + ["freeze", "stall"]],
    "capnp": [("--data-fault", fault) for fault in DATA_FAULTS + ["freeze", "stall", "huge-segment",
                                                                  "many-segments", "duplicate", "empty-message"]] +
             [("--orchestrator-fault", "close")],
}


def stop_process(pid):
    """Stops the process and returns once it is stopped: a request sent before would still be answered."""
    os.kill(pid, signal.SIGSTOP)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        with open("/proc/%d/stat" % pid) as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "T":
                return
        time.sleep(0.01)
    raise AssertionError("process %d did not stop" % pid)


class BrokenDataLinkTest(unittest.TestCase):
    """A poll whose data connection breaks ends with the connection code, after what arrived."""

    def poll_until_failure(self, handle, event, seconds):
        samples, deadline = 0, time.monotonic() + seconds
        while time.monotonic() < deadline:
            code = handle("qvAPIPollDataEx", event.address, 100)
            if code != SUCCESS:
                return code, samples
            header = event.header()
            if header[0] == 3:
                samples += header[1]
        return SUCCESS, samples

    def test_each_fault_ends_the_poll_with_the_connection_code(self):
        for option, fault in LINK_FAULTS[ARGS.protocol]:
            with self.subTest(link=option, fault=fault):
                server, port = start_server(ARGS.server, ARGS.protocol, extra=[option, fault + "@3000"])
                handle, event = Handle(), Event()
                try:
                    handle.ok("qvAPIConnectEx", b"127.0.0.1", port, 6, None)
                    handle.ok("qvAPISubscribe", b"/dev2345/demods/0/sample")
                    before = resident_bytes()
                    # A frozen link is ended once it has not answered for the time limit of a call.
                    code, samples = self.poll_until_failure(handle, event, 60)
                    self.assertEqual(code, ERROR_CONNECTION, handle.last_error())
                    self.assertGreater(samples, 0, "nothing of what arrived before the fault was handed out")
                    for _ in range(2):
                        self.assertEqual(handle("qvAPIPollDataEx", event.address, 100), ERROR_CONNECTION,
                                         "every later poll fails")
                    self.assertLess(resident_bytes() - before, 256 << 20)
                finally:
                    stop_server(server)
                    event.free()
                    handle.destroy()

    def stopped_server_leg(self, behind_orchestrator, waiting, outcome):
        data_server, port = start_server(ARGS.server, ARGS.protocol)
        orchestrator = None
        handle, event = Handle(), Event()
        value = D()
        try:
            if behind_orchestrator:
                kernel = "serial=dev2345,port={},protocol={}".format(port, ARGS.protocol)
                orchestrator, port = start_server(ARGS.server, "binmsg", extra=["--orchestrator", "--kernel", kernel])
            handle.ok("qvAPIConnectEx", b"127.0.0.1", port, 6, None)
            if waiting == "poll":
                handle.ok("qvAPISubscribe", b"/dev2345/demods/0/sample")
                outcome["before"] = self.poll_until_failure(handle, event, 1)
            elif waiting == "unsubscribe":
                handle.ok("qvAPISubscribe", b"/dev2345/demods/0/sample")
            else:
                handle.ok("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value))
            stop_process(data_server.pid)
            stopped = time.monotonic()
            listing = C.create_string_buffer(1 << 16)
            # A request that waits, without subscriptions, is owed an answer as well.
            waits = {
                "get": lambda: handle("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value)),
                "subscribe": lambda: handle("qvAPISubscribe", b"/dev2345/demods/0/sample"),
                "unsubscribe": lambda: handle("qvAPIUnSubscribe", b"/dev2345/demods/0/sample"),
                "list": lambda: handle("qvAPIListNodes", b"/dev2345/oscs/*", listing, len(listing), 0),
            }
            if waiting == "poll":
                code, _ = self.poll_until_failure(handle, event, 40)
            else:
                code = waits[waiting]()
            outcome["lost"] = (code, time.monotonic() - stopped, handle.last_error())
            outcome["later"] = [handle("qvAPIPollDataEx", event.address, 100),
                                handle("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value))]
        finally:
            if data_server.poll() is None:
                os.kill(data_server.pid, signal.SIGCONT)
            stop_server(data_server)
            if orchestrator is not None:
                stop_server(orchestrator)
            event.free()
            handle.destroy()

    def test_a_stopped_data_server_is_lost_within_25_s(self):
        # Stopped, the server keeps its sockets and answers nothing; straight and behind an
        # orchestrator, polled with subscriptions or with a get, a subscribe, an unsubscribe or a
        # listing waiting, all at once so that the waits overlap.
        outcomes = {(behind, waiting): {} for behind in (False, True)
                    for waiting in ("poll", "get", "subscribe", "unsubscribe", "list")}
        legs = [threading.Thread(target=self.stopped_server_leg, args=(*leg, outcomes[leg])) for leg in outcomes]
        for leg in legs:
            leg.start()
        for leg in legs:
            leg.join()
        for (behind, waiting), outcome in outcomes.items():
            with self.subTest(behind_orchestrator=behind, waiting=waiting):
                if waiting == "poll":
                    self.assertEqual(outcome["before"][0], SUCCESS)
                    self.assertGreater(outcome["before"][1], 0, "samples came before the stop")
                code, waited, text = outcome["lost"]
                self.assertEqual(code, ERROR_CONNECTION, text)
                self.assertLess(waited, 25, text)
                self.assertEqual(outcome["later"], [ERROR_CONNECTION, ERROR_CONNECTION])

    def test_a_data_server_killed_behind_its_orchestrator_ends_every_later_poll(self):
        if ARGS.protocol != "capnp":
            self.skipTest("only Cap'n Proto servers stand behind an orchestrator")
        data_server, data_port = start_server(ARGS.server, "capnp")
        kernel = "serial=dev2345,port={},protocol=capnp".format(data_port)
        # Without a protocol's option: an orchestrator speaks Cap'n Proto by itself.
        orchestrator, port = start_server(ARGS.server, "binmsg", extra=["--orchestrator", "--kernel", kernel])
        handle, event = Handle(), Event()
        try:
            handle.ok("qvAPIConnectEx", b"127.0.0.1", port, 6, None)
            handle.ok("qvAPISubscribe", b"/dev2345/demods/0/sample")
            code, samples = self.poll_until_failure(handle, event, 0.5)
            self.assertEqual(code, SUCCESS, handle.last_error())
            os.kill(data_server.pid, signal.SIGKILL)
            data_server.wait()
            code, _ = self.poll_until_failure(handle, event, 30)
            self.assertEqual(code, ERROR_CONNECTION, handle.last_error())
            self.assertIn("was lost", handle.last_error())
            for _ in range(2):
                self.assertEqual(handle("qvAPIPollDataEx", event.address, 100), ERROR_CONNECTION,
                                 "every later poll fails")
            value = D()
            self.assertEqual(handle("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(value)), ERROR_CONNECTION)
        finally:
            stop_server(data_server)
            stop_server(orchestrator)
            event.free()
            handle.destroy()


BUSY = 0x801C
WAIT_FOR_EVER = 0xFFFFFFFF


def start_call(test, handle, probe, name, *args):
    """Runs the call on a thread of its own and returns once it is known to run: another call on the
    handle, `probe`, is refused as busy. Returns the thread and the dict that gets the call's code."""
    deadline = time.monotonic() + 20
    while True:
        outcome = {}

        def call():
            outcome["code"] = handle(name, *args)
        thread = threading.Thread(target=call)
        thread.start()
        while handle(*probe) != BUSY:
            test.assertLess(time.monotonic(), deadline)
            if not thread.is_alive():
                break
        else:
            return thread, outcome
        thread.join()
        # The probe held the handle just as the call began, so the call was the refused one.
        test.assertEqual(outcome["code"], BUSY, "{} ended before it was seen running".format(name))


def disconnect_ends(test, handle, thread, outcome, destroy=False):
    """A disconnect from this thread ends the running call with the connection code and returns
    once it has ended, so that a destroy right after it succeeds."""
    test.assertEqual(LIB.qvAPIDestroy(handle.value), BUSY)
    test.assertEqual(handle("qvAPIDisconnect"), SUCCESS)
    if destroy:
        test.assertEqual(LIB.qvAPIDestroy(handle.value), SUCCESS)
    # The bound only tells a call that ended from one that waits for its own time-out.
    thread.join(timeout=60)
    test.assertFalse(thread.is_alive(), "the running call did not end with the disconnect")
    test.assertEqual(outcome["code"], ERROR_CONNECTION)
    if not destroy:
        test.assertIn("disconnected by another call", handle.last_error())


class SharedHandleTest(unittest.TestCase):
    """A handle used by two threads at once: the second call is refused at once, and a disconnect
    from the other thread ends the running poll with one failure, even one that waits for ever."""

    PROBE = ("qvAPIGetConnectionAPILevel", C.byref(I32()))

    def start_poll(self, handle, event, timeout_ms):
        return start_call(self, handle, self.PROBE, "qvAPIPollDataEx", event.address, timeout_ms)

    def test_calls_during_a_poll_are_refused(self):
        handle, event = Handle(), Event()
        try:
            handle.connect()
            thread, outcome = self.start_poll(handle, event, 4000)
            started = time.monotonic()
            self.assertEqual(LIB.qvAPIDestroy(handle.value), BUSY)
            self.assertEqual(handle("qvAPIConnectEx", b"127.0.0.1", PORT, 6, None), BUSY)
            self.assertEqual(handle("qvAPISubscribe", b"/dev2345/demods/0/sample"), BUSY)
            self.assertEqual(handle("qvAPISubscribe", None), BUSY)
            self.assertTrue(thread.is_alive() or time.monotonic() - started > 3.5)
            thread.join()
            self.assertEqual(outcome["code"], SUCCESS)
        finally:
            event.free()
            handle.destroy()

    def test_a_disconnect_ends_a_poll_that_waits_for_ever(self):
        handle, event = Handle(), Event()
        destroyed = False
        try:
            handle.connect()
            for _ in range(2):
                thread, outcome = self.start_poll(handle, event, WAIT_FOR_EVER)
                disconnect_ends(self, handle, thread, outcome)
                self.assertEqual(handle("qvAPIPollDataEx", event.address, 10), ERROR_CONNECTION)
                # The handle connects again after the disconnect.
                handle.connect()
                handle.ok("qvAPISync")
            thread, outcome = self.start_poll(handle, event, WAIT_FOR_EVER)
            disconnect_ends(self, handle, thread, outcome, destroy=True)
            destroyed = True
        finally:
            event.free()
            if not destroyed:
                handle.destroy()

    def test_a_disconnect_with_no_call_running_disconnects_at_once(self):
        handle = Handle()
        try:
            handle.connect()
            handle.ok("qvAPIDisconnect")
            self.assertEqual(handle.last_error(), "")
            self.assertEqual(handle("qvAPISync"), ERROR_CONNECTION)
        finally:
            handle.destroy()


class ServerTest(unittest.TestCase):
    """Every family against the simulated data server."""

    @classmethod
    def setUpClass(cls):
        cls.h = Handle()
        cls.h.connect()

    @classmethod
    def tearDownClass(cls):
        cls.h.destroy()

    def expect_failure(self, code, name, *args, text=None):
        self.assertEqual(self.h(name, *args), code, self.h.last_error())
        if text is not None:
            self.assertIn(text, self.h.last_error())

    def test_connect_variants(self):
        cases = [(b"qvAPI_Core", SUCCESS), (None, SUCCESS), (b"qvapi_core", ERROR_CONNECTION),
                 (b"qvAPI_Core ", ERROR_CONNECTION), (b"qvAPI_Cor", ERROR_CONNECTION)]
        for name, code in cases:
            with self.subTest(name):
                handle = Handle()
                try:
                    self.assertEqual(handle("qvAPIConnectEx", b"127.0.0.1", PORT, 6, name), code)
                    level = I32(-1)
                    if code != SUCCESS:
                        self.assertIn("the implementation '{}' is not available".format(name.decode()),
                                      handle.last_error())
                    # A refused name does not connect.
                    expected = SUCCESS if code == SUCCESS else ERROR_CONNECTION
                    self.assertEqual(handle("qvAPIGetConnectionAPILevel", C.byref(level)), expected)
                    if code == SUCCESS:
                        self.assertEqual(level.value, 6)
                finally:
                    handle.destroy()

    def test_connect_with_level_one(self):
        handle = Handle()
        try:
            code = handle("qvAPIConnect", b"127.0.0.1", PORT)
            self.assertEqual(code, SUCCESS, handle.last_error())
            level = I32(-1)
            handle.ok("qvAPIGetConnectionAPILevel", C.byref(level))
            self.assertEqual(level.value, 1)
            self.assertEqual(handle.get_string("/dev2345/features/devtype"), "DORNIKLI")
            # Disconnected, the session stays; a new connect on the same handle works again.
            handle.ok("qvAPIDisconnect")
            self.assertNotEqual(handle("qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(D())), SUCCESS)
            handle.connect()
            self.assertEqual(handle.get_double("/dev2345/oscs/0/freq"), 1e5)
        finally:
            handle.destroy()

    def test_list_nodes(self):
        expected = b"/dev2345/oscs/0/freq\n/dev2345/oscs/1/freq"
        for size, code in [(len(expected), ERROR_LENGTH), (len(expected) + 1, SUCCESS), (len(expected) + 4, SUCCESS)]:
            with self.subTest(size):
                buffer = C.create_string_buffer(b"\xee" * size, size)
                self.assertEqual(self.h("qvAPIListNodes", b"/dev2345/oscs/*/freq", buffer, size, 0), code)
                if code == SUCCESS:
                    self.assertEqual(buffer.raw.lower(), expected + bytes(size - len(expected)))
                else:
                    self.assertEqual(buffer.raw, b"\xee" * size)
                    # The refusal after the listing is this call's failure, with its own text.
                    self.assertEqual(self.h.last_error(), "Provided buffer is too small: the result needs {} "
                                     "elements, the buffer holds {}.".format(len(expected) + 1, size))
        buffer = C.create_string_buffer(65536)
        self.h.ok("qvAPIListNodesJSON", b"/dev2345/oscs/0/freq", buffer, len(buffer), 0)
        self.assertTrue(buffer.value.startswith(b"{"))

    def test_device_commands(self):
        self.h.ok("qvAPIUpdateDevices")
        self.h.ok("qvAPIEchoDevice", b"dev2345")
        self.h.ok("qvAPIConnectDevice", b"dev2345", b" 1gbe ", None)
        self.h.ok("qvAPISync")

    def test_the_same_request_gets_the_same_answer(self):
        # Each row's code, over either protocol, and the node or device the last error names.
        freq, gains, devtype = b"/dev2345/oscs/0/freq", b"/dev2345/calibration/0/gains", b"/dev2345/features/devtype"
        self.h.ok("qvAPISetValueD", freq, 1000.7)
        buffer, length = C.create_string_buffer(64), U32()
        rows = [
            (ERROR_SERVER_INTERNAL, freq, "qvAPIGetValueI", freq, C.byref(I64())),
            (ERROR_SERVER_INTERNAL, freq, "qvAPIGetComplexData", freq, C.byref(D()), C.byref(D())),
            (ERROR_SERVER_INTERNAL, devtype, "qvAPIGetValueD", devtype, C.byref(D())),
            (ERROR_SERVER_INTERNAL, freq, "qvAPIGetValueString", freq, buffer, C.byref(length), len(buffer)),
            (ERROR_SERVER_INTERNAL, gains, "qvAPIGetValueD", gains, C.byref(D())),
            (ERROR_SERVER_INTERNAL, gains, "qvAPIGetValueB", gains, buffer, C.byref(length), len(buffer)),
            (ERROR_COMMAND, b"DEV9999", "qvAPIEchoDevice", b"dev9999"),
            (ERROR_COMMAND, b"DEV9999", "qvAPIConnectDevice", b"dev9999", b"1GbE", None),
        ]
        for code, named, name, *args in rows:
            with self.subTest(name=name, path=args[0]):
                self.assertEqual(self.h(name, *args), code, self.h.last_error())
                self.assertIn(named.decode(), self.h.last_error())
        self.assertEqual(self.h.get_double(freq), 1000.7)
        data = (U8 * 3)(7, 0, 9)
        self.h.ok("qvAPISetVector", b"/dev2345/cpus/0/program", data, 0, 3)
        self.assertEqual(self.h.get_bytes("/dev2345/cpus/0/program"), b"\x07\x00\x09")
        self.h.ok("qvAPIListNodesJSON", b"/dev2345/no/such/branch", buffer, len(buffer), 0)
        self.assertEqual(buffer.value, b"{\n}\n")

    def test_an_empty_path_is_refused_and_changes_nothing(self):
        # A caller whose path variable is empty must not write, subscribe to or read every node.
        offset = self.h.get_double("/dev2345/auxouts/0/offset")
        freq = self.h.get_double("/dev2345/oscs/0/freq")
        data, value = (U8 * 1)(7), D(7)
        calls = [("qvAPISetValueD", b"", 7.0), ("qvAPISetValueD", b"/", 7.0), ("qvAPISetValueI", b"", 7),
                 ("qvAPISetComplexData", b"", 7.0, 0.0), ("qvAPISetValueString", b"", b"7"),
                 ("qvAPISetValueB", b"", data, 1), ("qvAPISyncSetValueD", b"", C.byref(value)),
                 ("qvAPIAsyncSetDoubleData", b"", 7.0), ("qvAPISetVector", b"", data, 0, 1),
                 ("qvAPISubscribe", b""), ("qvAPIAsyncSubscribe", b"", 1), ("qvAPIUnSubscribe", b""),
                 ("qvAPIGetValueAsPollData", b""), ("qvAPIGetValueD", b"", C.byref(value))]
        for name, *args in calls:
            with self.subTest(name=name, path=args[0]):
                self.expect_failure(ERROR_INVALID_ARGUMENT, name, *args, text="No node path was given")
        self.assertEqual(self.h.get_double("/dev2345/auxouts/0/offset"), offset)
        self.assertEqual(self.h.get_double("/dev2345/oscs/0/freq"), freq)

    def test_scalar_reads_and_plain_writes(self):
        self.h.ok("qvAPISetValueD", b"/dev2345/oscs/1/freq", 150e3)
        self.assertEqual(self.h.get_double("/dev2345/oscs/1/freq"), 150e3)
        self.h.ok("qvAPISetValueI", b"/dev2345/dios/0/output", 5)
        self.assertEqual(self.h.get_int("/dev2345/dios/0/output"), 5)
        self.h.ok("qvAPISetComplexData", b"/dev8047/sigouts/1/iqgain", 0.5, -0.25)
        self.assertEqual(self.h.get_complex("/dev8047/sigouts/1/iqgain"), complex(0.5, -0.25))
        data = b"A\0BC"
        self.h.ok("qvAPISetValueB", b"/dev8047/awgs/0/commandtable/data", data, len(data))
        self.assertEqual(self.h.get_bytes("/dev8047/awgs/0/commandtable/data"), data)
        self.h.ok("qvAPISetValueString", b"/dev8047/awgs/0/sequencer/program", b"playWave(w);")
        self.assertEqual(self.h.get_string("/dev8047/awgs/0/sequencer/program"), "playWave(w);")
        self.h.ok("qvAPISetValueStringUnicode", b"/dev8047/awgs/0/sequencer/program", "\u00b5s \u2126 \U0001F600")
        self.assertEqual(self.h.get_string("/dev8047/awgs/0/sequencer/program"), "\u00b5s \u2126 \U0001F600")

    def test_synchronous_writes(self):
        rate = D(999)
        self.h.ok("qvAPISyncSetValueD", b"/dev2345/demods/1/rate", C.byref(rate))
        if protocol() == "binmsg":
            self.assertAlmostEqual(rate.value, 60e6 / round(60e6 / 999), delta=1e-9)
        else:
            self.assertEqual(rate.value, 999)
        order = I64(4)
        self.h.ok("qvAPISyncSetValueI", b"/dev2345/demods/1/order", C.byref(order))
        self.assertEqual(order.value, 4)
        self.h.ok("qvAPISyncSetValueString", b"/dev8047/awgs/1/sequencer/program", b"wait(1);")
        self.assertEqual(self.h.get_string("/dev8047/awgs/1/sequencer/program"), "wait(1);")
        self.h.ok("qvAPISyncSetValueStringUnicode", b"/dev8047/awgs/1/sequencer/program", "w\u00e4it")
        self.assertEqual(self.h.get_string("/dev8047/awgs/1/sequencer/program"), "w\u00e4it")
        # Four bytes into a buffer of three: set all the same, the needed size reported.
        for size, code in [(3, ERROR_LENGTH), (4, SUCCESS)]:
            with self.subTest(size):
                buffer = C.create_string_buffer(b"WXYZ", 4)
                length = U32(4)
                self.assertEqual(self.h("qvAPISyncSetValueB", b"/dev8047/awgs/0/commandtable/data", buffer,
                                        C.byref(length), size), code)
                self.assertEqual(length.value, 4)
                self.assertEqual(buffer.raw, b"WXYZ")
                self.assertEqual(self.h.get_bytes("/dev8047/awgs/0/commandtable/data"), b"WXYZ")
        # A failing synchronous set leaves the caller's value alone.
        value = D(42)
        self.assertNotEqual(self.h("qvAPISyncSetValueD", b"/dev2345/no/such/node", C.byref(value)), SUCCESS)
        self.assertEqual(value.value, 42)

    def test_asynchronous_writes(self):
        self.h.ok("qvAPIAsyncSetDoubleData", b"/dev2345/oscs/1/freq", 2500.0)
        self.h.ok("qvAPIAsyncSetIntegerData", b"/dev2345/dios/0/output", 9)
        self.h.ok("qvAPIAsyncSetByteArray", b"/dev8047/awgs/0/commandtable/data", b"xyz", 3)
        self.h.ok("qvAPIAsyncSetString", b"/dev8047/awgs/1/sequencer/program", b"wait(2);")
        self.h.ok("qvAPISync")
        self.assertEqual(self.h.get_double("/dev2345/oscs/1/freq"), 2500.0)
        self.assertEqual(self.h.get_int("/dev2345/dios/0/output"), 9)
        self.assertEqual(self.h.get_bytes("/dev8047/awgs/0/commandtable/data"), b"xyz")
        self.assertEqual(self.h.get_string("/dev8047/awgs/1/sequencer/program"), "wait(2);")
        self.h.ok("qvAPIAsyncSetStringUnicode", b"/dev8047/awgs/1/sequencer/program", "\u03c0")
        self.h.ok("qvAPISync")
        self.assertEqual(self.h.get_string("/dev8047/awgs/1/sequencer/program"), "\u03c0")

    def test_text_limits_and_conversions_on_the_way_in(self):
        path = b"/dev8047/awgs/0/sequencer/program"
        self.h.ok("qvAPISetValueString", path, b"a" * 70000)
        self.assertEqual(self._get_long_string(path), b"a" * 65536)
        # Surrogates and code points beyond Unicode are dropped; the rest is sent.
        wide = (C.c_wchar * 5)()
        raw = (C.c_uint32 * 5).from_buffer(wide)
        for i, code_point in enumerate([0x41, 0xD800, 0x110000, 0x42, 0]):
            raw[i] = code_point
        self.h.ok("qvAPISetValueStringUnicode", path, wide)
        self.assertEqual(self.h.get_string(path.decode()), "AB")
        # Cut to 65536 bytes without splitting a character: the two-byte character at the end goes.
        self.h.ok("qvAPISetValueStringUnicode", path, "a" * 65535 + "\u00e9")
        self.assertEqual(self._get_long_string(path), b"a" * 65535)
        self.h.ok("qvAPISetValueString", path, b"b" * 65536)
        self.assertEqual(self._get_long_string(path), b"b" * 65536)

    def _get_long_string(self, path):
        buffer, length = C.create_string_buffer(70000), U32()
        self.h.ok("qvAPIGetValueString", path, buffer, C.byref(length), len(buffer))
        self.assertEqual(length.value, len(buffer.value) + 1)
        return buffer.value

    def test_text_and_byte_reads_respect_the_buffer(self):
        path = b"/dev8047/awgs/1/sequencer/program"
        self.h.ok("qvAPISetValueString", path, b"abc")
        for size, code in [(3, ERROR_LENGTH), (4, SUCCESS)]:
            with self.subTest(text=size):
                buffer, length = C.create_string_buffer(b"\xee" * size, size), U32()
                self.assertEqual(self.h("qvAPIGetValueString", path, buffer, C.byref(length), size), code)
                self.assertEqual(length.value, 4)
                self.assertEqual(buffer.raw, b"abc\0" if code == SUCCESS else b"\xee" * size)
        self.h.ok("qvAPISetValueString", path, "\u00e9".encode())
        wide, length = C.create_unicode_buffer(4), U32()
        self.h.ok("qvAPIGetValueStringUnicode", path, wide, C.byref(length), 4)
        self.assertEqual((wide.value, length.value), ("\u00e9", 2))
        self.assertEqual(self.h("qvAPIGetValueStringUnicode", path, wide, C.byref(length), 1), ERROR_LENGTH)
        # Bytes that are no UTF-8 give no wide characters; the byte that broke a sequence goes with it.
        cases = [(b"a\xe2\x41b", "ab"), (b"a\xc0\x80b", "ab"), (b"a\xed\xa0\x80b", "ab"),
                 (b"a\xf4\x90\x80\x80b", "ab"), (b"a\xf0\x9f\x98\x80b", "a\U0001F600b"), (b"\xe2\x82", ""),
                 (b"\x80\xffz", "z")]
        for raw, expected in cases:
            with self.subTest(raw=raw):
                self.h.ok("qvAPISetValueString", path, raw)
                wide, length = C.create_unicode_buffer(8), U32()
                self.h.ok("qvAPIGetValueStringUnicode", path, wide, C.byref(length), 8)
                self.assertEqual((wide.value, length.value), (expected, len(expected) + 1))

        data = b"12345"
        self.h.ok("qvAPISetValueB", b"/dev8047/awgs/0/commandtable/data", data, 5)
        for size, code in [(4, ERROR_LENGTH), (5, SUCCESS)]:
            with self.subTest(bytes=size):
                buffer, length = C.create_string_buffer(b"\xee" * size, size), U32()
                self.assertEqual(self.h("qvAPIGetValueB", b"/dev8047/awgs/0/commandtable/data", buffer,
                                        C.byref(length), size), code)
                self.assertEqual(length.value, 5)
                self.assertEqual(buffer.raw, data if code == SUCCESS else b"\xee" * size)
        self.h.ok("qvAPISetValueB", b"/dev8047/awgs/0/commandtable/data", b"", 0)
        buffer, length = C.create_string_buffer(1), U32(9)
        self.h.ok("qvAPIGetValueB", b"/dev8047/awgs/0/commandtable/data", buffer, C.byref(length), 0)
        self.assertEqual(length.value, 0)

    def test_sample_reads(self):
        demod = C.create_string_buffer(b"\xee" * 64, 64)
        dio = C.create_string_buffer(b"\xee" * 16, 16)
        aux = C.create_string_buffer(b"\xee" * 24, 24)
        calls = [("qvAPIGetDemodSample", b"/dev2345/demods/0/sample", demod),
                 ("qvAPIGetDIOSample", b"/dev2345/dios/0/input", dio),
                 ("qvAPIGetAuxInSample", b"/dev2345/auxins/0/sample", aux)]
        if protocol() != "binmsg":
            # No single-sample reads over Cap'n Proto: the caller's records stay untouched.
            for name, path, record in calls:
                with self.subTest(name):
                    self.expect_failure(ERROR_GENERAL, name, path, record, text="Not implemented.")
                    self.assertEqual(record.raw, b"\xee" * len(record.raw))
            return
        for name, path, record in calls:
            self.h.ok(name, path, record)
        timestamp, x, y, frequency, phase, bits, trigger, aux0, aux1 = struct.unpack("<Q4dIIdd", demod.raw)
        self.assertGreater(timestamp, 0)
        self.assertEqual((frequency, aux0, aux1), (1e5, 0.25, 0.5))
        dio_timestamp, dio_bits, reserved = struct.unpack("<QII", dio.raw)
        self.assertEqual(reserved, 0)
        self.assertGreater(dio_timestamp, 0)
        aux_timestamp, ch0, ch1 = struct.unpack("<Qdd", aux.raw)
        self.assertEqual((ch0, ch1), (0.25, 0.5))
        # A demodulator read of another node fails in the session; the record stays as it was.
        before = bytes(demod.raw)
        self.assertEqual(self.h("qvAPIGetDemodSample", b"/dev2345/oscs/0/freq", demod), 0x8000)
        self.assertIn("getSample is only supported for demod samples.", self.h.last_error())
        self.assertEqual(demod.raw, before)

    def test_failures_keep_outputs_and_set_the_text(self):
        value = D(7)
        self.assertNotEqual(self.h("qvAPIGetValueD", b"/dev2345/no/such/node", C.byref(value)), SUCCESS)
        self.assertEqual(value.value, 7)
        self.assertTrue(self.h.last_error())
        self.h.ok("qvAPISync")
        self.assertEqual(self.h.last_error(), "")
        for path in [b"", b"/dev2345/oscs/0/freq\x01", b"no slash at all with spaces"]:
            with self.subTest(path):
                self.assertNotEqual(self.h("qvAPIGetValueD", path, C.byref(value)), SUCCESS)
                self.assertTrue(self.h.last_error())
                self.assertEqual(value.value, 7)

    def test_vectors(self):
        wave = (C.c_int16 * 3)(1, -1, 3)
        self.h.ok("qvAPISetVector", b"/dev8047/awgs/0/waveform/waves/0", wave, 1, 3)
        self.h.ok("qvAPISetVector", b"/dev8047/awgs/0/waveform/waves/0", wave, 1, 0)
        self.expect_failure(ERROR_SERVER_INTERNAL, "qvAPISetVector", b"/dev8047/awgs/*/waveform/waves/0", wave, 1, 1,
                            text="Setting vector to wildcard paths is not supported.")
        # An element type outside the table fails with its code and reads nothing.
        self.assertNotEqual(self.h("qvAPISetVector", b"/dev8047/awgs/0/waveform/waves/0", wave, 200, 3), SUCCESS)
        self.assertIn("200", self.h.last_error())

    def test_lengths_beyond_one_message_are_refused_before_the_buffer_is_read(self):
        # Four real bytes behind a length that claims far more: a copy would read past them.
        buffer = C.create_string_buffer(b"abcd", 4)
        too_many = "does not fit into one message (at most 67108864 bytes)."
        path = b"/dev8047/awgs/0/commandtable/data"
        wave = b"/dev8047/awgs/0/waveform/waves/0"
        cases = [("qvAPISetValueB", path, buffer, 0xFFFFFFFF), ("qvAPIAsyncSetByteArray", path, buffer, 0xFFFFFFFF),
                 ("qvAPITransactionalSetBytes", path, buffer, 0xFFFFFFFF),
                 ("qvAPISyncSetValueB", path, buffer, C.byref(U32(0xFFFFFFFF)), 4),
                 ("qvAPISetValueB", path, buffer, (64 << 20) + 1),
                 ("qvAPISetVector", wave, buffer, 0, 2 ** 40), ("qvAPISetVector", wave, buffer, 5, (8 << 20) + 1),
                 ("qvAPITransactionalSetVector", wave, buffer, 8, 2 ** 63)]
        self.h.ok("qvAPISetValueB", path, b"keep", 4)
        for name, *args in cases:
            with self.subTest(name=name, args=args):
                self.expect_failure(ERROR_LENGTH, name, *args, text=too_many)
                # The next call that succeeds leaves no text behind.
                self.h.ok("qvAPISync")
                self.assertEqual(self.h.last_error(), "")
        self.assertEqual(self.h.get_bytes(path), b"keep")
        self.h.ok("qvAPISetValueB", path, buffer, 4)
        self.assertEqual(self.h.get_bytes(path), b"abcd")

    def test_refusals_after_the_call_set_their_own_text(self):
        path = b"/dev8047/awgs/1/sequencer/program"
        self.h.ok("qvAPISetValueString", path, b"abc")
        buffer, length = C.create_string_buffer(3), U32()
        self.expect_failure(ERROR_LENGTH, "qvAPIGetValueString", path, buffer, C.byref(length), 3,
                            text="Provided buffer is too small: the result needs 4 elements, the buffer holds 3.")
        self.h.ok("qvAPIGetValueString", path, C.create_string_buffer(4), C.byref(length), 4)
        self.assertEqual(self.h.last_error(), "")
        self.expect_failure(ERROR_LENGTH, "qvAPIListNodes", b"/dev2345/oscs/*/freq", buffer, 3, 0,
                            text="Provided buffer is too small")
        self.h.ok("qvAPISetValueB", b"/dev8047/awgs/0/commandtable/data", b"12345", 5)
        self.expect_failure(ERROR_LENGTH, "qvAPIGetValueB", b"/dev8047/awgs/0/commandtable/data", buffer,
                            C.byref(length), 3, text="the result needs 5 elements, the buffer holds 3.")

    def test_transactions(self):
        self.h.ok("qvAPIBeginTransaction")
        self.h.ok("qvAPITransactionalSetInt", b"/dev2345/dios/0/output", 3)
        self.h.ok("qvAPITransactionalSetDouble", b"/dev2345/oscs/1/freq", 777.0)
        self.h.ok("qvAPITransactionalSetComplex", b"/dev8047/sigouts/1/iqgain", 0.125, 0.5)
        self.h.ok("qvAPITransactionalSetBytes", b"/dev8047/awgs/0/commandtable/data", b"tx", 2)
        wave = (C.c_double * 2)(0.5, -0.5)
        self.h.ok("qvAPITransactionalSetVector", b"/dev8047/awgs/0/waveform/waves/0", wave, 5, 2)
        self.h.ok("qvAPIEndTransaction")
        self.assertEqual(self.h.get_int("/dev2345/dios/0/output"), 3)
        self.assertEqual(self.h.get_double("/dev2345/oscs/1/freq"), 777.0)
        self.assertEqual(self.h.get_complex("/dev8047/sigouts/1/iqgain"), complex(0.125, 0.5))
        self.assertEqual(self.h.get_bytes("/dev8047/awgs/0/commandtable/data"), b"tx")
        self.h.ok("qvAPITransactionalSetBytes", b"/dev8047/awgs/0/commandtable/data", b"", 0)

    def poll_until(self, handle, event, wanted, attempts=100):
        for _ in range(attempts):
            handle.ok("qvAPIPollDataEx", event.address, 100)
            header = event.header()
            if header[1] != 0 and wanted(header):
                return header
        self.fail("no matching event arrived")

    def test_subscribe_and_poll_demodulator_samples(self):
        handle = Handle()
        handle.connect()
        event = Event()
        try:
            handle.ok("qvAPISync")
            self.assertEqual(handle("qvAPIPollDataEx", event.address, 0), SUCCESS)
            self.assertEqual(event.header()[1], 0)
            handle.ok("qvAPISubscribe", b"/dev2345/demods/0/sample")
            value_type, count, path, value = self.poll_until(handle, event, lambda h: h[0] == 3)
            # The connections write the path as the server sends it; only its letter case may differ.
            self.assertEqual(path.lower(), "/dev2345/demods/0/sample")
            self.assertEqual(value, event.address + 272)
            records = [struct.unpack_from("<Q4dIIdd", event.data(64 * count), 64 * i) for i in range(count)]
            self.assertGreater(records[0][0], 0)
            for record in records:
                self.assertEqual((record[3], record[7], record[8]), (1e5, 0.25, 0.5))
            stamps = [r[0] for r in records]
            self.assertEqual(stamps, sorted(stamps))
            handle.ok("qvAPIUnSubscribe", b"/dev2345/demods/0/sample")
        finally:
            event.free()
            handle.destroy()

    def test_value_as_poll_data_and_asynchronous_requests(self):
        handle = Handle()
        handle.connect()
        event = Event()
        try:
            handle.ok("qvAPISetValueD", b"/dev2345/oscs/0/freq", 1e5)
            handle.ok("qvAPIGetValueAsPollData", b"/dev2345/oscs/0/freq")
            value_type, count, path, _ = self.poll_until(handle, event, lambda h: h[2].upper() == "/DEV2345/OSCS/0/FREQ")
            if value_type == 32:
                self.assertEqual(struct.unpack_from("<Qd", event.data(16))[1], 1e5)
            else:
                self.assertEqual((value_type, struct.unpack_from("<d", event.data(8))[0]), (1, 1e5))
            handle.ok("qvAPIAsyncGetValueAsPollData", b"/dev2345/oscs/0/freq", 11)
            self.poll_until(handle, event, lambda h: h[2].upper() == "/DEV2345/OSCS/0/FREQ")
            handle.ok("qvAPIAsyncSubscribe", b"/dev2345/demods/0/sample", 12)
            self.poll_until(handle, event, lambda h: h[0] == 3)
            handle.ok("qvAPIAsyncUnSubscribe", b"/dev2345/demods/0/sample", 13)
            # A malformed path fails at once, the server not asked.
            for path in MALFORMED_PATHS:
                with self.subTest(path):
                    self.assertNotEqual(handle("qvAPIAsyncSubscribe", path, 14), SUCCESS)
                    self.assertTrue(handle.last_error())
        finally:
            event.free()
            handle.destroy()

    def test_malformed_poll_data_fills_nothing_and_is_a_loss(self):
        # Kinds 4 and 5 break the value, 6 its path; over Cap'n Proto there is no record count.
        handle = Handle()
        handle.connect()
        event = Event()
        try:
            for kind in [4, 5, 6] if protocol() == "binmsg" else [5, 6]:
                with self.subTest(kind=kind):
                    handle.ok("qvAPISetValueD", b"/qv/sim/faults/malformed", float(kind))
                    handle.ok("qvAPIGetValueAsPollData", b"/dev2345/oscs/0/freq")
                    C.memmove(event.address + 8, b"\xee" * 264, 264)
                    code = SUCCESS
                    for _ in range(50):
                        code = handle("qvAPIPollDataEx", event.address, 100)
                        if code != SUCCESS or event.header()[1] != 0:
                            break
                    # Not the connection's code: a loss, which the next poll goes on from.
                    self.assertEqual(code, ERROR_SAMPLE_LOSS, (event.header(), handle.last_error()))
                    self.assertIn("could not be read and is lost; the connection goes on", handle.last_error())
                    if kind != 6:
                        self.assertIn("/dev2345/oscs/0/freq", handle.last_error().lower())
                    # The record's checks come first: nothing of the bad frame reached the record,
                    # whose path an empty poll leaves empty.
                    self.assertEqual(C.string_at(event.address + 8, 1), b"\x00")
                    if protocol() == "binmsg":
                        self.assertEqual(C.string_at(event.address + 9, 263), b"\xee" * 263)
                    self.assertEqual(event.header()[:2], (0, 0))
                    # The connection goes on.
                    handle.ok("qvAPIGetValueAsPollData", b"/dev2345/oscs/0/freq")
                    self.poll_until(handle, event, lambda h: h[2].upper() == "/DEV2345/OSCS/0/FREQ")
        finally:
            event.free()
            handle.destroy()


class DiscoveryTest(unittest.TestCase):
    """Discovery against an answerer that announces DEV2345 and DEV8047 on the loopback network."""

    def setUp(self):
        self.h = Handle()

    def tearDown(self):
        self.h.destroy()

    def test_find_all(self):
        buffer = C.create_string_buffer(64)
        self.h.ok("qvAPIDiscoveryFindAll", buffer, 64)
        self.assertEqual(buffer.value, b"DEV2345\nDEV8047")
        size = len(b"DEV2345\nDEV8047")
        small = C.create_string_buffer(b"\xee" * size, size)
        self.assertEqual(self.h("qvAPIDiscoveryFindAll", small, size), ERROR_LENGTH)
        self.assertEqual(small.raw, b"\xee" * size)
        self.assertEqual(self.h.last_error(), "Provided buffer is too small: the result needs {} elements, "
                         "the buffer holds {}.".format(size + 1, size))

    def test_answers_belong_to_their_device(self):
        device_id = S()
        self.h.ok("qvAPIDiscoveryFind", b"dev2345", C.byref(device_id))
        self.assertEqual(device_id.value, b"DEV2345")
        other = S()
        self.h.ok("qvAPIDiscoveryFind", b"dev8047", C.byref(other))
        first, second, again = S(), S(), S()
        self.h.ok("qvAPIDiscoveryGet", b"dev2345", C.byref(first))
        self.h.ok("qvAPIDiscoveryGet", b"dev8047", C.byref(second))
        self.h.ok("qvAPIDiscoveryGet", b"DEV2345", C.byref(again))
        self.assertIn(b'"DEV2345"', first.value)
        self.assertIn(b'"DEV8047"', second.value)
        self.assertNotIn(b'"DEV2345"', second.value)
        self.assertEqual(again.value, first.value)
        types = [S(), S()]
        self.h.ok("qvAPIDiscoveryGetValueS", b"dev2345", b"devicetype", C.byref(types[0]))
        self.h.ok("qvAPIDiscoveryGetValueS", b"dev8047", b"devicetype", C.byref(types[1]))
        self.assertEqual([t.value for t in types], [b"DORNIKLI", b"FENVIKSG4"])
        address = S()
        self.h.ok("qvAPIDiscoveryGetValueS", b"dev2345", b"serveraddress", C.byref(address))
        self.assertEqual(address.value, b"127.0.0.1")
        # Earlier addresses stay valid until the next find.
        self.assertEqual(types[0].value, b"DORNIKLI")

    def test_calls_during_a_find_are_refused_and_a_disconnect_ends_it(self):
        probe = ("qvAPIDiscoveryGetValueI", b"dev2345", b"serverport", C.byref(I64()))
        found = S(b"untouched")
        thread, outcome = start_call(self, self.h, probe, "qvAPIDiscoveryFind", b"dev2345", C.byref(found))
        # A second thread's discovery and a destroy wait for their turn.
        for name, args in [("qvAPIDiscoveryFind", (b"dev8047", C.byref(S()))),
                           ("qvAPIDiscoveryGet", (b"dev2345", C.byref(S()))),
                           ("qvAPIDiscoveryGetValueS", (b"dev2345", b"owner", C.byref(S()))),
                           ("qvAPIDiscoveryFindAll", (C.create_string_buffer(64), 64))]:
            with self.subTest(name):
                self.assertEqual(self.h(name, *args), BUSY)
        disconnect_ends(self, self.h, thread, outcome)
        self.assertEqual(found.value, b"untouched")
        # The next find runs its whole round.
        self.h.ok("qvAPIDiscoveryFind", b"dev2345", C.byref(found))
        self.assertEqual(found.value, b"DEV2345")

    def test_a_destroy_right_after_the_disconnect_that_ended_a_find_succeeds(self):
        handle = Handle()
        probe = ("qvAPIDiscoveryGetValueI", b"dev8047", b"apilevel", C.byref(I64()))
        thread, outcome = start_call(self, handle, probe, "qvAPIDiscoveryFind", b"dev8047", C.byref(S()))
        disconnect_ends(self, handle, thread, outcome, destroy=True)

    def test_integer_properties_and_failures(self):
        self.h.ok("qvAPIDiscoveryFind", b"dev2345", C.byref(S()))
        cases = [(b"serverport", SUCCESS, 8004), (b"apilevel", SUCCESS, 6), (b"statusflags", SUCCESS, 2),
                 (b"firmwarerev", SUCCESS, 71000), (b"Timestamp", ERROR_COMMAND, -1)]
        for key, code, expected in cases:
            with self.subTest(key):
                value = I64(-1)
                self.assertEqual(self.h("qvAPIDiscoveryGetValueI", b"dev2345", key, C.byref(value)), code)
                self.assertEqual(value.value, expected)
        self.assertIn("Property 'Timestamp' of type Integer not found.", self.h.last_error())
        text = S(b"untouched")
        for _ in range(2):
            self.assertEqual(self.h("qvAPIDiscoveryGet", b"dev9999", C.byref(text)), ERROR_DEVICE_NOT_FOUND)
            self.assertEqual(self.h.last_error(), "Device not found.")
        self.assertEqual(text.value, b"untouched")
        self.assertEqual(self.h("qvAPIDiscoveryGetValueS", b"dev2345", b"nosuchkey", C.byref(text)), ERROR_COMMAND)
        self.assertEqual(self.h.last_error(), "Property 'nosuchkey' of type String not found.")
        self.h.ok("qvAPIDiscoveryGetValueS", b"dev2345", b"owner", C.byref(text))
        self.assertEqual((text.value, self.h.last_error()), (b"lab-pc", ""))


def main():
    global ARGS, LIB, PORT
    parser = argparse.ArgumentParser()
    parser.add_argument("--lib", required=True)
    parser.add_argument("--server", help="dataserver-sim, for the server families")
    parser.add_argument("--protocol", choices=["binmsg", "capnp"], default="binmsg")
    parser.add_argument("--answerer", help="the discovery answerer: run only the discovery families")
    ARGS, rest = parser.parse_known_args()
    LIB = load(ARGS.lib)
    server = answerer = None
    if ARGS.answerer:
        answerer = subprocess.Popen([ARGS.answerer], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if answerer.stdout.readline().strip() != "ready":
            sys.exit("the discovery answerer did not start")
        classes = [DiscoveryTest]
    else:
        server, PORT = start_server(ARGS.server, ARGS.protocol)
        classes = [FrameTest, LostServerTest, BrokenDataLinkTest, SharedHandleTest, ServerTest]
    try:
        loader = unittest.TestLoader()
        suite = unittest.TestSuite(loader.loadTestsFromTestCase(c) for c in classes)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        if server is not None:
            stop_server(server)
        if answerer is not None:
            answerer.stdin.close()
            answerer.wait(timeout=20)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
