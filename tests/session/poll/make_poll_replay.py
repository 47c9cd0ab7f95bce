#!/usr/bin/python3
"""Writes a replay of poll events for the poll pipeline test, packed with `struct` from the documented
record layouts, together with the node tree, device timestamps and log lines the poll must produce.

Usage: make_poll_replay.py OUTPUT_DIR

OUTPUT_DIR receives poll_replay.bin and poll_replay_expected.json.

poll_replay.bin holds one entry per poll: a little-endian 32-bit length and that many bytes of event
image (the event header, then the used part of the data area); length 0 is a poll that receives
nothing.

In the expectation every double is written as a string (float.hex(), "nan", "inf"), so that no JSON
reader can round it; byte strings are written in hexadecimal. The timestamp "steady" stands for the
process's steady microseconds at the time of the poll.
"""

import json
import math
import os
import struct
import sys

PATH_SIZE = 256
DATA_SIZE = 0x400000
HEADER = struct.Struct("<II256sQ")  # type, count, path, value pointer
assert HEADER.size == 272
BOGUS_POINTER = 0xDEADBEEFCAFEF00D
NAN = float("nan")

API_LEVEL = 6
POLL_FLAGS = 0x09  # fill holes and detect loss
TIME_BASES = {"/dev8/": 2.0**-25, "/dev9/": 2.0**-26, "/dev77/": 2.0**-24, "/qv/": 2.0**-20}
# Asynchronous requests waiting for their replies before the poll: tag, command, path.
TRACKED = [(7, 1, "/dev8/sigouts/0/enables/0"), (8, 1, "/dev8/sigouts/0/enables/0")]


def f(value):
    """A double of the expectation."""
    value = float(value)
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return value.hex()


def f32(value):
    """A float record field, as the double it widens to."""
    return f(struct.unpack("<f", struct.pack("<f", value))[0])


def event(value_type, count, data=b"", path="/dev8/demods/0/sample"):
    raw = path.encode("ascii")
    assert len(raw) < PATH_SIZE and len(data) <= DATA_SIZE
    return HEADER.pack(value_type, count, raw + b"\0" * (PATH_SIZE - len(raw)), BOGUS_POINTER) + data


POLLS = []


def poll(image):
    POLLS.append(image)


def nothing():
    POLLS.append(b"")


def base_of(path):
    end = path.index("/", 1)
    return path[: end + 1]


# --- The model of the poll: node tree, stamping of untimed values, device timestamps -----------

TREE = {}
DEVICE_TIMESTAMPS = []  # [device, timestamp], in order of appearance
LOG_LINES = []


def device_of(path):
    for part in path.split("/"):
        if len(part) > 3 and part[:3] == "dev" and part[3].isdigit():
            return part
    return ""


def device_entry(device):
    for entry in DEVICE_TIMESTAMPS:
        if entry[0] == device:
            return entry
    DEVICE_TIMESTAMPS.append([device, 1])
    return DEVICE_TIMESTAMPS[-1]


def continuity(**fields):
    record = {"detect_loss": bool(POLL_FLAGS & 8), "fill_holes": bool(POLL_FLAGS & 1),
              "throw_on_loss": bool(POLL_FLAGS & 4), "min_delta": 0, "pending_mismatch": False,
              "data_loss": False, "block_loss": False, "rate_change": False, "invalid_delta": False,
              "trigger": 0, "last_timestamp": 0}
    record.update(fields)
    return record


def node(path, container, timestamped, equisampled=False):
    lower = path.lower()
    if lower not in TREE:
        TREE[lower] = {"container": container, "timestamped": timestamped, "equisampled": equisampled,
                       "timebase": f(TIME_BASES[base_of(lower)]),
                       "chunks": [{"continuity": continuity(), "samples": []}]}
    assert TREE[lower]["container"] == container
    return TREE[lower]


def stamp_untimed(path, the_node, has_timestamp):
    """The stamp an untimed value gets after being appended: returns the timestamp."""
    chunk = the_node["chunks"][-1]
    lower = path.lower()
    if lower.startswith("/qv/"):
        stamp = "steady"
    else:
        last = chunk["continuity"]["last_timestamp"]
        device = device_of(lower)
        if device:
            entry = device_entry(device)
            if last == entry[1]:
                entry[1] = last + 1
            elif last > entry[1]:
                LOG_LINES.append("Timestamp inversion on path " + lower)
        stamp = device_entry(device)[1] if device else 1
    if has_timestamp:
        chunk["samples"][-1]["timestamp"] = stamp
    chunk["continuity"]["last_timestamp"] = stamp
    return stamp


