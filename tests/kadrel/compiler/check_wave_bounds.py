"""Waveform files against what each device family can hold, measured from outside.

Every model is given a binary and a text file that it could never hold: the compile is refused,
naming the file, before the samples are read, at about the memory of a compile without the file.
One model of each generation is given files it can hold: they compile, with a peak memory above
that baseline in proportion to the samples (a binary sample takes its 2 bytes in the image, being
read from its file into it in pieces; a text sample is decoded, 9 bytes, and takes more while its
file is parsed). The big files
are sparse, or text whose layout asks for more than its lines hold, so nothing large is written.

  check_wave_bounds.py PROBE TIME"""
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import tempfile

PROBE, TIME = sys.argv[1], sys.argv[2]
MIB = 1 << 20
SMALL_IMAGE, LARGE_IMAGE = 256 * MIB, 2048 * MIB

# model, options, sequencer, the image it takes, whether it holds every waveform in its wave memory
# and whether its sequencer plays waveforms (the others only load them)
MODELS = [
    ("CATREL", "", None, SMALL_IMAGE, False, True),
    ("CATRELLI", "", None, SMALL_IMAGE, False, True),
    ("CATRELAWG", "", None, SMALL_IMAGE, False, True),
    ("CATRELIA", "", None, SMALL_IMAGE, False, True),
    ("CATRELQA", "", None, SMALL_IMAGE, False, True),
    ("EVRANO4", "", None, SMALL_IMAGE, False, True),
    ("EVRANO8", "", None, SMALL_IMAGE, False, True),
    ("EVRANO8", "ME", None, LARGE_IMAGE, False, True),
    ("FENVIKQA2", "", None, LARGE_IMAGE, False, False),
    ("FENVIKQA4", "", None, LARGE_IMAGE, False, False),
    ("FENVIKQC", "", "qa", LARGE_IMAGE, False, False),
    ("FENVIKSG4", "", None, LARGE_IMAGE, True, True),
    ("FENVIKSG8", "", None, LARGE_IMAGE, True, True),
    ("FENVIKQC", "", "sg", LARGE_IMAGE, True, True),
]
# One of each generation compiles files it can hold.
HOLDING = {("CATREL", "", None), ("CATRELQA", "", None), ("EVRANO8", "", None), ("FENVIKQA2", "", None),
           ("FENVIKSG8", "", None), ("FENVIKQC", "", "sg")}
# Quarantined frees would count as held memory.
ENVIRONMENT = dict(os.environ, ASAN_OPTIONS="quarantine_size_mb=0:detect_leaks=0")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def probe(model, options, sequencer, folder, name, play):
    """(status, output, peak resident KiB) of one compile."""
    args = [TIME, "-f", "peak %M", PROBE, model, options, str(folder), name, "play" if play else "load"]
    done = subprocess.run(args + ([sequencer] if sequencer else []), capture_output=True, text=True, timeout=240,
                          env=ENVIRONMENT)
    peak = re.search(r"^peak (\d+)$", done.stderr, re.M)
    return done.returncode, done.stdout.strip(), int(peak.group(1)) if peak else None


def sparse(path, size):
    with open(path, "wb") as out:
        out.truncate(size)


def square_table(path, n):
    """A time-column table of n lines whose header names n channels: n * n samples asked for."""
    path.write_text("% Time (s)" + ",a" * n + "\n" + "0\n" * n)


