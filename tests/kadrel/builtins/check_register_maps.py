#!/usr/bin/python3
"""Compares the driver's dump of every device type's register table with the expected tables.

usage: check_register_maps.py KADRELC EXPECTED_DIR
Each table must hold exactly the expected rows (reported key by key), its stated number of
entries, and registers that neither share an address nor overlap by their word counts. Device
type 32 shares the table of 16; device types without a table are refused with message 211.
"""
import csv
import io
import subprocess
import sys

# device type -> (expected file, entries the tables' descriptions state)
TABLES = {1: ("type1", 566), 2: ("type2", 334), 4: ("type4", 209), 8: ("type8", 4),
          16: ("type16", 72), 32: ("type16", 72)}
WORDS = {"Long": 2, "Double": 2, "Frequency": 2}


def rows(text):
    reader = csv.reader(io.StringIO(text))
    if next(reader) != ["key", "address", "kind", "direct", "directTarget"]:
        raise SystemExit("unexpected header")
    out = {}
    for key, address, kind, direct, target in reader:
        if key in out:
            return None, f"key {key} listed twice"
        out[key] = (int(address, 16), kind, int(direct), int(target, 16))
    return out, None


def compare(device, dumped, expected, count):
    failures = []
    for key in sorted(set(expected) - set(dumped)):
        failures.append(f"type {device}: missing {key}")
    for key in sorted(set(dumped) - set(expected)):
        failures.append(f"type {device}: unexpected {key} {dumped[key]}")
    for key in sorted(set(dumped) & set(expected)):
        if dumped[key] != expected[key]:
            failures.append(f"type {device}: {key} is {dumped[key]}, expected {expected[key]}")
    if len(dumped) != count:
        failures.append(f"type {device}: {len(dumped)} entries, expected {count}")
    words = {}
    for key, (address, kind, _, _) in dumped.items():
        for word in range(address, address + 4 * WORDS.get(kind, 1), 4):
            if word in words:
                failures.append(f"type {device}: {key} overlaps {words[word]} at {word:#x}")
            words[word] = key
    return failures


def main(kadrelc, expected_dir):
    failures = []
    for device, (name, count) in TABLES.items():
        run = subprocess.run([kadrelc, "--register-map", str(device)], capture_output=True, text=True)
        if run.returncode != 0:
            failures.append(f"type {device}: exit {run.returncode}: {run.stderr.strip()}")
            continue
        dumped, error = rows(run.stdout)
        if error:
            failures.append(f"type {device}: {error}")
            continue
        if list(dumped) != sorted(dumped, key=lambda k: k.encode()):
            failures.append(f"type {device}: not in byte-wise key order")
        with open(f"{expected_dir}/{name}.csv", encoding="utf-8") as f:
            expected, _ = rows(f.read())
        failures += compare(device, dumped, expected, count)
    for device in (0, 3, 64, -1):
        run = subprocess.run([kadrelc, "--register-map", str(device)], capture_output=True, text=True)
        if run.returncode != 1 or f"unknown target device '{device}'" not in run.stderr:
            failures.append(f"type {device}: exit {run.returncode}, {run.stderr.strip()!r}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
