#!/usr/bin/python3
"""Checks a module's JSON listing: it must pass `python3 -m json.tool`, and its members must carry
the types, properties, units and options that the module document gives.

usage: check_module_json.py LISTING
"""
import json
import subprocess
import sys


def main():
    listing = sys.argv[1]
    tool = subprocess.run([sys.executable, "-m", "json.tool", listing], capture_output=True, text=True)
    if tool.returncode != 0:
        sys.exit("json.tool refused the listing: " + tool.stderr)
    members = json.loads(tool.stdout)
    failures = []

    def expect(path, key, value):
        got = members.get(path, {}).get(key)
        if got != value:
            failures.append(f"{path} {key}: {got!r}, expected {value!r}")

    expected_paths = {"testModule/" + p for p in (
        "count", "enable", "failrun", "failset", "gain", "label", "narrow", "resetdelay", "steps", "vector",
        "wave", "save/directory", "save/fileformat", "save/filename", "save/save")}
    if set(members) != expected_paths:
        failures.append(f"members {sorted(members)}")
    for path, member in members.items():
        if member.get("Node") != path:
            failures.append(f"{path} Node: {member.get('Node')!r}")
        if set(member) - {"Node", "Description", "Properties", "Unit", "Type", "Options"}:
            failures.append(f"{path} keys {sorted(member)}")
    expect("testModule/gain", "Type", "Double")
    expect("testModule/gain", "Properties", "Read, Write")
    expect("testModule/gain", "Unit", "None")
    expect("testModule/gain", "Description", "[empty]")
    expect("testModule/count", "Type", "Integer (64 bit)")
    expect("testModule/label", "Type", "String")
    expect("testModule/vector", "Type", "QVVectorData")
    expect("testModule/wave", "Type", "QVAdvisorWave")
    expect("testModule/wave", "Properties", "Read")
    expect("testModule/steps", "Properties", "Read")
    # Documented by the rules every saving module shares.
    expect("testModule/save/fileformat", "Type", "Integer (enumerated)")
    options = members.get("testModule/save/fileformat", {}).get("Options", {})
    if sorted(options) != ["0", "1", "2", "3", "4"]:
        failures.append(f"fileformat options {sorted(options)}")
    if members.get("testModule/save/filename", {}).get("Description") in (None, "", "[empty]"):
        failures.append("save/filename has no description")
    if "\\/" not in open(listing, encoding="utf-8").read():
        failures.append("'/' is not written as '\\/'")
    if failures:
        sys.exit("\n".join(failures))
    print(f"{len(members)} members checked")


if __name__ == "__main__":
    main()
