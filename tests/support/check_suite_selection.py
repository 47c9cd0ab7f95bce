#!/usr/bin/env python3
"""Checks that every CTest entry of a suite executable runs exactly the tests of its group.

An entry names its sources with --test_sources and may narrow them with --gtest_filter or
GTEST_FILTER. GoogleTest's own listing is the reference: the suite lists all its tests with their
files, and the entry's filter alone (without --test_sources) gives the tests GoogleTest would
select. The entry must list exactly those of them that come from its sources, and at least one.

usage: check_suite_selection.py BUILD_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

SOURCES_FLAG = "--test_sources="


def listed(argv, env):
    """Full name -> source file of the tests that `argv` would run."""
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "tests.json")
        subprocess.run(argv + ["--gtest_list_tests", f"--gtest_output=json:{report}"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(report, encoding="utf-8") as f:
            suites = json.load(f)["testsuites"]
    return {f"{s['name']}.{t['name']}": t["file"] for s in suites for t in s["testsuite"]}


def entry_environment(test):
    env = dict(os.environ)
    for prop in test.get("properties", []):
        if prop["name"] == "ENVIRONMENT":
            for item in prop["value"]:
                key, _, value = item.partition("=")
                env[key] = value
    # A listing leaks nothing worth reporting, and the leak check at exit was a quarter of each
    # sanitized run; a hundred runs of them neared the check's time limit on a loaded machine.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


def suite_entries(build):
    """(name, command, sources flag, environment) of every CTest entry of a suite executable."""
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                           check=True)
    entries = []
    for test in json.loads(shown.stdout)["tests"]:
        command = test.get("command") or []
        flags = [a for a in command if a.startswith(SOURCES_FLAG)]
        if flags:
            entries.append((test["name"], command, flags[0], entry_environment(test)))
    return entries


def wrong_selections(entries):
    """What is wrong with each entry's selection, one text per wrong entry."""
    # Each listing starts a whole suite executable: they run side by side.
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        by_filters = {}
        selections = []
        for name, command, flag, env in entries:
            unfiltered = [a for a in command if a != flag]
            key = (tuple(unfiltered), env.get("GTEST_FILTER"))
            if key not in by_filters:
                by_filters[key] = pool.submit(listed, unfiltered, env)
            selections.append((name, flag, by_filters[key], pool.submit(listed, command, env)))
        failures = []
        for name, flag, by_filter, selection in selections:
            sources = flag[len(SOURCES_FLAG):].split(",")
            expected = {test for test, file in by_filter.result().items()
                        if any(file.endswith("/" + s) for s in sources)}
            selected = set(selection.result())
            if not selected:
                failures.append(f"{name}: runs no test")
            elif selected != expected:
                failures.append(f"{name}: runs {sorted(selected - expected)[:5]} too, "
                                f"misses {sorted(expected - selected)[:5]}")
    return failures


def main():
    entries = suite_entries(sys.argv[1])
    failures = wrong_selections(entries)
    for failure in failures:
        print(failure)
    print(f"{len(entries)} suite entries checked, {len(failures)} wrong")
    return 1 if failures or not entries else 0


if __name__ == "__main__":
    sys.exit(main())
