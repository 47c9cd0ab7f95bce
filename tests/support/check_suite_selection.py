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
    return env


def main():
    build = sys.argv[1]
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True,
                           check=True)
    failures = []
    checked = 0
    by_filters = {}
    for test in json.loads(shown.stdout)["tests"]:
        command = test.get("command") or []
        flags = [a for a in command if a.startswith(SOURCES_FLAG)]
        if not flags:
            continue
        sources = flags[0][len(SOURCES_FLAG):].split(",")
        env = entry_environment(test)
        unfiltered = [a for a in command if a != flags[0]]
        key = (tuple(unfiltered), env.get("GTEST_FILTER"))
        if key not in by_filters:
            by_filters[key] = listed(unfiltered, env)
        by_filter = by_filters[key]
        expected = {name for name, file in by_filter.items() if any(file.endswith("/" + s) for s in sources)}
        selected = set(listed(command, env))
        checked += 1
        if not selected:
            failures.append(f"{test['name']}: runs no test")
        elif selected != expected:
            failures.append(f"{test['name']}: runs {sorted(selected - expected)[:5]} too, "
                            f"misses {sorted(expected - selected)[:5]}")
    for failure in failures:
        print(failure)
    print(f"{checked} suite entries checked, {len(failures)} wrong")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
