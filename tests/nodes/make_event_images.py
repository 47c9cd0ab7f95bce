#!/usr/bin/python3
"""Writes QVEvent images for the record reader tests, packed with `struct` from the documented byte
layouts of the event and its element records, together with the values each image must decode to.

Usage: make_event_images.py OUTPUT_DIR [SEED_DIR]

OUTPUT_DIR receives one .bin file per case and manifest.json. An image holds the event's first bytes
(header and the used part of the data area); the reader of the image fills the rest with zeros.
SEED_DIR, when given, receives the same images as a fuzzing corpus.
"""

import json
import os
import struct
import sys

PATH_SIZE = 256
DATA_SIZE = 0x400000
HEADER = struct.Struct("<II256sQ")  # type, count, path, value pointer
assert HEADER.size == 272

# A value pointer that points nowhere: the readers must take records from the data area only.
BOGUS_POINTER = 0xDEADBEEFCAFEF00D


def event(value_type, count, data=b"", path=b"/dev1234/demods/0/sample", raw_path=None):
    if raw_path is None:
        assert len(path) < PATH_SIZE
        raw_path = path + b"\0" * (PATH_SIZE - len(path))
    assert len(raw_path) == PATH_SIZE and len(data) <= DATA_SIZE
    return HEADER.pack(value_type, count, raw_path, BOGUS_POINTER) + data


def records(fmt, rows):
    s = struct.Struct(fmt)
    return b"".join(s.pack(*row) for row in rows)


CASES = []


def case(name, kind, image, expect=None, error=None):
    entry = {"name": name, "kind": kind, "file": name + ".bin"}
    if error is not None:
        entry["error"] = error
    else:
        entry["expect"] = expect
    CASES.append((entry, image))


def fields(names, rows):
    return [dict(zip(names, row)) for row in rows]


# Plain doubles (type 1) and plain integers (type 2): one 8-byte value each.
rows = [(1.5,), (-2.25,), (1e300,)]
case("double", "double", event(1, 3, records("<d", rows)), fields(["value"], rows))
rows = [(-5,), (2**62,), (0,)]
case("integer", "integer", event(2, 3, records("<q", rows)), fields(["value"], rows))

# Timed double (type 32) and timed integer (type 33): timestamp u64, value, 16 bytes.
rows = [(100, 1.5), (200, 2.5)]
case("timed_double", "timed_double", event(32, 2, records("<Qd", rows)), fields(["timestamp", "value"], rows))
rows = [(7, -9), (2**64 - 1, 2**63 - 1), (0, -(2**63))]
case("timed_integer", "timed_integer", event(33, 3, records("<Qq", rows)),
     fields(["timestamp", "value"], rows))

# Complex (type 34): timestamp u64, real, imag, 24 bytes.
rows = [(10, 1.0, -2.0), (11, -0.5, 1e-300)]
case("complex", "complex", event(34, 2, records("<Qdd", rows)), fields(["timestamp", "real", "imag"], rows))

# Byte arrays: type 7 length u32 then the bytes; type 38 timestamp u64, length u32, bytes at 12.
text = b"ab\0cd"
case("byte_array", "byte_array", event(7, 1, struct.pack("<I", len(text)) + text),
     [{"timestamp": 0, "hex": text.hex()}])
text = b"hello"
case("timed_byte_array", "timed_byte_array", event(38, 1, struct.pack("<QI", 12345, len(text)) + text),
     [{"timestamp": 12345, "hex": text.hex()}])
case("timed_byte_array_empty", "timed_byte_array", event(38, 1, struct.pack("<QI", 99, 0)),
     [{"timestamp": 99, "hex": ""}])
# The count is not consulted for byte arrays: one record, also when the count says 3.
case("byte_array_count_3", "byte_array", event(7, 3, struct.pack("<I", 2) + b"xy"),
     [{"timestamp": 0, "hex": b"xy".hex()}])
# A length that reaches exactly to the end of the data area is still inside it.
case("byte_array_full_area", "byte_array_length", event(7, 1, struct.pack("<I", DATA_SIZE - 4)),
     [{"length": DATA_SIZE - 4}])

