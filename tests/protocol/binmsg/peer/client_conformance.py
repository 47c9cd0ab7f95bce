#!/usr/bin/python3
"""The independent peer as a server for our client, over loopback.

Usage: client_conformance.py <conformance_client program> <client version> [unittest arguments]

The peer serves on 127.0.0.1 with a free port; conformance_client drives BinmsgConnection with one
operation per line and prints the outcome as JSON. Each check compares the exact frames the client
sent with docs/binmsg-protocol.md and what the client made of the peer's answers: hello refusals,
API levels, every request, error and malformed replies, poll data and its event rules,
subscriptions, asynchronous requests, the BRIXO forms and transactions.
"""

import contextlib
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binmsg_peer as bp  # noqa: E402
from binmsg_peer import Event, Node, Writer  # noqa: E402

DRIVER = None
CLIENT_VERSION = None

DEMOD = "/dev1000/demods/0/sample"
DEMOD_RECORD = (5, 0.1, 0.2, 1e3, 0.5, 1, 2, 0.3, 0.4)


def nodes():
    return {
        "/dev1000/a/double": Node("double", 1.5),
        "/dev1000/a/int": Node("integer", 7),
        "/dev1000/a/cplx": Node("complex", 1 + 2j),
        "/dev1000/a/bytes": Node("bytes", b"\x01\x02"),
        "/dev1000/a/text": Node("string", "hi"),
        "/dev1000/a/ro": Node("integer", 3, read_only=True),
        "/dev1000/a/vec": Node("vector", (5, struct.pack("<2d", 1, 2))),
        DEMOD: Node("demod", DEMOD_RECORD),
        "/dev1000/auxins/0/sample": Node("auxin", (6, 0.25, 0.5)),
        "/dev1000/dios/0/input": Node("dio", (7, 0xF0, 0)),
    }


def lower_paths(record):
    # Node paths are case-insensitive; the client may hand them over in either case.
    if isinstance(record.get("path"), str):
        record["path"] = record["path"].lower()
    return record


