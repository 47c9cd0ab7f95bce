"""An independent peer of the binary message protocol, written from docs/binmsg-protocol.md alone.

The client and the simulated data server of the project share one codec; this peer shares none of
their code, so a fault that both sides make alike shows up against it. It holds the wire format
(hello, frames, payload fields, events and their records), a client role that talks to a server
over a socket, and a server role that serves a small node tree on loopback and records every frame
its clients send.

Standard library only.
"""

import re
import socket
import struct
import threading
from collections import deque
from dataclasses import dataclass

# --- constants --------------------------------------------------------------------------------

HELLO_SIZE = 256
PROTOCOL_VERSION = 1
HEADER = struct.Struct("<HHI")
VALUE_MAX = 64 * 1024 * 1024  # the largest value one set carries
MAX_PAYLOAD = VALUE_MAX + 1024 * 1024  # such a value with its path and the fields beside it
POLL_DATA_KEPT = 64 * 1024 * 1024  # waiting poll data a client keeps
EVENT_DATA_MAX = 0x400000
EVENT_PATH_MAX = 255
API_LEVELS = (0, 1, 4, 5, 6)
TRANSACTION_WAIT_S = 60.0

ERROR = 1
CONNECT = 2
LIST_NODES = 4
LIST_NODES_JSON = 6
GET_NODES = 8
GET_DOUBLE = 10
GET_INTEGER = 12
GET_COMPLEX = 14
GET_BYTES = 16
GET_SAMPLE = 18
SET_DOUBLE = 20
SET_INTEGER = 22
SET_COMPLEX = 24
SET_BYTES = 26
SET_STRING = 28
SET_VECTOR = 30
SUBSCRIBE = 32
UNSUBSCRIBE = 34
ASYNC_SUBSCRIBE = 36
ASYNC_UNSUBSCRIBE = 38
GET_AS_POLL_DATA = 40
ASYNC_GET_AS_POLL_DATA = 42
SYNC = 44
UPDATE_DEVICES = 46
TRANSACTION_BEGIN = 48
TRANSACTION_END = 50
TRANSACTION_END_REPLY = 51
TRANSACTION_END_ALT = 53
ECHO_DEVICE = 54
CONNECT_DEVICE = 56
DISCONNECT_DEVICE = 58
POLL_DATA = 64

REQUEST_CODES = (CONNECT, LIST_NODES, LIST_NODES_JSON, GET_NODES, GET_DOUBLE, GET_INTEGER, GET_COMPLEX,
                 GET_BYTES, GET_SAMPLE, SET_DOUBLE, SET_INTEGER, SET_COMPLEX, SET_BYTES, SET_STRING,
                 SET_VECTOR, SUBSCRIBE, UNSUBSCRIBE, ASYNC_SUBSCRIBE, ASYNC_UNSUBSCRIBE, GET_AS_POLL_DATA,
                 ASYNC_GET_AS_POLL_DATA, SYNC, UPDATE_DEVICES, TRANSACTION_BEGIN, TRANSACTION_END,
                 TRANSACTION_END_ALT, ECHO_DEVICE, CONNECT_DEVICE, DISCONNECT_DEVICE)
ASYNC_CODES = (ASYNC_SUBSCRIBE, ASYNC_UNSUBSCRIBE, ASYNC_GET_AS_POLL_DATA)


def reply_code(request):
    return TRANSACTION_END_REPLY if request in (TRANSACTION_END, TRANSACTION_END_ALT) else request + 1


# result codes
PATH_NOT_FOUND = 0x4003
GENERAL_ERROR = 0x8000
CONNECTION_ERROR = 0x800C
COMMAND_FAILED = 0x800E
SERVER_INTERNAL = 0x800F
READ_ONLY = 0x8013
WRONG_TYPE = 0x801A
INVALID_ARGUMENT = 0x801F

# set modes
MODE_ACK, MODE_SYNC, MODE_ASYNC, MODE_TRANSACTIONAL = 0, 1, 2, 3
UNREPLIED_MODES = (MODE_ASYNC, MODE_TRANSACTIONAL)

# vector element types 0..8 and their sizes
ELEMENT_SIZES = (1, 2, 4, 8, 4, 8, 1, 8, 16)

# GET_SAMPLE types and the value type of their records
SAMPLE_TYPES = {3: 64, 5: 24, 6: 16}

# --- errors -------------------------------------------------------------------------------------


class Malformed(Exception):
    """A payload, an event or a hello that breaks a rule of the document."""


class ServerError(Exception):
    def __init__(self, code, text):
        super().__init__("0x{:04X}: {}".format(code, text))
        self.code = code
        self.text = text


class ConnectionClosed(Exception):
    pass


# --- payload fields -----------------------------------------------------------------------------


