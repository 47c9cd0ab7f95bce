#!/usr/bin/python3
"""The C interface as installed: `cmake --install` of the capi component into a fresh prefix, then

1. the C99 layout program and the C99 program of refused inputs, each built with gcc -std=c99 -Wall
   -Wextra -pedantic -Werror against the installed header and library through pkg-config, and run;
2. a separate CMake project that finds the package with find_package(quvane) and builds the example
   program of docs/, which then runs against the simulated data server.
"""

import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "matlab"))
from run_octave_test import start_server, stop_server  # noqa: E402


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    return subprocess.run(command, check=True, **kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--preload", default="")
    args = parser.parse_args()

    shutil.rmtree(args.work_dir, ignore_errors=True)
    prefix = os.path.join(args.work_dir, "prefix")
    run(["cmake", "--install", args.build_dir, "--prefix", prefix, "--component", "capi"])
    libdir = os.path.dirname(next(os.path.join(root, name) for root, _, names in os.walk(prefix)
                                  for name in names if name == "quvane.pc"))
    env = dict(os.environ)
    env["PKG_CONFIG_PATH"] = libdir
    flags = run(["pkg-config", "--cflags", "--libs", "quvane"], env=env, stdout=subprocess.PIPE,
                text=True).stdout.split()
    run_env = dict(env)
    run_env["LD_LIBRARY_PATH"] = os.path.dirname(libdir)
    if args.preload:
        run_env["LD_PRELOAD"] = args.preload
        run_env["ASAN_OPTIONS"] = "detect_leaks=0"
    run_env["QUVANE_NO_THREAD_PRIORITY"] = "1"

    layout = os.path.join(args.work_dir, "layout_check")
    run(["gcc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror",
         os.path.join(args.source_dir, "layout_check.c"), "-o", layout] + flags)
    run([layout], env=run_env)
    refusals = os.path.join(args.work_dir, "refusals_check")
    run(["gcc", "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror",
         os.path.join(args.source_dir, "refusals_check.c"), "-o", refusals] + flags)
    run([refusals], env=run_env)

    consumer = os.path.join(args.work_dir, "consumer")
    run(["cmake", "-S", os.path.join(args.source_dir, "consumer"), "-B", consumer, "-G", "Ninja",
         "-DCMAKE_PREFIX_PATH=" + prefix, "-DEXAMPLE_SOURCE=" + args.example])
    run(["cmake", "--build", consumer])
    server, port = start_server(args.server, "binmsg")
    try:
        output = run([os.path.join(consumer, "capi_example"), "127.0.0.1", str(port)], env=run_env,
                     stdout=subprocess.PIPE, text=True, timeout=120).stdout
    finally:
        stop_server(server)
    print(output)
    lines = output.splitlines()
    if lines[0] != "/dev2345/oscs/0/freq = 100000 Hz" or sum(" t=" in line for line in lines) != 5:
        sys.exit("the example printed something else")


if __name__ == "__main__":
    main()
