"""A program against the reference interpreter: compiled for a device type at some optimiser
settings, each image run on the sequencer model, what the image does outside the sequencer must
be what the reference's trace says, event for event.

The model's trace is read back into the reference's terms: a user-register write is its store
and the notification that follows it; the stores of wait counts (addresses 26 and 105) and the
trigger waits stay as they are; a play is the waveform memory address it starts at
(from the loads of the waveform cache before it) and its length; the loads of the cache, the play
configurations and the first stores of a program are left out."""
import os
import subprocess
import tempfile

import kadrel_reference as ref
import optimizer_differential as od
import sequencer_model as sm

# Optimiser option bits: 1 branches to the next entry, 2 labels, 4 unreachable code, 8 merged
# loads, 16 register re-allocation.
SETTINGS = (0, 1, 2, 4, 8, 16, 17, 19, 20, 24, 26, 28, 31, 255)
# A program that needs more values at once than the device has registers, or more instructions
# than its memory holds, is refused, not wrong: "run out of free registers" from the
# re-allocation, "register does not exist" without it.
SIZE_REFUSALS = od.REGISTER_REFUSALS + ("program is too large to fit into memory",)
UNITS_PER_SAMPLE = 2  # waveform memory units of one sample of a one-channel play


class Tracing(sm.Sequencer):
    """The model with the loads of the register space in its trace."""

    def execute(self, name, f, pc):
        if name == "ld":
            self.trace.append(("ld", f["value20"]))
        return super().execute(name, f, pc)


def compile_image(kadrelc, source, device, setting, folder):
    """(image, None), or (None, the compiler's output) when it does not compile."""
    try:
        return od.compile_image(kadrelc, source, device, ["--set", "optimizer=%d" % setting], folder), None
    except sm.ModelError as e:
        return None, str(e)


def project(trace, device):
    """The model's trace in the reference's terms."""
    out, regions, k = [], [], 0
    while k < len(trace):
        event = trace[k]
        kind = event[0]
        if kind == "st" and trace[k + 1:k + 3] == [("st", 16, 11), ("st", 17, event[1])]:
            out.append(("user", event[1], event[2]))
            k += 3
            if device == 2 and trace[k:k + 1] == [("ld", 0)] and k + 1 < len(trace) and trace[k + 1][:2] == ("st", 0):
                k += 2
            if trace[k:k + 1] == [("trap",)]:
                k += 1
            continue
        if kind == "st":
            if event[1] in (26, 105):
                out.append(event)
        elif kind == "prf":
            _, memory, cache, size = event
            regions.append((cache, size, memory))
        elif kind == "play":
            name = event[1]
            if name in ("wvf", "wvfi"):
                address, size = event[2], event[4]
            else:
                address, size = event[-2], event[-1]
            out.append(("play", memory_address(regions, address), size))
        elif kind in ("wtrig", "wwvf", "trap", "irpt", "sync", "wtrigi"):
            out.append(event)
        k += 1
    return ref.normalised(out)


def memory_address(regions, cache_address):
    for start, size, memory in reversed(regions):
        if start <= cache_address < start + size:
            return memory + cache_address - start
    return ("not loaded", cache_address)


def difference(expected, got):
    """None when the model's events are the reference's, else the first difference. A play names
    its waveform by its start address: the first play of a waveform fixes it, every other play of
    it must start there plus its offset, and no two waveforms share it."""
    bases, owners = {}, {}
    for k, (want, have) in enumerate(zip(expected, got)):
        if want[0] == "play" and have[0] == "play":
            _, wave, offset, length = want
            _, address, size = have
            if not isinstance(address, int):
                return "event %d: %s plays from a cache address no load filled (%s)" % (k, wave, address)
            base = address - UNITS_PER_SAMPLE * offset
            if size != UNITS_PER_SAMPLE * length:
                return "event %d: %s plays %d units, the program says %d samples" % (k, wave, size, length)
            if bases.setdefault(wave, base) != base:
                return "event %d: %s plays from %d, before from %d (offset %d)" % (k, wave, base, bases[wave], offset)
            if owners.setdefault(base, wave) != wave:
                return "event %d: %s plays the memory of %s" % (k, wave, owners[base])
            continue
        if want != have:
            return "event %d: %s where the reference has %s" % (k, fmt(have), fmt(want))
    if len(expected) != len(got):
        n = min(len(expected), len(got))
        rest = got[n:n + 3] if len(got) > n else expected[n:n + 3]
        return "%d events where the reference has %d (from event %d: %s)" % (
            len(got), len(expected), n, ", ".join(fmt(e) for e in rest))
    return None


def fmt(event):
    return "(" + " ".join(str(x) for x in event) + ")"


def reference_trace(source, device, inputs):
    """The reference's lowered trace, or the reason it refuses the program."""
    try:
        events = ref.Interpreter(device, inputs).run(source)
    except ref.Refused as e:
        return None, str(e)
    except ref.StepLimit:
        return None, "more steps than the reference runs"
    return ref.lowered(events, device), None


def check(kadrelc, source, device, inputs, settings, step_limit=400000):
    """None when every setting that compiles behaves as the reference says, for each set of user
    registers in `inputs` (one dict, or a list of them), else what differs. A program the
    reference refuses must not compile."""
    runs = [inputs] if isinstance(inputs, dict) else list(inputs)
    traces = [reference_trace(source, device, r) for r in runs]
    refusal = next((why for _, why in traces if why is not None), None)
    compiled = 0
    for setting in settings:
        with tempfile.TemporaryDirectory() as folder:
            try:
                image, output = compile_image(kadrelc, source, device, setting, folder)
            except subprocess.TimeoutExpired:
                return "optimiser %d: the compile did not end" % setting
        if image is None:
            if refusal is not None or any(r in output for r in SIZE_REFUSALS):
                continue
            errors = "\n".join(line for line in output.splitlines() if not line.startswith("Warning"))
            return "optimiser %d: %s" % (setting, errors[-600:])
        if refusal is not None:
            return "optimiser %d: compiles what the reference refuses (%s)" % (setting, refusal)
        compiled += 1
        words = sm.code_words(image)
        for registers, (expected, _) in zip(runs, traces):
            try:
                machine = Tracing(words, registers, step_limit).run()
            except sm.ModelError as e:
                return "optimiser %d: %s" % (setting, e)
            if not machine.ended:
                return "optimiser %d: the image runs past %d steps" % (setting, step_limit)
            problem = difference(expected, project(machine.trace, device))
            if problem:
                return "optimiser %d, user registers %s: %s" % (setting, registers, problem)
    return None if compiled or refusal is not None else REFUSED_FOR_SIZE


# Every setting refused the program for its registers or its length.
REFUSED_FOR_SIZE = "refused for its size at every setting"


def workers():
    return max(1, min(3, os.cpu_count() or 1))
