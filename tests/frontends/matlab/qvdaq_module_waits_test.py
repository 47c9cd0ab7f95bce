#!/usr/bin/python3
"""Ctrl-C and SIGTERM in every qvDAQ command that waits for a module's thread, while that thread
waits for a data server whose replies come 20 s late; then the save that was asked for before.

octave-cli runs on a pseudo-terminal (as qvdaq_interrupt_test.py runs it) against the simulated
data server, which speaks the protocol --protocol names. A data acquisition module holds a grid;
the server is slowed down and a set makes the module's thread ask it for its settings. Then, in one
session, each waiting command is stopped with Ctrl-C: the prompt must come back within --limit
(a command that no longer waits may return before the Ctrl-C). A save stopped so is still written,
by the clear that follows. Then, for each command, a session of its own gets SIGTERM while the
command waits: octave-cli must exit within --exit-limit, and the save stopped before it is written
at the exit or named as not written. Every time measured is printed, against the targets of 0.5 s
and 2 s.
"""

import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qvdaq_interrupt_test import PROMPT, TARGET_SECONDS, TERMINATE_SECONDS, parse_arguments, start_octave  # noqa: E402
from run_octave_test import start_server, stop_server  # noqa: E402

# The commands that wait for the module's thread, as a user types them.
COMMANDS = [
    ("set", "qvDAQ('set', h, 'grid/rows', 3);"),
    ("get", "g = qvDAQ('getInt', h, 'grid/cols');"),
    ("read", "r = qvDAQ('read', h);"),
    ("finish", "qvDAQ('finish', h);"),
    ("save", "qvDAQ('save', h, 'asked');"),
    ("clear", "qvDAQ('clear', h);"),
    ("clear qvDAQ", "clear qvDAQ"),
]
SIGNS_OF_A_CRASH = ("AddressSanitizer", "runtime error", "Segmentation", "terminate called", "panic")
REPLY_DELAY_MS = 20000


def prepare(octave, port, folder, modules=("h",)):
    """Modules with a grid to save, then a server that answers late and module threads that wait
    for it (the set makes each read the demodulators' settings again)."""
    octave.run("qvDAQ('connect', '127.0.0.1', {}, 6);".format(port))
    for h in modules:
        octave.run("{0} = qvtest_continuous_daq(16, 2, 0); qvDAQ('set', {0}, 'endless', 1); "
                   "qvDAQ('set', {0}, 'save/directory', '{1}');".format(h, folder))
        octave.run("t0 = tic; while ~isfield(qvDAQ('read', {0}), 'dev2345') && toc(t0) < 30, pause(0.05); end"
                   .format(h))
    octave.run("qvDAQ('setInt', '/qv/sim/faults/replydelay', {});".format(REPLY_DELAY_MS))
    for h in modules:
        octave.run("qvDAQ('set', {}, 'grid/cols', 32);".format(h))


def start_waiting(octave, statement):
    """Types the statement; True when it still waits half a second later (a set returns by itself
    after a second: the stop comes in the middle of its wait)."""
    octave.take()
    octave.type("disp(['QV' 'WAITING']); " + statement)
    if not octave.read("QVWAITING", 60):
        sys.exit("the statement did not start: {}\n{}".format(statement, octave.take()))
    started = time.monotonic()
    if octave.read(PROMPT, 0.5):
        return False, time.monotonic() - started
    return True, None


def stop_with_ctrl_c(octave, what):
    """Ctrl-C in a waiting statement; the seconds to the prompt, or None when the statement
    returned by itself as the Ctrl-C came and octave-cli took input with no prompt shown."""
    delay, prompted = octave.ctrl_c()
    if delay is None:
        sys.exit("no prompt after Ctrl-C in {}:\n{}".format(what, octave.take()))
    if not prompted:
        print("{:12s} returned by itself as Ctrl-C came: octave-cli reads on".format(what))
        return None
    return delay


def settle(octave):
    """Waits until octave-cli takes input again. A Ctrl-C that meets the prompt of a command which
    returned by itself at that moment (a set waits a second for its report) makes octave-cli drop
    the line typed next: each try types a marker of its own until one comes back."""
    for attempt in range(10):
        marker = "QVSETTLED{}".format(attempt)
        octave.take()
        octave.type("disp('{}')".format(marker))
        if octave.read(marker + "\n", 5) and octave.read(PROMPT, 5):
            octave.take()
            return
    sys.exit("octave-cli takes no input after a Ctrl-C:\n" + octave.take())


def check_no_crash(text, what):
    for sign in SIGNS_OF_A_CRASH:
        if sign in text:
            sys.exit("{} gave: {}".format(what, text))


