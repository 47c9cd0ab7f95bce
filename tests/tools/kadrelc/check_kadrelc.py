"""kadrelc as a user runs it, against the C header's list of device models and readelf.

Every model the header accepts compiles with --device (in any case) into the same image as its
generation's code; --help names them all on standard output; messages name the file and line;
a successful compile says what it wrote, and the file it names is an ELF image of that size whose
entry point is the generation's. An input that is no readable regular file, and an image that cannot
be written, end with status 2 and a message naming the file; a failed compile leaves no image at
-o, not even an older one, and a link named as the image is written through. Chains of one operator compile however
long, to the values the sequencer model computes from the image; nesting too deep is refused at the
line where it begins. Waveform files and folders given with --wave are played by name, their words
in the image as pyelftools reads it; option=ME gives EVRANO8 the image of the memory extension."""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

from elftools.elf.elffile import ELFFile

KADRELC, HEADER, READELF = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3]

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "kadrel" / "backend"))
import optimizer_differential  # noqa: E402
import sequencer_model  # noqa: E402

# Model (and sequencer) to the generation's code and the top four bits of its images' entry point.
GENERATIONS = {
    "CATREL": (1, 0xD), "CATRELLI": (1, 0xD), "CATRELAWG": (1, 0xD), "CATRELIA": (1, 0xD),
    "CATRELQA": (4, 0xD), "EVRANO4": (2, 0x8), "EVRANO8": (2, 0x8), "FENVIKQA2": (8, 0),
    "FENVIKQA4": (8, 0), "FENVIKSG4": (16, 0), "FENVIKSG8": (16, 0), "FENVIKQC qa": (8, 0),
    "FENVIKQC sg": (32, 0),
}

PROGRAM = "var n = getUserReg(0);\nwhile (n) {\n  n = n - 1;\n}\nsetUserReg(1, 7);\n"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(*args, stdin=None):
    return subprocess.run([KADRELC, *args], input=stdin, capture_output=True, text=True, timeout=120)


def header_models():
    text = HEADER.read_text()
    listed = text.split("Models accepted:", 1)[1].split("(the last", 1)[0]
    return re.findall(r'"([A-Z0-9]+)"', listed)


def entry_point(image):
    out = subprocess.run([READELF, "-h", str(image)], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"Entry point address:\s+(0x[0-9a-f]+)", out).group(1), 16)


def compile_to(folder, name, device_args, program=PROGRAM):
    source = folder / (name + ".kad")
    source.write_text(program)
    return source, run(*device_args, str(source))


def compile_checked(folder, name, device, program, status, lines):
    """Compiles the program as NAME.kad for the device; the status must be `status` and the lines
    on standard error must match the patterns `lines` ({file}: the source's path)."""
    source, done = compile_to(folder, name, ["--device", device], program)
    expected = [re.escape(str(source)).join(line.split("{file}")) for line in lines]
    got = done.stderr.splitlines()
    check(done.returncode == status and len(got) == len(expected)
          and all(re.fullmatch(pattern, line) for pattern, line in zip(expected, got)),
          f"{name}: rc {done.returncode}, {got} not {expected}")
    return source, done


def check_help(models):
    done = run("--help")
    check(done.returncode == 0 and done.stderr == "", f"--help: rc {done.returncode}, stderr {done.stderr!r}")
    check(done.stdout.startswith("usage: kadrelc"), "--help prints no usage on standard output")
    for model in models:
        check(re.search(rf"\b{model}\b", done.stdout), f"--help does not list {model}")
    wrong = run("--no-such-option")
    check(wrong.returncode == 2 and wrong.stdout == "" and "usage: kadrelc" in wrong.stderr,
          "a wrong option gives no usage on standard error with status 2")


def check_models(folder, models):
    check(sorted({key.split()[0] for key in GENERATIONS}) == sorted(models),
          f"the header's models {models} are not those of the table")
    for key, (code, entry) in GENERATIONS.items():
        model, *sequencer = key.split()
        sequencer_args = ["--sequencer", sequencer[0]] if sequencer else []
        tag = key.replace(" ", "_")
        by_name, done = compile_to(folder, "name_" + tag, ["--device", model.lower(), *sequencer_args])
        image = by_name.with_suffix(".elf")
        said = re.fullmatch(r"kadrelc: wrote (\S+) \((\d+) bytes, (\d+) instruction words\)\n", done.stdout)
        if done.returncode != 0 or not said:
            failures.append(f"--device {key}: rc {done.returncode}, {done.stdout!r} {done.stderr!r}")
            continue
        check(said.group(1) == str(image) and image.stat().st_size == int(said.group(2)),
              f"--device {key}: said {said.group(0)!r}, wrote {image.stat().st_size} bytes to {image}")
        check(entry_point(image) >> 28 == entry, f"--device {key}: entry point {entry_point(image):#x}")
        # The image records where it was written to, so the code's goes to the same place.
        by_name_image = image.read_bytes()
        done = run("--device", str(code), str(by_name))
        check(done.returncode == 0 and image.read_bytes() == by_name_image,
              f"--device {key} and --device {code} make different images")
    for text in ["EVRANO", "FENVIKQC", "FENVIKLI", "3", "dev8047"]:
        source, done = compile_to(folder, "unknown", ["--device", text])
        check(done.returncode == 2 and "kadrelc --help lists the models" in done.stderr
              and not source.with_suffix(".elf").exists(),
              f"--device {text}: rc {done.returncode}, {done.stderr!r}")


