#!/usr/bin/python3
"""Requests racing links that drop, over both protocols, directly and through the broker.

Each leg starts its simulated data servers (and, through the broker, a simulated orchestrator whose
table names them) and runs capi_link_race against them: C interface handles on threads loop every
routed request kind while the server drops every link at random intervals. Two more legs run
against servers whose replies are delayed (--reply-delay-ms) while clients disconnect in the middle
of a reply. All legs run at once, within one budget (--seconds, else QUVANE_LINK_RACE_SECONDS, else
60 s). A leg passes when its harness lives and ends every call with 0 or a documented code, its
servers live until they are stopped and stop cleanly, and no sanitizer reports anything; it must
also have seen drops, lost calls and successes, so that a race that never ran cannot pass.
Prints the counts of every leg (calls, drops, result codes).
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import threading
import time

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer",
                   "terminate called", "Segmentation fault")
SUCCESS, LOST = "0x0000", "0x800C"


class Server:
    """A dataserver-sim process whose output is kept, stopped by its pid."""

    def __init__(self, program, arguments):
        self.arguments = arguments
        self.process = subprocess.Popen([program] + arguments, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        line = self.process.stdout.readline()
        prefix = "listening on 127.0.0.1:"
        if not line.startswith(prefix):
            self.process.kill()
            self.process.wait()
            raise RuntimeError("dataserver-sim %s did not start: %s" % (" ".join(arguments), line.strip()))
        self.port = int(line[len(prefix):].strip())
        self.output = [line]
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.output.append(line)

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """The exit code after SIGTERM (None when it had to be killed)."""
        if self.process.poll() is not None:
            return self.process.returncode
        os.kill(self.process.pid, signal.SIGTERM)
        try:
            return self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.kill(self.process.pid, signal.SIGKILL)
            self.process.wait()
            return None
        finally:
            self.reader.join(timeout=10)


def start_servers(program, leg):
    """The servers of a leg, the one the clients connect to last."""
    delay = ["--reply-delay-ms", str(leg["delay"])] if leg.get("delay") else []
    capnp = leg["protocol"] == "capnp"
    kernel = Server(program, ["--port", "0"] + (["--capnp-only"] if capnp else []) + delay)
    if not leg.get("broker"):
        return [kernel]
    protocol = "capnp" if capnp else "binmsg"
    rows = ["serial=%s,port=%d,protocol=%s" % (serial, kernel.port, protocol) for serial in ("dev2345", "self")]
    arguments = ["--port", "0", "--orchestrator"]
    for row in rows:
        arguments += ["--kernel", row]
    return [kernel, Server(program, arguments)]


def sanitizer_lines(text):
    return [line for line in text.splitlines() if any(mark in line for mark in SANITIZER_MARKS)]


def excerpt(text, limit=15000):
    """The text from its first sanitizer report on, else its end."""
    starts = [text.find(mark) for mark in SANITIZER_MARKS if mark in text]
    if starts:
        return text[min(starts):][:limit]
    return text[-limit:]


def run_leg(arguments, leg, seconds, results):
    failures = []
    summary = None
    servers = []
    try:
        servers = start_servers(arguments.server, leg)
        command = [arguments.harness, "--port", str(servers[-1].port), "--seconds", str(seconds),
                   "--workers", str(arguments.workers), "--seed", str(leg["seed"])]
        if leg.get("leavers"):
            command += ["--leavers", str(leg["leavers"]), "--leave-ms", str(2 * leg["delay"])]
        harness = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 timeout=seconds + 120)
        reports = sanitizer_lines(harness.stderr)
        if harness.returncode != 0 or reports:
            failures.append("the harness ended with %d:\n%s" % (harness.returncode, excerpt(harness.stderr)))
        lines = harness.stdout.strip().splitlines()
        if lines:
            summary = json.loads(lines[-1])
            if summary["unexpected"]:
                failures.append("calls ended with codes they do not document:\n  " + "\n  ".join(summary["unexpected"]))
            if summary["drops"] < 3:
                failures.append("only %d drops: the race did not run" % summary["drops"])
            for code in (SUCCESS, LOST):
                if summary["codes"].get(code, 0) == 0:
                    failures.append("no call ended with %s: the race did not run" % code)
        for server in servers:
            if not server.alive():
                failures.append("dataserver-sim %s died with %s" % (" ".join(server.arguments),
                                                                    server.process.returncode))
    except (RuntimeError, subprocess.TimeoutExpired, json.JSONDecodeError) as error:
        failures.append(str(error))
    finally:
        for server in servers:
            code = server.stop()
            reports = sanitizer_lines("".join(server.output))
            if code != 0 or reports:
                failures.append("dataserver-sim %s stopped with %s:\n%s" % (" ".join(server.arguments), code,
                                                                             excerpt("".join(server.output))))
    results[leg["name"]] = (summary, failures)


LEGS = [
    {"name": "binmsg", "protocol": "binmsg", "seed": 1},
    {"name": "binmsg-broker", "protocol": "binmsg", "broker": True, "seed": 2},
    {"name": "capnp", "protocol": "capnp", "seed": 3},
    {"name": "capnp-broker", "protocol": "capnp", "broker": True, "seed": 4},
    {"name": "binmsg-replydelay", "protocol": "binmsg", "delay": 150, "leavers": 2, "seed": 5},
    {"name": "capnp-replydelay", "protocol": "capnp", "delay": 150, "leavers": 2, "seed": 6},
]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--harness", required=True, help="the capi_link_race program")
    parser.add_argument("--server", required=True, help="the dataserver-sim program")
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("QUVANE_LINK_RACE_SECONDS", "60")))
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--legs", default=",".join(leg["name"] for leg in LEGS),
                        help="comma-separated leg names (default: all)")
    arguments = parser.parse_args()
    chosen = arguments.legs.split(",")
    unknown = set(chosen) - {leg["name"] for leg in LEGS}
    if unknown:
        parser.error("unknown legs: " + ", ".join(sorted(unknown)))
    results = {}
    threads = [threading.Thread(target=run_leg, args=(arguments, leg, arguments.seconds, results))
               for leg in LEGS if leg["name"] in chosen]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    failed = False
    for name in chosen:
        summary, failures = results[name]
        if summary:
            print("%-18s %7.1f s  calls %8d  drops %5d  leaves %5d  codes %s" % (
                name, summary["seconds"], summary["calls"], summary["drops"], summary["leaves"],
                json.dumps(summary["codes"], sort_keys=True)))
            for key, text in sorted(summary["texts"].items()):
                print("    %s: %s" % (key, text.replace("\n", " ")[:300]))
        for failure in failures:
            failed = True
            print("FAILED %s: %s" % (name, failure))
    print("all legs: %.1f s" % (time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