def interrupt_each(args, port, folder):
    """Ctrl-C in each command of one session; returns the longest delay to the prompt."""
    octave = start_octave(args, folder)
    longest = 0.0
    try:
        # A second module that the exit handler of "clear qvDAQ" finds waiting for the server.
        prepare(octave, port, folder, ("h", "h2"))
        for name, statement in COMMANDS:
            waiting, returned = start_waiting(octave, statement)
            if not waiting:
                text = octave.take()
                check_no_crash(text, name)
                if "error:" in text:
                    sys.exit("{} failed without a Ctrl-C:\n{}".format(name, text))
                print("{:12s} returned by itself after {:.3f} s".format(name, returned))
                continue
            delay = stop_with_ctrl_c(octave, name)
            check_no_crash(octave.take(), name)
            settle(octave)
            if delay is None:
                continue
            longest = max(longest, delay)
            print("{:12s} Ctrl-C: the prompt came back after {:.3f} s".format(name, delay))
            if delay > args.limit:
                sys.exit("Ctrl-C in {} took {:.3f} s (more than {} s)".format(name, delay, args.limit))
        # The save stopped by Ctrl-C was written by the clear.
        if not os.path.isdir(os.path.join(folder, "asked_000")):
            sys.exit("the save stopped by Ctrl-C was not written: " + " ".join(sorted(os.listdir(folder))))
        octave.type("exit(0)")
        if octave.exited(60) is None:
            sys.exit("octave-cli did not exit:\n" + octave.take())
    finally:
        octave.close()
    return longest


def terminate_in(args, port, folder, name, statement):
    """SIGTERM while the command waits, after a save stopped by Ctrl-C; the seconds to the exit."""
    octave = start_octave(args, folder)
    try:
        prepare(octave, port, folder)
        kept = "kept_" + name.replace(" ", "_")
        waiting, _ = start_waiting(octave, "qvDAQ('save', h, '{}');".format(kept))
        if waiting:
            stop_with_ctrl_c(octave, "the save before " + name)
            settle(octave)
        waiting, returned = start_waiting(octave, statement)
        if not waiting:
            # Octave itself leaves a SIGTERM at its prompt until its next input: the user's exit.
            print("{:12s} returned by itself after {:.3f} s: no wait for SIGTERM to end".format(name, returned))
            octave.type("exit(0)")
        else:
            os.kill(octave.pid, signal.SIGTERM)
        started = time.monotonic()
        status = octave.exited(args.exit_limit + 5 if waiting else 60)
        delay = time.monotonic() - started
        text = octave.take()
        if status is None and waiting and name == "set" and PROMPT in text.split("QVWAITING")[-1]:
            # A set returns by itself once it waited a second for its report: on a loaded machine
            # that came just after the test's second, with the signal at the prompt, which Octave
            # keeps until its next input.
            print("{:12s} returned by itself as SIGTERM came: no wait for it to end".format(name))
            octave.type("exit(0)")
            started = time.monotonic()
            status = octave.exited(60)
            delay = time.monotonic() - started
            text += octave.take()
        check_no_crash(text, "SIGTERM in " + name)
        if status is None or os.WIFSIGNALED(status):
            sys.exit("octave-cli did not exit after SIGTERM in {}: {}\n{}".format(name, status, text))
        print("{:12s} {}: octave-cli exited after {:.3f} s".format(name, "SIGTERM" if waiting else "exit", delay))
        if delay > args.exit_limit:
            sys.exit("octave-cli took {:.3f} s to exit after SIGTERM in {}".format(delay, name))
        named = "Save of '{}' was not written".format(kept) in text
        if not os.path.isdir(os.path.join(folder, kept + "_000")) and not named:
            sys.exit("the save before SIGTERM in {} was neither written nor named:\n{}".format(name, text))
        return delay
    finally:
        octave.close()


def main():
    args = parse_arguments(["qvdaq_module_waits_test"])
    longest_exit = 0.0
    longest = 0.0
    # A server per session: the one before may still answer the late requests of the last.
    for case in [None] + COMMANDS:
        server, port = start_server(args.server, args.protocol)
        folder = tempfile.mkdtemp(prefix="qvdaq_waits_")
        try:
            if case is None:
                longest = interrupt_each(args, port, folder)
            else:
                longest_exit = max(longest_exit, terminate_in(args, port, folder, *case))
        finally:
            stop_server(server)
            shutil.rmtree(folder)
    print("longest Ctrl-C delay {:.3f} s (target {} s), longest exit after SIGTERM {:.3f} s (target {} s)"
          .format(longest, TARGET_SECONDS, longest_exit, TERMINATE_SECONDS))
    print("qvDAQ test passed: " + args.case)


if __name__ == "__main__":
    main()
