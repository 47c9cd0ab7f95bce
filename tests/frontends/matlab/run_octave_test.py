#!/usr/bin/python3
"""Runs one Octave test script against the simulated data server.

Starts `dataserver-sim --port 0`, reads the port it listens on, runs octave-cli with the folder of
qvDAQ.mex and of the test scripts on its path and the port in QVDAQ_TEST_PORT, then stops the server
by its pid. The test passes when octave-cli exits with 0 and printed the script's closing line
"qvDAQ test passed: <name>". With --protocol capnp the server speaks only Cap'n Proto
(`--capnp-only`), so the script's connect reaches it through the automatic connection's fallback to
the broker; the script sees the protocol in QVDAQ_TEST_PROTOCOL. Each --server-arg is passed on to the server (for
example the instruments it holds). With --second-protocol a second server, speaking that protocol
and started with the same arguments, runs beside the first: its port and protocol are in
QVDAQ_TEST_SECOND_PORT and QVDAQ_TEST_SECOND_PROTOCOL, so that a script can compare the two. Octave 7 prints a spurious "error: ignoring const execution_exception&
while preparing to exit" at exit; only the exit status and the closing line count.

With --behind-orchestrator the script connects to a simulated orchestrator that names that server
as the kernel of /dev2345; the server the script kills and starts is the one behind it.

The script can ask for the server to be killed (SIGKILL, by its pid) and started again on the same
port, or stopped (SIGSTOP: it keeps its sockets and answers nothing; it is let go on at the end):
QVDAQ_TEST_CONTROL names a folder with two FIFOs, "request" and "reply". The script writes one
command line ("kill", "kill-in-poll <ms> <log file>", "stop" or "start") into "request", then reads
one answer line from "reply": "ok", or "error: <why>" (see qvtest_server.m). "kill-in-poll" answers at
once and kills the server the milliseconds after the script's command log (qvDAQ('logOn', ...))
records a poll, so that the kill falls inside that poll however late the script comes to it.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


SERVER_ARGUMENTS = {"binmsg": [], "capnp": ["--capnp-only"]}
# How long "kill-in-poll" waits for the poll it is to fall in, in seconds.
POLL_LOG_WAIT = 120


def start_server(program, protocol, port=0, extra=()):
    server = subprocess.Popen([program, "--port", str(port)] + SERVER_ARGUMENTS[protocol] + list(extra),
                              stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline()
    prefix = "listening on 127.0.0.1:"
    if not line.startswith(prefix):
        server.kill()
        server.wait()
        sys.exit("dataserver-sim did not start: " + line.strip())
    # Keep draining its output so that it never blocks on a full pipe.
    threading.Thread(target=lambda: server.stdout.read(), daemon=True).start()
    return server, int(line[len(prefix):].strip())


def stop_server(server):
    if server.poll() is None:
        os.kill(server.pid, signal.SIGTERM)
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            os.kill(server.pid, signal.SIGKILL)
            server.wait()


class ServerControl:
    """The server the script talks to, which the script may kill and start again on its port."""

    def __init__(self, program, protocol, extra=()):
        self.program = program
        self.protocol = protocol
        self.extra = list(extra)
        self.folder = tempfile.mkdtemp(prefix="qvdaq_control_")
        self.request = os.path.join(self.folder, "request")
        self.reply = os.path.join(self.folder, "reply")
        os.mkfifo(self.request)
        os.mkfifo(self.reply)
        self.pending = None
        self.stopped = False
        self.closing = threading.Event()
        self.server, self.port = start_server(program, protocol, extra=self.extra)
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def kill(self, server):
        if server.poll() is None:
            os.kill(server.pid, signal.SIGKILL)
        server.wait()

    def kill_in_poll(self, server, log, delay):
        # The log records a poll as the poll begins; a script that never polls leaves the server up.
        deadline = time.monotonic() + POLL_LOG_WAIT
        while not self.closing.wait(0.005):
            if time.monotonic() > deadline:
                return
            try:
                with open(log) as lines:
                    if any("poll" in line for line in lines):
                        break
            except FileNotFoundError:
                pass
        if not self.closing.wait(delay):
            self.kill(server)

    def act(self, command):
        if command == "kill":
            if self.server is None or self.server.poll() is not None:
                return "error: the server is not running"
            self.kill(self.server)
            return "ok"
        if command == "stop":
            if self.server is None or self.server.poll() is not None:
                return "error: the server is not running"
            os.kill(self.server.pid, signal.SIGSTOP)
            self.stopped = True
            return "ok"
        if command.startswith("kill-in-poll "):
            if self.server is None or self.server.poll() is not None:
                return "error: the server is not running"
            try:
                delay, log = command[len("kill-in-poll "):].split(" ", 1)
                delay = int(delay) / 1000.0
            except ValueError:
                return "error: not milliseconds and a log file: " + command
            self.pending = threading.Thread(target=self.kill_in_poll, args=(self.server, log, delay))
            self.pending.start()
            return "ok"
        if command == "start":
            if self.pending is not None:
                self.pending.join()
            if self.server is not None and self.server.poll() is None:
                return "error: the server is running"
            try:
                self.server, _ = start_server(self.program, self.protocol, self.port, self.extra)
            except SystemExit as failure:
                self.server = None
                return "error: " + str(failure)
            return "ok"
        return "error: unknown command " + command

    def serve(self):
        while True:
            with open(self.request) as requests:
                command = requests.read().strip()
            if command == "quit":
                return
            answer = self.act(command)
            with open(self.reply, "w") as replies:
                replies.write(answer + "\n")

    def close(self):
        self.closing.set()
        # A serving thread that waits for a request reads "quit"; one that waits for a script that
        # is gone is left behind (it is a daemon).
        try:
            requests = os.open(self.request, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            requests = None
        if requests is not None:
            os.write(requests, b"quit\n")
            os.close(requests)
            self.thread.join(timeout=20)
        if self.pending is not None:
            self.pending.join()
        if self.server is not None:
            if self.stopped and self.server.poll() is None:
                os.kill(self.server.pid, signal.SIGCONT)
            stop_server(self.server)
        os.unlink(self.request)
        os.unlink(self.reply)
        os.rmdir(self.folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--mex-dir", required=True)
    parser.add_argument("--script-dir", required=True)
    parser.add_argument("--preload", default="", help="libraries for LD_PRELOAD (sanitized builds)")
    parser.add_argument("--timeout", type=int, default=240)
    parser.add_argument("--protocol", choices=sorted(SERVER_ARGUMENTS), default="binmsg",
                        help="the only protocol the simulated data server speaks")
    parser.add_argument("--second-protocol", choices=sorted(SERVER_ARGUMENTS), default="",
                        help="start a second server that speaks this protocol")
    parser.add_argument("--server-arg", action="append", default=[],
                        help="one more argument for the simulated data server (repeatable)")
    parser.add_argument("--answerer", default="", help="a discovery answerer to run beside the server")
    parser.add_argument("--behind-orchestrator", action="store_true",
                        help="connect the script to an orchestrator that names the server as the kernel of /dev2345")
    parser.add_argument("--expect-after", default="", help="a text a line of the output must hold after the closing line")
    parser.add_argument("--reject", action="append", default=[],
                        help="a text the output must not hold anywhere, such as a library's complaint at exit (repeatable)")
    parser.add_argument("--temp-home", action="store_true",
                        help="run octave-cli with HOME in an empty folder of its own, removed afterwards")
    parser.add_argument("script")
    args = parser.parse_args()

    answerer = None
    if args.answerer:
        answerer = subprocess.Popen([args.answerer], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if answerer.stdout.readline().strip() != "ready":
            sys.exit("the discovery answerer did not start")
    control = ServerControl(args.server, args.protocol, args.server_arg)
    second = None
    orchestrator = None
    home = tempfile.mkdtemp(prefix="qvdaq_home_") if args.temp_home else None
    try:
        if args.second_protocol:
            second, second_port = start_server(args.server, args.second_protocol, extra=args.server_arg)
        port = control.port
        if args.behind_orchestrator:
            kernel = "serial=dev2345,port={},protocol={}".format(control.port, args.protocol)
            # Without a protocol's option: an orchestrator speaks Cap'n Proto by itself.
            orchestrator, port = start_server(args.server, "binmsg", extra=["--orchestrator", "--kernel", kernel])
        env = dict(os.environ)
        if home is not None:
            env["HOME"] = home
        env["QVDAQ_TEST_PORT"] = str(port)
        env["QVDAQ_TEST_CONTROL"] = control.folder
        env["QVDAQ_TEST_PROTOCOL"] = args.protocol
        if second is not None:
            env["QVDAQ_TEST_SECOND_PORT"] = str(second_port)
            env["QVDAQ_TEST_SECOND_PROTOCOL"] = args.second_protocol
        env["QUVANE_NO_THREAD_PRIORITY"] = "1"
        if args.preload:
            env["LD_PRELOAD"] = args.preload
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        statement = "addpath('{}'); addpath('{}'); {}".format(args.mex_dir, args.script_dir, args.script)
        result = subprocess.run([args.octave, "--norc", "--no-history", "--no-window-system", "--eval", statement],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="backslashreplace", timeout=args.timeout)
    finally:
        control.close()
        if second is not None:
            stop_server(second)
        if orchestrator is not None:
            stop_server(orchestrator)
        if home is not None:
            shutil.rmtree(home)
        if answerer is not None:
            answerer.stdin.close()
            answerer.wait(timeout=20)
    sys.stdout.write(result.stdout)
    closing = "qvDAQ test passed: " + args.script
    if result.returncode != 0:
        sys.exit("octave-cli exited with {}".format(result.returncode))
    lines = result.stdout.splitlines()
    if closing not in lines:
        sys.exit("the script did not reach its end")
    for text in args.reject:
        if text in result.stdout:
            sys.exit("the output holds: " + text)
    if args.expect_after and not any(args.expect_after in line for line in lines[lines.index(closing) + 1:]):
        sys.exit("missing after the script's end: " + args.expect_after)


if __name__ == "__main__":
    main()