# Demodulator sample (type 3): timestamp, x, y, frequency, phase, dio u32, trigger u32, auxin0, auxin1.
names = ["timestamp", "x", "y", "frequency", "phase", "bits", "trigger", "auxin0", "auxin1"]
rows = [(1000, 3.0, 4.0, 1e6, 0.25, 0xFFFFFFFF, 5, -1.5, 2.5),
        (1064, -1e-3, 2e-3, 1.5e6, -3.0, 0, 0x80000000, 0.0, 10.0)]
case("demod", "demod", event(3, 2, records("<QddddIIdd", rows)), fields(names, rows))

# Aux-input sample (type 5): timestamp, ch0, ch1.
rows = [(5, 0.125, -0.25)]
case("auxin", "auxin", event(5, 1, records("<Qdd", rows)), fields(["timestamp", "ch0", "ch1"], rows))

# DIO sample (type 6): timestamp, bits, reserved (not kept).
rows = [(77, 0xA5A5A5A5, 0xFFFFFFFF), (78, 1, 7)]
case("dio", "dio", event(6, 2, records("<QII", rows)), fields(["timestamp", "bits"], [r[:2] for r in rows]))

# Impedance sample (type 68): timestamp, realz, imagz, frequency, phase, flags, trigger, param0,
# param1, drive, bias.
names = ["timestamp", "realz", "imagz", "frequency", "phase", "flags", "trigger", "param0", "param1", "drive",
         "bias"]
rows = [(9, 50.0, -25.0, 1e3, 0.5, 0x5, 0x3, 1.0, 2.0, 0.1, -0.2)]
case("impedance", "impedance", event(68, 1, records("<QddddIIdddd", rows)), fields(names, rows))

# Counter sample (type 46): timestamp, counter i32, trigger u32.
rows = [(3, -5, 0x2), (4, 2**31 - 1, 0xFFFFFFFF)]
case("counter", "counter", event(46, 2, records("<QiI", rows)),
     fields(["timestamp", "counter", "trigger"], rows))

# Trigger sample (type 47): timestamp, sampletick, trigger, missedtrigger, awgtrigger, dio,
# sequenceindex, 40 bytes.
names = ["timestamp", "sampletick", "trigger", "missedtrigger", "awgtrigger", "dio", "sequenceindex"]
rows = [(1, 2, 3, 4, 5, 6, 7), (2**64 - 1, 2**63, 0xFFFFFFFF, 0, 1, 2, 3)]
case("trigger", "trigger", event(47, 2, records("<QQIIIII4x", rows)), fields(names, rows))

# Tree changes: type 16 action u32, 32-byte name field; type 48 timestamp, action, name, 4 bytes.
rows = [(1, b"/dev1/demods/0/rate"), (2, b"/dev1/" + b"x" * 25)]  # the second fills 31 of 32 bytes
case("tree_change_old", "tree_change_old", event(16, 2, records("<I32s", rows)),
     [{"timestamp": 0, "action": a, "name": n.decode()} for a, n in rows])
rows = [(500, 3, b"/dev2/sigouts/0/on"), (501, 0, b"")]
case("tree_change", "tree_change", event(48, 2, records("<QI32s4x", rows)),
     [{"timestamp": t, "action": a, "name": n.decode()} for t, a, n in rows])

# Asynchronous reply (type 50): timestamp, sample timestamp, command u16, result code u16, tag u32.
rows = [(10, 20, 3, 0xFFFF, 42), (11, 21, 0xFFFF, 0, 0xFFFFFFFF)]
case("async_reply", "async_reply", event(50, 2, records("<QQHHI", rows)),
     fields(["timestamp", "sampletimestamp", "command", "resultcode", "tag"], rows))

# PWA record (type 8): timestamp, samplecount, inputselect, oscselect, harmonic, bin count, frequency,
# type, mode, overflow, commensurable, 4 reserved bytes, then bins of binphase, x, y, countbin, 4 bytes.
bins = [(0.5, 1.0, -1.0, 10), (1.5, 2.0, -2.0, 20)]
header = struct.pack("<QQIIIIdBBBB4x", 1234, 5678, 1, 2, 3, len(bins), 1e5, 1, 2, 0, 1)
case("pwa", "pwa", event(8, 1, header + records("<dddI4x", bins)),
     [{"timestamp": 1234, "samplecount": 5678, "inputselect": 1, "oscselect": 2, "harmonic": 3, "frequency": 1e5,
       "type": 1, "mode": 2, "overflow": 0, "commensurable": 1,
       "bins": fields(["binphase", "x", "y", "countbin"], bins)}])

