#!/usr/bin/python3
"""Runs the code of the README's "First steps" and the examples of `help qvDAQ` as written.

The run takes place in a network namespace of its own (see CMakeLists.txt), so that the simulated
data server can listen on the documented default port 8005 on loopback without meeting anything
else. A scratch folder stands in for the source folder: `build-release` is a link to the build tree
under test and `docs` a link to the sources' docs, so the documented lines run unchanged.

- The one shell block that starts the data server runs in the background, as a user runs it in a
  terminal of its own; it is stopped by its pid at the end.
- Every other shell block runs with bash -e in the scratch folder; every Octave block and the help's
  example run with octave-cli there. Each must exit with 0.
- The C example must print five sample times that advance by 1/rate, the rate it printed.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

FENCE = re.compile(r"^```(\w*)\n(.*?)^```$", re.S | re.M)


def readme_blocks(readme):
    with open(readme) as f:
        text = f.read()
    section = text.split("\n## First steps\n", 1)[1].split("\n## ", 1)[0]
    return [(language, body) for language, body in FENCE.findall(section)]


def help_examples(help_file):
    """Each example of the help with what it prints: "%   Example (prints TEXT):" or none."""
    examples = []
    lines = None
    with open(help_file) as f:
        for line in f:
            heading = re.match(r"%   Example(?: \(prints (.*)\))?:$", line.rstrip("\n"))
            if line.startswith("%   Example") and not heading:
                sys.exit("an example of help qvDAQ not laid out as the others: " + line.strip())
            if heading:
                lines = []
                examples.append((heading.group(1), lines))
            elif lines is not None:
                if not line.startswith("%     "):
                    lines = None
                    continue
                lines.append(line.rstrip("\n")[len("%     "):])
    if not examples:
        sys.exit("help qvDAQ has no example")
    return [(prints, "\n".join(body) + "\n") for prints, body in examples]


def wait_for_line(process, text, seconds):
    deadline = time.monotonic() + seconds
    seen = []
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        seen.append(line)
        if text in line:
            return
    sys.exit("the data server did not report '{}': {}".format(text, "".join(seen)))


def check_times(output):
    """The example prints "<rate path> = R Sa/s..." and then lines with "t=<seconds> s"."""
    rate = re.search(r"/demods/0/rate = ([0-9.e+]+) Sa/s", output)
    times = [float(t) for t in re.findall(r" t=([0-9.]+) s", output)]
    if rate is None or len(times) != 5:
        sys.exit("the example printed no rate or not five sample times")
    step = 1.0 / float(rate.group(1))
    for earlier, later in zip(times, times[1:]):
        # Printed with 6 decimals: microsecond rounding on each side.
        if abs((later - earlier) - step) > 2.5e-6:
            sys.exit("sample times advance by {} s, not by 1/rate = {} s".format(later - earlier, step))
    print("sample times advance by 1/rate = {} s".format(step))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--preload", default="")
    args = parser.parse_args()

    blocks = readme_blocks(os.path.join(args.source_dir, "README.md"))
    servers = [body for language, body in blocks if language == "sh" and "dataserver-sim" in body]
    if len(servers) != 1:
        sys.exit("the README's first steps should start the data server in one block")

    env = dict(os.environ)
    env["QUVANE_NO_THREAD_PRIORITY"] = "1"
    if args.preload:
        env["LD_PRELOAD"] = args.preload
        env["ASAN_OPTIONS"] = "detect_leaks=0"

    with tempfile.TemporaryDirectory(prefix="doc_snippets_") as scratch:
        os.symlink(os.path.abspath(args.build_dir), os.path.join(scratch, "build-release"))
        os.symlink(os.path.join(os.path.abspath(args.source_dir), "docs"), os.path.join(scratch, "docs"))
        server = subprocess.Popen(["bash", "-c", servers[0]], cwd=scratch, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                  start_new_session=True)
        try:
            wait_for_line(server, "listening on 127.0.0.1:8005", 30)
            runs = [(language, body, None) for language, body in blocks if body != servers[0]]
            # The help is read with qvDAQ on the path already.
            for prints, body in help_examples(os.path.join(args.source_dir, "src", "frontends", "matlab", "qvDAQ.m")):
                runs.append(("octave", "addpath('build-release/mex');\n" + body, prints))
            for language, body, prints in runs:
                print("--- {} block:\n{}".format(language, body), flush=True)
                if language == "sh":
                    command = ["bash", "-e", "-c", body]
                elif language == "octave":
                    command = [args.octave, "--norc", "--no-history", "--no-window-system", "--eval", body]
                else:
                    sys.exit("a block of an unknown language: " + language)
                result = subprocess.run(command, cwd=scratch, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, timeout=240)
                print(result.stdout, flush=True)
                if result.returncode != 0:
                    sys.exit("the block exited with {}".format(result.returncode))
                if prints is not None and prints not in result.stdout.split():
                    sys.exit("the example did not print " + prints)
                if "capi_example" in body and "./capi_example" in body:
                    check_times(result.stdout)
        finally:
            # The block's shell and the server it started share the session made for them.
            try:
                os.killpg(server.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            server.wait(timeout=20)


if __name__ == "__main__":
    main()
