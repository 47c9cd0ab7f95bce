#!/usr/bin/python3
"""Streams that a relay corrupts, through Octave and through the C interface.

For each seed and link ("data": the connection to the data server, "orchestrator": the broker's
link to the orchestrator) it starts a simulated server that speaks only Cap'n Proto, with a relay
in front of that link that changes one message a few seconds after each connection, at a place, in
a way (flip, drop, repeat, truncate) and at a moment its seed chooses (dataserver-sim
--data-fault / --orchestrator-fault random --fault-seed). Against those servers, batch by batch,
octave-cli runs qvdaq_stream_corrupter_test (each case by qvtest_corrupted_stream.m) and a child of
this program runs the same check through libquvane.so. Every case must end one of two ways within
the documented time: the samples go on (a gap flagged as lost in Octave), or the poll fails with
the lost connection's code (0x800C) and so does every later one, connected 0. Never a silent
stretch longer than that time, another failure, a sample of a path never subscribed, a crash or
memory that keeps growing.

  stream_corrupter.py --server SIM --octave OCTAVE --mex-dir DIR --script-dir DIR --lib LIBQUVANE
                      [--preload LIBS] [--seeds 1-200 | --seeds 3,17] [--links data,orchestrator]
                      [--cases 3:data,2:orchestrator]
                      [--seconds N] [--batch N] [--jobs N]

Prints one line per case and front end, and a summary; fails when a case failed. With --seconds
it starts no batch once that time is spent and says how many seeds it ran."""

import argparse
import concurrent.futures
import ctypes as C
import os
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "matlab"))

FAULT_AFTER_MS = 2000
# A link that stops answering is ended after the 20 s time limit of its check, asked once a second;
# the rest is slack for a loaded machine.
SILENT_S = 21 + 4
# The relay's fault comes up to a second after FAULT_AFTER_MS. A broken data link stops the
# samples at once, so a data case has shown its outcome once they flow a few seconds later; an
# orchestrator link does not carry them, and its case waits for the time a silent link takes.
FAULT_BY_S = FAULT_AFTER_MS / 1000 + 1
SETTLED_S = {"data": FAULT_BY_S + 4, "orchestrator": FAULT_BY_S + SILENT_S}
# Not routed before: asking for it needs the orchestrator, and its answer the data link.
UNROUTED = b"/dev8047/oscs/0/freq"
MEMORY_BYTES = 256 << 20
LOST, SUCCESS, SAMPLE_LOSS = 0x800C, 0, 0x8021
DEMOD_PATH = "/DEV2345/DEMODS/0/SAMPLE"


def parse_seeds(text):
    seeds = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        seeds.extend(range(int(first), int(last or first) + 1))
    return seeds


