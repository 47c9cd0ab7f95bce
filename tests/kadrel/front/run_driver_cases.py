"""Runs kadrelc on every cases/NAME.kad with the flags of its first line ("// kadrelc: FLAGS")
and compares standard output with NAME.out and the exit status with NAME.rc (0 when absent).
The address in a scope listing's header changes from run to run and is compared as ADDRESS."""
import pathlib
import re
import subprocess
import sys

driver, folder = sys.argv[1], pathlib.Path(sys.argv[2])
failures = 0
cases = sorted(folder.glob("*.kad"))
if not cases:
    print(f"no cases in {folder}")
    sys.exit(1)
for case in cases:
    first = case.read_bytes().split(b"\n", 1)[0].decode("utf-8", "replace")
    flags = first.split("kadrelc:", 1)[1].split() if "kadrelc:" in first else []
    run = subprocess.run([driver, *flags, str(case)], capture_output=True, timeout=120)
    got = re.sub(rb"(?m)^(scope .*\()0x[0-9a-f]+(, )", rb"\1ADDRESS\2", run.stdout)
    expected = case.with_suffix(".out").read_bytes()
    rc_file = case.with_suffix(".rc")
    expected_rc = int(rc_file.read_text()) if rc_file.exists() else 0
    if got != expected or run.returncode != expected_rc:
        failures += 1
        print(f"FAIL {case.name}: rc {run.returncode} (expected {expected_rc})")
        print(run.stdout.decode("utf-8", "replace"))
        print(run.stderr.decode("utf-8", "replace"))
print(f"{len(cases) - failures}/{len(cases)} cases pass")
sys.exit(1 if failures else 0)