class Reader:
    """Reads the fields of one payload; every read is checked against the bytes left."""

    def __init__(self, payload):
        self.data = bytes(payload)
        self.pos = 0

    def left(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n > self.left():
            raise Malformed("field of {} bytes at {} reaches past the payload of {}".format(n, self.pos, len(self.data)))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt):
        s = struct.Struct(fmt)
        values = s.unpack(self.take(s.size))
        return values[0] if len(values) == 1 else values

    def u8(self):
        return self.unpack("<B")

    def u16(self):
        return self.unpack("<H")

    def u32(self):
        return self.unpack("<I")

    def u64(self):
        return self.unpack("<Q")

    def i64(self):
        return self.unpack("<q")

    def f64(self):
        return self.unpack("<d")

    def bytes(self):
        return self.take(self.u32())

    def str(self):
        return self.bytes().decode("latin-1")

    def count(self, least_each):
        """A count of repeated fields, checked against what is left before anything is built."""
        n = self.u32()
        if n * least_each > self.left():
            raise Malformed("count {} needs at least {} bytes, {} left".format(n, n * least_each, self.left()))
        return n

    def event(self):
        value_type = self.u32()
        count = self.u32()
        path = self.str()
        data = self.bytes()
        return Event(value_type, count, path, data)

    def finish(self):
        if self.left():
            raise Malformed("{} bytes left over in a payload of {}".format(self.left(), len(self.data)))


class Writer:
    def __init__(self):
        self.parts = []

    def pack(self, fmt, *values):
        self.parts.append(struct.pack(fmt, *values))
        return self

    def u8(self, v):
        return self.pack("<B", v)

    def u16(self, v):
        return self.pack("<H", v)

    def u32(self, v):
        return self.pack("<I", v)

    def u64(self, v):
        return self.pack("<Q", v)

    def i64(self, v):
        return self.pack("<q", v)

    def f64(self, v):
        return self.pack("<d", v)

    def bytes(self, b):
        b = bytes(b)
        self.u32(len(b))
        self.parts.append(b)
        return self

    def str(self, s):
        return self.bytes(s.encode("latin-1") if isinstance(s, str) else s)

    def raw(self, b):
        self.parts.append(bytes(b))
        return self

    def event(self, ev):
        return self.u32(ev.value_type).u32(ev.count).str(ev.path).bytes(ev.data)

    def strs(self, items):
        self.u32(len(items))
        for s in items:
            self.str(s)
        return self

    def build(self):
        return b"".join(self.parts)


def frame(code, ref, payload=b""):
    return HEADER.pack(code, ref, len(payload)) + bytes(payload)


# --- events -------------------------------------------------------------------------------------

# Fixed-size records: struct format and field names.
RECORDS = {
    1: ("<d", ("value",)),
    2: ("<q", ("value",)),
    32: ("<Qd", ("timestamp", "value")),
    33: ("<Qq", ("timestamp", "value")),
    34: ("<Qdd", ("timestamp", "real", "imag")),
    3: ("<QddddIIdd", ("timestamp", "x", "y", "frequency", "phase", "dio", "trigger", "auxin0", "auxin1")),
    5: ("<Qdd", ("timestamp", "ch0", "ch1")),
    6: ("<QII", ("timestamp", "bits", "reserved")),
    46: ("<QiI", ("timestamp", "counter", "trigger")),
    47: ("<QQIIIII4x", ("timestamp", "sampletick", "trigger", "missedtrigger", "awgtrigger", "dio",
                        "sequenceindex")),
    50: ("<QQHHI", ("timestamp", "sampletimestamp", "command", "result", "tag")),
    68: ("<QddddIIdddd", ("timestamp", "realz", "imagz", "frequency", "phase", "flags", "trigger", "param0",
                          "param1", "drive", "bias")),
    16: ("<I32s", ("action", "name")),
    48: ("<QI32s4x", ("timestamp", "action", "name")),
}
RECORD_SIZES = {t: struct.calcsize(f) for t, (f, _) in RECORDS.items()}
assert RECORD_SIZES == {1: 8, 2: 8, 32: 16, 33: 16, 34: 24, 3: 64, 5: 24, 6: 16, 46: 16, 47: 40, 50: 24,
                        68: 80, 16: 36, 48: 48}

SINGLE_RECORD_TYPES = (7, 38, 8, 4, 35, 36)
VECTOR_TYPES = (67, 69, 70, 71, 72)
PWA_HEADER = struct.Struct("<QQIIIIdBBBB4x")
PWA_BIN = struct.Struct("<dddI4x")
SCOPE_OLD_HEADER = struct.Struct("<dIIII")
SCOPE_HEADER_SIZE = 88
SCOPE_EX_HEADER_SIZE = 376
VECTOR_HEADER = struct.Struct("<QIIQQIBB2xI252x")
assert (PWA_HEADER.size, PWA_BIN.size, SCOPE_OLD_HEADER.size, VECTOR_HEADER.size) == (48, 32, 24, 296)


@dataclass
class Event:
    value_type: int
    count: int
    path: str
    data: bytes = b""

    def records(self):
        """The records as dicts (fixed-size types) or one dict (single-record types), after the checks."""
        check_event(self)
        t = self.value_type
        if t in RECORDS:
            fmt, names = RECORDS[t]
            return [dict(zip(names, values)) for values in struct.iter_unpack(fmt, self.data)]
        if t == 7:
            (length,) = struct.unpack_from("<I", self.data)
            return [{"bytes": self.data[4:4 + length]}]
        if t == 38:
            ts, length = struct.unpack_from("<QI", self.data)
            return [{"timestamp": ts, "bytes": self.data[12:12 + length]}]
        if t in VECTOR_TYPES:
            return vector_blocks(self.data, self.count)
        return [{"raw": self.data}]