def check_messages(folder):
    # (program, device, expected status, patterns of the lines on standard error, image written)
    cases = [
        ("var x = 1;\ncvar c = 0;\nif (x) {\n  c = 1;\n}\n", "CATRELLI", 1,
         ["{file}:4: error: can't modify a cvar variable depending on a var or inside of a repeat loop",
          "kadrelc: no image written"], False),
        ("var x = 1;\nx = ;\n", "FENVIKSG8", 1,
         ["{file}:2: error: syntax error, unexpected ';'", "kadrelc: no image written"], False),
        ("wave w = zeros(4);\nplayWave(w);\n", "CATRELQA", 0,
         ["{file}:2: warning: waveform .* size 4 is below the minimal waveform length .*"], True),
        # The program's own messages carry the line of their call, inside a function the body's.
        ("var x = 1;\ninfo(\"x is %1%\", 3);\n\nerror(\"stop here\");\n", "CATREL", 1,
         ["{file}:2: info: x is 3", "{file}:4: error: stop here", "kadrelc: no image written"], False),
        ("void tell(const n) {\n  info(\"n = %1%\", n);\n}\nvar x = 1;\ntell(5);\n", "FENVIKSG8", 0,
         ["{file}:2: info: n = 5"], True),
    ]
    for number, (program, device, status, lines, written) in enumerate(cases):
        source, done = compile_checked(folder, f"messages{number}", device, program, status, lines)
        check(source.with_suffix(".elf").exists() == written, f"messages case {number}: image written {not written}")
        check(done.stdout.startswith("kadrelc: wrote ") == written, f"messages case {number}: {done.stdout!r}")


def check_standard_input(folder):
    image = folder / "from_input.elf"
    done = run("-o", str(image), "-", stdin="var x = 1;\nx = ;\n")
    check(done.returncode == 1 and done.stderr.startswith("<stdin>:2: error: "), f"stdin: {done.stderr!r}")
    done = run("-", stdin=PROGRAM)
    check(done.returncode == 2 and "-o" in done.stderr, f"stdin without -o: rc {done.returncode}")
    done = run("--device", "FENVIKSG4", "-o", str(image), "-", stdin=PROGRAM)
    check(done.returncode == 0 and done.stdout.startswith(f"kadrelc: wrote {image} (") and entry_point(image) == 0,
          f"stdin with -o: {done.stdout!r} {done.stderr!r}")


def unreadable_inputs(folder):
    """(what, path, reason) for every kind of path that is no readable regular file. The tests may
    run as root, whom no permission bit stops: the unreadable cases are a pipe and a path through
    a file."""
    (folder / "a_folder.kad").mkdir()
    os.mkfifo(folder / "a_pipe.kad")
    (folder / "plain").write_text(PROGRAM)
    sparse = folder / "huge.kad"
    with open(sparse, "wb") as out:
        out.truncate(64 * 1024 * 1024 + 1)
    return [
        ("a folder", folder / "a_folder.kad", "it is a folder, not a file"),
        ("a device that never ends", pathlib.Path("/dev/zero"), "it is a device, not a regular file"),
        ("an empty device", pathlib.Path("/dev/null"), "it is a device, not a regular file"),
        ("a pipe without a writer", folder / "a_pipe.kad", "it is a pipe, not a regular file"),
        ("a path through a file", folder / "plain" / "x.kad", "Not a directory"),
        ("a missing file", folder / "missing.kad", "No such file or directory"),
        ("a file above the bound", sparse, "it has 67108865 bytes, more than the 67108864 an input may have"),
    ]


