#!/usr/bin/python3
"""Corrupted streams over 200 seeds on the data and on the orchestrator link, through Octave and the
C interface, within a time bound (tests/frontends/capi/stream_corrupter.py runs each case; the CTest
entry stream_corrupter_test runs a fixed few of them). Takes the programs of a build tree, with the
sanitizer runtimes preloaded when the tree was built with them.

  stream_corrupter.py [--build DIR] [--seeds 1-200] [--seconds N] [--jobs N] [more options of the case runner]"""
import argparse
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def sanitizer_preload(build):
    cache = (build / "CMakeCache.txt").read_text(errors="replace")
    if "QUVANE_SANITIZE:BOOL=ON" not in cache:
        return ""
    runtimes = [subprocess.run(["g++", "-print-file-name=" + name], capture_output=True, text=True).stdout.strip()
                for name in ("libasan.so", "libubsan.so")]
    return " ".join(runtimes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--seeds", default="1-200")
    parser.add_argument("--seconds", default=os.environ.get("QUVANE_CORRUPTER_SECONDS", "5400"))
    parser.add_argument("--jobs", default="2")
    args, rest = parser.parse_known_args()
    build = pathlib.Path(args.build)
    programs = {"--server": build / "tools" / "dataserver-sim" / "dataserver-sim",
                "--lib": build / "src" / "frontends" / "capi" / "libquvane.so", "--mex-dir": build / "mex"}
    for option, path in programs.items():
        if not path.exists():
            sys.exit("no %s: build dataserver-sim, quvane_capi and qvDAQ in %s first" % (path, build))
    command = [sys.executable, str(ROOT / "tests" / "frontends" / "capi" / "stream_corrupter.py"),
               "--octave", "/usr/bin/octave-cli", "--script-dir", str(ROOT / "tests" / "frontends" / "matlab"),
               "--preload", sanitizer_preload(build), "--seeds", args.seeds, "--seconds", args.seconds,
               "--jobs", args.jobs]
    for option, path in programs.items():
        command += [option, str(path)]
    sys.exit(subprocess.run(command + rest).returncode)


if __name__ == "__main__":
    main()