def check_event(ev):
    """Every rule of section 6; raises Malformed naming the rule."""
    t, n, data = ev.value_type, ev.count, ev.data
    path = ev.path.encode("latin-1") if isinstance(ev.path, str) else ev.path
    if not 1 <= len(path) <= EVENT_PATH_MAX:
        raise Malformed("event path of {} bytes, must be 1 to {}".format(len(path), EVENT_PATH_MAX))
    if b"\0" in path:
        raise Malformed("event path holds a NUL")
    if len(data) > EVENT_DATA_MAX:
        raise Malformed("event data of {} bytes exceeds {}".format(len(data), EVENT_DATA_MAX))
    if t in RECORDS:
        if n * RECORD_SIZES[t] != len(data):
            raise Malformed("{} records of type {} need {} bytes, data has {}".format(
                n, t, n * RECORD_SIZES[t], len(data)))
        if t in (16, 48):
            for rec in struct.iter_unpack(RECORDS[t][0], data):
                if b"\0" not in rec[-1]:
                    raise Malformed("tree change name without NUL")
        return
    if t in SINGLE_RECORD_TYPES:
        if n != 1:
            raise Malformed("type {} holds one record, count is {}".format(t, n))
        need = single_record_size(t, data)
        if need > len(data):
            raise Malformed("type {} record needs {} bytes, data has {}".format(t, need, len(data)))
        return
    if t in VECTOR_TYPES:
        vector_blocks(data, n)
        return
    raise Malformed("unknown node value type {}".format(t))


def single_record_size(t, data):
    """The bytes the one record of a variable-size type needs, from its own length fields."""
    def field(fmt, offset, header):
        return struct.unpack_from(fmt, data, offset)[0] if len(data) >= header else None

    if t == 7:
        length = field("<I", 0, 4)
        return 4 if length is None else 4 + length
    if t == 38:
        length = field("<I", 8, 12)
        return 12 if length is None else 12 + length
    if t == 8:
        bins = field("<I", 28, 48)
        return 48 if bins is None else 48 + 32 * bins
    if t == 4:
        samples = field("<I", 20, 24)
        return 24 if samples is None else 24 + 2 * samples
    if t == 35:
        return SCOPE_HEADER_SIZE
    return SCOPE_EX_HEADER_SIZE


VECTOR_FIELDS = ("timestamp", "sequence", "block", "total", "offset", "elements", "flags", "element_type", "extra")


def vector_blocks(data, count):
    if count < 1:
        raise Malformed("vector event with {} blocks".format(count))
    if VECTOR_HEADER.size * count > len(data):
        raise Malformed("{} vector block headers need {} bytes, data has {}".format(
            count, VECTOR_HEADER.size * count, len(data)))
    blocks = []
    for i in range(count):
        start = VECTOR_HEADER.size * i
        block = dict(zip(VECTOR_FIELDS, VECTOR_HEADER.unpack_from(data, start)))
        if block["element_type"] >= len(ELEMENT_SIZES):
            raise Malformed("vector element type {}".format(block["element_type"]))
        begin = start + VECTOR_HEADER.size
        end = begin + block["elements"] * ELEMENT_SIZES[block["element_type"]]
        if end > len(data):
            raise Malformed("vector block {} payload ends at {}, data has {}".format(i, end, len(data)))
        block["payload"] = data[begin:end]
        blocks.append(block)
    return blocks


def pack_records(value_type, records):
    fmt = RECORDS[value_type][0]
    return b"".join(struct.pack(fmt, *r) for r in records)


def records_event(path, value_type, records):
    return Event(value_type, len(records), path, pack_records(value_type, records))


def byte_array_event(path, timestamp, payload):
    payload = bytes(payload)
    return Event(38, 1, path, struct.pack("<QI", timestamp, len(payload)) + payload)


def vector_event(path, timestamp, element_type, payload, sequence=0, extra=0):
    payload = bytes(payload)
    elements = len(payload) // ELEMENT_SIZES[element_type]
    header = VECTOR_HEADER.pack(timestamp, sequence, 0, elements, 0, elements, 0, element_type, extra)
    return Event(67, 1, path, header + payload)


# --- hello ----------------------------------------------------------------------------------------


def make_hello(protocol=PROTOCOL_VERSION, version=0x1702A17A, server="nrk", extra=(), line=None):
    if line is None:
        tokens = ["binmsg", "protocol={}".format(protocol), "version=0x{:08X}".format(version),
                  "server={}".format(server)] + list(extra)
        line = " ".join(tokens)
    block = (line.encode("latin-1") if isinstance(line, str) else line) + b"\n"
    if len(block) > HELLO_SIZE:
        raise ValueError("hello line longer than the block")
    return block.ljust(HELLO_SIZE, b" ")


def pack_version(major, minor, build):
    return (major << 24) | (minor << 16) | build


MINIMUM_SERVER_VERSION = (22, 2, 0)


def hello_line(block):
    """The line a client reads: up to the first line feed, without trailing blanks, CR and NUL."""
    return block.split(b"\n", 1)[0].rstrip(b" \r\0")


def hello_quote(line):
    """The line as a refusal quotes it: its first 80 bytes, the unprintable ones as \\xHH."""
    return "".join(chr(b) if 0x20 <= b <= 0x7E else "\\x{:02X}".format(b) for b in line[:80])