# --- Demodulator samples (type 3, 64 bytes each) -------------------------------------------------

DEMOD = struct.Struct("<QddddIIdd")
assert DEMOD.size == 64


def demod_sample(ts):
    return {"timestamp": ts, "x": f(ts / 8.0), "y": f(-ts / 16.0), "frequency": f(1000.0 + ts),
            "phase": f(0.5), "bits": ts & 0xFF, "trigger": 3, "auxin0": f(0.25), "auxin1": f(-0.75)}


def demod_hole(ts):
    return {"timestamp": ts, "x": "nan", "y": "nan", "frequency": "nan", "phase": "nan", "bits": 0,
            "trigger": 0, "auxin0": "nan", "auxin1": "nan"}


def demod_bytes(ts):
    return DEMOD.pack(ts, ts / 8.0, -ts / 16.0, 1000.0 + ts, 0.5, ts & 0xFF, 3, 0.25, -0.75)


def demods(path, timestamps, holes=()):
    poll(event(3, len(timestamps), b"".join(demod_bytes(t) for t in timestamps), path))
    n = node(path, "qvData<CoreDemodSample>", True)
    chunk = n["chunks"][-1]
    for t in sorted(list(timestamps) + list(holes)):
        chunk["samples"].append(demod_hole(t) if t in holes else demod_sample(t))
    chunk["continuity"]["last_timestamp"] = timestamps[-1]
    device_entry(device_of(path.lower()))[1] = timestamps[-1]
    return chunk


# --- Plain values (types 1, 2, 7, 32) ------------------------------------------------------------


def untimed_double(path, value):
    poll(event(1, 1, struct.pack("<d", value), path))
    n = node(path, "qvData<CoreDouble>", False)
    n["chunks"][-1]["samples"].append({"timestamp": 0, "value": f(value)})
    stamp_untimed(path, n, True)


def untimed_integer(path, value):
    poll(event(2, 1, struct.pack("<q", value), path))
    n = node(path, "qvData<CoreInteger>", False)
    n["chunks"][-1]["samples"].append({"timestamp": 0, "value": value})
    stamp_untimed(path, n, True)


def untimed_bytes(path, data):
    poll(event(7, 1, struct.pack("<I", len(data)) + data, path))
    n = node(path, "qvData<std::string>", False)
    n["chunks"][-1]["samples"].append({"value": data.hex()})
    stamp_untimed(path, n, False)


def timed_doubles_into_untimed(path, pairs):
    """Timed doubles (type 32) for a path whose node was made by untimed values."""
    poll(event(32, len(pairs), b"".join(struct.pack("<Qd", t, v) for t, v in pairs), path))
    n = TREE[path.lower()]
    chunk = n["chunks"][-1]
    for t, v in pairs:
        chunk["samples"].append({"timestamp": t, "value": f(v)})
    chunk["continuity"]["last_timestamp"] = pairs[-1][0]
    stamp_untimed(path, n, True)


# --- Asynchronous replies (type 50, 24 bytes each) -----------------------------------------------

REPLY = struct.Struct("<QQHHI")
assert REPLY.size == 24


def replies(path, records):
    poll(event(50, len(records), b"".join(REPLY.pack(*r) for r in records), path))
    tracked = {tag: (command, p) for tag, command, p in TRACKED}
    for ts, sts, command, result, tag in records:
        if tag in tracked:
            request_command, request_path = tracked.pop(tag)
            if request_command != command:
                LOG_LINES.append("ASYNC: cmd=%d in reply with tag=%d does not match cmd=%d in the request "
                                 "with the same tag" % (command, tag, request_command))
            if result != 0:
                LOG_LINES.append("ASYNC: got error=%d reply for request with tag=%d, cmd=%d, path=%s"
                                 % (result, tag, command, request_path))
        else:
            LOG_LINES.append("ASYNC: no request tracking with tag=%d, cmd=%d on path '%s'."
                             % (tag, command, path))
    n = node(path, "qvData<CoreAsyncReply>", True)
    chunk = n["chunks"][-1]
    for ts, sts, command, result, tag in records:
        chunk["samples"].append({"timestamp": ts, "sampletimestamp": sts, "command": command,
                                 "resultcode": result, "tag": tag})
    chunk["continuity"]["last_timestamp"] = records[-1][0]
    return [tag for tag, _, _ in TRACKED if tag in tracked]


