#!/usr/bin/python3
"""Runs one Octave test script against the simulated data server.

Starts `dataserver-sim --port 0`, reads the port it listens on, runs octave-cli with the folder of
qvDAQ.mex and of the test scripts on its path and the port in QVDAQ_TEST_PORT, then stops the server
by its pid. The test passes when octave-cli exits with 0 and printed the script's closing line
"qvDAQ test passed: <name>". Octave 7 prints a spurious "error: ignoring const execution_exception&
while preparing to exit" at exit; only the exit status and the closing line count.
"""

import argparse
import os
import signal
import subprocess
import sys
import threading


def start_server(program):
    server = subprocess.Popen([program, "--port", "0"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--mex-dir", required=True)
    parser.add_argument("--script-dir", required=True)
    parser.add_argument("--preload", default="", help="libraries for LD_PRELOAD (sanitized builds)")
    parser.add_argument("--timeout", type=int, default=240)
    parser.add_argument("--answerer", default="", help="a discovery answerer to run beside the server")
    parser.add_argument("--expect-after", default="", help="a line the output must hold after the closing line")
    parser.add_argument("script")
    args = parser.parse_args()

    answerer = None
    if args.answerer:
        answerer = subprocess.Popen([args.answerer], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if answerer.stdout.readline().strip() != "ready":
            sys.exit("the discovery answerer did not start")
    server, port = start_server(args.server)
    try:
        env = dict(os.environ)
        env["QVDAQ_TEST_PORT"] = str(port)
        env["QUVANE_NO_THREAD_PRIORITY"] = "1"
        if args.preload:
            env["LD_PRELOAD"] = args.preload
            env["ASAN_OPTIONS"] = "detect_leaks=0"
        statement = "addpath('{}'); addpath('{}'); {}".format(args.mex_dir, args.script_dir, args.script)
        result = subprocess.run([args.octave, "--norc", "--no-history", "--no-window-system", "--eval", statement],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                timeout=args.timeout)
    finally:
        stop_server(server)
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
    if args.expect_after and args.expect_after not in lines[lines.index(closing) + 1:]:
        sys.exit("missing after the script's end: " + args.expect_after)


if __name__ == "__main__":
    main()
