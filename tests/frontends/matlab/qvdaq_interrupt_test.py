#!/usr/bin/python3
"""Ctrl-C and SIGTERM during the waits of qvDAQ, as a user meets them in an interactive octave-cli.

octave-cli runs on a pseudo-terminal against the simulated data server, which speaks the protocol
that --protocol names (with capnp the connect reaches it through the broker). qvdaq_interrupt_test
presses Ctrl-C in each wait below: the prompt must come back within the limit, and the session
must go on, the next polls handing out the samples of an interrupted one without a gap they do not
flag. qvdaq_terminate_test sends SIGTERM during a poll: octave-cli must exit within the limit,
without a crash. Every delay measured is printed, the longest Ctrl-C against the product's target
of 0.5 s. CTest starts it as it starts run_octave_test.py.
"""

import argparse
import os
import pty
import select
import shutil
import signal
import socket
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run_octave_test import start_server, stop_server  # noqa: E402

PROMPT = "QVPROMPT> "
# What a user waits for; a sanitized build on a loaded two-core machine is given a margin above them
# (--limit, --exit-limit).
TARGET_SECONDS = 0.5
# Octave's own answer to SIGTERM saves the workspace before it exits.
TERMINATE_SECONDS = 2.0


class Octave:
    """An interactive octave-cli on a pseudo-terminal."""

    def __init__(self, octave, folder, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            os.execve(octave, [octave, "--norc", "--no-history", "--no-window-system", "--no-line-editing",
                               "--interactive"], env)
        # Without echo or line editing only octave-cli's own output reaches us, each prompt once.
        attributes = termios.tcgetattr(self.fd)
        attributes[3] &= ~termios.ECHO
        termios.tcsetattr(self.fd, termios.TCSANOW, attributes)
        self.output = ""

    def read(self, until, limit):
        """Reads until the text `until` appears after what was read before; False at the limit."""
        deadline = time.monotonic() + limit
        while until not in self.output:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.fd], [], [], min(max(left, 0), 0.05))
            if not ready and left <= 0:
                return False
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return False
            if not chunk:
                return False
            self.output += chunk.decode(errors="replace").replace("\r", "")
        return True

    def take(self):
        text, self.output = self.output, ""
        return text

    def type(self, line):
        os.write(self.fd, (line + "\n").encode())

    def run(self, statement, limit=60):
        """Runs one statement to its prompt; fails on an error that it prints."""
        self.take()
        self.type(statement)
        if not self.read(PROMPT, limit):
            sys.exit("no prompt within {} s after: {}\n{}".format(limit, statement, self.take()))
        text = self.take()
        if "error:" in text:
            sys.exit("the statement failed: {}\n{}".format(statement, text))
        return text

    def wait_blocked(self, limit=60):
        """Waits until octave-cli's main thread has slept in a system call for a tenth of a second
        on end, as it does inside a wait of qvDAQ (between the slices it asks Octave whether to
        stop); fails at the limit. A Ctrl-C before that could stop the statement before qvDAQ
        waits at all."""
        deadline = time.monotonic() + limit
        asleep_since = None
        while time.monotonic() < deadline:
            now = time.monotonic()
            if self.main_thread_sleeps():
                asleep_since = asleep_since or now
                if now - asleep_since >= 0.1:
                    return
            else:
                asleep_since = None
            self.read("\0", 0.01)  # keep its terminal drained
        sys.exit("octave-cli never waited:\n" + self.take())

    def main_thread_file(self, name):
        """The text of /proc's file `name` for octave-cli's main thread; empty once it has gone."""
        try:
            with open("/proc/{0}/task/{0}/{1}".format(self.pid, name)) as f:
                return f.read()
        except OSError:
            return ""

    def main_thread_sleeps(self):
        stat = self.main_thread_file("stat")
        return ")" in stat and stat.rsplit(")", 1)[1].split()[:1] == ["S"]

    def reads_its_terminal(self):
        """Whether octave-cli's main thread waits in a read of its terminal, as it does for input."""
        return self.main_thread_file("syscall").split()[:2] == ["0", "0x0"]

    def ctrl_c(self, limit=30):
        """Presses Ctrl-C; the seconds until octave-cli takes input again, with whether it showed its
        prompt (None at the limit). A Ctrl-C that meets a statement's end as the prompt is written
        can leave octave-cli reading its next line with no prompt shown: found so once it has read
        for a tenth of a second on end."""
        started = time.monotonic()
        os.write(self.fd, b"\x03")
        reading_since = None
        while time.monotonic() < started + limit:
            if self.read(PROMPT, 0.02):
                return time.monotonic() - started, True
            now = time.monotonic()
            if not self.reads_its_terminal():
                reading_since = None
            elif reading_since is None:
                reading_since = now
            elif now - reading_since >= 0.1:
                return reading_since - started, False
        return None, False

    def exited(self, limit):
        """The wait status once octave-cli has exited; None at the limit."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.pid = None
                return status
            self.read("\0", 0.02)  # keep its terminal drained
        return None

    def close(self):
        if self.pid is not None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.pid = None
        os.close(self.fd)


def interrupt(octave, statement, limit):
    """Presses Ctrl-C once the statement waits; the seconds until the prompt came back."""
    octave.take()
    # The marker shows that the statement runs; Ctrl-C comes once qvDAQ has entered its wait.
    octave.type("disp(['QV' 'WAITING']); " + statement)
    if not octave.read("QVWAITING", 60):
        sys.exit("the statement did not start: {}\n{}".format(statement, octave.take()))
    octave.wait_blocked()
    if octave.read(PROMPT, 0):
        sys.exit("the statement ended before Ctrl-C: {}\n{}".format(statement, octave.take()))
    started = time.monotonic()
    os.write(octave.fd, b"\x03")
    if not octave.read(PROMPT, 30):
        sys.exit("no prompt after Ctrl-C in: {}\n{}".format(statement, octave.take()))
    delay = time.monotonic() - started
    text = octave.take()
    print("Ctrl-C in {!r}: the prompt came back after {:.3f} s".format(statement, delay))
    if delay > limit:
        sys.exit("Ctrl-C took {:.3f} s (more than {} s) in: {}".format(delay, limit, statement))
    for sign in ("AddressSanitizer", "runtime error", "panic", "fatal"):
        if sign in text:
            sys.exit("Ctrl-C in {} gave: {}".format(statement, text))
    return delay


def silent_listener():
    """A loopback port that takes connections and never says a word."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    return listener