def version_text(packed):
    return "{}.{}.{}".format(packed >> 24, (packed >> 16) & 0xFF, packed & 0xFFFF)


def parse_hello(block):
    """The hello's fields as a client reads them; raises Malformed with the client's refusal text."""
    line = hello_line(block)
    unrecognized = Malformed("Data Server hello string is not recognized: '" + hello_quote(line) + "'")
    tokens = line.decode("latin-1").split(" ")
    if tokens[0] != "binmsg":
        raise unrecognized
    fields = {}
    for token in tokens[1:]:
        key, sep, value = token.partition("=")
        if not sep:
            raise unrecognized
        fields[key] = value
    protocol, version, server = fields.get("protocol", ""), fields.get("version", ""), fields.get("server")
    if (not re.fullmatch(r"[0-9]+", protocol) or not re.fullmatch(r"0x[0-9A-Fa-f]{8}", version)
            or server not in ("nrk", "brixo")):
        raise unrecognized
    protocol, version = int(protocol), int(version[2:], 16)
    if protocol != PROTOCOL_VERSION:
        raise Malformed("The data server speaks version {} of the binary message protocol; this client speaks "
                        "version {}.".format(protocol, PROTOCOL_VERSION))
    if version < pack_version(*MINIMUM_SERVER_VERSION):
        raise Malformed("The data server's version {} is older than {}, the oldest version this client "
                        "supports.".format(version_text(version), version_text(pack_version(*MINIMUM_SERVER_VERSION))))
    return {"protocol": protocol, "version": version, "server": server, "fields": fields}


# --- sockets ----------------------------------------------------------------------------------------


def read_exact(sock, n):
    chunks = []
    while n:
        chunk = sock.recv(min(n, 1 << 20))
        if not chunk:
            raise ConnectionClosed("connection closed with {} bytes missing".format(n))
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


@dataclass
class Frame:
    code: int
    ref: int
    payload: bytes


def read_frame(sock):
    code, ref, length = HEADER.unpack(read_exact(sock, HEADER.size))
    if length > MAX_PAYLOAD:
        raise Malformed("frame payload of {} bytes exceeds {}".format(length, MAX_PAYLOAD))
    return Frame(code, ref, read_exact(sock, length))


# --- client role ------------------------------------------------------------------------------------


