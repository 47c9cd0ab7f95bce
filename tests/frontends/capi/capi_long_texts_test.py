#!/usr/bin/python3
"""Texts of any size through the C library while debug logging is on, at every level.

A child process of this script loads the library as a C program would, connects to
`dataserver-sim --port 0` and, for each debug level 0 to 6, writes log records of 200 KB and
64 MB, loads a settings file with a value of 200 KB, and passes a save name and a subscribe path
of 200,000 characters, a device list of 60,000 and a folder of 45,000. The parent gives the child
a deadline, so a call that never returns fails the test instead of hanging it; it is no measure
of speed. A name or path that cannot be used is refused with its bound (0x8010) and every handle
keeps working. Afterwards the log folder, the child's own, holds at most the files and bytes of one
process's bound, and the log of another session placed there before survives unchanged.

Usage: capi_long_texts_test.py --library LIB --server DATASERVER_SIM
"""

import argparse
import ctypes as C
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "matlab"))
from run_octave_test import start_server, stop_server  # noqa: E402

SUCCESS = 0
LENGTH = 0x8010
U64 = C.c_uint64
HANDLE = C.c_void_p
ROTATION_SIZE = 102400
MAX_FILES = 512
MAX_BYTES = 16 * 1024 * 1024
OTHER_LOG = "qvAPI_20200101_00000.log"

SIGNATURES = {
    "qvAPIInit": [C.POINTER(HANDLE)],
    "qvAPIDestroy": [HANDLE],
    "qvAPIConnectEx": [HANDLE, C.c_char_p, C.c_uint16, C.c_int, C.c_char_p],
    "qvAPIGetLastError": [HANDLE, C.c_char_p, C.c_uint32],
    "qvAPISetDebugLevel": [C.c_int32],
    "qvAPIWriteDebugLog": [C.c_int32, C.c_char_p],
    "qvAPIGetValueD": [HANDLE, C.c_char_p, C.POINTER(C.c_double)],
    "qvAPIModCreate": [HANDLE, C.POINTER(U64), C.c_char_p],
    "qvAPIModSetString": [HANDLE, U64, C.c_char_p, C.c_char_p],
    "qvAPIModGetString": [HANDLE, U64, C.c_char_p, C.c_void_p, C.POINTER(C.c_uint32), C.c_uint32],
    "qvAPIModGetInteger": [HANDLE, U64, C.c_char_p, C.POINTER(C.c_int64)],
    "qvAPIModSubscribe": [HANDLE, U64, C.c_char_p],
    "qvAPIModSave": [HANDLE, U64, C.c_char_p],
    "qvAPIModExecute": [HANDLE, U64],
    "qvAPIModClear": [HANDLE, U64],
}