def start_octave(args, folder):
    env = dict(os.environ)
    env["QUVANE_NO_THREAD_PRIORITY"] = "1"
    env["TERM"] = "dumb"
    if args.preload:
        env["LD_PRELOAD"] = args.preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"
    octave = Octave(args.octave, folder, env)
    if not octave.read("octave:1> ", 120):
        sys.exit("octave-cli did not start:\n" + octave.take())
    octave.type("PS1('{}'); more off; addpath('{}'); addpath('{}');".format(PROMPT, args.mex_dir, args.script_dir))
    if not octave.read(PROMPT, 120):
        sys.exit("octave-cli did not start:\n" + octave.take())
    octave.take()
    return octave


def connect_and_subscribe(octave, port):
    octave.run("qvDAQ('connect', '127.0.0.1', {}, 6);".format(port))
    octave.run("step = round(60e6 / qvDAQ('syncSetDouble', '/dev2345/demods/0/rate', 2000)); "
               "qvDAQ('subscribe', '/dev2345/demods/0/sample');")


def check_polls_gapless(octave, before):
    """The polls after an interrupt go on from `before` (a variable holding an earlier poll)."""
    # An empty poll holds no samples to lose (a loaded machine may pause the stream): the check
    # runs over the polls that hold some.
    text = octave.run("a = qvtest_poll_until(@isstruct, 0.3, 100); b = qvtest_poll_until(@isstruct, 0.3, 100); "
                      "qvtest_stream_gapless({{{}, a, b}}, step);".format(before))
    if "gapless" not in text:
        sys.exit("the polls after the interrupt:\n" + text)


