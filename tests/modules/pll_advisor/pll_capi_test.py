#!/usr/bin/python3
"""The "pllAdvisor" module through the C library, called with ctypes as a C program calls it.

Starts `dataserver-sim --port 0`, creates the module, asks for a search and then for the response of
coefficients of its own, and compares the "bode" record (read at its byte offsets) with the closed
loop that pll_closed_loop.py computes with numpy from the published settings, to 1e-9 relative.
"""

import argparse
import ctypes as C
import math
import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "frontends", "capi"))
sys.path.insert(0, HERE)
from capi_modules_test import HANDLE, SUCCESS, U64, run_case  # noqa: E402
from pll_closed_loop import closed_loop  # noqa: E402

import numpy as np  # noqa: E402

ADVISOR_WAVE = 66


class PllAdvisorCTest(unittest.TestCase):
    lib = None
    port = None

    def setUp(self):
        self.h = HANDLE()
        self.assertEqual(self.lib.qvAPIInit(C.byref(self.h)), SUCCESS)
        self.call_ok("qvAPIConnectEx", b"127.0.0.1", self.port, 6, None)
        module = U64(0)
        self.call_ok("qvAPIModCreate", C.byref(module), b"pllAdvisor")
        self.module = module.value

    def tearDown(self):
        self.assertEqual(self.lib.qvAPIModClear(self.h, self.module), SUCCESS)
        self.assertEqual(self.lib.qvAPIDestroy(self.h), SUCCESS)

    def last_error(self):
        buffer = C.create_string_buffer(4096)
        self.lib.qvAPIGetLastError(self.h, buffer, len(buffer))
        return buffer.value.decode()

    def call_ok(self, name, *arguments):
        code = getattr(self.lib, name)(self.h, *arguments)
        self.assertEqual(code, SUCCESS, "%s: %#x %s" % (name, code, self.last_error()))

    def get_int(self, path):
        value = C.c_int64()
        self.call_ok("qvAPIModGetInteger", self.module, path.encode(), C.byref(value))
        return value.value

    def get_double(self, path):
        value = C.c_double()
        self.call_ok("qvAPIModGetDouble", self.module, path.encode(), C.byref(value))
        return value.value

    def set_double(self, path, value):
        self.call_ok("qvAPIModSetDoubleData", self.module, path.encode(), value)

    def set_int(self, path, value):
        self.call_ok("qvAPIModSetIntegerData", self.module, path.encode(), value)

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.01)
        self.fail("no %s%s" % (what, ": " + self.last_mismatch if getattr(self, "last_mismatch", None) else ""))

    def bode(self):
        """(grid, response) of the "bode" record."""
        self.call_ok("qvAPIModRead", self.module, b"bode")
        path = C.create_string_buffer(256)
        value_type, chunks = C.c_int32(), U64()
        self.call_ok("qvAPIModNextNode", self.module, path, len(path), C.byref(value_type), C.byref(chunks))
        self.assertEqual((path.value, value_type.value), (b"/bode", ADVISOR_WAVE))
        record = C.c_void_p()
        self.call_ok("qvAPIModGetChunk", self.module, 0, C.byref(record))
        address = record.value
        self.assertEqual(struct.unpack_from("<I", C.string_at(address + 16, 4))[0], ADVISOR_WAVE)
        count = struct.unpack_from("<Q", C.string_at(address + 480, 8))[0]
        flags, sampleformat = C.string_at(address + 488, 2)
        self.assertEqual((flags, sampleformat), (0, 0))
        values = np.frombuffer(C.string_at(address + 504, 24 * count), dtype="<f8").reshape(count, 3)
        return values[:, 0].copy(), values[:, 1] + 1j * values[:, 2]

    def expect_numpy_response(self):
        p, i, d = self.get_double("p"), self.get_double("i"), self.get_double("d")
        rate, bw, order = self.get_double("rate"), self.get_double("demodbw"), self.get_int("order")
        e = round(math.log2(14062500.0 / rate))
        self.assertEqual(14062500.0 / 2**e, rate)
        grid, response = self.bode()
        self.assertEqual(len(grid), 250)
        self.assertAlmostEqual(grid[0], 0.1, delta=1e-15)
        self.assertAlmostEqual(grid[-1], 2e5, delta=1e-8)
        want = closed_loop(order, e, -180.0 * p, -180.0 * i / 14062500.0, -180.0 * 14062500.0 * d, bw, grid)
        relative = np.abs(response - want) / np.abs(want)
        self.assertLessEqual(relative.max(), 1e-9, "worst at %g Hz" % grid[relative.argmax()])
        # The published bandwidth is where |T| falls through -3 dB.
        pll_bw = self.get_double("pllbw")
        fine = np.array([pll_bw - 2e-4, pll_bw - 1.2e-4, pll_bw])
        magnitude = np.abs(closed_loop(order, e, -180.0 * p, -180.0 * i / 14062500.0, -180.0 * 14062500.0 * d, bw,
                                       fine))
        self.assertGreaterEqual(magnitude[0], 10 ** (-3 / 20))
        self.assertLess(magnitude[2], 10 ** (-3 / 20))

    def test_search_then_coefficients(self):
        self.set_double("targetbw", 2000.0)
        self.set_int("order", 3)
        self.set_int("calculate", 1)
        self.call_ok("qvAPIModExecute", self.module)
        self.wait_for(lambda: self.get_int("calculate") == 0 and self.get_double("pllbw") > 0, "search result")
        self.assertEqual(self.get_int("order"), 3)
        self.assertEqual(self.get_double("d"), 0.0)
        self.assertLess(self.get_double("p"), 0.0)
        self.assertLess(self.get_double("i"), 0.0)
        self.assertEqual(self.get_int("targetfail"), 0)
        self.assertGreaterEqual(self.get_double("pllbw"), 2000.0)
        self.expect_numpy_response()

        # Coefficients of the user's own, with a derivative part, at another rate and order.
        before = self.get_double("pllbw")
        self.set_double("p", -40.0)
        self.set_double("i", -900.0)
        self.set_double("d", -2e-6)
        self.set_double("rate", 900000.0)
        self.set_int("order", 6)
        self.set_double("demodbw", 30000.0)
        self.wait_for(lambda: self.get_double("pllbw") != before and self.get_double("rate") == 14062500.0 / 16
                      and self.get_double("d") == -2e-6, "recalculated response")
        # Each set starts a calculation of its own: the record is the response of these settings once
        # the last one has run.
        self.wait_for(self.responds_to_settings, "response of these settings")

    def responds_to_settings(self):
        try:
            self.expect_numpy_response()
            return True
        except AssertionError as mismatch:
            self.last_mismatch = str(mismatch)
            return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--server", required=True)
    options, _ = parser.parse_known_args()
    run_case(PllAdvisorCTest, options.library, options.server, "binmsg")


if __name__ == "__main__":
    main()
