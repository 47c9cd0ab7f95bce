"""Runs kadrelc on every cases/NAME.kad with the flags of its first line ("// kadrelc: FLAGS")
and compares standard output with NAME.out and the exit status with NAME.rc (0 when absent).
The address in a scope listing's header changes from run to run and is compared as ADDRESS."""
import os
import pathlib
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

driver, folder = sys.argv[1], pathlib.Path(sys.argv[2])
cases = sorted(folder.glob("*.kad"))
if not cases:
    print(f"no cases in {folder}")
    sys.exit(1)


def failure_of(case):
    """None when the case passes, else what to print about it."""
    first = case.read_bytes().split(b"\n", 1)[0].decode("utf-8", "replace")
    flags = first.split("kadrelc:", 1)[1].split() if "kadrelc:" in first else []
    run = subprocess.run([driver, *flags, str(case)], capture_output=True, timeout=120)
    got = re.sub(rb"(?m)^(scope .*\()0x[0-9a-f]+(, )", rb"\1ADDRESS\2", run.stdout)
    expected = case.with_suffix(".out").read_bytes()
    rc_file = case.with_suffix(".rc")
    expected_rc = int(rc_file.read_text()) if rc_file.exists() else 0
    if got == expected and run.returncode == expected_rc:
        return None
    return "\n".join([f"FAIL {case.name}: rc {run.returncode} (expected {expected_rc})",
                      run.stdout.decode("utf-8", "replace"), run.stderr.decode("utf-8", "replace")])


# Hundreds of short compiler runs, a sanitized build's each a quarter of a second: side by side
# they stay well within the time limit on a loaded machine.
with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
    failures = [f for f in pool.map(failure_of, cases) if f is not None]
for failure in failures:
    print(failure)
print(f"{len(cases) - len(failures)}/{len(cases)} cases pass")
sys.exit(1 if failures else 0)
