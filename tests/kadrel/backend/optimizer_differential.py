"""Compiles a program with the optimiser off, with only its register re-allocation, and at its full
setting, and runs the images on the sequencer model: whatever the optimiser does, they must leave
the same trace. Without the re-allocation only programs whose values fit the device's registers
assemble, and without the removal of dead writes some do not fit; the others are compared at
the settings that fit."""
import concurrent.futures
import os
import pathlib
import subprocess
import tempfile

import sequencer_model as sm

DEVICES = (1, 2, 4, 8, 16, 32)
SETTINGS = (("off", ["--set", "optimizer=0"]), ("registers only", ["--set", "optimizer=16"]), ("full", []))
# A setting whose image needs more registers than the device has is refused, not wrong.
REGISTER_REFUSALS = ("register does not exist", "run out of free registers")


def compile_image(kadrelc, source, device, flags, folder):
    path = pathlib.Path(folder) / "program.kad"
    path.write_text(source)
    image = pathlib.Path(folder) / "program.elf"
    run = subprocess.run([kadrelc, "--compile", "--device", str(device), *flags, "--elf", str(image), str(path)],
                         capture_output=True, text=True, timeout=240)
    if run.returncode != 0 or not image.exists():
        output = (run.stdout + run.stderr).strip()[-400:]
        raise sm.ModelError("does not compile (exit %d): %s" % (run.returncode, output))
    return image.read_bytes()


def run(kadrelc, source, device, inputs, step_limit):
    """{setting: (trace, ended)} for the settings that assemble, or a text saying what went wrong."""
    results = {}
    for setting, flags in SETTINGS:
        with tempfile.TemporaryDirectory() as folder:
            try:
                words = sm.code_words(compile_image(kadrelc, source, device, flags, folder))
                machine = sm.Sequencer(words, inputs, step_limit).run()
            except sm.ModelError as e:
                if "does not compile" in str(e) and any(r in str(e) for r in REGISTER_REFUSALS):
                    continue
                return "optimiser %s: %s" % (setting, e)
            except subprocess.TimeoutExpired as e:
                return "optimiser %s: %s" % (setting, e)
        results[setting] = (machine.trace, machine.ended)
    return results


def first_difference(a, b, setting):
    for k, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "event %d: %s with the optimiser %s, %s at full" % (k, x, setting, y)
    return "%d events with the optimiser %s, %d at full" % (len(a), setting, len(b))


def compare(results, endless=False):
    """None when every setting behaves as the full one, else what differs."""
    if isinstance(results, str):
        return results
    if "full" not in results:
        return None
    full, full_ended = results["full"]
    for setting, (trace, ended) in results.items():
        if setting == "full":
            continue
        if endless:
            # Cut at the step limit, at different places: the shorter trace must start the longer.
            n = min(len(trace), len(full))
            trace, other = trace[:n], full[:n]
        elif not (ended and full_ended):
            return "does not end within the step limit (%s %s, full %s)" % (setting, ended, full_ended)
        else:
            other = full
        if trace != other:
            return first_difference(trace, other, setting)
    return None


def user_register_writes(trace):
    """(index, value) of each setUserReg: the value at the index, then 11 at 16 and the index at 17."""
    writes = []
    for k in range(len(trace) - 2):
        a, b, c = trace[k:k + 3]
        if a[0] == b[0] == c[0] == "st" and b[1:] == (16, 11) and c[1] == 17 and c[2] == a[1]:
            writes.append((a[1], a[2]))
    return writes


def pool():
    return concurrent.futures.ThreadPoolExecutor(max_workers=max(1, min(3, os.cpu_count() or 1)))