class PeerClient:
    """A client as section 1 to 8 describe it: numbers its requests, keeps poll data that arrives
    while it waits for a reply, and turns ERROR replies into ServerError."""

    def __init__(self, host, port, timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.hello_block = read_exact(self.sock, HELLO_SIZE)
        self.next_ref = 1
        self.polls = deque()

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def hello(self):
        return parse_hello(self.hello_block)

    def take_ref(self):
        ref = self.next_ref
        self.next_ref = 1 if ref == 0xFFFF else ref + 1
        return ref

    def send(self, code, payload=b"", ref=None):
        ref = self.take_ref() if ref is None else ref
        self.sock.sendall(frame(code, ref, payload))
        return ref

    def read(self):
        return read_frame(self.sock)

    def wait_reply(self, ref, timeout=None):
        """Reads frames until the one of `ref`; poll data read meanwhile is kept in order."""
        old = self.sock.gettimeout()
        if timeout is not None:
            self.sock.settimeout(timeout)
        try:
            while True:
                f = self.read()
                if f.code == POLL_DATA and f.ref == 0:
                    self.polls.append(poll_event(f))
                elif f.ref == ref:
                    return f
                else:
                    raise AssertionError("unexpected frame {}".format(f))
        finally:
            self.sock.settimeout(old)

    def call(self, code, payload=b"", timeout=None):
        """Sends a request and returns a Reader over its reply; ERROR becomes ServerError."""
        ref = self.send(code, payload)
        f = self.wait_reply(ref, timeout)
        if f.code == ERROR:
            r = Reader(f.payload)
            result, text = r.u32(), r.str()
            r.finish()
            raise ServerError(result, text)
        if f.code != reply_code(code):
            raise Malformed("reply code {} to request {}".format(f.code, code))
        return Reader(f.payload)

    def call_empty(self, code, payload=b"", timeout=None):
        self.call(code, payload, timeout).finish()

    def poll(self):
        """The next poll event: kept ones first, then from the socket."""
        if self.polls:
            return self.polls.popleft()
        while True:
            f = self.read()
            if f.code == POLL_DATA and f.ref == 0:
                return poll_event(f)
            raise AssertionError("unexpected frame {} while polling".format(f))

    # requests, one method each

    def connect(self, level, client_version=0x1702A17A):
        r = self.call(CONNECT, Writer().u32(level).u32(client_version).build())
        level = r.u32()
        r.finish()
        return level

    def _path_list(self, code, flags, paths):
        return self.call(code, Writer().u32(flags).str(paths).build())

    def list_nodes(self, paths, flags=0):
        r = self._path_list(LIST_NODES, flags, paths)
        out = [r.str() for _ in range(r.count(4))]
        r.finish()
        return out

    def list_nodes_json(self, paths, flags=0):
        r = self._path_list(LIST_NODES_JSON, flags, paths)
        text = r.str()
        r.finish()
        return text

    def get_nodes(self, paths, flags=0):
        r = self._path_list(GET_NODES, flags, paths)
        events = [r.event() for _ in range(r.count(16))]
        r.finish()
        for ev in events:
            check_event(ev)
        return events

    def _get(self, code, path, fields):
        r = self.call(code, Writer().str(path).build())
        values = [getattr(r, f)() for f in fields]
        r.finish()
        return values[0] if len(values) == 1 else tuple(values)

    def get_double(self, path):
        return self._get(GET_DOUBLE, path, ("f64",))

    def get_integer(self, path):
        return self._get(GET_INTEGER, path, ("i64",))

    def get_complex(self, path):
        return complex(*self._get(GET_COMPLEX, path, ("f64", "f64")))

    def get_bytes(self, path):
        return self._get(GET_BYTES, path, ("bytes",))

    def get_sample(self, path, sample_type):
        r = self.call(GET_SAMPLE, Writer().str(path).u16(sample_type).build())
        got, record = r.u16(), r.bytes()
        r.finish()
        if got != sample_type or len(record) != SAMPLE_TYPES[got]:
            raise Malformed("sample type {} with a record of {} bytes for type {}".format(got, len(record), sample_type))
        return got, dict(zip(RECORDS[got][1], struct.unpack(RECORDS[got][0], record)))

    def _set(self, code, path, mode, fmt, values, reply):
        w = Writer().str(path).u8(mode)
        for f, v in zip(fmt, values):
            getattr(w, f)(v)
        if mode in UNREPLIED_MODES:
            self.send(code, w.build())
            return None
        r = self.call(code, w.build())
        out = None
        if reply:
            out = (r.u8(),) + tuple(getattr(r, f)() for f in fmt)
        r.finish()
        return out

    def set_double(self, path, value, mode=MODE_SYNC):
        return self._set(SET_DOUBLE, path, mode, ("f64",), (value,), True)

    def set_integer(self, path, value, mode=MODE_SYNC):
        return self._set(SET_INTEGER, path, mode, ("i64",), (value,), True)

    def set_complex(self, path, value, mode=MODE_SYNC):
        return self._set(SET_COMPLEX, path, mode, ("f64", "f64"), (value.real, value.imag), True)

    def set_bytes(self, path, value, mode=MODE_SYNC):
        return self._set(SET_BYTES, path, mode, ("bytes",), (value,), False)

    def set_string(self, path, value, mode=MODE_SYNC):
        return self._set(SET_STRING, path, mode, ("str",), (value,), False)

    def set_vector(self, path, element_type, payload, mode=MODE_SYNC, count=None):
        if count is None:
            count = len(payload) // ELEMENT_SIZES[element_type]
        return self._set(SET_VECTOR, path, mode, ("u8", "u64", "bytes"), (element_type, count, payload), False)

    def _paths_reply(self, code, path):
        r = self.call(code, Writer().str(path).build())
        out = [r.str() for _ in range(r.count(4))]
        r.finish()
        return out

    def subscribe(self, path):
        return self._paths_reply(SUBSCRIBE, path)

    def unsubscribe(self, path):
        return self._paths_reply(UNSUBSCRIBE, path)

    def send_async(self, code, path, tag):
        return self.send(code, Writer().str(path).u32(tag).build())

    def get_as_poll_data(self, path):
        self.call_empty(GET_AS_POLL_DATA, Writer().str(path).build())

    def sync(self):
        r = self.call(SYNC)
        out = []
        for _ in range(r.count(12)):
            out.append((r.str(), r.u64()))
        r.finish()
        return out

    def update_devices(self):
        self.call_empty(UPDATE_DEVICES)

    def transaction_begin(self):
        self.call_empty(TRANSACTION_BEGIN)

    def transaction_end(self, alt=False):
        self.call_empty(TRANSACTION_END_ALT if alt else TRANSACTION_END, timeout=TRANSACTION_WAIT_S)

    def echo_device(self, serial):
        self.call_empty(ECHO_DEVICE, Writer().str(serial).build())

    def connect_device(self, serial, interface_flags=0, parameters=""):
        self.call_empty(CONNECT_DEVICE, Writer().str(serial).u32(interface_flags).str(parameters).build())

    def disconnect_device(self, serial):
        self.call_empty(DISCONNECT_DEVICE, Writer().str(serial).build())


def poll_event(f):
    r = Reader(f.payload)
    ev = r.event()
    r.finish()
    return ev


# --- server role ------------------------------------------------------------------------------------


@dataclass
class Node:
    """One node of the peer server's tree. kind: double, integer, complex, bytes, string, vector or a
    sample stream (demod, auxin, dio) whose values the test pushes."""
    kind: str
    value: object = None
    read_only: bool = False


STREAM_KINDS = {"demod": 3, "auxin": 5, "dio": 6}


def expression_regex(expression):
    """A path expression as a regex over lower-case paths: `*` is part of one component."""
    expression = expression.lower().rstrip("/") if expression != "/" else ""
    return re.compile("".join("[^/]*" if c == "*" else re.escape(c) for c in expression) + "(/.*)?")


class PeerServer:
    """The server role on 127.0.0.1 with a free port. It greets every connection with `hello`,
    records every frame it reads (per connection, in order) and serves its tree as the document
    describes. A test may take any request over with `hooks[code] = fn(conn, frame)`; fn returns
    True when it answered."""

    def __init__(self, nodes=None, devices=("dev1000",), hello=None):
        self.nodes = dict(nodes or {})
        self.devices = list(devices)
        self.hello = hello if hello is not None else make_hello()
        self.hooks = {}
        self.lock = threading.Lock()
        self.connections = []
        self.accepted = threading.Condition(self.lock)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.clock = 1000
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def close(self):
        self.listener.close()
        with self.lock:
            for conn in self.connections:
                conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def tick(self):
        with self.lock:
            self.clock += 1
            return self.clock

    def connection(self, index, timeout=10.0):
        """The index-th connection accepted, waiting for it."""
        with self.accepted:
            if not self.accepted.wait_for(lambda: len(self.connections) > index, timeout):
                raise AssertionError("no connection {}".format(index))
            return self.connections[index]

    def _accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            # Small frames go out at once, as a data server's do.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = ServerConnection(self, sock)
            with self.accepted:
                self.connections.append(conn)
                self.accepted.notify_all()
            threading.Thread(target=conn.run, daemon=True).start()

    # tree

    def match(self, expression):
        """Paths that an expression (comma-joined list) names, in tree order."""
        found = []
        for part in expression.split(","):
            rx = expression_regex(part)
            found += [p for p in sorted(self.nodes) if rx.fullmatch(p) and p not in found]
        return found

    def value_event(self, path, timestamp):
        node = self.nodes[path]
        v = node.value
        if node.kind == "double":
            return records_event(path, 32, [(timestamp, v)])
        if node.kind == "integer":
            return records_event(path, 33, [(timestamp, v)])
        if node.kind == "complex":
            return records_event(path, 34, [(timestamp, v.real, v.imag)])
        if node.kind in ("bytes", "string"):
            return byte_array_event(path, timestamp, v if node.kind == "bytes" else v.encode("latin-1"))
        if node.kind == "vector":
            return vector_event(path, timestamp, v[0], v[1])
        return None  # streams have no value of their own


class ServerConnection:
    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.frames = []          # every frame read, in order
        self.raw = bytearray()    # every byte read after the hello
        self.api_level = None
        self.subscribed = set()
        self.transaction = None   # queued sets while a transaction is open
        self.closed = threading.Event()
        self.changed = threading.Condition()
        self.write_lock = threading.Lock()

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def write(self, data):
        with self.write_lock:
            self.sock.sendall(data)

    def reply(self, f, payload=b"", code=None):
        self.write(frame(reply_code(f.code) if code is None else code, f.ref, payload))

    def error(self, f, result, text):
        self.write(frame(ERROR, f.ref, Writer().u32(result).str(text).build()))

    def push(self, ev):
        self.write(frame(POLL_DATA, 0, Writer().event(ev).build()))

    def wait_frames(self, n, timeout=10.0):
        """The first n frames, once they have arrived."""
        with self.changed:
            if not self.changed.wait_for(lambda: len(self.frames) >= n or self.closed.is_set(), timeout):
                raise AssertionError("{} frames after {} s, expected {}".format(len(self.frames), timeout, n))
            return list(self.frames[:n])

    def run(self):
        try:
            self.write(self.server.hello)
            while True:
                header = read_exact(self.sock, HEADER.size)
                code, ref, length = HEADER.unpack(header)
                if length > MAX_PAYLOAD:
                    break
                payload = read_exact(self.sock, length)
                f = Frame(code, ref, payload)
                with self.changed:
                    self.raw += header + payload
                    self.frames.append(f)
                    self.changed.notify_all()
                hook = self.server.hooks.get(code)
                if hook is not None and hook(self, f):
                    continue
                if not self.handle(f):
                    break
        except (ConnectionClosed, OSError):
            pass
        finally:
            self.close()
            with self.changed:
                self.closed.set()
                self.changed.notify_all()

    def handle(self, f):
        """Serves one request; False ends the connection."""
        if self.api_level is None and f.code != CONNECT:
            self.error(f, CONNECTION_ERROR, "no CONNECT before this request")
            return False
        handler = HANDLERS.get(f.code)
        if handler is None:
            self.error(f, COMMAND_FAILED, "unknown message code {}".format(f.code))
            return True
        try:
            handler(self, f, Reader(f.payload))
        except Malformed as e:
            self.error(f, COMMAND_FAILED, "malformed request: {}".format(e))
        except ServerError as e:
            if f.code not in ASYNC_CODES and not is_unreplied_set(f):
                self.error(f, e.code, e.text)
        return True

    # handlers (r reads the payload; finish() before acting)

    def on_connect(self, f, r):
        level = r.u32()
        r.u32()  # the client's version
        r.finish()
        if level not in API_LEVELS:
            raise ServerError(CONNECTION_ERROR, "API level {} is not supported".format(level))
        self.api_level = level
        self.reply(f, Writer().u32(level).build())

    def names(self, expression):
        paths = self.server.match(expression)
        if not paths:
            raise ServerError(PATH_NOT_FOUND, "path not found: " + expression)
        return paths

    def on_list(self, f, r):
        r.u32()  # the flags: this server lists whole subtrees
        expression = r.str()
        r.finish()
        paths = self.server.match(expression)
        if f.code == LIST_NODES:
            self.reply(f, Writer().strs(paths).build())
        else:
            text = "{" + ",".join('"{}":{{}}'.format(p) for p in paths) + "}" if paths else ""
            self.reply(f, Writer().str(text).build())

    def on_get_nodes(self, f, r):
        r.u32()  # the flags: this server lists whole subtrees
        expression = r.str()
        r.finish()
        events = [self.server.value_event(p, self.server.tick()) for p in self.names(expression)]
        events = [e for e in events if e is not None]
        w = Writer().u32(len(events))
        for ev in events:
            w.event(ev)
        self.reply(f, w.build())

    def node(self, path, kinds, wrong_kind=WRONG_TYPE):
        node = self.server.nodes.get(path.lower())
        if node is None:
            raise ServerError(PATH_NOT_FOUND, "path not found: " + path)
        if node.kind not in kinds:
            raise ServerError(wrong_kind, "node {} holds {}".format(path, node.kind))
        return node

    def on_get(self, f, r):
        # Each get reads its own kind only: no conversion between numbers, no vector as bytes.
        path = r.str()
        r.finish()
        if f.code == GET_DOUBLE:
            self.reply(f, Writer().f64(float(self.node(path, ("double",), SERVER_INTERNAL).value)).build())
        elif f.code == GET_INTEGER:
            self.reply(f, Writer().i64(int(self.node(path, ("integer",), SERVER_INTERNAL).value)).build())
        elif f.code == GET_COMPLEX:
            v = complex(self.node(path, ("complex",), SERVER_INTERNAL).value)
            self.reply(f, Writer().f64(v.real).f64(v.imag).build())
        else:
            node = self.node(path, ("bytes", "string"), SERVER_INTERNAL)
            v = node.value.encode("latin-1") if node.kind == "string" else bytes(node.value)
            self.reply(f, Writer().bytes(v).build())

    def on_get_sample(self, f, r):
        path, sample_type = r.str(), r.u16()
        r.finish()
        kinds = [k for k, t in STREAM_KINDS.items() if t == sample_type]
        node = self.node(path, kinds)
        if node.value is None:
            raise ServerError(COMMAND_FAILED, "no sample yet at " + path)
        self.reply(f, Writer().u16(sample_type).bytes(pack_records(sample_type, [node.value])).build())

    SET_FIELDS = {SET_DOUBLE: ("f64",), SET_INTEGER: ("i64",), SET_COMPLEX: ("f64", "f64"), SET_BYTES: ("bytes",),
                  SET_STRING: ("str",), SET_VECTOR: ("u8", "u64", "bytes")}

    def on_set(self, f, r):
        path, mode = r.str(), r.u8()
        values = tuple(getattr(r, name)() for name in self.SET_FIELDS[f.code])
        r.finish()
        if mode > MODE_TRANSACTIONAL:
            raise ServerError(INVALID_ARGUMENT, "unknown set mode {}".format(mode))
        if f.code == SET_VECTOR:
            element_type, count, payload = values
            if element_type >= len(ELEMENT_SIZES) or count * ELEMENT_SIZES[element_type] != len(payload):
                raise ServerError(INVALID_ARGUMENT, "vector of {} elements of type {} in {} bytes".format(
                    count, element_type, len(payload)))
        if mode == MODE_TRANSACTIONAL and self.transaction is not None:
            self.transaction.append((f.code, path, values))
            return
        taken = self.apply_all(f.code, path, values)
        if mode not in UNREPLIED_MODES:
            w = Writer()
            if f.code in (SET_DOUBLE, SET_INTEGER, SET_COMPLEX):
                w.u8(1 if mode == MODE_SYNC else 0)
                for name, v in zip(self.SET_FIELDS[f.code], taken):
                    getattr(w, name)(v)
            self.reply(f, w.build())

    # Bytes and a vector of uint8 elements are written alike (a Cap'n Proto client's bytes are such a vector).
    SET_KINDS = {SET_DOUBLE: ("double", "integer"), SET_INTEGER: ("double", "integer"), SET_COMPLEX: ("complex",),
                 SET_BYTES: ("bytes", "vector"), SET_STRING: ("string",), SET_VECTOR: ("vector",)}

    def set_targets(self, path):
        """The node a set's path names, else every setting at or below it (a subtree, a wildcard)."""
        if path.lower() in self.server.nodes:
            return [path]
        targets = [p for p in self.server.match(path) if not self.server.nodes[p].read_only]
        if not targets:
            raise ServerError(PATH_NOT_FOUND, "path not found: " + path)
        return targets

    def apply_all(self, code, path, values):
        """Sets every node the path names; returns the value the last one took."""
        taken = None
        for target in self.set_targets(path):
            taken = self.apply(code, target, values)
        return taken

    def apply(self, code, path, values):
        """Sets a node; returns the value it took, as the request's fields. Subscribers hear of it."""
        kinds = ("vector", "bytes") if code == SET_VECTOR and values[0] == 0 else self.SET_KINDS[code]
        node = self.node(path, kinds)
        if node.read_only:
            raise ServerError(READ_ONLY, "node {} is read-only".format(path))
        if code in (SET_DOUBLE, SET_INTEGER):
            node.value = float(values[0]) if node.kind == "double" else int(values[0])
            taken = (float(node.value),) if code == SET_DOUBLE else (int(node.value),)
        elif code == SET_COMPLEX:
            node.value = complex(*values)
            taken = values
        elif code == SET_VECTOR:
            node.value = (values[0], values[2]) if node.kind == "vector" else values[2]
            taken = values
        elif node.kind == "vector":
            node.value = (0, values[0])
            taken = values
        else:
            node.value = values[0]
            taken = values
        for conn in list(self.server.connections):
            if path.lower() in conn.subscribed and not conn.closed.is_set():
                conn.push(self.server.value_event(path.lower(), self.server.tick()))
        return taken

    def on_subscribe(self, f, r):
        expression = r.str()
        if f.code in ASYNC_CODES:
            tag = r.u32()
        r.finish()
        base = f.code if f.code not in ASYNC_CODES else f.code - 4
        try:
            paths = self.names(expression) if base == SUBSCRIBE else self.server.match(expression)
            if base == SUBSCRIBE:
                for p in paths:
                    if p not in self.subscribed:
                        self.subscribed.add(p)
                        ev = self.server.value_event(p, self.server.tick())
                        if ev is not None:
                            self.push(ev)
                covered = paths
            else:
                covered = [p for p in paths if p in self.subscribed]
                self.subscribed.difference_update(covered)
            result = 0
        except ServerError as e:
            if f.code not in ASYNC_CODES:
                raise
            result = e.code & 0xFFFF
        if f.code in ASYNC_CODES:
            self.async_reply(f, expression, result, tag)
        else:
            self.reply(f, Writer().strs(covered).build())

    def on_get_as_poll_data(self, f, r):
        expression = r.str()
        if f.code == ASYNC_GET_AS_POLL_DATA:
            tag = r.u32()
        r.finish()
        try:
            for p in self.names(expression):
                ev = self.server.value_event(p, self.server.tick())
                if ev is not None:
                    self.push(ev)
            result = 0
        except ServerError as e:
            if f.code != ASYNC_GET_AS_POLL_DATA:
                raise
            result = e.code & 0xFFFF
        if f.code == ASYNC_GET_AS_POLL_DATA:
            self.async_reply(f, expression, result, tag)
        else:
            self.reply(f)

    def async_reply(self, f, path, result, tag):
        self.push(records_event(path.lower(), 50, [(self.server.tick(), 0, f.code, result, tag)]))

    def on_sync(self, f, r):
        r.finish()
        w = Writer().u32(len(self.server.devices))
        for serial in self.server.devices:
            w.str(serial).u64(self.server.tick())
        self.reply(f, w.build())

    def on_empty(self, f, r):
        r.finish()
        if f.code == TRANSACTION_BEGIN:
            self.transaction = []
        self.reply(f)

    def on_transaction_end(self, f, r):
        r.finish()
        queued, self.transaction = self.transaction or [], None
        failures = []
        for code, path, values in queued:
            try:
                self.apply_all(code, path, values)
            except ServerError as e:
                failures.append(e)
        if len(failures) == 1:
            raise failures[0]
        if failures:
            missing = [e.text for e in failures if e.code == PATH_NOT_FOUND]
            if missing:
                raise ServerError(PATH_NOT_FOUND, ", ".join(missing))
            raise ServerError(GENERAL_ERROR, "Transaction failed for several paths: " +
                              "".join("\n" + e.text for e in failures))
        self.reply(f)

    def on_device(self, f, r):
        serial = r.str()
        if f.code == CONNECT_DEVICE:
            r.u32()
            r.str()
        r.finish()
        if serial.lower() not in self.server.devices:
            raise ServerError(COMMAND_FAILED, "device {} is not served here".format(serial))
        self.reply(f)


def is_unreplied_set(f):
    if f.code not in ServerConnection.SET_FIELDS:
        return False
    try:
        r = Reader(f.payload)
        r.str()
        return r.u8() in UNREPLIED_MODES
    except Malformed:
        return False


HANDLERS = {
    CONNECT: ServerConnection.on_connect,
    LIST_NODES: ServerConnection.on_list,
    LIST_NODES_JSON: ServerConnection.on_list,
    GET_NODES: ServerConnection.on_get_nodes,
    GET_DOUBLE: ServerConnection.on_get,
    GET_INTEGER: ServerConnection.on_get,
    GET_COMPLEX: ServerConnection.on_get,
    GET_BYTES: ServerConnection.on_get,
    GET_SAMPLE: ServerConnection.on_get_sample,
    SUBSCRIBE: ServerConnection.on_subscribe,
    UNSUBSCRIBE: ServerConnection.on_subscribe,
    ASYNC_SUBSCRIBE: ServerConnection.on_subscribe,
    ASYNC_UNSUBSCRIBE: ServerConnection.on_subscribe,
    GET_AS_POLL_DATA: ServerConnection.on_get_as_poll_data,
    ASYNC_GET_AS_POLL_DATA: ServerConnection.on_get_as_poll_data,
    SYNC: ServerConnection.on_sync,
    UPDATE_DEVICES: ServerConnection.on_empty,
    TRANSACTION_BEGIN: ServerConnection.on_empty,
    TRANSACTION_END: ServerConnection.on_transaction_end,
    TRANSACTION_END_ALT: ServerConnection.on_transaction_end,
    ECHO_DEVICE: ServerConnection.on_device,
    CONNECT_DEVICE: ServerConnection.on_device,
    DISCONNECT_DEVICE: ServerConnection.on_device,
}
for _code in ServerConnection.SET_FIELDS:
    HANDLERS[_code] = ServerConnection.on_set