# --- Vector blocks (type 67: 296-byte block header, then the payload) -----------------------------

BLOCK = struct.Struct("<QIIQQIBBxxI252x")
assert BLOCK.size == 296
ELEMENT_SIZES = {0: 1, 1: 2, 2: 4, 3: 8, 4: 4, 5: 8, 6: 1, 7: 8, 8: 16}


def vector_blocks(path, ts, sequence, element_type, payload, block_elements, info=0, skip=(), value_type=67):
    """Sends the payload (extra header and data) as blocks of the given element counts."""
    size = ELEMENT_SIZES[element_type]
    total = len(payload) // size
    assert total == sum(block_elements)
    offset = 0
    for number, count in enumerate(block_elements):
        chunk = payload[offset * size:(offset + count) * size]
        if number not in skip:
            record = BLOCK.pack(ts, sequence, number, total, offset, count, 0, element_type, info) + chunk
            poll(event(value_type, 1, record, path))
        offset += count


def complete_vector(path, ts, element_type, extra_header, data, info, container="qvData<CoreVectorData>",
                    **fields):
    n = node(path, container, True)
    chunk = n["chunks"][-1]
    record = {"timestamp": ts, "flags": 0, "elementtype": element_type, "data": data.hex(),
              "extraheader": extra_header.hex(), "extraheaderinfobyte": (info >> 24) & 0xFF,
              "version": [(info >> 21) & 0x7, (info >> 16) & 0x1F, 0]}
    record.update(fields)
    chunk["samples"].append(record)
    chunk["continuity"]["last_timestamp"] = ts


# --- Scope records (types 4, 35, 36) and PWA records (type 8) -------------------------------------

SCOPE_OLD = struct.Struct("<dIIII")
assert SCOPE_OLD.size == 24
SCOPE = struct.Struct("<QQd4B4BBB2x4B4B4fIIIQBBBBI")
assert SCOPE.size == 88
SCOPE_EX_TAIL = struct.Struct("<4dI252x")
assert SCOPE.size + SCOPE_EX_TAIL.size == 376


def scope_fields(**values):
    fields = {"timestamp": 0, "starttimestamp": 0, "triggertimestamp": 0, "dt": "nan", "channelcount": 0,
              "channelenable": [0] * 4, "channelinput": [0] * 4, "triggerenable": 0, "triggerinput": 0,
              "channelbwlimit": [0] * 4, "channelmath": [0] * 4, "channelscaling": ["nan"] * 4,
              "channeloffset": ["nan"] * 4, "sequencenumber": 0, "segmentnumber": 0, "totalsegments": 1,
              "blocknumber": 0, "totalsamples": 0, "datatransfermode": 0, "blockmarker": 0, "flags": 0,
              "sampleformat": 0, "samplecount": 0, "centerfrequency": "nan", "timebase": f(0.0),
              "int16": [], "int32": [], "float": []}
    fields.update(values)
    return fields


def scope_old(path, dt, channel_input, trigger_input, bw_limit, samples):
    data = SCOPE_OLD.pack(dt, channel_input, trigger_input, bw_limit, len(samples))
    data += struct.pack("<%dh" % len(samples), *samples)
    poll(event(4, 1, data, path))
    n = node(path, "qvData<CoreScopeWave>", False)
    chunk = n["chunks"][-1]
    chunk["samples"].append(scope_fields(
        dt=f(dt), channelcount=1, channelenable=[1, 0, 0, 0], channelinput=[channel_input & 0xFF, 0, 0, 0],
        triggerinput=trigger_input & 0xFF, channelbwlimit=[bw_limit & 0xFF, 0, 0, 0],
        channeloffset=[f(0.0), "nan", "nan", "nan"], blockmarker=1, flags=1 if bw_limit == 0xFFFF else 0,
        totalsamples=len(samples), samplecount=len(samples), int16=list(samples)))
    # The old record has no timestamp: the wave is stamped like any untimed value, and a stamp
    # sets all three timestamps of a wave.
    stamp = stamp_untimed(path, n, True)
    chunk["samples"][-1].update(starttimestamp=stamp, triggertimestamp=stamp)