def check_unreadable_inputs(scratch):
    folder = scratch / "unreadable"
    folder.mkdir()
    # Every mode that reads a file, each given every kind of unreadable path: a message naming the
    # file, status 2, nothing on standard output and no image.
    modes = [[], ["--device", "FENVIKSG8"], ["--compile"], ["--debug", "2"], ["--records"], ["--optimize"],
             ["--plan-tree"]]
    for what, path, reason in unreadable_inputs(folder):
        for mode in modes:
            try:
                done = run(*mode, str(path))
            except subprocess.TimeoutExpired:
                failures.append(f"{' '.join(mode)} {what}: no end")
                continue
            expected = f"kadrelc: cannot read '{path}': {reason}\n"
            check(done.returncode == 2 and done.stderr == expected and done.stdout == "",
                  f"{' '.join(mode)} {what}: rc {done.returncode}, {done.stderr!r} {done.stdout!r}")
    check(not list(folder.glob("*.elf")), f"images written for unreadable inputs: {list(folder.glob('*.elf'))}")
    done = run("-o", str(folder / "from_input.elf"), "-", stdin="x" * (64 * 1024 * 1024 + 1))
    check(done.returncode == 2
          and done.stderr == "kadrelc: cannot read '<stdin>': it holds more than 67108864 bytes, the most an input"
                             " may have\n",
          f"standard input above the bound: rc {done.returncode}, {done.stderr!r}")


def check_unwritable_images(scratch):
    folder = scratch / "unwritable"
    folder.mkdir()
    source = folder / "fine.kad"
    source.write_text(PROGRAM)
    records = folder / "records.json"
    records.write_text('[{"opcode": "nop"}]')
    (folder / "taken").mkdir()
    cases = [  # (arguments, image path, expected standard error)
        (["-o", "{image}", str(source)], folder / "taken", "kadrelc: cannot write the image to '{image}': Is a directory\n"),
        (["-o", "{image}", str(source)], source / "x.elf", "kadrelc: cannot write the image to '{image}': Not a directory\n"),
        (["--records", "--elf", "{image}", str(records)], folder / "taken", "kadrelc: cannot write the image to '{image}'\n"),
    ]
    for args, image, error in cases:
        done = run(*[str(image) if a == "{image}" else a for a in args])
        check(done.returncode == 2 and done.stderr.endswith(error.format(image=image)),
              f"{args} to {image}: rc {done.returncode}, {done.stderr!r}")
    done = run("--compile", "--elf", str(folder / "taken"), str(source))
    check(done.returncode == 2 and f"Writing the image failed: Could not write to file '{folder / 'taken'}'" in done.stdout,
          f"--compile --elf to a folder: rc {done.returncode}, {done.stdout!r}")


def check_stale_images(scratch):
    folder = scratch / "stale"
    folder.mkdir()
    image = folder / "program.elf"
    failing = "var x = 1;\nx = ;\n"
    made = run("--device", "FENVIKSG8", "-o", str(image), "-", stdin=PROGRAM)
    check(made.returncode == 0 and image.exists(), f"first image: rc {made.returncode}, {made.stderr!r}")
    umask = os.umask(0)
    os.umask(umask)
    check(image.stat().st_mode & 0o777 == 0o666 & ~umask, f"image mode {image.stat().st_mode & 0o777:o}")
    again = run("--device", "CATREL", "-o", str(image), "-", stdin=PROGRAM)
    check(again.returncode == 0 and entry_point(image) >> 28 == 0xD, f"image replaced: rc {again.returncode}")
    check(sorted(p.name for p in folder.iterdir()) == ["program.elf"], f"left beside the image: {list(folder.iterdir())}")
    failed = run("-o", str(image), "-", stdin=failing)
    check(failed.returncode == 1 and not image.exists(), f"failed compile: rc {failed.returncode}, image left {image.exists()}")
    check(list(folder.iterdir()) == [], f"left after a failed compile: {list(folder.iterdir())}")
    # A link is no image of ours: a failed compile leaves it and the file it names alone.
    kept = folder / "kept.elf"
    kept.write_bytes(b"not ours")
    link = folder / "link.elf"
    link.symlink_to(kept)
    failed = run("-o", str(link), "-", stdin=failing)
    check(failed.returncode == 1 and link.is_symlink() and kept.read_bytes() == b"not ours",
          f"failed compile through a link: rc {failed.returncode}")
    through = run("--device", "FENVIKSG8", "-o", str(link), "-", stdin=PROGRAM)
    check(through.returncode == 0 and link.is_symlink() and entry_point(kept) == 0,
          f"compile through a link: rc {through.returncode}, {through.stderr!r}")