def words_file(path, count):
    """A ramp of little-endian words with every marker value."""
    period = b"".join((((k % 4000) * 16) | (k % 4)).to_bytes(2, "little") for k in range(4000))
    path.write_bytes((period * (count // 4000 + 1))[:2 * count])


def refusal_cases(folder, model, options, sequencer, image, wave_memory, plays):
    """(file, pattern of the output) for files the model can never hold; a pattern of None: the
    file is never used, so never read, and the compile goes on."""
    tag = f"{model}{options}{sequencer or ''}".lower()
    binary = folder / f"big_{tag}.bin"
    table = folder / f"big_{tag}.csv"
    limit = "268435456" if image == SMALL_IMAGE else "2147483648"
    where = "wave memory, more than the device's 393216" if wave_memory else \
        f"the program image, which holds less than {limit} on this device"

    def unread(path):
        return (rf"refused: .*waveform file '{re.escape(str(path))}' has \d+ samples and needs \d+ bytes of "
                rf"{re.escape(where)}; its samples were not read") if plays else None

    # 2 bytes a sample: a square table of 11586 lines asks for just more than the small image,
    # one of 32768 for the large one.
    square_table(table, 11586 if image == SMALL_IMAGE else 32768)
    cases = [(table, rf"refused: .*CSV file '{re.escape(str(table))}' has \d+ frames of \d+ channels and needs \d+ "
                     rf"bytes of {re.escape(where)}" if plays else None)]
    if image == SMALL_IMAGE:
        sparse(binary, SMALL_IMAGE)
        cases.append((binary, unread(binary)))
        return cases
    # No binary waveform record describes the large image: refused when listed, used or not.
    sparse(binary, LARGE_IMAGE)
    cases.append((binary, rf"refused: .*waveform file '{re.escape(str(binary))}' has 2147483648 bytes, more than "
                          r"the device can hold \(2147483647\)"))
    if wave_memory:
        within = folder / f"within_{tag}.bin"
        sparse(within, SMALL_IMAGE)
        cases.append((within, unread(within)))
    return cases


def run_model(folder, baseline_file, entry):
    model, options, sequencer, image, wave_memory, plays = entry
    what = f"{model} {options} {sequencer or ''}".strip()
    status, output, base = probe(model, options, sequencer, folder, baseline_file.name, plays)
    if status != 0 or base is None:
        return [f"{what}: the baseline compile failed: {output}"]
    found = []
    for path, pattern in refusal_cases(folder, model, options, sequencer, image, wave_memory, plays):
        status, output, peak = probe(model, options, sequencer, folder, path.name, plays)
        expected_status = 0 if pattern is None else 1
        if status != expected_status or not re.fullmatch(pattern or r"image \d+", output, re.S):
            found.append(f"{what} {path.name}: status {status}, {output!r}")
        if peak is None or peak - base > 24 * 1024:
            found.append(f"{what} {path.name}: peak {peak} KiB against {base} KiB without the file")
    if (model, options, sequencer) in HOLDING:
        found += holding_cases(folder, what, model, options, sequencer, wave_memory, plays, base)
    return found


def holding_cases(folder, what, model, options, sequencer, wave_memory, plays, base):
    found = []
    samples = 64 * 1024 if wave_memory else 2 * MIB
    tag = what.replace(" ", "_").lower()
    binary = folder / f"fits_{tag}.bin"
    words_file(binary, samples)
    table = folder / f"fits_{tag}.csv"
    rows = samples // 8 if wave_memory else samples // 4
    table.write_text("".join(f"{(k % 200 - 100) / 101:.4f}\n" for k in range(rows)))
    for path, count, per_sample in ((binary, samples, 4), (table, rows, 48)):
        status, output, peak = probe(model, options, sequencer, folder, path.name, plays)
        bound = count * per_sample // 1024 + 4 * 1024
        if status != 0 or not output.startswith("image "):
            found.append(f"{what} {path.name}: status {status}, {output!r}")
        elif plays and int(output.split()[1]) < 2 * count:
            found.append(f"{what} {path.name}: an image of {output.split()[1]} bytes holds no {count} samples")
        if peak is None or peak - base > bound:
            found.append(f"{what} {path.name}: peak {peak} KiB, {peak - base if peak else '?'} KiB above the "
                         f"{base} KiB without the file, more than {bound} KiB for {count} samples")
    return found


def main():
    for tool in (PROBE, TIME):
        if not os.access(tool, os.X_OK):
            print(f"FAIL {tool} is missing")
            return 1
    with tempfile.TemporaryDirectory(prefix="kadrel_wave_bounds_") as scratch:
        folder = pathlib.Path(scratch)
        baseline_file = folder / "tiny.bin"
        words_file(baseline_file, 64)
        with concurrent.futures.ThreadPoolExecutor(max_workers=min(3, os.cpu_count() or 1)) as pool:
            for found in pool.map(lambda entry: run_model(folder, baseline_file, entry), MODELS):
                failures.extend(found)
    for failure in failures:
        print("FAIL", failure)
    print("wave bounds:", "failed" if failures else f"passed for {len(MODELS)} models")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