def scope(path, value_type, header, samples, offsets=None, total_segments=None, formats=None):
    h = dict(header)
    fmt = h["sampleformat"] & 3
    packed = {0: ("<%dh", 2), 1: ("<%di", 4), 2: ("<%df", 4)}
    data = SCOPE.pack(h["timestamp"], h["triggertimestamp"], h["dt"], *h["channelenable"], *h["channelinput"],
                      h["triggerenable"], h["triggerinput"], *h["channelbwlimit"], *h["channelmath"],
                      *h["channelscaling"], h["sequencenumber"], h["segmentnumber"], h["blocknumber"],
                      h["totalsamples"], h["datatransfermode"], h["blockmarker"], h["flags"],
                      h["sampleformat"], h["samplecount"])
    if value_type == 36:
        data += SCOPE_EX_TAIL.pack(*offsets, total_segments)
    if fmt in packed:
        data += struct.pack(packed[fmt][0] % len(samples), *samples)
    else:
        data += b"\x11" * 8
    poll(event(value_type, 1, data, path))

    time_base = TIME_BASES[base_of(path.lower())]
    channels = sum(1 for e in h["channelenable"] if e != 0)
    if channels == 0 and h["samplecount"] != 0:
        channels = 1
    delta = int(h["dt"] / time_base)  # truncated toward zero
    expected = scope_fields(
        timestamp=h["timestamp"], starttimestamp=(h["timestamp"] - h["samplecount"] * delta) % 2**64,
        triggertimestamp=h["triggertimestamp"], dt=f(h["dt"]), channelcount=channels,
        channelenable=list(h["channelenable"]), channelinput=list(h["channelinput"]),
        triggerenable=h["triggerenable"], triggerinput=h["triggerinput"],
        channelbwlimit=list(h["channelbwlimit"]),
        channelmath=list(h["channelmath"]), channelscaling=[f32(v) for v in h["channelscaling"]],
        channeloffset=[f(v) for v in offsets] if value_type == 36 else [f(0.0)] * 4,
        sequencenumber=h["sequencenumber"], segmentnumber=h["segmentnumber"],
        totalsegments=total_segments if value_type == 36 else 0, blocknumber=h["blocknumber"],
        totalsamples=h["totalsamples"], datatransfermode=h["datatransfermode"], blockmarker=h["blockmarker"],
        flags=h["flags"], sampleformat=h["sampleformat"], samplecount=h["samplecount"], timebase=f(time_base))
    if fmt == 0:
        expected["int16"] = list(samples)
    elif fmt == 1:
        expected["int32"] = list(samples)
    elif fmt == 2:
        expected["float"] = [f32(v) for v in samples]
    else:
        # A shot whose samples cannot be read is lost: its path gets no wave, and the poll goes on.
        LOG_LINES.append("Unknown sample format %d, assuming Int16 = 0." % h["sampleformat"])
        LOG_LINES.append("Unknown sampleFormat %d, data was not processed." % h["sampleformat"])
        LOG_LINES.append("Not supported scope sample format 3")
        return
    n = node(path, "qvData<CoreScopeWave>", True)
    n["chunks"][-1]["samples"].append(expected)
    n["chunks"][-1]["continuity"]["last_timestamp"] = h["timestamp"]


PWA_HEADER = struct.Struct("<QQIIIIdBBBB4x")
assert PWA_HEADER.size == 48
PWA_BIN = struct.Struct("<dddI4x")
assert PWA_BIN.size == 32


def pwa(path, ts, sample_count, input_select, osc_select, harmonic, frequency, kind, mode, overflow,
        commensurable, bins):
    data = PWA_HEADER.pack(ts, sample_count, input_select, osc_select, harmonic, len(bins), frequency, kind,
                           mode, overflow, commensurable)
    data += b"".join(PWA_BIN.pack(*b) for b in bins)
    poll(event(8, 1, data, path))
    n = node(path, "qvData<CorePwaWave>", True)
    n["chunks"][-1]["samples"].append({
        "timestamp": ts, "samplecount": sample_count, "frequency": f(frequency), "inputselect": input_select,
        "oscselect": osc_select, "harmonic": harmonic, "type": kind, "mode": mode, "overflow": overflow,
        "commensurable": commensurable,
        "bins": [{"binphase": f(p), "x": f(x), "y": f(y), "countbin": c} for p, x, y, c in bins]})
    n["chunks"][-1]["continuity"]["last_timestamp"] = ts