def section_words(image, name):
    with open(image, "rb") as f:
        section = ELFFile(f).get_section_by_name(name)
        data = section.data() if section else b""
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def check_waves(scratch):
    folder = scratch / "waves"
    folder.mkdir()
    # Words whose 14-bit samples over two marker bits are known, 36 of them: CATREL plays 40.
    (folder / "pulse.bin").write_bytes(bytes([0xFC, 0x7F, 0x01, 0x40, 0x02, 0xC0, 0x03, 0x00]) * 9)
    (folder / "notes.md").write_text("not a waveform")
    source = folder / "play.kad"
    source.write_text('playWave("pulse");\n')
    for given in (folder, folder / "pulse.bin"):
        image = folder / "play.elf"
        done = run("--device", "CATREL", "--wave", str(given), str(source))
        check(done.returncode == 0 and done.stdout.startswith(f"kadrelc: wrote {image} ("),
              f"--wave {given}: rc {done.returncode}, {done.stdout!r} {done.stderr!r}")
        if done.returncode == 0:
            words = section_words(image, ".wf_pulse")
            check(words == [0x7FF8, 0x4001, 0xC002, 0x0003] * 9 + [0] * 4, f"--wave {given}: the image holds {words}")
            image.unlink()
    done = run("--device", "CATREL", str(source))
    check(done.returncode == 1 and re.search(r"play\.kad:1: error: .*'pulse'", done.stderr),
          f"no --wave: rc {done.returncode}, {done.stderr!r}")
    # A text table whose header names as many channels as it has lines asks for 2 GiB of samples: more
    # than either image, refused by the bound of the device's options before it is parsed.
    table = folder / "square.csv"
    table.write_text("% Time (s)" + ",a" * 32768 + "\n" + "0\n" * 32768)
    source.write_text('playWave("square");\n')
    for options, limit in (([], 268435456), (["--set", "option=ME"], 2147483648), (["--set", "option=me"], 2147483648)):
        done = run("--device", "EVRANO8", *options, "--wave", str(table), str(source))
        check(done.returncode == 1 and f"the program image, which holds less than {limit} on this device" in done.stderr,
              f"EVRANO8 {options}: rc {done.returncode}, {done.stderr!r}")


def user_register_writes(image, inputs):
    """{user register: value} that the image's program writes, run on the sequencer model."""
    machine = sequencer_model.run_image(str(image), inputs, step_limit=2000000)
    check(machine.ended, f"{image}: the program does not end")
    return dict(optimizer_differential.user_register_writes(machine.trace))


def check_long_expressions(scratch):
    folder = scratch / "long"
    folder.mkdir()
    ones = lambda n: " + ".join(["1"] * n)  # noqa: E731
    xs = lambda n: " - ".join(["x"] * n)  # noqa: E731
    nested = "x + (" * 600 + "x" + ")" * 600
    nesting = "program nested too deeply here: expressions, statements and function calls may be nested at most" \
              " 500 levels deep \\(a function that calls itself counts each of its calls\\)"
    open_at_once = "program nested too deeply here: more than 10000 brackets, operators and statements are open at once"
    # (program, device, status, patterns of the lines on standard error, user registers written for x = 7)
    cases = [
        (f"var x = getUserReg(0);\nsetUserReg(0, {ones(500)});\n", "CATREL", 0, [], {0: 500}),
        (f"var x = getUserReg(0);\nsetUserReg(0, {ones(50000)});\n", "FENVIKSG8", 0, [], {0: 50000}),
        (f"var x = getUserReg(0);\nsetUserReg(1, {xs(5000)});\n", "FENVIKSG8", 0, [], {1: 7 - 4999 * 7}),
        (f"var x = getUserReg(0);\nvar y = 0;\ny = {nested};\nsetUserReg(1, y);\n", "FENVIKSG8", 1,
         [f"{{file}}:3: error: {nesting}", "kadrelc: no image written"], None),
        ("var x = getUserReg(0);\n" + "if (x) " * 1000 + "x = 1;\n", "CATREL", 1,
         [f"{{file}}:2: error: {nesting}", "kadrelc: no image written"], None),
        ("var x = 1;\n\nx = " + "(" * 20000 + "1" + ")" * 20000 + ";\n", "CATREL", 1,
         [f"{{file}}:3: error: {re.escape(open_at_once)}", "kadrelc: no image written"], None),
        ("var f(var a) {\n  return f(a) + 1;\n}\nvar x = f(getUserReg(0));\n", "CATREL", 1,
         [f"{{file}}:2: error: {nesting}", "kadrelc: no image written"], None),
    ]
    for number, (program, device, status, lines, registers) in enumerate(cases):
        source, done = compile_checked(folder, f"long{number}", device, program, status, lines)
        if registers is not None and done.returncode == 0:
            writes = user_register_writes(source.with_suffix(".elf"), {0: 7})
            check(writes == registers, f"long expression case {number}: wrote {writes}, not {registers}")


def main():
    models = header_models()
    check(len(models) >= 10, f"no model list read from {HEADER}")
    with tempfile.TemporaryDirectory(prefix="kadrelc_user_") as scratch:
        folder = pathlib.Path(scratch)
        check_help(models)
        check_models(folder, models)
        check_messages(folder)
        check_standard_input(folder)
        check_unreadable_inputs(folder)
        check_unwritable_images(folder)
        check_stale_images(folder)
        check_long_expressions(folder)
        check_waves(folder)
    for failure in failures:
        print("FAIL", failure)
    print("kadrelc user checks:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
