"""Runs the optimiser cases: each file of the case folder holds the driver's arguments, an
instruction list and the expected output (the optimised list, one record a line, then the
reported messages), and the driver's optimise mode must print exactly that.

  run_optimizer_cases.py KADRELC CASE_DIR"""

import json
import pathlib
import subprocess
import sys
import tempfile


def run_case(kadrelc, path):
    case = json.loads(path.read_text())
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(case["records"], f)
        records = f.name
    try:
        done = subprocess.run([kadrelc, "--optimize", *case["args"], records],
                              capture_output=True, text=True, timeout=60)
    finally:
        pathlib.Path(records).unlink()
    got = done.stdout.splitlines()
    problems = []
    if done.returncode != case.get("status", 0):
        problems.append(f"status {done.returncode}, expected {case.get('status', 0)}; stderr: {done.stderr}")
    if got != case["expected"]:
        problems.append("output differs:\n  got:\n    " + "\n    ".join(got)
                        + "\n  expected:\n    " + "\n    ".join(case["expected"]))
    return problems


def main(kadrelc, folder):
    cases = sorted(pathlib.Path(folder).glob("*.json"))
    if not cases:
        print(f"no cases in {folder}")
        return 1
    failed = 0
    for path in cases:
        problems = run_case(kadrelc, path)
        if problems:
            failed += 1
            print(f"FAIL {path.name}: " + "\n".join(problems))
        else:
            print(f"ok   {path.name}")
    print(f"{len(cases) - failed} of {len(cases)} cases pass")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