# Scope record of type 4: dt, channel input, trigger input, bandwidth limit, sample count, int16 samples.
samples = [1, -1, 32767, -32768]
case("scope_old", "scope_old",
     event(4, 1, struct.pack("<dIIII", 1e-8, 2, 3, 0xFFFF, len(samples)) + records("<h", [(s,) for s in samples])),
     [{"dt": 1e-8, "channelinput": 2, "triggerinput": 3, "bandwidthlimit": 0xFFFF, "samplecount": len(samples),
       "samples": samples}])

# Scope records of types 35 and 36 (samples at 88 and at 376).
SCOPE_FORMAT = "<QQd4s4sBB2x4s4s4fIIIQBBBBI"
assert struct.calcsize(SCOPE_FORMAT) == 88
scope_fields = {"timestamp": 900, "triggertimestamp": 800, "dt": 2.5e-9, "channelenable": [1, 0, 1, 0],
                "channelinput": [0, 1, 2, 3], "triggerenable": 1, "triggerinput": 4, "channelbwlimit": [1, 1, 0, 0],
                "channelmath": [0, 2, 0, 0], "channelscaling": [0.5, 1.0, 2.0, 4.0], "sequencenumber": 7,
                "segmentnumber": 1, "blocknumber": 2, "totalsamples": 3, "datatransfermode": 1, "blockmarker": 1,
                "flags": 8, "sampleformat": 0, "samplecount": 3}
f = scope_fields
scope_header = struct.pack(SCOPE_FORMAT, f["timestamp"], f["triggertimestamp"], f["dt"], bytes(f["channelenable"]),
                           bytes(f["channelinput"]), f["triggerenable"], f["triggerinput"],
                           bytes(f["channelbwlimit"]), bytes(f["channelmath"]), *f["channelscaling"],
                           f["sequencenumber"], f["segmentnumber"], f["blocknumber"], f["totalsamples"],
                           f["datatransfermode"], f["blockmarker"], f["flags"], f["sampleformat"], f["samplecount"])
samples = [10, -20, 30, -40, 50, -60]  # two enabled channels of three samples
sample_bytes = records("<h", [(s,) for s in samples])
case("scope", "scope", event(35, 1, scope_header + sample_bytes), [dict(scope_fields, samples=samples)])
offsets = [0.0, -1.0, 0.5, 2.0]
ex_header = scope_header + struct.pack("<4dI", *offsets, 5)
ex_header += b"\0" * (376 - len(ex_header))
case("scope_ex", "scope_ex", event(36, 1, ex_header + sample_bytes),
     [dict(scope_fields, samples=samples, channeloffset=offsets, totalsegments=5)])

# Vector block: timestamp, sequence number, block number, total elements, block offset, block elements,
# flags, element type, 2 reserved bytes, information word; payload 296 bytes after the block's start.
BLOCK_FORMAT = "<QIIQQIBB2xI"
assert struct.calcsize(BLOCK_FORMAT) == 44


def block(ts, seq, number, total, offset, elements, flags, element_type, info):
    raw = struct.pack(BLOCK_FORMAT, ts, seq, number, total, offset, elements, flags, element_type, info)
    return raw + b"\0" * (296 - len(raw))


def block_fields(ts, seq, number, total, offset, elements, flags, element_type, info, payload):
    return {"timestamp": ts, "sequencenumber": seq, "blocknumber": number, "totalelements": total,
            "blockoffset": offset, "blockelements": elements, "flags": flags, "elementtype": element_type,
            "extraheaderinfo": info, "hex": payload.hex()}


