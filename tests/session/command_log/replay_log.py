"""Checks a command log as the script it claims to be.

  replay_log.py parse LOG.py
      The log must be valid Python source.
  replay_log.py python LOG.py STUB_DIR EXPECTED
      Runs the log against the stub package in STUB_DIR and compares the recorded calls.
  replay_log.py octave OCTAVE_CLI LOG.m STUB_DIR EXPECTED
      Runs the log in Octave against the stub function in STUB_DIR and compares the calls.

Vector placeholders (vector_<type>_<count>) are defined as 1..count before the log runs.
EXPECTED holds one JSON array per call."""

import ast
import json
import os
import re
import subprocess
import sys
import tempfile

PLACEHOLDER = re.compile(r"\bvector_[a-z0-9_]+?_(\d+)\b")


def placeholders(source):
    return {m.group(0): int(m.group(1)) for m in PLACEHOLDER.finditer(source)}


def read_calls(path):
    with open(path, encoding="utf-8") as lines:
        return [json.loads(line) for line in lines if line.strip()]


def compare(recorded_file, expected_file):
    recorded = read_calls(recorded_file)
    expected = read_calls(expected_file)
    ok = recorded == expected
    if not ok:
        print("recorded calls differ from the expected ones")
        for i in range(max(len(recorded), len(expected))):
            got = recorded[i] if i < len(recorded) else "<none>"
            want = expected[i] if i < len(expected) else "<none>"
            mark = "  " if got == want else "! "
            print(f"{mark}{i}: recorded {got!r}\n{mark}{i}: expected {want!r}")
    return ok


def run_python(log, stub_dir, expected):
    with open(log, encoding="utf-8") as f:
        source = f.read()
    with tempfile.TemporaryDirectory() as work:
        calls = os.path.join(work, "calls.jsonl")
        os.environ["QV_STUB_CALLS"] = calls
        sys.path.insert(0, stub_dir)
        scope = {"__name__": "__replayed_log__"}
        scope.update({name: list(range(1, n + 1)) for name, n in placeholders(source).items()})
        exec(compile(source, log, "exec"), scope)
        return compare(calls, expected)


def run_octave(octave, log, stub_dir, expected):
    with open(log, encoding="utf-8") as f:
        source = f.read()

    def literal(text):
        return "'" + text.replace("'", "''") + "'"

    with tempfile.TemporaryDirectory() as work:
        calls = os.path.join(work, "calls.jsonl")
        script = "addpath(" + literal(stub_dir) + "); "
        script += "".join(f"{name} = 1:{n}; " for name, n in placeholders(source).items())
        script += "source(" + literal(log) + ");"
        env = dict(os.environ, QV_STUB_CALLS=calls)
        result = subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--eval", script], env=env,
                                capture_output=True, text=True, timeout=120)
        # Octave 7.3 reports an error while exiting even after a clean run; the status decides.
        if result.returncode != 0:
            print(f"octave exited with {result.returncode}\n--- stdout\n{result.stdout}\n--- stderr\n{result.stderr}")
            return False
        if not os.path.exists(calls):
            print("octave ran but the stub recorded no call")
            return False
        return compare(calls, expected)


def main(argv):
    mode = argv[1] if len(argv) > 1 else ""
    if mode == "parse" and len(argv) == 3:
        with open(argv[2], encoding="utf-8") as f:
            ast.parse(f.read(), filename=argv[2])
        return 0
    if mode == "python" and len(argv) == 5:
        return 0 if run_python(*argv[2:]) else 1
    if mode == "octave" and len(argv) == 6:
        return 0 if run_octave(*argv[2:]) else 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