def run_interrupts(args, server_port, folder):
    limit = args.limit
    delays = []
    listener = silent_listener()
    slow_server, slow_port = start_server(args.server, args.protocol, extra=["--reply-delay-ms", "60000"])
    octave = start_octave(args, folder)
    try:
        # A server that takes the connection and never answers: connect waits for its hello.
        delays.append(interrupt(octave, "qvDAQ('connect', '127.0.0.1', {}, 6)".format(listener.getsockname()[1]),
                                limit))
        octave.run("qvtest_check(~qvDAQ('connected'), 'the interrupted connect left no connection');")
        # A server that answers a minute late: connect waits for its first answers.
        delays.append(interrupt(octave, "qvDAQ('connect', '127.0.0.1', {}, 6)".format(slow_port), limit))
        connect_and_subscribe(octave, server_port)

        # Gets and sets wait for the answers of a server slowed down; the late answers are dropped. The
        # binary message server answers in turn, so the delays add up below the 20 s time limit.
        octave.run("qvDAQ('setInt', '/qv/sim/faults/replydelay', 5000);")
        delays.append(interrupt(octave, "r = qvDAQ('getDouble', '/dev2345/demods/0/rate');", limit))
        delays.append(interrupt(octave, "qvDAQ('syncSetDouble', '/dev2345/demods/0/timeconstant', 0.01);", limit))
        octave.run("qvDAQ('setInt', '/qv/sim/faults/replydelay', 0);", limit=60)
        octave.run("qvtest_check(qvDAQ('getInt', '/qv/sim/faults/replydelay') == 0 && "
                   "qvDAQ('getDouble', '/dev2345/demods/0/rate') > 0, 'the gets after the interrupted ones');")
        octave.run("p = qvDAQ('poll', 0.2, 100);")

        # A poll longer than any test: the samples it gathered come with the next poll.
        delays.append(interrupt(octave, "d = qvDAQ('poll', 30, 100);", limit))
        octave.run("qvtest_check(~exist('d', 'var'), 'the interrupted statement assigned nothing');")
        check_polls_gapless(octave, "p")

        # pollEvent with nothing subscribed waits its whole time-out.
        octave.run("qvDAQ('unsubscribe', '/dev2345/demods/0/sample'); qvtest_poll_until(@isempty, 0.1, 50);")
        delays.append(interrupt(octave, "e = qvDAQ('pollEvent', 20000);", limit))
        octave.run("qvDAQ('subscribe', '/dev2345/demods/0/sample'); p = qvtest_poll_until(@isstruct, 0.2, 100);")
        check_polls_gapless(octave, "p")

        # The module's execute resets it first, which takes 20 s: the execute waits for the thread
        # to take it, and meanwhile sets, reads and saves wait for the busy thread.
        octave.run("h = qvDAQ('awgModule'); qvDAQ('set', h, 'resetdelay', 20);")
        for statement in ("qvDAQ('execute', h);",
                          "qvDAQ('set', h, 'gain', 0.5); g = qvDAQ('getDouble', h, 'gain');",
                          "r = qvDAQ('read', h);",
                          "qvDAQ('save', h, 'interrupted');"):
            delays.append(interrupt(octave, statement, limit))
        octave.run("qvDAQ('set', h, 'resetdelay', 0); qvtest_check(qvDAQ('getDouble', h, 'resetdelay') == 0, "
                   "'the module serves the sets after the interrupts');", limit=60)
        # clear waits for the thread to end, which resets for 8 s: the module stays until a later clear.
        octave.run("c = qvDAQ('awgModule'); qvDAQ('set', c, 'resetdelay', 8);")
        delays.append(interrupt(octave, "qvDAQ('execute', c);", limit))
        delays.append(interrupt(octave, "qvDAQ('clear', c);", limit))
        octave.run("qvtest_check(qvDAQ('getDouble', c, 'resetdelay') == 8, 'the module stays after the clear stopped');"
                   "qvDAQ('clear', c); try, qvDAQ('getDouble', c, 'resetdelay'); gone = false; catch, gone = true; end; "
                   "qvtest_check(gone, 'a later clear ends the module');", limit=60)
        octave.run("p = qvDAQ('poll', 0.2, 100); qvtest_check(isstruct(p), 'a poll after the module waits');")
        check_polls_gapless(octave, "p")
        octave.type("exit(0)")
        status = octave.exited(60)
        if status is None or not os.WIFEXITED(status):
            sys.exit("octave-cli did not exit cleanly: {}\n{}".format(status, octave.take()))
    finally:
        octave.close()
        listener.close()
        stop_server(slow_server)
    print("longest Ctrl-C delay {:.3f} s (target {} s)".format(max(delays), TARGET_SECONDS))