class Driver:
    def __init__(self):
        self.proc = subprocess.Popen([DRIVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def op(self, *fields):
        self.proc.stdin.write("\t".join(str(f) for f in fields) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("conformance_client ended (exit status {})".format(self.proc.wait()))
        return json.loads(line, object_hook=lower_paths)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=20)
        self.proc.stdout.close()
        if self.proc.returncode != 0:
            raise RuntimeError("conformance_client exited with {}".format(self.proc.returncode))


D = None


def setUpModule():
    global D
    D = Driver()


def tearDownModule():
    D.close()


def ok(testcase, outcome):
    testcase.assertTrue(outcome["ok"], outcome)
    return outcome["result"]


def failed(testcase, outcome, kind=None, code=None):
    testcase.assertFalse(outcome["ok"], outcome)
    if kind is not None:
        testcase.assertEqual(outcome["kind"], kind, outcome)
    if code is not None:
        testcase.assertEqual(outcome["code"], code, outcome)
    return outcome


def extended(outcome):
    return outcome["message"].split("Extended information: ", 1)[-1]


@contextlib.contextmanager
def session(hello=None, level=6, tree=None):
    """A peer server and the driver's client connected to it; the connection is the server's first."""
    server = bp.PeerServer(tree if tree is not None else nodes(), hello=hello)
    try:
        outcome = D.op("connect", "127.0.0.1", server.port, level)
        if not outcome["ok"]:
            raise AssertionError(outcome)
        yield server, server.connection(0)
    finally:
        D.op("disconnect")
        D.op("timeouts", 10000, 20000, 60000)
        server.close()


def once(server, code, answer):
    """Answers the next request of `code` with answer(conn, frame) instead of the tree."""
    def hook(conn, f):
        del server.hooks[code]
        answer(conn, f)
        return True
    server.hooks[code] = hook


def new_frames(conn, before, n=1):
    """The n frames after the first `before`, once they have arrived."""
    frames = conn.wait_frames(before + n)
    return [(f.code, f.payload) for f in frames[before:]]


def value_bytes(ev):
    """What the client writes into an event's data area: the data, and a NUL after byte arrays."""
    if ev.value_type in (7, 38) and len(ev.data) < bp.EVENT_DATA_MAX:
        return ev.data + b"\0"
    return ev.data


def expect_event(testcase, outcome, ev):
    """The event the client filled holds exactly what `ev` carried; large data is compared by hash."""
    got = ok(testcase, outcome)
    testcase.assertEqual((got["type"], got["count"], got["path"]), (ev.value_type, ev.count, ev.path))
    want = value_bytes(ev)
    testcase.assertEqual(got["size"], len(want))
    if len(want) <= 4096:
        testcase.assertEqual(bytes.fromhex(got["data"]), want)
    else:
        testcase.assertEqual(got["crc32"], zlib.crc32(want))


class Hello(unittest.TestCase):
    # (name, block, accepted): the peer's own reading of each block must agree with the flag.
    CASES = [
        ("current", bp.make_hello(), True),
        ("oldest supported", bp.make_hello(version=bp.pack_version(22, 2, 0)), True),
        ("brixo", bp.make_hello(server="brixo"), True),
        ("tokens in another order", bp.make_hello(line="binmsg server=nrk version=0x1702A17A protocol=1"), True),
        ("unknown key", bp.make_hello(extra=["flavour=x", "=y"]), True),
        ("lower-case digits", bp.make_hello(line="binmsg protocol=1 version=0x1702a17a server=nrk"), True),
        ("leading zero", bp.make_hello(line="binmsg protocol=01 version=0x1702A17A server=nrk"), True),
        ("no line feed", b"binmsg protocol=1 version=0x1702A17A server=nrk".ljust(256, b" "), True),
        ("padded with NUL", bp.make_hello().replace(b" " * 200, b"\0" * 200), True),
        ("carriage return", bp.make_hello(line="binmsg protocol=1 version=0x1702A17A server=nrk\r"), True),
        ("trailing blank", bp.make_hello(line="binmsg protocol=1 version=0x1702A17A server=nrk "), True),
        ("bytes after the line", bp.make_hello()[:100] + b"\x01" * 156, True),
        ("cap'n proto", b'{"kind": "nrk", "protocol": "capnp"}'.ljust(256, b" "), False),
        ("protocol 2", bp.make_hello(protocol=2), False),
        ("older server", bp.make_hello(version=bp.pack_version(22, 1, 65535)), False),
        ("unknown kind", bp.make_hello(server="other"), False),
        ("no server", bp.make_hello(line="binmsg protocol=1 version=0x1702A17A"), False),
        ("no protocol", bp.make_hello(line="binmsg version=0x1702A17A server=nrk"), False),
        ("token without =", bp.make_hello(extra=["flag"]), False),
        ("seven digits", bp.make_hello(line="binmsg protocol=1 version=0x702A17A server=nrk"), False),
        ("upper-case X", bp.make_hello(line="binmsg protocol=1 version=0X1702A17A server=nrk"), False),
        ("signed protocol", bp.make_hello(line="binmsg protocol=+1 version=0x1702A17A server=nrk"), False),
        ("two blanks", bp.make_hello(line="binmsg  protocol=1 version=0x1702A17A server=nrk"), False),
        ("tab", bp.make_hello(line="binmsg\tprotocol=1 version=0x1702A17A server=nrk"), False),
        ("long and unprintable", bp.make_hello(line=b"hello\x01\xff" + b"x" * 100 + b"\x7f"), False),
    ]

    def test_each_hello_is_accepted_or_refused_with_the_documented_text(self):
        for name, block, accepted in self.CASES:
            with self.subTest(hello=name):
                try:
                    fields = bp.parse_hello(block)
                    refusal = None
                except bp.Malformed as e:
                    fields, refusal = None, str(e)
                self.assertEqual(refusal is None, accepted, refusal)
                server = bp.PeerServer(hello=block)
                try:
                    outcome = D.op("connect", "127.0.0.1", server.port, 6)
                    conn = server.connection(0)
                    if accepted:
                        state = ok(self, outcome)
                        self.assertEqual(state["brixo"], fields["server"] == "brixo")
                        self.assertEqual(state["version"], bp.version_text(fields["version"]))
                        self.assertEqual(new_frames(conn, 0), [(bp.CONNECT, struct.pack("<II", 6, CLIENT_VERSION))])
                    else:
                        failed(self, outcome, "connection", bp.CONNECTION_ERROR)
                        self.assertEqual(extended(outcome), refusal)
                        self.assertTrue(conn.closed.wait(10))
                        self.assertEqual(conn.raw, b"")
                finally:
                    D.op("disconnect")
                    server.close()

    def test_a_hello_that_does_not_arrive_in_full_is_refused_at_the_connect_limit(self):
        server = bp.PeerServer(hello=bp.make_hello()[:100])
        try:
            D.op("timeouts", 300, 20000, 60000)
            outcome = failed(self, D.op("connect", "127.0.0.1", server.port, 6), "connection", bp.CONNECTION_ERROR)
            self.assertIn("incomplete hello (100 of 256 bytes)", outcome["message"])
            self.assertEqual(server.connection(0).raw, b"")
        finally:
            D.op("timeouts", 10000, 20000, 60000)
            server.close()


class ApiLevels(unittest.TestCase):
    def test_known_levels_are_asked_for_and_others_refused_before_connecting(self):
        server = bp.PeerServer(nodes())
        try:
            for level in (2, 3, 7, -1):
                with self.subTest(level=level):
                    failed(self, D.op("connect", "127.0.0.1", server.port, level), "level", bp.CONNECTION_ERROR)
            for index, level in enumerate(bp.API_LEVELS):
                with self.subTest(level=level):
                    self.assertEqual(ok(self, D.op("connect", "127.0.0.1", server.port, level))["level"], level)
                    # the refused levels opened no connection: this one is the index-th
                    conn = server.connection(index)
                    self.assertEqual(new_frames(conn, 0), [(bp.CONNECT, struct.pack("<II", level, CLIENT_VERSION))])
                    D.op("disconnect")
        finally:
            server.close()

    def test_a_refused_connect_or_another_granted_level_fails_the_connection(self):
        cases = [
            (lambda c, f: c.error(f, bp.CONNECTION_ERROR, "API level 6 is not supported."), "server"),
            (lambda c, f: c.reply(f, struct.pack("<I", 5)), "malformed"),
            (lambda c, f: c.reply(f, b""), "malformed"),
        ]
        for answer, kind in cases:
            with self.subTest(kind=kind):
                server = bp.PeerServer(nodes())
                try:
                    once(server, bp.CONNECT, answer)
                    failed(self, D.op("connect", "127.0.0.1", server.port, 6), kind)
                    self.assertFalse(ok(self, D.op("state"))["connected"])
                finally:
                    D.op("disconnect")
                    server.close()


def vector_hex(element_type, count):
    return bytes(range(1, 1 + count * bp.ELEMENT_SIZES[element_type])).hex()


def s(text):
    return Writer().str(text).build()


A = "/dev1000/a/"
# (operation, expected frames as (code, payload), expected result), in the order they run
REQUEST_CASES = [
    (("listNodes", "/dev1000/a,/dev1000/demods", 1), [(bp.LIST_NODES, Writer().u32(1).str(
        "/dev1000/a,/dev1000/demods").build())], [A + n for n in ("bytes", "cplx", "double", "int", "ro", "text",
                                                                  "vec")] + [DEMOD]),
    (("listNodes", "/dev1000/none", 0), [(bp.LIST_NODES, Writer().u32(0).str("/dev1000/none").build())], []),
    (("listNodesJson", A + "int", 32), [(bp.LIST_NODES_JSON, Writer().u32(32).str(A + "int").build())],
     '{"/dev1000/a/int":{}}'),
    (("getDouble", A + "double"), [(bp.GET_DOUBLE, s(A + "double"))], 1.5),
    (("getInteger", "/DEV1000/A/Int"), [(bp.GET_INTEGER, s("/DEV1000/A/Int"))], 7),
    (("getInteger", A + "int"), [(bp.GET_INTEGER, s(A + "int"))], 7),
    (("getComplex", A + "cplx"), [(bp.GET_COMPLEX, s(A + "cplx"))], [1, 2]),
    (("getBytes", A + "bytes"), [(bp.GET_BYTES, s(A + "bytes"))], "0102"),
    (("getBytes", A + "text"), [(bp.GET_BYTES, s(A + "text"))], "6869"),
    (("getSample", DEMOD, 3, 64), [(bp.GET_SAMPLE, Writer().str(DEMOD).u16(3).build())],
     bp.pack_records(3, [DEMOD_RECORD]).hex()),
    (("getSample", DEMOD, 3, 72), [(bp.GET_SAMPLE, Writer().str(DEMOD).u16(3).build())],
     bp.pack_records(3, [DEMOD_RECORD]).hex() + "a5" * 8),
    (("getSample", "/dev1000/auxins/0/sample", 5, 24), [(bp.GET_SAMPLE, Writer().str(
        "/dev1000/auxins/0/sample").u16(5).build())], bp.pack_records(5, [(6, 0.25, 0.5)]).hex()),
    (("getSample", "/dev1000/dios/0/input", 6, 16), [(bp.GET_SAMPLE, Writer().str(
        "/dev1000/dios/0/input").u16(6).build())], bp.pack_records(6, [(7, 0xF0, 0)]).hex()),
    (("setDouble", A + "double", 2.5, 0), [(bp.SET_DOUBLE, Writer().str(A + "double").u8(0).f64(2.5).build())], None),
    (("setDouble", A + "double", 3.5, 1), [(bp.SET_DOUBLE, Writer().str(A + "double").u8(1).f64(3.5).build())], 3.5),
    (("setDouble", A + "int", 3.75, 1), [(bp.SET_DOUBLE, Writer().str(A + "int").u8(1).f64(3.75).build())], 3),
    (("setDouble", A + "double", 4.5, 2), [(bp.SET_DOUBLE, Writer().str(A + "double").u8(2).f64(4.5).build())], None),
    (("setDouble", A + "double", 5.5, 3), [(bp.SET_DOUBLE, Writer().str(A + "double").u8(3).f64(5.5).build())], None),
    (("getDouble", A + "double"), [(bp.GET_DOUBLE, s(A + "double"))], 5.5),
    (("setInteger", A + "int", -9, 1), [(bp.SET_INTEGER, Writer().str(A + "int").u8(1).i64(-9).build())], -9),
    (("setInteger", A + "int", 1 << 40, 0), [(bp.SET_INTEGER, Writer().str(A + "int").u8(0).i64(1 << 40).build())],
     None),
    (("setComplex", A + "cplx", 3, -4, 1), [(bp.SET_COMPLEX, Writer().str(A + "cplx").u8(1).f64(3).f64(-4).build())],
     [3, -4]),
    (("setComplex", A + "cplx", 5, 6, 2), [(bp.SET_COMPLEX, Writer().str(A + "cplx").u8(2).f64(5).f64(6).build())],
     None),
    (("setBytes", A + "bytes", "00ff10", 1), [(bp.SET_BYTES, Writer().str(A + "bytes").u8(1).bytes(
        b"\x00\xff\x10").build())], None),
    (("getBytes", A + "bytes"), [(bp.GET_BYTES, s(A + "bytes"))], "00ff10"),
    (("setString", A + "text", "a b", 0), [(bp.SET_STRING, Writer().str(A + "text").u8(0).str("a b").build())], None),
    (("setString", A + "text", "", 3), [(bp.SET_STRING, Writer().str(A + "text").u8(3).str("").build())], None),
    (("subscribe", A + "double"), [(bp.SUBSCRIBE, s(A + "double"))], None),
    (("unsubscribe", "/dev1000/a"), [(bp.UNSUBSCRIBE, s("/dev1000/a"))], [A + "double"]),
    (("unsubscribe", "/dev1000/none"), [(bp.UNSUBSCRIBE, s("/dev1000/none"))], []),
    (("getAsPollData", A + "int"), [(bp.GET_AS_POLL_DATA, s(A + "int"))], None),
    (("asyncSubscribe", A + "int", 1, 5), [(bp.ASYNC_SUBSCRIBE, Writer().str(A + "int").u32(5).build())], True),
    (("asyncSubscribe", A + "int", 0, 0xFFFFFFFF), [(bp.ASYNC_UNSUBSCRIBE, Writer().str(A + "int").u32(
        0xFFFFFFFF).build())], True),
    (("asyncGetAsPollData", A + "int", 9), [(bp.ASYNC_GET_AS_POLL_DATA, Writer().str(A + "int").u32(9).build())],
     True),
    (("sync",), [(bp.SYNC, b"")], None),
    (("updateDevices",), [(bp.UPDATE_DEVICES, b"")], None),
    (("echoDevice", "dev1000"), [(bp.ECHO_DEVICE, s("DEV1000"))], None),
    (("connectDevice", "dev1000", 2, "opt=1"), [(bp.CONNECT_DEVICE, Writer().str("DEV1000").u32(2).str(
        "opt=1").build())], None),
    (("connectDevice", "1000", 8), [(bp.CONNECT_DEVICE, Writer().str("DEV1000").u32(8).str("").build())], None),
    (("disconnectDevice", "DEV1000"), [(bp.DISCONNECT_DEVICE, s("DEV1000"))], None),
    (("begin",), [(bp.TRANSACTION_BEGIN, b"")], None),
    (("setInteger", A + "int", 11, 3), [(bp.SET_INTEGER, Writer().str(A + "int").u8(3).i64(11).build())], None),
    (("end",), [(bp.TRANSACTION_END, b"")], None),
    (("getInteger", A + "int"), [(bp.GET_INTEGER, s(A + "int"))], 11),
] + [
    (("setVector", A + "vec", t, vector_hex(t, 3), 3, 1), [(bp.SET_VECTOR, Writer().str(A + "vec").u8(1).u8(t).u64(
        3).bytes(bytes.fromhex(vector_hex(t, 3))).build())], None) for t in range(len(bp.ELEMENT_SIZES))
]


class Requests(unittest.TestCase):
    """Every request: the frame the client sends and what it makes of the tree's answer."""

    def test_every_request_sends_its_documented_frame_and_reads_its_reply(self):
        with session() as (server, conn):
            D.op("timeouts", 10000, 5000, 5000)
            sent = 1  # CONNECT
            for op, frames, result in REQUEST_CASES:
                with self.subTest(op=op):
                    self.assertEqual(ok(self, D.op(*op)), result)
                    self.assertEqual(new_frames(conn, sent, len(frames)), frames)
                sent += len(frames)
            # A vector is no bytes: the server's refusal reaches the caller with its code.
            failed(self, D.op("getBytes", A + "vec"), "server", bp.SERVER_INTERNAL)
            self.assertEqual(new_frames(conn, sent, 1), [(bp.GET_BYTES, s(A + "vec"))])
            sent += 1
            # what the subscriptions and the asynchronous requests delivered, in order
            got = []
            while True:
                ev = ok(self, D.op("poll", 0))
                if ev["count"] == 0:
                    break
                got.append((ev["type"], ev["path"]))
            self.assertEqual(got, [(32, A + "double"), (33, A + "int"), (33, A + "int"), (50, A + "int"),
                                   (50, A + "int"), (33, A + "int"), (50, A + "int")])
            D.op("sync")
            self.assertEqual(len(conn.wait_frames(sent + 1)), sent + 1)
            self.assertEqual(len(conn.frames), sent + 1)

    def test_reference_numbers_are_consecutive_never_0_and_count_unanswered_requests(self):
        with session() as (server, conn):
            D.op("setDouble", "/dev1000/a/double", 1, 2)
            D.op("asyncSubscribe", "/dev1000/a/int", 1, 1)
            for _ in range(3):
                D.op("getInteger", "/dev1000/a/int")
            D.op("setDouble", "/dev1000/a/double", 1, 3)
            D.op("sync")
            refs = [f.ref for f in conn.wait_frames(8)]
            self.assertNotIn(0, refs)
            self.assertEqual([b - a for a, b in zip(refs, refs[1:]) if not (a == 0xFFFF and b == 1)], [1] * 7)

    def test_calls_refused_by_the_client_send_nothing(self):
        cases = [
            (("setDouble", "/dev1000/a/double", 1, 4), "Unknown SetValueMode"),
            (("setInteger", "/dev1000/a/int", 1, -1), "Unknown SetValueMode"),
            (("getSample", DEMOD, 3, 63), "cannot hold a sample of type 3 (64 bytes)"),
        ]
        with session() as (server, conn):
            for op, text in cases:
                with self.subTest(op=op):
                    self.assertIn(text, failed(self, D.op(*op))["message"])
            D.op("sync")
            self.assertEqual([f.code for f in conn.wait_frames(2)], [bp.CONNECT, bp.SYNC])


class Replies(unittest.TestCase):
    def test_error_replies_become_not_found_or_server_errors(self):
        cases = [
            (bp.PATH_NOT_FOUND, "not_found", "Path '/dev1000/a/double'."),
            (0x8000, "server", "some text"),
            (bp.READ_ONLY, "server", "read-only"),
            (bp.COMMAND_FAILED, "server", "unknown message code"),
            (0xFFFFFFFF & 0x7FFFFFFF, "server", ""),
        ]
        with session() as (server, conn):
            for code, kind, text in cases:
                with self.subTest(code=code):
                    once(server, bp.GET_DOUBLE, lambda c, f: c.error(f, code, text))
                    outcome = failed(self, D.op("getDouble", "/dev1000/a/double"), kind, code)
                    self.assertTrue(extended(outcome).endswith(text) if text else True, outcome)
            self.assertEqual(ok(self, D.op("getDouble", "/dev1000/a/double")), 1.5)

    def test_malformed_replies_fail_their_request_and_the_connection_goes_on(self):
        def reply(code, payload):
            return lambda c, f: c.write(bp.frame(code, f.ref, payload))

        cases = [
            (("getDouble", "/dev1000/a/double"), bp.GET_DOUBLE, reply(bp.GET_DOUBLE + 1, b"\0" * 7)),
            (("getDouble", "/dev1000/a/double"), bp.GET_DOUBLE, reply(bp.GET_DOUBLE + 1, b"\0" * 9)),
            (("getDouble", "/dev1000/a/double"), bp.GET_DOUBLE, reply(bp.GET_INTEGER + 1, b"\0" * 8)),
            (("getDouble", "/dev1000/a/double"), bp.GET_DOUBLE, reply(bp.ERROR, b"\x03\x40")),
            (("getDouble", "/dev1000/a/double"), bp.GET_DOUBLE, reply(bp.ERROR, Writer().u32(1).u32(9).build())),
            (("getBytes", "/dev1000/a/bytes"), bp.GET_BYTES, reply(bp.GET_BYTES + 1, Writer().u32(5).raw(b"ab").build())),
            (("getComplex", "/dev1000/a/cplx"), bp.GET_COMPLEX, reply(bp.GET_COMPLEX + 1, b"\0" * 8)),
            (("getSample", DEMOD, 3, 64), bp.GET_SAMPLE, reply(bp.GET_SAMPLE + 1, Writer().u16(5).bytes(bytes(24)).build())),
            (("getSample", DEMOD, 3, 64), bp.GET_SAMPLE, reply(bp.GET_SAMPLE + 1, Writer().u16(3).bytes(bytes(60)).build())),
            (("listNodes", "/", 0), bp.LIST_NODES, reply(bp.LIST_NODES + 1, Writer().u32(0x10000000).build())),
            (("listNodes", "/", 0), bp.LIST_NODES, reply(bp.LIST_NODES + 1, Writer().u32(2).str("/a").build())),
            (("getNodes", "/dev1000/a", 0), bp.GET_NODES, reply(bp.GET_NODES + 1, Writer().u32(3).build())),
            (("setDouble", "/dev1000/a/double", 1, 1), bp.SET_DOUBLE, reply(bp.SET_DOUBLE + 1, b"")),
            (("setDouble", "/dev1000/a/double", 1, 0), bp.SET_DOUBLE, reply(bp.SET_DOUBLE + 1, b"\x01")),
            (("setString", "/dev1000/a/text", "x", 1), bp.SET_STRING, reply(bp.SET_STRING + 1, b"\0")),
            (("subscribe", "/dev1000/a/int"), bp.SUBSCRIBE, reply(bp.SUBSCRIBE + 1, Writer().u32(5).build())),
            (("unsubscribe", "/dev1000/a/int"), bp.UNSUBSCRIBE, reply(bp.UNSUBSCRIBE + 1, b"")),
            (("sync",), bp.SYNC, reply(bp.SYNC + 1, Writer().u32(1).str("DEV1").build())),
            (("begin",), bp.TRANSACTION_BEGIN, reply(bp.TRANSACTION_BEGIN + 1, b"\0")),
            (("end",), bp.TRANSACTION_END, reply(bp.TRANSACTION_BEGIN + 1, b"")),
            (("echoDevice", "dev1000"), bp.ECHO_DEVICE, reply(bp.ECHO_DEVICE + 2, b"")),
        ]
        with session() as (server, conn):
            D.op("timeouts", 10000, 5000, 5000)
            for op, code, answer in cases:
                with self.subTest(op=op, code=code):
                    once(server, code, answer)
                    self.assertIn("Malformed message", failed(self, D.op(*op), "malformed")["message"])
                    self.assertEqual(ok(self, D.op("getInteger", "/dev1000/a/int")), 7)

    def test_a_late_reply_is_discarded(self):
        def answer(c, f):
            c.write(bp.frame(bp.GET_DOUBLE + 1, (f.ref - 1) & 0xFFFF or 0xFFFF, struct.pack("<d", 77)))
            c.write(bp.frame(bp.GET_DOUBLE + 1, (f.ref + 7) & 0xFFFF, struct.pack("<d", 76)))
            c.write(bp.frame(bp.GET_DOUBLE + 1, f.ref, struct.pack("<d", 78)))

        with session() as (server, conn):
            once(server, bp.GET_DOUBLE, answer)
            self.assertEqual(ok(self, D.op("getDouble", "/dev1000/a/double")), 78)
            self.assertEqual(ok(self, D.op("getDouble", "/dev1000/a/double")), 1.5)

    def test_a_frame_above_65_MiB_closes_the_connection(self):
        with session() as (server, conn):
            once(server, bp.GET_DOUBLE, lambda c, f: c.write(bp.HEADER.pack(bp.GET_DOUBLE + 1, f.ref, bp.MAX_PAYLOAD + 1)))
            outcome = failed(self, D.op("getDouble", "/dev1000/a/double"), "connection", bp.CONNECTION_ERROR)
            self.assertIn("{} bytes".format(bp.MAX_PAYLOAD + 1), outcome["message"])
            self.assertFalse(ok(self, D.op("state"))["connected"])
            self.assertTrue(conn.closed.wait(10))


P = "/dev1000/x"
V = bp.VECTOR_HEADER
VEC = bp.vector_event(P, 5, 5, struct.pack("<2d", 1, 2))


class Events(unittest.TestCase):
    # (name, event, valid): the peer's check_event must agree with the flag.
    CASES = [
        ("double", bp.records_event(P, 1, [(1.5,), (-2.0,)]), True),
        ("integer", bp.records_event(P, 2, [(-(1 << 62),)]), True),
        ("timestamped double", bp.records_event(P, 32, [(1, 2.0), (2, 3.0)]), True),
        ("timestamped integer", bp.records_event(P, 33, [(1, -5)]), True),
        ("complex", bp.records_event(P, 34, [(1, 2.0, -3.0)]), True),
        ("demodulator", bp.records_event(P, 3, [DEMOD_RECORD, DEMOD_RECORD]), True),
        ("auxiliary input", bp.records_event(P, 5, [(1, 0.5, 0.25)]), True),
        ("dio", bp.records_event(P, 6, [(1, 0xF, 0)]), True),
        ("counter", bp.records_event(P, 46, [(1, -3, 4)]), True),
        ("trigger", bp.records_event(P, 47, [(1, 2, 3, 4, 5, 6, 7)]), True),
        ("async reply", bp.records_event(P, 50, [(1, 0, 36, 0, 7)]), True),
        ("impedance", bp.records_event(P, 68, [(1, 2.0, 3.0, 4.0, 5.0, 6, 7, 8.0, 9.0, 10.0, 11.0)]), True),
        ("tree change", bp.records_event(P, 16, [(1, b"dev1000")]), True),
        ("timestamped tree change", bp.records_event(P, 48, [(5, 1, b"dev1000")]), True),
        ("empty batch", Event(32, 0, P, b""), True),
        ("4 MiB of doubles", Event(1, 524288, P, b"\x01" * bp.EVENT_DATA_MAX), True),
        ("path of 255 bytes", Event(2, 1, "/" + "a" * 254, bytes(8)), True),
        ("byte array", Event(7, 1, P, struct.pack("<I", 3) + b"abc"), True),
        ("byte array with bytes after it", Event(7, 1, P, struct.pack("<I", 3) + b"abcde"), True),
        ("byte array filling the data", Event(7, 1, P, struct.pack("<I", bp.EVENT_DATA_MAX - 4) +
                                              b"q" * (bp.EVENT_DATA_MAX - 4)), True),
        ("timestamped byte array", bp.byte_array_event(P, 9, b"abc"), True),
        ("PWA wave", Event(8, 1, P, bp.PWA_HEADER.pack(1, 2, 3, 4, 5, 1, 6.0, 1, 2, 3, 4) + bp.PWA_BIN.pack(1, 2, 3, 4)),
         True),
        ("old scope wave", Event(4, 1, P, bp.SCOPE_OLD_HEADER.pack(1e-6, 1, 2, 3, 2) + struct.pack("<2h", -1, 1)), True),
        ("scope wave", Event(35, 1, P, b"\x01" * 88), True),
        ("scope wave with segments", Event(36, 1, P, b"\x01" * 376 + b"\x02" * 4), True),
        ("vector", VEC, True),
        ("vector with bytes after it", Event(67, 1, P, VEC.data + b"\x07" * 8), True),
        ("two vector blocks", Event(67, 2, P, V.pack(1, 0, 0, 1, 0, 0, 0, 5, 0) + V.pack(1, 0, 1, 1, 0, 1, 0, 5, 0) +
                                    b"\x07" * 8), True),
        ("waveform vector", Event(69, 1, P, VEC.data), True),
        ("demodulator vector", Event(72, 1, P, VEC.data), True),
        ("record count above the data", Event(32, 2, P, struct.pack("<Qd", 1, 2.0)), False),
        ("bytes after the records", Event(32, 1, P, struct.pack("<Qd", 1, 2.0) + bytes(8)), False),
        ("count 0 with data", Event(32, 0, P, bytes(16)), False),
        ("data above 4 MiB", Event(1, 524289, P, b"\x01" * (bp.EVENT_DATA_MAX + 8)), False),
        ("path of 256 bytes", Event(2, 1, "/" + "a" * 255, bytes(8)), False),
        ("empty path", Event(2, 1, "", bytes(8)), False),
        ("NUL in the path", Event(2, 1, "/a\0b", bytes(8)), False),
        ("unknown type", Event(99, 1, P, bytes(8)), False),
        ("type 0", Event(0, 0, P, b""), False),
        ("tree change name without NUL", Event(16, 1, P, struct.pack("<I32s", 1, b"a" * 32)), False),
        ("two byte arrays", Event(7, 2, P, struct.pack("<I", 3) + b"abc"), False),
        ("byte array past the data", Event(7, 1, P, struct.pack("<I", 4) + b"abc"), False),
        ("no byte array", Event(7, 0, P, b""), False),
        ("timestamped byte array past the data", Event(38, 1, P, struct.pack("<QI", 9, 4) + b"abc"), False),
        ("PWA bins past the data", Event(8, 1, P, bp.PWA_HEADER.pack(1, 2, 3, 4, 5, 2, 6.0, 1, 2, 3, 4) +
                                         bp.PWA_BIN.pack(1, 2, 3, 4)), False),
        ("old scope samples past the data", Event(4, 1, P, bp.SCOPE_OLD_HEADER.pack(1e-6, 1, 2, 3, 3) + bytes(4)), False),
        ("short scope header", Event(35, 1, P, b"\x01" * 87), False),
        ("short segmented scope header", Event(36, 1, P, b"\x01" * 375), False),
        ("two scope waves", Event(35, 2, P, b"\x01" * 176), False),
        ("vector payload past the data", Event(67, 1, P, VEC.data[:-1]), False),
        ("vector element type 9", Event(67, 1, P, V.pack(1, 0, 0, 1, 0, 1, 0, 9, 0) + b"\x07" * 16), False),
        ("vector without blocks", Event(67, 0, P, b""), False),
        ("vector header past the data", Event(70, 2, P, VEC.data), False),
    ]

    def test_poll_data_is_checked_by_every_rule_before_it_reaches_the_event(self):
        with session() as (server, conn):
            for name, ev, valid in self.CASES:
                with self.subTest(event=name):
                    try:
                        bp.check_event(ev)
                        peer_valid = True
                    except bp.Malformed:
                        peer_valid = False
                    self.assertEqual(peer_valid, valid)
                    # a 4 MiB event does not fit into the socket buffer: push it beside the poll
                    pusher = threading.Thread(target=conn.push, args=(ev,))
                    pusher.start()
                    outcome = D.op("poll", 5000, 4096)
                    pusher.join()
                    if valid:
                        expect_event(self, outcome, ev)
                    else:
                        failed(self, outcome)
                        self.assertEqual((outcome["event"]["type"], outcome["event"]["count"]), (0, 0))
            self.assertEqual(ok(self, D.op("getInteger", "/dev1000/a/int")), 7)

    def test_get_nodes_values_are_checked_when_they_are_read(self):
        good = [bp.records_event("/dev1000/a/int", 33, [(3, 7)]), bp.byte_array_event("/dev1000/a/text", 4, b"hi")]
        bad = Event(32, 2, "/dev1000/a/double", struct.pack("<Qd", 1, 2.0))

        def answer(events):
            def write(c, f):
                w = Writer().u32(len(events))
                for ev in events:
                    w.event(ev)
                c.reply(f, w.build())
            return write

        with session() as (server, conn):
            once(server, bp.GET_NODES, answer(good))
            got = ok(self, D.op("getNodes", "/dev1000/a", 0))
            for value, ev in zip(got, good):
                expect_event(self, {"ok": True, "result": value}, ev)
            self.assertEqual(len(got), len(good))
            once(server, bp.GET_NODES, answer(good + [bad]))
            failed(self, D.op("getNodes", "/dev1000/a", 0), "malformed")


class Polling(unittest.TestCase):
    def test_poll_data_that_arrives_during_a_wait_is_handed_out_first_and_in_order(self):
        def answer(c, f):
            for i in range(3):
                c.push(bp.records_event("/dev1000/a/double", 32, [(100 + i, float(i))]))
            c.reply(f, struct.pack("<d", 1.0))
            c.push(bp.records_event("/dev1000/a/double", 32, [(200, 9.0)]))

        with session() as (server, conn):
            once(server, bp.GET_DOUBLE, answer)
            self.assertEqual(ok(self, D.op("getDouble", "/dev1000/a/double")), 1.0)
            got = [struct.unpack("<Qd", bytes.fromhex(ok(self, D.op("poll", 5000))["data"])) for _ in range(4)]
            self.assertEqual(got, [(100, 0.0), (101, 1.0), (102, 2.0), (200, 9.0)])
            empty = ok(self, D.op("poll", 0))
            self.assertEqual((empty["type"], empty["count"]), (0, 0))

    def test_at_most_64_MiB_of_waiting_poll_data_is_kept_dropping_the_oldest(self):
        # 17 events of 4 MiB each: 15 payloads fit into 64 MiB, the two oldest are dropped. Each
        # event's data is its number as a double followed by zeros shared by all, sent in parts.
        path = "/dev1000/big"
        zeros = memoryview(bytes(bp.EVENT_DATA_MAX - 8))
        payload_size = len(Writer().event(Event(1, 524288, path, b"")).build()) + bp.EVENT_DATA_MAX
        self.assertLessEqual(15 * payload_size, bp.POLL_DATA_KEPT)
        self.assertGreater(16 * payload_size, bp.POLL_DATA_KEPT)

        def answer(c, f):
            for i in range(17):
                head = Writer().u32(1).u32(524288).str(path).u32(bp.EVENT_DATA_MAX).f64(float(i)).build()
                c.write(bp.HEADER.pack(bp.POLL_DATA, 0, payload_size) + head)
                c.write(zeros)
            c.reply(f, struct.pack("<d", 1.0))

        with session() as (server, conn):
            once(server, bp.GET_DOUBLE, answer)
            self.assertEqual(ok(self, D.op("getDouble", "/dev1000/a/double")), 1.0)
            firsts = []
            for _ in range(15):
                ev = ok(self, D.op("poll", 0, 8))
                self.assertEqual((ev["count"], ev["path"]), (524288, path))
                firsts.append(struct.unpack("<d", bytes.fromhex(ev["data"]))[0])
            self.assertEqual(firsts, [float(i) for i in range(2, 17)])
            self.assertEqual(ok(self, D.op("poll", 0))["count"], 0)

    def test_subscriptions_and_asynchronous_requests_deliver_through_poll(self):
        with session() as (server, conn):
            self.assertIsNone(ok(self, D.op("subscribe", "/dev1000/a/double")))
            self.assertEqual(ok(self, D.op("poll", 5000))["path"], "/dev1000/a/double")
            self.assertIsNone(ok(self, D.op("subscribe", DEMOD)))
            record = bp.pack_records(3, [DEMOD_RECORD] * 3)
            # A frame of a path that nothing asked for (its path damaged) is lost, not handed out.
            conn.push(Event(3, 3, DEMOD.replace("dev", "der"), record))
            conn.push(Event(3, 3, DEMOD, record))
            expect_event(self, D.op("poll", 5000), Event(3, 3, DEMOD, record))
            self.assertTrue(ok(self, D.op("asyncSubscribe", "/dev1000/none", 1, 42)))
            reply = ok(self, D.op("poll", 5000))
            self.assertEqual((reply["type"], reply["path"]), (50, "/dev1000/none"))
            self.assertEqual(struct.unpack("<QQHHI", bytes.fromhex(reply["data"]))[2:], (36, bp.PATH_NOT_FOUND, 42))
            failed(self, D.op("subscribe", "/dev1000/none"), "not_found", bp.PATH_NOT_FOUND)

    def test_a_brixo_server_gets_the_waiting_forms_and_transaction_end_53(self):
        A = "/dev1000/a/int"
        with session(hello=bp.make_hello(server="brixo"), level=1) as (server, conn):
            cases = [
                (("asyncSubscribe", A, 1, 5), bp.SUBSCRIBE),
                (("asyncSubscribe", A, 0, 6), bp.UNSUBSCRIBE),
                (("asyncGetAsPollData", A, 7), bp.GET_AS_POLL_DATA),
            ]
            sent = 1
            for op, code in cases:
                with self.subTest(op=op):
                    self.assertFalse(ok(self, D.op(*op)))
                    self.assertEqual(new_frames(conn, sent), [(code, Writer().str(A).build())])
                sent += 1
            before = sent
            D.op("begin")
            D.op("setInteger", A, 2, 3)
            self.assertIsNone(ok(self, D.op("end")))
            self.assertEqual([c for c, _ in new_frames(conn, before, 3)],
                             [bp.TRANSACTION_BEGIN, bp.SET_INTEGER, bp.TRANSACTION_END_ALT])
            values = [ok(self, D.op("poll", 5000)) for _ in range(2)]
            self.assertEqual([(v["type"], v["path"]) for v in values], [(33, A)] * 2)
            self.assertEqual(ok(self, D.op("poll", 0))["count"], 0)


class Transactions(unittest.TestCase):
    def test_the_failures_of_a_transaction_are_the_error_of_its_end(self):
        # One failure as it is; with a path that names nothing among several, the paths not found.
        cases = (((("setInteger", "/dev1000/a/ro", 1, 3),), "server", bp.READ_ONLY, "/dev1000/a/ro"),
                 ((("setInteger", "/dev1000/a/ro", 1, 3), ("setInteger", "/dev1000/none", 1, 3)),
                  "not_found", bp.PATH_NOT_FOUND, "/dev1000/none"))
        value = 8
        for sets, kind, code, named in cases:
            with session() as (server, conn):
                value += 1
                for op in (("begin",), ("setDouble", "/dev1000/a/double", value, 3)) + sets:
                    ok(self, D.op(*op))
                self.assertEqual(ok(self, D.op("getDouble", "/dev1000/a/double")), 1.5)
                outcome = failed(self, D.op("end"), kind, code)
                self.assertIn(named, outcome["message"])
                # the accepted set stays applied
                self.assertEqual(ok(self, D.op("getDouble", "/dev1000/a/double")), value)
                self.assertIsNone(ok(self, D.op("end")))


def main():
    global DRIVER, CLIENT_VERSION
    if len(sys.argv) < 3:
        sys.exit("usage: client_conformance.py <conformance_client> <client version> [unittest arguments]")
    DRIVER = sys.argv.pop(1)
    CLIENT_VERSION = bp.pack_version(*(int(p) for p in sys.argv.pop(1).split(".")))
    socket.setdefaulttimeout(20)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