payload = struct.pack("<III", 1, 2, 0xFFFFFFFF)
args = (4242, 9, 0, 3, 0, 3, 1, 2, 0x00210002)
case("vector_block", "vector_block", event(67, 1, block(*args) + payload), [block_fields(*args, payload)])
# Two blocks in one event: the first carries no payload, block 1 begins at 296.
first = (4243, 10, 0, 5, 0, 0, 0, 5, 0)
payload = struct.pack("<d", 3.25)
second = (4243, 10, 1, 5, 0, 1, 0, 5, 0)
case("vector_blocks_two", "vector_block", event(67, 2, block(*first) + block(*second) + payload),
     [block_fields(*first, b""), block_fields(*second, payload)])
# An element type without size gives an empty payload.
args = (1, 1, 0, 1, 0, 7, 0, 9, 0)
case("vector_block_bad_type", "vector_block", event(67, 1, block(*args)), [block_fields(*args, b"")])

# Malformed events: every one must be refused with a message, none may be read past its data area.
OUTSIDE = "exceeds the event data area"
case("double_count_past_area", "timed_double", event(32, DATA_SIZE // 16 + 1), error=OUTSIDE)
case("double_count_max", "timed_double", event(32, 0xFFFFFFFF), error=OUTSIDE)
case("plain_double_count_past_area", "double", event(1, DATA_SIZE // 8 + 1), error=OUTSIDE)
case("demod_count_past_area", "demod", event(3, DATA_SIZE // 64 + 1), error=OUTSIDE)
case("impedance_count_past_area", "impedance", event(68, DATA_SIZE // 80 + 1), error=OUTSIDE)
case("tree_change_count_past_area", "tree_change", event(48, DATA_SIZE // 48 + 1),
     error=OUTSIDE)
case("byte_array_length_past_area", "byte_array", event(7, 1, struct.pack("<I", DATA_SIZE - 3)),
     error=OUTSIDE)
case("timed_byte_array_length_max", "timed_byte_array", event(38, 1, struct.pack("<QI", 1, 0xFFFFFFFF)),
     error=OUTSIDE)
case("tree_change_unterminated", "tree_change", event(48, 1, struct.pack("<QI32s4x", 1, 2, b"y" * 32)),
     error="Tree change name is not terminated")
case("tree_change_old_unterminated", "tree_change_old", event(16, 1, struct.pack("<I32s", 2, b"z" * 32)),
     error="Tree change name is not terminated")
case("path_unterminated", "path", event(32, 0, raw_path=b"p" * PATH_SIZE),
     error="Event path is not terminated")
case("pwa_bins_past_area", "pwa",
     event(8, 1, struct.pack("<QQIIIIdBBBB4x", 1, 1, 0, 0, 1, (DATA_SIZE - 48) // 32 + 1, 0.0, 0, 0, 0, 0)),
     error=OUTSIDE)
case("pwa_no_record", "pwa", event(8, 0), error="Event holds no PWA wave record")
case("scope_no_record", "scope", event(35, 0), error="Event holds no scope wave record")
case("vector_payload_past_area", "vector_block", event(67, 1, block(1, 1, 0, 2**32, 0, 0xFFFFFFFF, 0, 8, 0)),
     error=OUTSIDE)
case("vector_block_past_area", "vector_block", event(67, DATA_SIZE // 296 + 1), error=OUTSIDE)
# Payload of the last block that fits ends one element past the data area.
last = DATA_SIZE // 296 - 1
elements = (DATA_SIZE - 296 * (last + 1)) // 8 + 1
case("vector_last_block_payload_past_area", "vector_block",
     event(67, last + 1, b"\0" * (296 * last) + block(1, 1, 0, elements, 0, elements, 0, 3, 0)),
     error=OUTSIDE)


def main():
    if len(sys.argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for entry, image in CASES:
        with open(os.path.join(out, entry["file"]), "wb") as f:
            f.write(image)
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump([entry for entry, _ in CASES], f, indent=1, allow_nan=False)
    if len(sys.argv) == 3:
        seeds = sys.argv[2]
        os.makedirs(seeds, exist_ok=True)
        for entry, image in CASES:
            # Large images would only slow the fuzzer down; their short siblings cover the same code.
            if len(image) <= 65536:
                with open(os.path.join(seeds, entry["name"]), "wb") as f:
                    f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
