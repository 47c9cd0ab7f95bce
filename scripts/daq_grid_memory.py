#!/usr/bin/python3
"""Peak memory of a data acquisition module's run through the C library, read as a user reads it.

Checks the module's stated bound for its grids on an optimised build (an address-sanitised one
counts its own shadow and quarantine): starts dataserver-sim on loopback, subscribes --signals
signals of demodulator 0 at --rate, runs one grid (or --endless, read or not with --noread) and
prints the peak resident memory above the process's own before the run. For example, six signals at
the largest grid allowed, saved on every read:

  python3 scripts/daq_grid_memory.py --lib build-rel/src/frontends/capi/libquvane.so \
      --sim build-rel/tools/dataserver-sim/dataserver-sim --rows 2 --cols 883011 --signals 6 \
      --savedir "$(mktemp -d)"
"""
import argparse
import ctypes as C
import subprocess
import threading
import time

U64 = C.c_uint64
H = C.c_void_p

def rss():
    out = {}
    for line in open("/proc/self/status"):
        k, v = line.split(":", 1)
        if k in ("VmRSS", "VmHWM"):
            out[k] = int(v.split()[0]) * 1024
    return out

p = argparse.ArgumentParser()
p.add_argument("--lib", required=True)
p.add_argument("--sim", required=True)
p.add_argument("--rows", type=int, default=2)
p.add_argument("--cols", type=int, default=1048576)
p.add_argument("--signals", type=int, default=1)
p.add_argument("--rate", type=float, default=1e6)
p.add_argument("--seconds", type=float, default=20)
p.add_argument("--count", type=int, default=1)
p.add_argument("--endless", type=int, default=0)
p.add_argument("--mode", type=int, default=4)
p.add_argument("--readevery", type=float, default=0.5)
p.add_argument("--noread", type=int, default=0)
p.add_argument("--getchunks", type=int, default=1)
p.add_argument("--savedir", default="")
p.add_argument("--timescale", type=float, default=1)
a = p.parse_args()

server = subprocess.Popen([a.sim, "--port", "0", "--devices", "dev2345", "--time-scale", str(a.timescale)],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
line = server.stdout.readline()
port = int(line.strip().split(":")[-1])
threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
lib = C.CDLL(a.lib)
h = H()
assert lib.qvAPIInit(C.byref(h)) == 0
lib.qvAPIConnectEx.argtypes = [H, C.c_char_p, C.c_uint16, C.c_int, C.c_char_p]
assert lib.qvAPIConnectEx(h, b"127.0.0.1", port, 6, None) == 0
lib.qvAPISetValueD.argtypes = [H, C.c_char_p, C.c_double]
lib.qvAPISetValueI.argtypes = [H, C.c_char_p, C.c_int64]
lib.qvAPISetValueD(h, b"/dev2345/demods/0/rate", a.rate)
lib.qvAPISetValueI(h, b"/dev2345/demods/0/enable", 1)
m = U64()
lib.qvAPIModCreate.argtypes = [H, C.POINTER(U64), C.c_char_p]
assert lib.qvAPIModCreate(h, C.byref(m), b"dataAcquisitionModule") == 0
m = m.value
lib.qvAPIModSetIntegerData.argtypes = [H, U64, C.c_char_p, C.c_int64]
lib.qvAPIModSetDoubleData.argtypes = [H, U64, C.c_char_p, C.c_double]
lib.qvAPIModSetString.argtypes = [H, U64, C.c_char_p, C.c_char_p]
lib.qvAPIGetLastError.argtypes = [H, C.c_char_p, C.c_uint32]
def err():
    b = C.create_string_buffer(4096); lib.qvAPIGetLastError(h, b, 4096); return b.value.decode()
def seti(k, v):
    r = lib.qvAPIModSetIntegerData(h, m, k.encode(), v)
    if r: print("set", k, v, hex(r), err())
lib.qvAPIModSetString(h, m, b"device", b"dev2345")
seti("type", 0)
seti("grid/mode", a.mode)
seti("grid/rows", a.rows)
seti("grid/cols", a.cols)
seti("count", a.count)
seti("endless", a.endless)
if a.savedir:
    lib.qvAPIModSetString(h, m, b"save/directory", a.savedir.encode())
    seti("save/saveonread", 1)
lib.qvAPIModSubscribe.argtypes = [H, U64, C.c_char_p]
for s in ["x", "y", "r", "theta", "frequency", "phase", "auxin0", "auxin1"][: a.signals]:
    r = lib.qvAPIModSubscribe(h, m, ("/dev2345/demods/0/sample." + s).encode())
    if r: print("subscribe", s, hex(r), err())
lib.qvAPIModExecute.argtypes = [H, U64]
base = rss()["VmRSS"]
print("baseline RSS %.0f MB" % (base / 1e6))
lib.qvAPIModExecute(h, m)
lib.qvAPIModRead.argtypes = [H, U64, C.c_char_p]
lib.qvAPIModNextNode.argtypes = [H, U64, C.c_void_p, C.c_uint32, C.POINTER(C.c_int32), C.POINTER(U64)]
lib.qvAPIModGetChunk.argtypes = [H, U64, C.c_int64, C.POINTER(C.c_void_p)]
lib.qvAPIModEventDeallocate.argtypes = [H, U64, C.c_void_p]
lib.qvAPIModFinished.argtypes = [H, U64, C.POINTER(C.c_int64)]
lib.qvAPIModProgress.argtypes = [H, U64, C.POINTER(C.c_double)]
start = time.time()
grids = 0
while time.time() - start < a.seconds:
    time.sleep(a.readevery)
    if a.noread:
        now = rss(); print("t=%5.1f rss %6.0f MB peak %6.0f MB" % (time.time() - start, now["VmRSS"] / 1e6, now["VmHWM"] / 1e6), flush=True); continue
    r = lib.qvAPIModRead(h, m, b"")
    if r: print("read", hex(r), err())
    path = C.create_string_buffer(1024); vt = C.c_int32(); chunks = U64()
    while lib.qvAPIModNextNode(h, m, path, 1024, C.byref(vt), C.byref(chunks)) == 0:
        if a.getchunks:
            for i in range(chunks.value):
                ev = C.c_void_p()
                if lib.qvAPIModGetChunk(h, m, i, C.byref(ev)) == 0:
                    lib.qvAPIModEventDeallocate(h, m, ev)
        grids += chunks.value
    f = C.c_int64(); lib.qvAPIModFinished(h, m, C.byref(f))
    pr = C.c_double(); lib.qvAPIModProgress(h, m, C.byref(pr))
    now = rss()
    print("t=%5.1f rss %6.0f MB peak %6.0f MB progress %.3f chunks %d" % (time.time() - start, now["VmRSS"] / 1e6, now["VmHWM"] / 1e6, pr.value, grids), flush=True)
    if f.value and not a.endless:
        break
print("PEAK over baseline: %.0f MB; cells %d x signals %d; %.0f bytes per cell" % (
    (rss()["VmHWM"] - base) / 1e6, a.rows * a.cols, a.signals, (rss()["VmHWM"] - base) / (a.rows * a.cols * a.signals)))
server.stdin.close()
server.wait(timeout=20)
