"""Runs log_writer as a front end would and checks its console lines, log files and log directory
from outside: names, line formats, rotation, the file counter, records of any length, the bound on
the files a process leaves (and the files of other processes it leaves alone), a full disk and the
refusal of unsafe directories under /tmp.

Usage: logging_e2e_test.py PATH_TO_LOG_WRITER
"""
import os
import re
import secrets
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

WRITER = None
SMALL_DISK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "small_disk.sh")

CONSOLE_LINE = re.compile(
    r"^(\d{2}):(\d{2})\.(\d{2})\.(\d{6}) \[(0x[0-9a-f]+)/(.{15,})\] \[(\d+)\] \[([a-z]*)\] (.*)$")
FILE_LINE = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2})\.(\d{2})\.(\d{6}) "
    r"\[(0x[0-9a-f]+)/(.{15,})\] \[(\d+)\] \[([a-z]*)\] (.*)$")

ROTATION_SIZE = 102400
MAX_FILES = 512
MAX_TOTAL = 16 * 1024 * 1024

# (line id, thread name as shown, severity, message) of the lines before the numbered records.
HEAD = [
    (0, "main           ", "status", "writer started"),
    (2, "worker         ", "warning", "from worker"),
    (3, "unnamed_thread ", "error", "from unnamed thread"),
    (4, "a_thread_name_of_20", "status", "from long name"),
]


