#!/usr/bin/python3
"""The independent peer as a client of the dataserver-sim program, over loopback.

Usage: server_conformance.py <dataserver-sim program> [unittest arguments]

Every check follows docs/binmsg-protocol.md: the hello, CONNECT and API levels, every request code
and its reply, error replies, malformed frames, poll batches of subscriptions, asynchronous
requests and transactions. The simulated server's own fault injection is used the other way round:
each malformed frame it can send must be refused by the peer's decoder.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import binmsg_peer as bp  # noqa: E402
from binmsg_peer import Writer  # noqa: E402

PROGRAM = None
SIM = None
PORT = None

DEV = "/dev2345"
DEMOD = DEV + "/demods/0/sample"


def start_sim(*args):
    sim = subprocess.Popen([PROGRAM, "--port", "0", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    line = sim.stdout.readline()
    prefix = "listening on 127.0.0.1:"
    if not line.startswith(prefix):
        stop_sim(sim)
        raise RuntimeError("dataserver-sim did not start: " + line)
    return sim, int(line[len(prefix):])


def stop_sim(sim):
    sim.stdin.close()
    try:
        sim.wait(timeout=20)
    except subprocess.TimeoutExpired:
        os.kill(sim.pid, signal.SIGKILL)
        sim.wait()
    sim.stdout.close()


def setUpModule():
    global SIM, PORT
    SIM, PORT = start_sim()


def tearDownModule():
    stop_sim(SIM)
    if SIM.returncode != 0:
        raise RuntimeError("dataserver-sim exited with {}".format(SIM.returncode))


def client(level=6, port=None):
    c = bp.PeerClient("127.0.0.1", port or PORT)
    if level is not None:
        c.connect(level)
    return c


class Err:
    """An expected ERROR reply in a table of cases."""

    def __init__(self, code):
        self.code = code


def error_of(call):
    """The result code of the ERROR that `call` raises."""
    try:
        call()
    except bp.ServerError as e:
        return e.code
    raise AssertionError("no ERROR reply")


def read_until_reply(c, ref):
    """Frames up to and including the reply of `ref`, raw and in arrival order."""
    frames = []
    while True:
        f = c.read()
        frames.append(f)
        if f.ref == ref and f.code != bp.POLL_DATA:
            return frames


def path_str(s):
    return Writer().str(s).build()


# A well-formed payload for every request code; nodes chosen so that sending them has no lasting
# effect on the other tests.
VALID_PAYLOADS = {
    bp.CONNECT: Writer().u32(6).u32(0x1702A17A).build(),
    bp.LIST_NODES: Writer().u32(1).str("/qv").build(),
    bp.LIST_NODES_JSON: Writer().u32(0).str("/qv/clockbase").build(),
    bp.GET_NODES: Writer().u32(0).str("/qv/clockbase").build(),
    bp.GET_DOUBLE: path_str("/qv/clockbase"),
    bp.GET_INTEGER: path_str("/qv/about/revision"),
    bp.GET_COMPLEX: path_str("/qv/clockbase"),
    bp.GET_BYTES: path_str("/qv/about/version"),
    bp.GET_SAMPLE: Writer().str(DEMOD).u16(3).build(),
    bp.SET_DOUBLE: Writer().str(DEV + "/oscs/1/freq").u8(1).f64(1e5).build(),
    bp.SET_INTEGER: Writer().str(DEV + "/sigins/0/ac").u8(1).i64(0).build(),
    bp.SET_COMPLEX: Writer().str(DEV + "/demods/0/complexoffset").u8(1).f64(0).f64(0).build(),
    bp.SET_BYTES: Writer().str(DEV + "/cpus/0/program").u8(1).bytes(b"").build(),
    bp.SET_STRING: Writer().str(DEV + "/cpus/0/program").u8(1).str("").build(),
    bp.SET_VECTOR: Writer().str("/dev8047/awgs/1/waveform/waves/3").u8(1).u8(5).u64(1).bytes(bytes(8)).build(),
    bp.SUBSCRIBE: path_str("/qv/about/revision"),
    bp.UNSUBSCRIBE: path_str("/qv/about/revision"),
    bp.ASYNC_SUBSCRIBE: Writer().str("/qv/about/revision").u32(1).build(),
    bp.ASYNC_UNSUBSCRIBE: Writer().str("/qv/about/revision").u32(1).build(),
    bp.GET_AS_POLL_DATA: path_str("/qv/about/revision"),
    bp.ASYNC_GET_AS_POLL_DATA: Writer().str("/qv/about/revision").u32(1).build(),
    bp.SYNC: b"",
    bp.UPDATE_DEVICES: b"",
    bp.TRANSACTION_BEGIN: b"",
    bp.TRANSACTION_END: b"",
    bp.TRANSACTION_END_ALT: b"",
    bp.ECHO_DEVICE: path_str("DEV2345"),
    bp.CONNECT_DEVICE: Writer().str("DEV2345").u32(2).str("").build(),
    bp.DISCONNECT_DEVICE: path_str("DEV8047"),
}


class Hello(unittest.TestCase):
    def test_hello_is_one_line_padded_with_blanks_to_256_bytes(self):
        for args, server, version in ((), "nrk", 0x1702A17A), (("--brixo",), "brixo", 0x1702A17A), \
                (("--server-version", "22.2.7"), "nrk", bp.pack_version(22, 2, 7)):
            with self.subTest(args=args):
                sim, port = (SIM, PORT) if not args else start_sim(*args)
                try:
                    with client(None, port) as c:
                        block = c.hello_block
                        self.assertEqual(len(block), bp.HELLO_SIZE)
                        line, rest = block.split(b"\n", 1)
                        self.assertEqual(rest, b" " * len(rest))
                        self.assertEqual(line.decode("ascii"),
                                         "binmsg protocol=1 version=0x{:08X} server={}".format(version, server))
                        self.assertEqual(c.hello()["server"], server)
                        self.assertEqual(c.connect(6), 6)
                finally:
                    if args:
                        stop_sim(sim)


class Connect(unittest.TestCase):
    def test_every_request_before_connect_gets_error_0x800C_and_the_connection_closes(self):
        for code in bp.REQUEST_CODES + (0, 100):
            if code == bp.CONNECT:
                continue
            with self.subTest(code=code), client(None) as c:
                ref = c.send(code, VALID_PAYLOADS.get(code, b"xyz"))
                f = c.read()
                self.assertEqual((f.code, f.ref), (bp.ERROR, ref))
                r = bp.Reader(f.payload)
                self.assertEqual(r.u32(), bp.CONNECTION_ERROR)
                r.str()
                r.finish()
                with self.assertRaises(bp.ConnectionClosed):
                    c.read()

    def test_known_api_levels_are_granted_as_asked(self):
        for level in bp.API_LEVELS:
            with self.subTest(level=level), client(None) as c:
                self.assertEqual(c.connect(level), level)
                self.assertEqual(c.get_double("/qv/clockbase"), 60e6)

    def test_refused_or_malformed_connect_leaves_the_connection_open(self):
        with client(None) as c:
            for level in (2, 3, 7, 0xFFFFFFFF):
                self.assertEqual(error_of(lambda: c.connect(level)), bp.CONNECTION_ERROR)
            self.assertEqual(error_of(lambda: c.call(bp.CONNECT, Writer().u32(6).build())), bp.COMMAND_FAILED)
            self.assertEqual(c.connect(4), 4)


class Frames(unittest.TestCase):
    def test_a_reply_carries_the_request_reference_number_whatever_it_is(self):
        with client() as c:
            for ref in (0, 1, 2, 12345, 65535):
                c.send(bp.GET_DOUBLE, path_str("/qv/clockbase"), ref=ref)
                f = c.read()
                self.assertEqual((f.code, f.ref, f.payload), (bp.GET_DOUBLE + 1, ref, struct.pack("<d", 60e6)))

    def test_unknown_codes_get_error_0x800E_and_the_connection_goes_on(self):
        with client() as c:
            for code in (0, 3, 11, 51, 52, 60, bp.POLL_DATA, 100, 65535):
                with self.subTest(code=code):
                    self.assertEqual(error_of(lambda: c.call(code, b"\x01\x02")), bp.COMMAND_FAILED)
            self.assertEqual(c.get_integer("/qv/about/revision"), 230241338)

    def test_payloads_that_do_not_decode_get_error_0x800E_for_every_request_code(self):
        # Missing bytes, bytes left over and a length reaching past the payload; sets of every mode
        # and the asynchronous requests included, which otherwise get no reply.
        def variants(code, payload):
            yield "extra byte", payload + b"\0"
            if payload:
                yield "one byte short", payload[:-1]
                at = 4 if code in (bp.LIST_NODES, bp.LIST_NODES_JSON, bp.GET_NODES) else 0
                yield "length past the end", payload[:at] + struct.pack("<I", 0xFFFFFFF0) + payload[at + 4:]
            if code in (bp.SET_DOUBLE, bp.SET_INTEGER, bp.SET_COMPLEX, bp.SET_BYTES, bp.SET_STRING, bp.SET_VECTOR):
                r = bp.Reader(payload)
                path = r.str()
                r.u8()
                for mode in (bp.MODE_ASYNC, bp.MODE_TRANSACTIONAL):
                    yield "mode {} one byte short".format(mode), Writer().str(path).u8(mode).raw(r.data[r.pos:-1]).build()

        with client() as c:
            for code, payload in VALID_PAYLOADS.items():
                if code == bp.CONNECT:
                    continue
                for name, bad in variants(code, payload):
                    with self.subTest(code=code, variant=name):
                        self.assertEqual(error_of(lambda: c.call(code, bad)), bp.COMMAND_FAILED)
            self.assertEqual(c.polls, type(c.polls)())
            self.assertEqual(c.get_double("/qv/clockbase"), 60e6)

    def test_a_frame_above_65_MiB_closes_the_connection_unanswered(self):
        with client() as c:
            c.sock.sendall(bp.HEADER.pack(bp.GET_DOUBLE, 7, bp.MAX_PAYLOAD + 1))
            with self.assertRaises(bp.ConnectionClosed):
                c.read()


class Requests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.c = client()

    @classmethod
    def tearDownClass(cls):
        cls.c.close()

    def test_listing(self):
        c = self.c
        rates = [DEV + "/demods/{}/rate".format(i) for i in range(4)]
        cases = [
            ("/dev2345/demods/*/rate", 0, rates),
            ("/DEV2345/Demods/*/RATE", 1, rates),
            ("/dev2345/demods/0/r*", 0, [DEV + "/demods/0/rate"]),
            ("/qv/clockbase,/qv/about", 1, ["/qv/about/revision", "/qv/about/version", "/qv/clockbase"]),
            ("/dev2345/demods", 0, [DEV + "/demods/{}".format(i) for i in range(4)]),
            ("/", 0, ["/dev2345", "/dev8047", "/qv"]),
            ("", 0, ["/dev2345", "/dev8047", "/qv"]),
            ("/dev2345/nothing", 1, []),
        ]
        for expression, flags, expected in cases:
            with self.subTest(expression=expression):
                self.assertEqual(c.list_nodes(expression, flags), expected)
        listed = json.loads(c.list_nodes_json("/dev2345/demods/*/rate", 0))
        self.assertEqual(sorted(k.lower() for k in listed), rates)
        self.assertEqual(c.list_nodes_json("/dev2345/nothing", 0), "")

    def test_get_nodes_gives_one_valid_event_per_leaf_of_the_subtree(self):
        c = self.c
        leaves = c.list_nodes("/dev2345/demods/0", 1 | 4)
        events = c.get_nodes("/DEV2345/demods/0", 0)
        self.assertEqual([e.path for e in events], leaves)
        types = {e.path: e.value_type for e in events}
        self.assertEqual(types[DEV + "/demods/0/rate"], 32)
        self.assertEqual(types[DEV + "/demods/0/order"], 33)
        self.assertEqual(types[DEV + "/demods/0/complexoffset"], 34)
        self.assertEqual(types[DEMOD], 3)
        (version,) = c.get_nodes("/qv/about/version", 0)
        self.assertEqual((version.value_type, version.records()[0]["bytes"]), (38, b"23.02"))
        self.assertEqual(error_of(lambda: c.get_nodes("/dev2345/nothing", 0)), bp.PATH_NOT_FOUND)

    def test_gets_read_their_own_kind_and_refuse_other_kinds(self):
        c = self.c
        cases = [
            (c.get_double, "/qv/clockbase", 60e6),
            (c.get_double, "/QV/ClockBase", 60e6),
            (c.get_integer, "/qv/about/revision", 230241338),
            (c.get_bytes, "/qv/about/version", b"23.02"),
            (c.get_integer, "/qv/clockbase", Err(bp.SERVER_INTERNAL)),
            (c.get_double, "/qv/about/revision", Err(bp.SERVER_INTERNAL)),
            (c.get_complex, "/qv/clockbase", Err(bp.SERVER_INTERNAL)),
            (c.get_double, "/qv/nothing", Err(bp.PATH_NOT_FOUND)),
            (c.get_double, "/qv/about", Err(bp.PATH_NOT_FOUND)),
            (c.get_double, "", Err(bp.PATH_NOT_FOUND)),
            (c.get_bytes, "/qv/clockbase", Err(bp.SERVER_INTERNAL)),
            (c.get_bytes, "/dev8047/awgs/0/elf/data", Err(bp.SERVER_INTERNAL)),
            (c.get_double, "/qv/about/version", Err(bp.SERVER_INTERNAL)),
            (c.get_integer, DEMOD, Err(bp.SERVER_INTERNAL)),
        ]
        for get, path, expected in cases:
            with self.subTest(get=get.__name__, path=path):
                if isinstance(expected, Err):
                    self.assertEqual(error_of(lambda: get(path)), expected.code)
                else:
                    self.assertEqual(get(path), expected)

    def test_get_sample_gives_one_record_of_the_type_asked_for(self):
        c = self.c
        clockbase = c.get_double("/qv/clockbase")
        for path, sample_type in ((DEMOD, 3), (DEV + "/auxins/0/sample", 5), (DEV + "/dios/0/input", 6)):
            with self.subTest(path=path):
                got, record = c.get_sample(path, sample_type)
                self.assertEqual(got, sample_type)
                self.assertGreater(record["timestamp"], 0)
                self.assertLess(record["timestamp"], clockbase * 3600 * 24)
                for wrong in {3, 5, 6, 4} - {sample_type}:
                    self.assertEqual(error_of(lambda: c.get_sample(path, wrong)), bp.WRONG_TYPE)
        self.assertEqual(error_of(lambda: c.get_sample("/qv/clockbase", 3)), bp.WRONG_TYPE)
        self.assertEqual(error_of(lambda: c.get_sample(DEV + "/nothing", 3)), bp.PATH_NOT_FOUND)

    def test_sets_of_modes_0_and_1_reply_as_the_document_says(self):
        c = self.c
        freq = DEV + "/oscs/1/freq"
        order = DEV + "/demods/2/order"
        cases = [
            (c.set_double, freq, 1234.5, 0, (0, 1234.5)),
            (c.set_double, freq.upper(), 2345.5, 1, (1, 2345.5)),
            (c.set_integer, freq, 7, 1, (1, 7)),
            (c.set_double, order, 3.6, 1, (1, 4.0)),
            (c.set_integer, order, 5, 0, (0, 5)),
            (c.set_complex, DEV + "/demods/0/complexoffset", None, 1, None),
            (c.set_string, DEV + "/cpus/0/program", "prog", 1, None),
            (c.set_bytes, DEV + "/cpus/0/program", b"bin\x00prog", 0, None),
        ]
        for set_, path, value, mode, expected in cases:
            with self.subTest(set=set_.__name__, path=path, mode=mode):
                if set_ == c.set_complex:
                    self.assertEqual(set_(path, complex(1, -2), mode), (1, 1.0, -2.0))
                    self.assertEqual(c.get_complex(path), complex(1, -2))
                    continue
                self.assertEqual(set_(path, value, mode), expected)
                if set_ in (c.set_string, c.set_bytes):
                    self.assertEqual(c.get_bytes(path), value.encode() if isinstance(value, str) else value)
                elif path == freq.upper() or path == freq:
                    self.assertEqual(c.get_double(path), float(expected[1]))
                else:
                    self.assertEqual(c.get_integer(path), expected[1])

    def test_set_vector_takes_every_element_type_at_its_size(self):
        c = self.c
        wave = "/dev8047/awgs/1/waveform/waves/{}"
        for element_type, size in enumerate(bp.ELEMENT_SIZES):
            with self.subTest(element_type=element_type):
                payload = bytes(range(1, 1 + 3 * size))
                self.assertIsNone(c.set_vector(wave.format(element_type % 4), element_type, payload, 1))
                (ev,) = c.get_nodes(wave.format(element_type % 4), 0)
                (block,) = ev.records()
                self.assertEqual((ev.value_type, block["element_type"], block["elements"], block["payload"]),
                                 (67, element_type, 3, payload))
                self.assertEqual(error_of(lambda: c.get_bytes(wave.format(element_type % 4))), bp.SERVER_INTERNAL)
                self.assertEqual(error_of(lambda: c.set_vector(wave.format(0), element_type, payload, 1, count=4)),
                                 bp.INVALID_ARGUMENT)
        self.assertEqual(error_of(lambda: c.set_vector(wave.format(0), 9, b"\0" * 4, 1, count=4)), bp.INVALID_ARGUMENT)

    def test_bytes_and_vectors_of_uint8_are_written_alike(self):
        c = self.c
        program, wave = DEV + "/cpus/0/program", "/dev8047/awgs/1/waveform/waves/3"
        self.assertIsNone(c.set_vector(program, 0, b"\x01\x00\x02", 1))
        self.assertEqual(c.get_bytes(program), b"\x01\x00\x02")
        self.assertIsNone(c.set_bytes(wave, b"\x05\x06", 1))
        (ev,) = c.get_nodes(wave, 0)
        (block,) = ev.records()
        self.assertEqual((block["element_type"], block["elements"], block["payload"]), (0, 2, b"\x05\x06"))

    def test_failing_sets_answer_the_result_code_of_their_fault(self):
        c = self.c
        cases = [
            (lambda: c.set_integer("/qv/about/revision", 4, 1), bp.READ_ONLY),
            (lambda: c.set_integer("/qv/nothing", 4, 0), bp.PATH_NOT_FOUND),
            (lambda: c.set_double(DEV + "/cpus/0/program", 4, 1), bp.WRONG_TYPE),
            (lambda: c.set_complex(DEV + "/oscs/0/freq", 1j, 1), bp.WRONG_TYPE),
            (lambda: c.set_string("/dev8047/awgs/0/elf/data", "x", 1), bp.WRONG_TYPE),
            (lambda: c.set_vector(DEV + "/oscs/0/freq", 5, bytes(8), 1), bp.WRONG_TYPE),
            (lambda: c.set_vector(DEV + "/cpus/0/program", 5, bytes(8), 1), bp.WRONG_TYPE),
            (lambda: c.set_integer(DEV + "/demods/2/order", 4, 4), bp.INVALID_ARGUMENT),
            (lambda: c.set_double(DEV + "/oscs/1/freq", 4, 255), bp.INVALID_ARGUMENT),
        ]
        for i, (call, code) in enumerate(cases):
            with self.subTest(case=i):
                self.assertEqual(error_of(call), code)

    def test_device_requests(self):
        c = self.c
        first = dict(c.sync())
        self.assertEqual(sorted(first), ["DEV2345", "DEV8047"])
        second = dict(c.sync())
        self.assertTrue(all(second[d] > first[d] for d in first))
        c.update_devices()
        for serial in ("DEV2345", "dev2345"):
            c.echo_device(serial)
        c.connect_device("DEV2345", 2, "")
        c.disconnect_device("DEV8047")
        for call in (c.echo_device, lambda s: c.connect_device(s, 1, "x"), c.disconnect_device):
            self.assertEqual(error_of(lambda: call("DEV9999")), bp.COMMAND_FAILED)


class Polling(unittest.TestCase):
    def test_subscribed_settings_come_at_once_and_at_every_change_before_the_reply(self):
        path = DEV + "/sigouts/0/offset"
        with client() as c, client() as other:
            ref = c.send(bp.SUBSCRIBE, path_str(path.upper()))
            first, reply = read_until_reply(c, ref)
            self.assertEqual(first.code, bp.POLL_DATA)
            self.assertEqual(bp.poll_event(first).path, path)
            r = bp.Reader(reply.payload)
            self.assertEqual([r.str() for _ in range(r.count(4))], [path])
            # the new value of a synchronous set comes before the set's reply
            ref = c.send(bp.SET_DOUBLE, Writer().str(path).u8(1).f64(0.25).build())
            value, reply = read_until_reply(c, ref)
            ev = bp.poll_event(value)
            self.assertEqual((ev.value_type, ev.count, ev.records()[0]["value"]), (32, 1, 0.25))
            # a change by another connection reaches the subscriber
            other.set_double(path, 0.5, 1)
            ev = c.poll()
            self.assertEqual((ev.path, ev.records()[0]["value"]), (path, 0.5))
            # subscribing again names the node but sends no value
            ref = c.send(bp.SUBSCRIBE, path_str(path))
            self.assertEqual([f.code for f in read_until_reply(c, ref)], [bp.SUBSCRIBE + 1])
            self.assertEqual(c.unsubscribe(DEV + "/sigouts"), [path])
            other.set_double(path, 0.75, 1)
            ref = c.send(bp.SYNC)
            self.assertEqual([f.code for f in read_until_reply(c, ref)], [bp.SYNC + 1])
            self.assertEqual(c.unsubscribe(path), [])
            self.assertEqual(c.unsubscribe(DEV + "/nothing"), [])
            self.assertEqual(error_of(lambda: c.subscribe(DEV + "/nothing")), bp.PATH_NOT_FOUND)

    def test_streams_carry_consecutive_device_timestamps_and_stop_at_unsubscribe(self):
        streams = {DEMOD: 3, DEV + "/auxins/0/sample": 5, DEV + "/dios/0/input": 6}
        with client() as c:
            timebase = c.get_double(DEV + "/system/properties/timebase")
            self.assertAlmostEqual(timebase, 1 / c.get_double("/qv/clockbase"))
            rate = c.get_double(DEV + "/demods/0/rate")
            step = round(1 / (rate * timebase))
            for path in streams:
                c.subscribe(path)
            stamps = {p: [] for p in streams}
            while min(len(s) for s in stamps.values()) < 50:
                ev = c.poll()
                self.assertEqual(ev.value_type, streams[ev.path])
                self.assertGreaterEqual(ev.count, 1)
                stamps[ev.path] += [r["timestamp"] for r in ev.records()]
            for path, ts in stamps.items():
                with self.subTest(path=path):
                    self.assertEqual({b - a for a, b in zip(ts, ts[1:])}, {step})
            ref = c.send(bp.UNSUBSCRIBE, path_str(DEV + "/auxins,/dev2345/dios,/dev2345/demods/0/sample"))
            read_until_reply(c, ref)
            c.polls.clear()
            ref = c.send(bp.SYNC)
            self.assertEqual([f.code for f in read_until_reply(c, ref)], [bp.SYNC + 1])

    def test_lost_samples_leave_their_gap_in_the_timestamps(self):
        # a server of its own: the loss must not reach the streams of the other tests
        sim, port = start_sim()
        try:
            self.check_gap(port)
        finally:
            stop_sim(sim)

    def check_gap(self, port):
        with client(port=port) as c:
            c.subscribe(DEMOD)
            ts = []
            while len(ts) < 20:
                ts += [r["timestamp"] for r in c.poll().records()]
            c.set_integer("/qv/sim/faults/losesamples", 7, 1)
            while len(ts) < 100:
                ts += [r["timestamp"] for r in c.poll().records()]
            steps = [b - a for a, b in zip(ts, ts[1:])]
            step = steps[0]
            self.assertEqual(sorted(s for s in steps if s != step), [8 * step])

    def test_get_as_poll_data_sends_every_leaf_before_its_empty_reply(self):
        with client() as c:
            ref = c.send(bp.GET_AS_POLL_DATA, path_str("/dev2345/SIGINS/0"))
            frames = read_until_reply(c, ref)
            leaves = c.list_nodes(DEV + "/sigins/0", 5)
            self.assertGreaterEqual(len(leaves), 4)
            self.assertEqual([f.code for f in frames], [bp.POLL_DATA] * len(leaves) + [bp.GET_AS_POLL_DATA + 1])
            self.assertEqual(frames[-1].payload, b"")
            self.assertEqual([bp.poll_event(f).path for f in frames[:-1]], leaves)
            self.assertEqual(error_of(lambda: c.get_as_poll_data(DEV + "/nothing")), bp.PATH_NOT_FOUND)

    def test_asynchronous_requests_answer_with_a_type_50_record(self):
        leaf = DEV + "/sigins/0/range"
        cases = [
            (bp.ASYNC_SUBSCRIBE, "/dev2345/SIGINS/0/Range", [leaf], 0),
            (bp.ASYNC_SUBSCRIBE, "/dev2345/Nothing", [], bp.PATH_NOT_FOUND),
            (bp.ASYNC_UNSUBSCRIBE, "/dev2345/SIGINS/0/Range", [], 0),
            (bp.ASYNC_UNSUBSCRIBE, "/dev2345/Nothing", [], 0),
            (bp.ASYNC_GET_AS_POLL_DATA, "/dev2345/SIGINS/0/Range", [leaf], 0),
            (bp.ASYNC_GET_AS_POLL_DATA, "/dev2345/Nothing", [], bp.PATH_NOT_FOUND),
        ]
        with client() as c:
            for tag, (code, path, values, result) in enumerate(cases, start=100):
                with self.subTest(code=code, path=path):
                    c.send_async(code, path, tag)
                    ref = c.send(bp.SYNC)
                    frames = read_until_reply(c, ref)[:-1]
                    events = [bp.poll_event(f) for f in frames]
                    self.assertEqual([e.path for e in events[:-1]], values)
                    last = events[-1]
                    self.assertEqual((last.value_type, last.count, last.path), (50, 1, path.lower()))
                    (record,) = last.records()
                    self.assertGreater(record["timestamp"], 0)
                    self.assertEqual((record["sampletimestamp"], record["command"], record["result"], record["tag"]),
                                     (0, code, result, tag))


class Transactions(unittest.TestCase):
    def test_queued_sets_apply_in_order_at_the_end_each_on_its_own_and_the_failures_are_reported(self):
        a, b = DEV + "/auxouts/0/offset", DEV + "/auxouts/1/offset"
        with client() as c:
            c.set_double(a, 0.0, 1)
            c.set_double(b, 0.0, 1)
            c.transaction_begin()
            c.set_double(a, 1.0, 3)
            c.set_integer("/qv/about/revision", 5, 3)
            c.set_double(a, 2.0, 3)
            c.set_integer(DEV + "/nothing", 1, 3)
            c.transaction_begin()  # keeps the open transaction and its sets
            c.set_double(b, 3.0, 3)
            self.assertEqual(c.set_double(DEV + "/auxouts/2/offset", 0.5, 1), (1, 0.5))
            self.assertEqual(c.get_double(a), 0.0)
            # a set that does not decode is refused at once, not at the end
            self.assertEqual(error_of(lambda: c.call(bp.SET_DOUBLE, Writer().str(a).u8(3).u32(0).build())),
                             bp.COMMAND_FAILED)
            try:
                c.transaction_end()
                self.fail("the transaction succeeded")
            except bp.ServerError as e:
                # a read-only node and a path that names nothing: the path not found is the answer
                self.assertEqual(e.code, bp.PATH_NOT_FOUND)
                self.assertEqual(e.text, DEV + "/nothing")
            # the sets the server accepted are applied, in order
            self.assertEqual((c.get_double(a), c.get_double(b)), (2.0, 3.0))
            c.set_double(a, 0.0, 1)
            c.set_double(b, 0.0, 1)
            c.transaction_begin()
            c.set_double(a, 1.0, 3)
            c.set_integer("/qv/about/revision", 5, 3)
            try:
                c.transaction_end()
                self.fail("the transaction succeeded")
            except bp.ServerError as e:
                self.assertEqual(e.code, bp.READ_ONLY)
                self.assertIn("/qv/about/revision", e.text)
            self.assertEqual(c.get_double(a), 1.0)
            c.transaction_begin()
            c.set_double(a, 4.0, 3)
            c.set_double(b, 5.0, 3)
            c.set_double(a, 6.0, 3)
            self.assertEqual(c.get_double(a), 1.0)
            c.transaction_end()
            self.assertEqual((c.get_double(a), c.get_double(b)), (6.0, 5.0))

    def test_both_end_codes_answer_51_also_without_an_open_transaction(self):
        with client() as c:
            for code in (bp.TRANSACTION_END, bp.TRANSACTION_END_ALT):
                for begin in (True, False):
                    with self.subTest(code=code, begin=begin):
                        if begin:
                            c.transaction_begin()
                            c.set_double(DEV + "/auxouts/3/offset", float(code), 3)
                        ref = c.send(code)
                        f = c.read()
                        self.assertEqual((f.code, f.ref, f.payload), (bp.TRANSACTION_END_REPLY, ref, b""))
            self.assertEqual(c.get_double(DEV + "/auxouts/3/offset"), float(bp.TRANSACTION_END_ALT))
            c.set_double(DEV + "/auxouts/3/offset", 0.125, 3)
            self.assertEqual(c.get_double(DEV + "/auxouts/3/offset"), 0.125)


class InjectedFaults(unittest.TestCase):
    """The simulated server's malformed frames, each of which the peer's decoder must refuse."""

    def inject(self, c, kind):
        c.set_integer("/qv/sim/faults/malformed", kind, 1)

    def test_malformed_replies_are_refused(self):
        cases = [(1, "reply"), (2, "reply code"), (3, "frame")]
        for kind, _what in cases:
            with self.subTest(kind=kind), client() as c:
                self.inject(c, kind)
                with self.assertRaises(bp.Malformed):
                    c.get_double("/qv/clockbase")
                if kind != 3:
                    self.assertEqual(c.get_double("/qv/clockbase"), 60e6)

    def test_malformed_poll_data_is_refused(self):
        for kind in (4, 5, 6):
            with self.subTest(kind=kind), client() as c:
                c.subscribe(DEMOD)
                self.inject(c, kind)
                refused = 0
                for _ in range(5):
                    ev = c.poll()
                    try:
                        bp.check_event(ev)
                    except bp.Malformed:
                        refused += 1
                self.assertEqual(refused, 1)


def main():
    global PROGRAM
    if len(sys.argv) < 2:
        sys.exit("usage: server_conformance.py <dataserver-sim> [unittest arguments]")
    PROGRAM = sys.argv.pop(1)
    socket.setdefaulttimeout(20)
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