# --- Equisampled timed doubles (type 32 on a PID stream) ------------------------------------------


def pid_stream(path, pairs, holes=()):
    poll(event(32, len(pairs), b"".join(struct.pack("<Qd", t, v) for t, v in pairs), path))
    n = node(path, "qvData<CoreDouble>", True, equisampled=True)
    chunk = n["chunks"][-1]
    values = dict(pairs)
    for t in sorted(list(values) + list(holes)):
        chunk["samples"].append({"timestamp": t, "value": "nan" if t in holes else f(values[t])})
    chunk["continuity"]["last_timestamp"] = pairs[-1][0]
    return chunk


# --- The poll --------------------------------------------------------------------------------------


def build():
    # Names arrive in any case; the tree holds them lower-cased.
    chunk = demods("/DEV8/DEMODS/0/SAMPLE", [1000, 1010, 1020, 1030])
    chunk["continuity"]["min_delta"] = 10
    untimed_double("/dev8/sigouts/0/on", 1.0)          # stamped with the device's newest timestamp
    nothing()
    untimed_double("/dev8/sigouts/0/on", 0.0)          # no new device data: stamped one tick later
    # A gap of three samples: the holes are filled with NaN samples and the loss is flagged.
    chunk = demods("/dev8/demods/0/sample", [1070, 1080, 1090], holes=(1040, 1050, 1060))
    chunk["continuity"].update(data_loss=True, block_loss=True)
    untimed_double("/dev8/sigouts/0/on", 1.0)
    untimed_integer("/qv/stats/memory", 1234)          # server paths: the steady clock
    untimed_integer("/QV/stats/memory", 1235)
    untimed_double("/dev77/system/x", 2.5)             # a device not seen before: stamped 1
    untimed_bytes("/dev8/system/name", b"ab\0c")
    untimed_double("/dev8/sigouts/0/amplitude", 0.5)
    timed_doubles_into_untimed("/dev8/sigouts/0/amplitude", [(5000, 0.75)])  # ahead of the device
    remaining = replies("/DEV8/sigouts/0/enables/0",
                        [(2000, 1990, 1, 0, 7), (2001, 1991, 2, 5, 8), (2002, 1992, 3, 0, 99)])

    # Three-block vectors: ten uint32 elements; ten bytes after an extra header of two words that
    # straddles the first two blocks.
    data = struct.pack("<10I", *range(100, 110))
    vector_blocks("/dev8/awgs/0/waveform/waves/0", 3000, 5, 2, data, [4, 4, 2])
    complete_vector("/dev8/awgs/0/waveform/waves/0", 3000, 2, b"", data, 0)
    header = bytes(range(0xE0, 0xE8))
    data = bytes(range(1, 11))
    info = (0xAB << 24) | (1 << 16) | 2
    vector_blocks("/dev8/awgs/0/waveform/waves/1", 3100, 6, 0, header + data, [7, 7, 4], info=info)
    complete_vector("/dev8/awgs/0/waveform/waves/1", 3100, 0, header, data, info)
    # A result-logger vector (type 70): its extra header of version 0.1 is read into its fields.
    header = struct.pack("<QIIdd", 123456789, 16, 0x10001, 0.125, 2.5e6)
    data = struct.pack("<6I", 7, 8, 9, 10, 11, 12)
    info = (1 << 16) | (len(header) // 4)
    vector_blocks("/dev8/qas/0/result/data/0/wave", 3300, 8, 2, header + data, [5, 5, 4], info=info,
                  value_type=70)
    complete_vector("/dev8/qas/0/result/data/0/wave", 3300, 2, header, data, info,
                    container="qvData<FenvikResultLoggerVectorData>", extraheaderparsed=True,
                    header={"timestamp": 123456789, "dt": 16, "headerflags": 0x10001, "scaling": f(0.125),
                            "centerfreq": f(2.5e6)})
    # A lost block: the vector is never complete, so its path gets no node.
    vector_blocks("/dev8/awgs/0/waveform/waves/2", 3200, 7, 1, struct.pack("<6H", *range(6)), [2, 2, 2],
                  skip=(1,))
    LOG_LINES.append("Vector transfer: lost block(s) 1 - 1")

    scope_old("/dev9/scopes/2/wave", 1.0e-6, 3, 1, 0xFFFF, [1, -2, 3, -4, 5])
    scope("/dev9/scopes/0/wave", 35, {
        "timestamp": 50000, "triggertimestamp": 49990, "dt": 2.0**-24, "channelenable": (1, 0, 1, 0),
        "channelinput": (0, 1, 2, 3), "triggerenable": 1, "triggerinput": 2, "channelbwlimit": (1, 0, 1, 0),
        "channelmath": (0, 0, 0, 0), "channelscaling": (0.5, 1.0, 1.5, 2.0), "sequencenumber": 11,
        "segmentnumber": 0, "blocknumber": 0, "totalsamples": 3, "datatransfermode": 3, "blockmarker": 1,
        "flags": 0, "sampleformat": 0, "samplecount": 3}, [10, 20, 30, -10, -20, -30])
    scope("/dev9/scopes/1/wave", 36, {
        "timestamp": 60000, "triggertimestamp": 59000, "dt": 2.0**-23, "channelenable": (1, 1, 0, 0),
        "channelinput": (1, 0, 0, 0), "triggerenable": 0, "triggerinput": 0, "channelbwlimit": (0, 0, 0, 0),
        "channelmath": (0, 1, 0, 0), "channelscaling": (1.0, 0.25, 1.0, 1.0), "sequencenumber": 12,
        "segmentnumber": 2, "blocknumber": 1, "totalsamples": 6, "datatransfermode": 1, "blockmarker": 2,
        "flags": 0, "sampleformat": 2 | 4, "samplecount": 2},
        [0.5, -0.5, 0.25, -0.25], offsets=(0.125, -0.125, 0.0, 0.0), total_segments=3)
    scope("/dev9/scopes/3/wave", 35, {
        "timestamp": 65000, "triggertimestamp": 0, "dt": 2.0**-22, "channelenable": (1, 0, 0, 0),
        "channelinput": (0, 0, 0, 0), "triggerenable": 0, "triggerinput": 0, "channelbwlimit": (0, 0, 0, 0),
        "channelmath": (0, 0, 0, 0), "channelscaling": (1.0, 1.0, 1.0, 1.0), "sequencenumber": 1,
        "segmentnumber": 0, "blocknumber": 0, "totalsamples": 2, "datatransfermode": 0, "blockmarker": 0,
        "flags": 0, "sampleformat": 3, "samplecount": 2}, [])
    pwa("/dev9/pwas/0/wave", 70000, 1000, 1, 2, 3, 1234.5, 1, 2, 0, 1,
        [(0.0, 1.5, -1.5, 10), (0.25, 2.5, -2.5, 20), (0.5, 3.5, -3.5, 30)])

    chunk = pid_stream("/dev8/pids/0/stream/value", [(100, 1.0), (200, 2.0), (300, 3.0)])
    chunk["continuity"]["min_delta"] = 100
    chunk = pid_stream("/dev8/pids/0/stream/value", [(600, 6.0), (700, 7.0)], holes=(400, 500))
    chunk["continuity"].update(data_loss=True, block_loss=True)
    demods("/dev8/demods/0/sample", [1100])
    nothing()
    return remaining


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    remaining = build()
    with open(os.path.join(out, "poll_replay.bin"), "wb") as replay:
        for image in POLLS:
            replay.write(struct.pack("<I", len(image)) + image)
    expected = {
        "apiLevel": API_LEVEL,
        "pollFlags": POLL_FLAGS,
        "polls": len(POLLS),
        "timeBases": {base: f(value) for base, value in TIME_BASES.items()},
        "tracked": [{"tag": t, "command": c, "path": p} for t, c, p in TRACKED],
        "trackedAfter": remaining,
        "tree": TREE,
        "deviceTimestamps": [{"device": d, "timestamp": t} for d, t in DEVICE_TIMESTAMPS],
        "logLines": LOG_LINES,
    }
    with open(os.path.join(out, "poll_replay_expected.json"), "w") as file:
        json.dump(expected, file, indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