class CorruptedServer:
    """One simulated server whose link the relay corrupts; stopped by its pid."""

    def __init__(self, program, link, seed):
        self.link, self.seed, self.faults = link, seed, []
        option = "--data-fault" if link == "data" else "--orchestrator-fault"
        self.process = subprocess.Popen(
            [program, "--port", "0", "--capnp-only", option, "random@%d" % FAULT_AFTER_MS, "--fault-seed", str(seed)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on 127.0.0.1:"):
            self.stop()
            raise RuntimeError("dataserver-sim did not start: " + line.strip())
        self.port = int(line.rsplit(":", 1)[1])
        threading.Thread(target=self.drain, daemon=True).start()

    def drain(self):
        for line in self.process.stdout:
            if line.startswith("fault on the"):
                self.faults.append(line.split(": ", 1)[1].strip())

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


def check_capi(lib, port, settled):
    """The case through the C interface: 'goes on' or 'fails', or raises AssertionError."""
    import capi_test
    capi_test.LIB = lib
    handle, event = capi_test.Handle(), capi_test.Event()
    try:
        code = handle("qvAPIConnectEx", b"127.0.0.1", port, 6, None)
        assert code == SUCCESS, "connect: %s %s" % (hex(code), handle.last_error())
        handle.ok("qvAPISubscribe", b"/dev2345/demods/0/sample")
        resident = capi_test.resident_bytes()
        start = time.monotonic()
        last_data = 0.0
        while True:
            code = handle("qvAPIPollDataEx", event.address, 100)
            now = time.monotonic() - start
            if code == SAMPLE_LOSS:
                # Values that could not be read, told as lost: the link goes on.
                continue
            if code != SUCCESS:
                assert code == LOST, "a failed poll is a lost connection: %s %s" % (hex(code), handle.last_error())
                for _ in range(2):
                    again = handle("qvAPIPollDataEx", event.address, 100)
                    assert again == LOST, "a later poll: %s %s" % (hex(again), handle.last_error())
                verdict = "fails"
                break
            _, count, path, _ = event.header()
            if count:
                # A value whose bytes changed but still read (a flipped sample, or a union tag that
                # names another kind) is no loss anyone can tell: only the path is checked.
                assert path == DEMOD_PATH, "only the subscribed path comes: %r" % path
                last_data = now
            if now >= settled and now - last_data < 1:
                value = C.c_double()
                code = handle("qvAPIGetValueD", UNROUTED, C.byref(value))
                assert code == SUCCESS, "a link that goes on answers: %s %s" % (hex(code), handle.last_error())
                verdict = "goes on"
                break
            assert now - last_data < SILENT_S, "silent for %.1f s while connected" % (now - last_data)
        grown = capi_test.resident_bytes() - resident
        assert grown < MEMORY_BYTES, "memory grew by %d bytes" % grown
        return verdict
    finally:
        event.free()
        handle.destroy()


def capi_child(args):
    import capi_test
    lib = capi_test.load(args.lib)
    for entry in args.cases:
        port, link, seed = entry.split(":")
        try:
            verdict = check_capi(lib, int(port), SETTLED_S[link])
        except AssertionError as failure:
            verdict = "FAILED %s" % failure
        print("case %s %s: %s" % (seed, link, verdict), flush=True)
    print("capi cases done", flush=True)


def sanitized_env(preload):
    env = dict(os.environ, QUVANE_NO_THREAD_PRIORITY="1")
    if preload:
        env["LD_PRELOAD"] = preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def verdicts(output, closing):
    """The verdict of each case by (seed, link) from a front end's output; None for a missing end."""
    found = {}
    for line in output.splitlines():
        if line.startswith("case "):
            head, _, verdict = line[5:].partition(": ")
            seed, link = head.split()
            found[(int(seed), link)] = verdict
    return found if closing in output else None


def run_batch(args, cases):
    servers = [CorruptedServer(args.server, link, seed) for seed, link in cases]
    timeout = sum(SETTLED_S[link] + SILENT_S for _, link in cases) + 60
    try:
        listed = "\n".join("%d %s %d %g" % (s.port, s.link, s.seed, SETTLED_S[s.link]) for s in servers)
        env = sanitized_env(args.preload)
        env.update(QVDAQ_TEST_CORRUPTED=listed, QVDAQ_TEST_SILENT=str(SILENT_S), QVDAQ_TEST_UNROUTED=UNROUTED.decode())
        statement = "addpath('{}'); addpath('{}'); qvdaq_stream_corrupter_test".format(args.mex_dir, args.script_dir)
        octave = subprocess.Popen([args.octave, "--norc", "--no-history", "--no-window-system", "--eval", statement],
                                  env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  errors="backslashreplace")
        capi = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--capi-child", "--lib", args.lib] +
                                ["%d:%s:%d" % (s.port, s.link, s.seed) for s in servers],
                                env=sanitized_env(args.preload), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, errors="backslashreplace")
        results = {}
        for name, process, closing in (("octave", octave, "qvDAQ test passed: qvdaq_stream_corrupter_test"),
                                       ("capi", capi, "capi cases done")):
            try:
                output, _ = process.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                output, _ = process.communicate()
                output += "\n(killed after %d s)" % timeout
            results[name] = (verdicts(output, closing), output, process.returncode)
        return servers, results
    finally:
        for server in servers:
            server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--server")
    parser.add_argument("--octave")
    parser.add_argument("--mex-dir")
    parser.add_argument("--script-dir")
    parser.add_argument("--lib", required=True)
    parser.add_argument("--preload", default="")
    parser.add_argument("--seeds", default="1-200")
    parser.add_argument("--links", default="data,orchestrator")
    parser.add_argument("--cases", dest="cases_of", default="", help="seed:link,... in place of --seeds and --links")
    parser.add_argument("--seconds", type=float, default=0, help="start no batch after this time (0: no bound)")
    parser.add_argument("--batch", type=int, default=10, help="cases per octave-cli run")
    parser.add_argument("--jobs", type=int, default=1, help="batches run at once")
    parser.add_argument("--capi-child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("cases", nargs="*", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.capi_child:
        capi_child(args)
        return
    for tool in (args.server, args.octave):
        if not tool or not os.access(tool, os.X_OK):
            sys.exit("missing tool: %s" % tool)

    if args.cases_of:
        cases = [(int(seed), link) for seed, _, link in (item.partition(":") for item in args.cases_of.split(","))]
    else:
        cases = [(seed, link) for seed in parse_seeds(args.seeds) for link in args.links.split(",")]
    unknown = {link for _, link in cases} - set(SETTLED_S)
    if unknown:
        sys.exit("unknown link: %s" % ", ".join(sorted(unknown)))
    batches = [cases[i:i + args.batch] for i in range(0, len(cases), args.batch)]
    start = time.monotonic()
    failures, outcomes, seeds = [], {}, set()

    def bounded(batch):
        if args.seconds and time.monotonic() - start > args.seconds:
            return None
        return run_batch(args, batch)

    def report(servers, results):
        for name, (found, output, code) in results.items():
            if found is None:
                failures.append("%s did not finish a batch (exit %s):\n%s" % (name, code, output[-4000:]))
                continue
            for server in servers:
                verdict = found.get((server.seed, server.link), "FAILED no verdict")
                line = "seed %d %s link, %s: %s (%s)" % (server.seed, server.link, name, verdict,
                                                         "; ".join(server.faults) or "no fault injected")
                print(line, flush=True)
                failed = verdict.startswith("FAILED")
                outcomes["failed" if failed else verdict] = outcomes.get("failed" if failed else verdict, 0) + 1
                if failed:
                    failures.append(line)
        seeds.update((server.seed, server.link) for server in servers)

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for job in concurrent.futures.as_completed([pool.submit(bounded, batch) for batch in batches]):
            if job.result() is not None:
                report(*job.result())
    print("%d of %d cases (%d seeds) in %.0f s, each through octave and capi: %s" % (
        len(seeds), len(cases), len({seed for seed, _ in seeds}), time.monotonic() - start,
        ", ".join("%d %s" % (n, v) for v, n in sorted(outcomes.items()))))
    if len(seeds) < len(cases):
        print("time bound reached: %d cases not run" % (len(cases) - len(seeds)))
    for text in failures:
        print("FAIL", text)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