def run_terminate(args, server_port, folder):
    octave = start_octave(args, folder)
    try:
        connect_and_subscribe(octave, server_port)
        octave.take()
        octave.type("disp(['QV' 'WAITING']); d = qvDAQ('poll', 30, 100);")
        if not octave.read("QVWAITING", 60):
            sys.exit("the poll did not start")
        octave.wait_blocked()
        started = time.monotonic()
        os.kill(octave.pid, signal.SIGTERM)
        status = octave.exited(30)
        delay = time.monotonic() - started
        text = octave.take()
        print("SIGTERM during a poll: octave-cli exited after {:.3f} s with status {}".format(delay, status))
        if status is None:
            sys.exit("octave-cli did not exit after SIGTERM:\n" + text)
        if os.WIFSIGNALED(status):
            sys.exit("octave-cli ended on signal {}:\n{}".format(os.WTERMSIG(status), text))
        for sign in ("AddressSanitizer", "runtime error", "Segmentation", "terminate called"):
            if sign in text:
                sys.exit("SIGTERM gave: " + text)
        if delay > args.exit_limit:
            sys.exit("octave-cli took {:.3f} s to exit after SIGTERM".format(delay))
    finally:
        octave.close()


def parse_arguments(cases):
    """The arguments CTest gives the pseudo-terminal tests; `cases` are the names of the case."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--mex-dir", required=True)
    parser.add_argument("--script-dir", required=True)
    parser.add_argument("--preload", default="")
    parser.add_argument("--limit", type=float, default=TARGET_SECONDS, help="seconds a Ctrl-C may take")
    parser.add_argument("--exit-limit", type=float, default=TERMINATE_SECONDS,
                        help="seconds octave-cli may take to exit after SIGTERM")
    parser.add_argument("--protocol", choices=["binmsg", "capnp"], default="binmsg",
                        help="the only protocol the simulated data server speaks")
    parser.add_argument("case", choices=cases)
    args = parser.parse_args()
    args.mex_dir = os.path.abspath(args.mex_dir)
    args.script_dir = os.path.abspath(args.script_dir)
    if shutil.which(args.octave) is None:
        sys.exit("octave-cli not found: " + args.octave)
    return args


def main():
    args = parse_arguments(["qvdaq_interrupt_test", "qvdaq_terminate_test"])
    server, port = start_server(args.server, args.protocol)
    folder = tempfile.mkdtemp(prefix="qvdaq_interrupt_")
    try:
        if args.case == "qvdaq_interrupt_test":
            run_interrupts(args, port, folder)
        else:
            run_terminate(args, port, folder)
    finally:
        stop_server(server)
        shutil.rmtree(folder)
    print("qvDAQ test passed: " + args.case)


if __name__ == "__main__":
    main()