class Child:
    """The user's program: every call checked, its step printed, so that a hang shows where."""

    def __init__(self, library, port, folder):
        self.lib = C.CDLL(library)
        for name, arguments in SIGNATURES.items():
            getattr(self.lib, name).argtypes = arguments
            getattr(self.lib, name).restype = None if name in ("qvAPISetDebugLevel", "qvAPIWriteDebugLog") else C.c_int
        self.handle = HANDLE()
        self.expect(SUCCESS, "qvAPIInit", C.byref(self.handle), with_handle=False)
        self.expect(SUCCESS, "qvAPIConnectEx", b"127.0.0.1", port, 6, None)
        self.folder = folder

    def last_error(self):
        buffer = C.create_string_buffer(65536)
        self.lib.qvAPIGetLastError(self.handle, buffer, len(buffer))
        return buffer.value.decode()

    def expect(self, code, name, *arguments, with_handle=True):
        result = getattr(self.lib, name)(*((self.handle,) if with_handle else ()), *arguments)
        if result != code:
            raise AssertionError("%s returned %#x, not %#x: %s" % (name, result, code, self.last_error()))

    def refused(self, message, name, *arguments):
        self.expect(LENGTH, name, *arguments)
        if self.last_error() != message:
            raise AssertionError("%s: expected %r, got %r" % (name, message, self.last_error()))

    def create(self, name):
        module = U64(0)
        self.expect(SUCCESS, "qvAPIModCreate", C.byref(module), name.encode())
        return module.value

    def get_string(self, module, path):
        buffer = C.create_string_buffer(131072)
        length = C.c_uint32(0)
        self.expect(SUCCESS, "qvAPIModGetString", module, path, buffer, C.byref(length), len(buffer))
        return buffer.value

    def run_command(self, module, command):
        self.expect(SUCCESS, "qvAPIModSetString", module, b"command", command)
        self.expect(SUCCESS, "qvAPIModExecute", module)
        finished = C.c_int64(0)
        deadline = time.monotonic() + 60
        while finished.value != 1:
            if time.monotonic() > deadline:
                raise AssertionError(command.decode() + " did not finish")
            time.sleep(0.02)
            self.expect(SUCCESS, "qvAPIModGetInteger", module, b"finished", C.byref(finished))

    def run(self):
        settings = self.create("deviceSettings")
        self.expect(SUCCESS, "qvAPIModSetString", settings, b"path", self.folder.encode())
        self.expect(SUCCESS, "qvAPIModSetString", settings, b"filename", b"long")
        self.expect(SUCCESS, "qvAPIModSetString", settings, b"device", b"dev2345")
        self.run_command(settings, b"save")
        file = os.path.join(self.folder, "long.xml")
        with open(file) as f:
            text = f.read()
        text, count = re.subn(r"<freq>[^<]*</freq>", "<freq>" + "v" * 200000 + "</freq>", text, count=1)
        assert count == 1, "the saved file holds the oscillator frequency"
        with open(file, "w") as f:
            f.write(text)

        daq = self.create("dataAcquisitionModule")
        sync = self.create("multiDeviceSyncModule")
        awg = self.create("awgModule")
        long_name = b"n" * 200000
        long_path = b"/dev2345/demods/0/" + b"p" * 200000
        devices = b"dev1," * 12000
        long_folder = b"/tmp/" + b"d" * 44995
        frequency = C.c_double()
        for level in range(7):
            print("level", level, flush=True)
            self.lib.qvAPISetDebugLevel(level)
            self.lib.qvAPIWriteDebugLog(level, b"w" * 200000)
            self.lib.qvAPIWriteDebugLog(level, b"w" * (64 * 1024 * 1024))
            print("  records written", flush=True)
            self.run_command(settings, b"load")
            assert self.get_string(settings, b"errortext") == b"", self.get_string(settings, b"errortext")
            print("  settings loaded", flush=True)
            self.refused("The value of dataAcquisitionModule/save/filename '" + "n" * 50 +
                         "... (200000 bytes)' is too long: a name in a folder takes at most 255 bytes.",
                         "qvAPIModSave", daq, long_name)
            self.refused("The node path '" + long_path[:50].decode() +
                         "...' is too long (200018 bytes, max allowed is 255 bytes).",
                         "qvAPIModSubscribe", daq, long_path)
            self.expect(SUCCESS, "qvAPIModSetString", sync, b"devices", devices)
            assert self.get_string(sync, b"devices") == devices, "the device list is taken"
            self.refused("The value of directory '" + long_folder[:50].decode() +
                         "... (45000 bytes)' is too long: a path takes at most 4095 bytes.",
                         "qvAPIModSetString", awg, b"directory", long_folder)
            print("  names and paths refused or taken", flush=True)
            self.expect(SUCCESS, "qvAPIGetValueD", b"/dev2345/oscs/0/freq", C.byref(frequency))
            status = C.c_int64(-1)
            self.expect(SUCCESS, "qvAPIModGetInteger", sync, b"status", C.byref(status))
        self.lib.qvAPISetDebugLevel(3)
        for module in (settings, daq, sync, awg):
            self.expect(SUCCESS, "qvAPIModClear", module)
        self.expect(SUCCESS, "qvAPIDestroy")
        print("child done", flush=True)


def check_logs(logs):
    names = os.listdir(logs)
    if OTHER_LOG not in names:
        return "the other session's log is gone"
    with open(os.path.join(logs, OTHER_LOG)) as f:
        if f.read() != "another session\n":
            return "the other session's log was written to"
    own = [n for n in names if n != OTHER_LOG and re.fullmatch(r"qvAPI_\d{8}_\d{5}\.log", n)]
    sizes = [os.path.getsize(os.path.join(logs, n)) for n in own]
    if not 1 <= len(own) <= MAX_FILES or sum(sizes) > MAX_BYTES + ROTATION_SIZE or max(sizes) > ROTATION_SIZE:
        return "own log files past the bound: %d files, %d bytes, largest %d" % (len(own), sum(sizes), max(sizes))
    cut = "w" * 100 + " [... %d bytes left out]" % (64 * 1024 * 1024 - 16384)
    for name in own:
        with open(os.path.join(logs, name)) as f:
            if cut in f.read():
                return None
    return "the 64 MB record is not in the log cut to its bound"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--server")
    parser.add_argument("--child-port", type=int)
    parser.add_argument("--folder")
    args = parser.parse_args()
    if args.child_port:
        Child(args.library, args.child_port, args.folder).run()
        return

    user = "qvcapilong%d" % os.getpid()
    logs = "/tmp/qvAPILog_" + user
    os.mkdir(logs, 0o700)
    with open(os.path.join(logs, OTHER_LOG), "w") as f:
        f.write("another session\n")
    work = tempfile.mkdtemp(prefix="qvcapilong_")
    server, port = start_server(args.server, "binmsg")
    child = None
    try:
        # The AWG module writes below the home folder: an empty one of the run's own.
        env = dict(os.environ, USER=user, HOME=work)
        child = subprocess.run([sys.executable, os.path.abspath(__file__), "--library", args.library,
                                "--child-port", str(port), "--folder", work],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               errors="backslashreplace", timeout=240)
        steps = child.stdout
        problem = None if child.returncode == 0 else "the child failed (%d)" % child.returncode
        problem = problem or check_logs(logs)
    except subprocess.TimeoutExpired as expired:
        steps = expired.stdout or ""
        if isinstance(steps, bytes):
            steps = steps.decode(errors="backslashreplace")
        problem = "a call did not return before the deadline"
    finally:
        stop_server(server)
        shutil.rmtree(logs, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    print(steps)
    if problem:
        if child is not None:
            print(child.stderr[-3000:])
        print("0 passed, 1 failed")
        sys.exit(problem)
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
