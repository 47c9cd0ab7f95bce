#!/usr/bin/env python3
"""Prints every ratio of the benchmark results given (Google Benchmark JSON files, and those of
bench/poll_convert_bench.m in the same form), one a line: the median over the rounds with its
[min .. max] and the cold figure, each benchmark under the load average at its start, so that a
run's figures can be read and compared at a glance. A figure a benchmark does not report is said
to be missing, not left out."""
import json
import os
import sys


def is_ratio(key):
    return key.startswith("ratio") or "_ratio" in key or "_over_" in key


def is_cold(key):
    return "cold" in key.split("_")


def stem_of(key):
    return key[: -len("_p50")] if key.endswith("_p50") else key


def primary_ratio(bench, keys):
    """The one ratio named ratio... without a spread of its own: the one that a bench's bare
    ratio_min, ratio_max and ratio_cold belong to."""
    bare = [k for k in keys if k.startswith("ratio") and own_figure(bench, k, "min") is None]
    return bare[0] if len(bare) == 1 else None


def own_figure(bench, key, kind):
    """key's figure of the kind (min, max or cold) under one of the names the benches use."""
    stem = stem_of(key)
    names = [f"{key}_{kind}", f"{stem}_{kind}"]
    if kind == "cold":
        names.append(f"cold_{key}")
    for name in names:
        if isinstance(bench.get(name), (int, float)):
            return name
    return None


def figures(bench, key, primary):
    def value(kind):
        name = own_figure(bench, key, kind)
        if name is None and key == primary:
            name = f"ratio_{kind}" if isinstance(bench.get(f"ratio_{kind}"), (int, float)) else None
        return (name, bench[name]) if name else (None, None)

    return value("min"), value("max"), value("cold")


def load_text(load):
    if not isinstance(load, list) or not load:
        return "load average unknown"
    return "load average " + " ".join(f"{x:.2f}" for x in load)


def row_text(program, bench, key, primary):
    (_, low), (_, high), (_, cold) = figures(bench, key, primary)
    spread = f"[{low:.3g} .. {high:.3g}]" if low is not None and high is not None else "[no spread]"
    cold_text = f"cold {cold:.3g}" if cold is not None else "no cold figure"
    return f"{program} {bench['name']} {key} = {bench[key]:.3g} {spread} {cold_text}"


def bench_rows(program, bench):
    """The lines of one benchmark: each warm ratio with its figures, then each cold ratio that
    belongs to no warm one."""
    numbers = {k: v for k, v in bench.items() if isinstance(v, (int, float))}
    keys = sorted(k for k in numbers if is_ratio(k) and not k.endswith(("_min", "_max")) and not is_cold(k))
    primary = primary_ratio(bench, keys)
    used = set()
    lines = []
    for key in keys:
        for name, _ in figures(bench, key, primary):
            used.add(name)
        lines.append(row_text(program, bench, key, primary))
    for key in sorted(k for k in numbers if is_ratio(k) and is_cold(k) and k not in used):
        lines.append(f"{program} {bench['name']} {key} = {numbers[key]:.3g} (cold only)")
    return lines


def main(paths):
    print("== ratios: median [min .. max] over the warm rounds, and the cold round")
    for path in paths:
        program = os.path.splitext(os.path.basename(path))[0]
        try:
            with open(path) as f:
                results = json.load(f)
        except (OSError, ValueError) as error:
            print(f"{program}: no results ({error})")
            continue
        load = results.get("context", {}).get("load_avg")
        print(f"-- {program} ({load_text(load)} at its start)")
        for bench in results.get("benchmarks", []):
            if "load_avg" in bench and bench["load_avg"] != load:
                print(f"   {bench['name']}: {load_text(bench['load_avg'])} at its start")
            for line in bench_rows(program, bench):
                print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