class LogWriterTest(unittest.TestCase):
    def setUp(self):
        self.token = secrets.token_hex(4)
        self.prefix = "qvE2E" + self.token
        self.user = "qvuser" + self.token
        self.log_dir = f"/tmp/{self.prefix}Log_{self.user}"
        self.cwd = tempfile.mkdtemp(prefix="qvlogcwd_")
        self.cleanup = [self.log_dir, self.cwd]

    def tearDown(self):
        for path in self.cleanup:
            if os.path.islink(path) or os.path.isfile(path):
                os.unlink(path)
            elif os.path.isdir(path):
                shutil.rmtree(path, ignore_errors=True)

    def run_writer(self, records, level=3, payload=16, inits=1):
        env = dict(os.environ)
        env["USER"] = self.user
        proc = subprocess.run([WRITER, self.prefix, str(level), str(records), str(payload), str(inits)],
                              cwd=self.cwd, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        return proc

    def log_files(self, directory=None):
        directory = directory or self.log_dir
        pattern = re.compile(re.escape(self.prefix) + r"_(\d{8})_(\d{5})\.log$")
        found = {}
        for name in os.listdir(directory):
            m = pattern.match(name)
            if m:
                found[name] = (m.group(1), int(m.group(2)))
        return found

    @staticmethod
    def read_lines(path):
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def check_head(self, parsed):
        """parsed: list of (thread name, line id, severity, message) in output order."""
        self.assertEqual([(p[1], p[0], p[2], p[3]) for p in parsed[:len(HEAD)]],
                         [(h[0], h[1], h[2], h[3]) for h in HEAD])

    def test_console_and_file_lines_and_the_private_directory(self):
        day_before = time.strftime("%Y%m%d")
        proc = self.run_writer(records=3)
        day_after = time.strftime("%Y%m%d")

        self.assertIn(f"Will log to directory '{self.log_dir}'\n", proc.stdout)
        info = os.lstat(self.log_dir)
        self.assertTrue(stat.S_ISDIR(info.st_mode))
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o700)
        self.assertEqual(info.st_uid, os.geteuid())

        files = self.log_files()
        self.assertEqual(len(files), 1, files)
        name, (day, counter) = next(iter(files.items()))
        self.assertIn(day, {day_before, day_after})
        self.assertEqual(counter, 0)
        self.assertEqual(name, f"{self.prefix}_{day}_00000.log")

        console = []
        for line in proc.stderr.splitlines():
            m = CONSOLE_LINE.match(line)
            self.assertIsNotNone(m, f"console line {line!r}")
            self.assertLess(int(m.group(1)), 24)
            self.assertLess(int(m.group(2)), 60)
            self.assertLess(int(m.group(3)), 61)
            console.append((m.group(6), int(m.group(7)), m.group(8), m.group(9)))

        file_lines = []
        for line in self.read_lines(os.path.join(self.log_dir, name)):
            m = FILE_LINE.match(line)
            self.assertIsNotNone(m, f"file line {line!r}")
            self.assertEqual(m.group(1) + m.group(2) + m.group(3), day)
            file_lines.append((m.group(9), int(m.group(10)), m.group(11), m.group(12)))

        expected_records = [("main           ", 5 + i, "status", f"record {i} " + "x" * 16) for i in range(3)]
        for parsed in (console, file_lines):
            self.check_head(parsed)
            self.assertEqual(parsed[len(HEAD):], expected_records)
        self.assertNotIn("hidden info", proc.stderr)

        # Every line of the main thread carries the same thread id.
        main_ids = {m.group(5) for m in map(CONSOLE_LINE.match, proc.stderr.splitlines())
                    if m.group(6).startswith("main ")}
        self.assertEqual(len(main_ids), 1)

    def test_repeated_set_up_writes_each_line_once(self):
        proc = self.run_writer(records=2, inits=3)
        self.assertEqual(proc.stdout.count(f"Will log to directory '{self.log_dir}'\n"), 3)
        files = self.log_files()
        self.assertEqual(len(files), 1, files)
        file_text = "\n".join(self.read_lines(os.path.join(self.log_dir, next(iter(files)))))
        for text in (proc.stderr, file_text):
            self.assertEqual(text.count("writer started"), 1)
            self.assertEqual(text.count("] record 1 "), 1)
            self.assertEqual(len(text.splitlines()), len(HEAD) + 2)

    def test_rotation_at_the_size_limit_and_the_counter_on_a_new_start(self):
        payload = 1000
        records = 250
        self.run_writer(records=records, payload=payload)
        files = sorted(self.log_files().items(), key=lambda item: item[1][1])
        counters = [c for _, (_, c) in files]
        self.assertEqual(counters, list(range(len(files))))
        self.assertGreaterEqual(len(files), 3)

        messages = []
        for index, (name, _) in enumerate(files):
            size = os.path.getsize(os.path.join(self.log_dir, name))
            self.assertLessEqual(size, ROTATION_SIZE, name)
            if index + 1 < len(files):
                # Rotated because the next line would not fit.
                self.assertGreater(size, ROTATION_SIZE - (payload + 100), name)
            for line in self.read_lines(os.path.join(self.log_dir, name)):
                m = FILE_LINE.match(line)
                self.assertIsNotNone(m, line)
                messages.append(m.group(12))
        self.assertEqual(messages[len(HEAD):], [f"record {i} " + "x" * payload for i in range(records)])

        self.run_writer(records=1)
        after = self.log_files()
        new = set(after) - {name for name, _ in files}
        self.assertEqual(len(new), 1)
        self.assertEqual(after[new.pop()][1], len(files))

    def make_old_files(self, count, content):
        """Files of another process, written long ago; returns their names."""
        os.mkdir(self.log_dir, 0o700)
        now = time.time()
        names = []
        for n in range(count):
            name = f"{self.prefix}_20200101_{n:05d}.log"
            with open(os.path.join(self.log_dir, name), "wb") as f:
                f.write(content(n))
            os.utime(os.path.join(self.log_dir, name), (now - 100000 + n, now - 100000 + n))
            names.append(name)
        return names

    def test_files_of_other_processes_survive_and_the_counter_continues(self):
        old = self.make_old_files(600, lambda n: f"old {n}\n".encode())

        self.run_writer(records=2)

        files = self.log_files()
        self.assertEqual(set(old) - set(files), set())
        new = [c for d, c in files.values() if d != "20200101"]
        self.assertEqual(new, [600])
        with open(os.path.join(self.log_dir, old[0])) as f:
            self.assertEqual(f.read(), "old 0\n")

    def test_a_process_keeps_at_most_16_mib_of_its_own_files(self):
        old = self.make_old_files(20, lambda n: b"y" * (1024 * 1024 - 1) + b"\n")
        payload = 10000
        records = 2200  # about 21 MiB

        self.run_writer(records=records, payload=payload)

        files = self.log_files()
        self.assertEqual(set(old) - set(files), set())
        own = sorted(c for d, c in files.values() if d != "20200101")
        sizes = [os.path.getsize(os.path.join(self.log_dir, name))
                 for name, (d, _) in files.items() if d != "20200101"]
        # The file written last is not yet collected when the bound is applied.
        self.assertLessEqual(sum(sizes), MAX_TOTAL + ROTATION_SIZE)
        self.assertGreater(sum(sizes), MAX_TOTAL - ROTATION_SIZE)
        self.assertLessEqual(len(own), MAX_FILES)
        # What went were this process's oldest files: the newest stay, without a gap.
        self.assertEqual(own, list(range(own[0], own[-1] + 1)))
        self.assertGreater(own[0], 20)
        last = max(files, key=lambda name: files[name][1])
        self.assertTrue(self.read_lines(os.path.join(self.log_dir, last))[-1]
                        .endswith(f"record {records - 1} " + "x" * payload))

    def test_two_processes_at_once_keep_each_others_files(self):
        payload = 5000
        records = 400  # each about 2 MiB, well below the bound
        env = dict(os.environ, USER=self.user)
        writers = [subprocess.Popen([WRITER, self.prefix, "3", str(records), str(payload), "1", tag],
                                    cwd=self.cwd, env=env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL) for tag in "ab"]
        for writer in writers:
            self.assertEqual(writer.wait(timeout=120), 0)

        found = {"a": [], "b": []}
        for name in sorted(self.log_files(), key=lambda n: self.log_files()[n][1]):
            tags = set()
            for line in self.read_lines(os.path.join(self.log_dir, name)):
                m = FILE_LINE.match(line)
                self.assertIsNotNone(m, line[:200])
                message = m.group(12)
                if message.startswith("record "):
                    tags.add(message[-1])
                    found[message[-1]].append(message)
            # Each file is one writer's alone: neither wrote into the other's.
            self.assertLessEqual(len(tags), 1, name)
        for tag in "ab":
            self.assertEqual(found[tag], [f"record {i} " + tag * payload for i in range(records)])

    def test_a_record_of_any_length_is_cut_and_returns(self):
        bound = 16384
        for payload in (200 * 1000, 64 * 1024 * 1024):
            with self.subTest(payload=payload):
                shutil.rmtree(self.log_dir, ignore_errors=True)
                env = dict(os.environ, USER=self.user)
                # A deadline, not a measure of speed: a record larger than a file rotated for good.
                proc = subprocess.run([WRITER, self.prefix, "3", "1", str(payload)], cwd=self.cwd, env=env,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
                message = f"record 0 " + "x" * payload
                left_out = len(message) - bound
                expected = message[:bound] + f" [... {left_out} bytes left out]"
                files = self.log_files()
                self.assertEqual(len(files), 1, files)
                path = os.path.join(self.log_dir, next(iter(files)))
                self.assertLessEqual(os.path.getsize(path), ROTATION_SIZE)
                lines = [FILE_LINE.match(line).group(12) for line in self.read_lines(path)]
                self.assertEqual(lines[len(HEAD):], [expected])
                console = [CONSOLE_LINE.match(line).group(9) for line in proc.stderr.splitlines()]
                self.assertEqual(console[len(HEAD):], [expected])

    def test_a_full_disk_drops_records_says_so_once_and_never_blocks(self):
        records = 300  # about 3 MiB, where another file left 74 KiB of a 1 MiB disk free
        script = ('head -c 972800 /dev/zero > "$QUVANE_SMALL_DISK/filler" && '
                  '"$1" "$2" 3 "$3" 10000 1 x "$QUVANE_SMALL_DISK/logs"; status=$?; '
                  'ls "$QUVANE_SMALL_DISK/logs" >&2; exit $status')
        proc = subprocess.run(["sh", SMALL_DISK, "1m", "sh", "-c", script, "sh", WRITER, self.prefix, str(records)],
                              cwd=self.cwd, capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        lines = proc.stderr.splitlines()
        warnings = [line for line in lines if line.startswith("Warning:")]
        self.assertEqual(len(warnings), 1, warnings)
        self.assertRegex(warnings[0], r"^Warning: Could not write the log file '.*/logs/" + re.escape(self.prefix) +
                         r"_\d{8}_\d{5}\.log': No space left on device\. "
                         r"Log records are dropped until the log can be written again\.$")
        # The console still shows every record.
        shown = [line for line in lines if CONSOLE_LINE.match(line) and "] record " in line]
        self.assertEqual(len(shown), records)
        # The part written before the disk was full stays; the pauses between tries made no more.
        left = [line for line in lines if line.startswith(self.prefix + "_")]
        self.assertEqual(len(left), 1, left)

    def check_refused(self, target_dir):
        proc = self.run_writer(records=1)
        local = os.path.join(os.path.realpath(self.cwd), self.prefix + "Log")
        self.assertIn(f"Warning: Could not create directory '{self.log_dir}'. "
                      "Will try to log into the local directory.\n", proc.stderr)
        self.assertIn(f"Will log to directory '{local}'\n", proc.stdout)
        self.assertEqual(len(self.log_files(local)), 1)
        self.assertEqual(os.listdir(target_dir), [])

    def test_symbolic_link_in_tmp_is_refused(self):
        target = tempfile.mkdtemp(prefix="qvlogtarget_")
        self.cleanup.append(target)
        os.symlink(target, self.log_dir)
        self.check_refused(target)
        self.assertTrue(os.path.islink(self.log_dir))

    @unittest.skipUnless(os.geteuid() == 0, "only root can hand a directory to another user")
    def test_directory_of_another_user_is_refused(self):
        os.mkdir(self.log_dir, 0o777)
        os.chmod(self.log_dir, 0o777)
        os.chown(self.log_dir, 65534, 65534)
        self.check_refused(self.log_dir)

    def test_an_existing_file_of_the_probe_name_is_kept(self):
        os.mkdir(self.log_dir, 0o700)
        kept = os.path.join(self.log_dir, self.prefix + "Log.log")
        with open(kept, "w") as f:
            f.write("keep me\n")
        self.run_writer(records=1)
        with open(kept) as f:
            self.assertEqual(f.read(), "keep me\n")
        self.assertEqual(len(self.log_files()), 1)
        self.assertEqual(sorted(os.listdir(self.log_dir)),
                         sorted([self.prefix + "Log.log"] + list(self.log_files())))


if __name__ == "__main__":
    WRITER = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(verbosity=2, exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed - len(result.skipped)} passed, {failed} failed, "
          f"{len(result.skipped)} skipped")
    sys.exit(1 if failed else 0)
