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


def family_of(key):
    """The bare name of key's kind of ratio: "cpu_ratio" for "cpu_ratio_vs_baseline"."""
    at = key.find("ratio")
    return key[: at + len("ratio")] if at >= 0 else None


def figure_name(bench, key, kind, keys):
    """The name under which key's figure of the kind (min, max or cold) is reported: its own, or
    the bare one of its family ("ratio_min") when key is the family's only ratio."""
    stem = stem_of(key)
    names = [f"{key}_{kind}", f"{stem}_{kind}"]
    if kind == "cold":
        names.append(f"cold_{key}")
    family = family_of(key)
    if family and sum(1 for k in keys if family_of(k) == family) == 1:
        names.append(f"{family}_{kind}")
    return next((n for n in names if isinstance(bench.get(n), (int, float))), None)


def cold_names(bench, key, keys):
    """key's cold figures: the one cold figure, or one per case ("<key>_cold_10ms", ...)."""
    name = figure_name(bench, key, "cold", keys)
    if name:
        return [name]
    prefix = f"{key}_cold_"
    return sorted(k for k in bench if k.startswith(prefix) and isinstance(bench[k], (int, float)))


def row_text(program, bench, key, keys):
    low, high = (figure_name(bench, key, kind, keys) for kind in ("min", "max"))
    spread = f"[{bench[low]:.3g} .. {bench[high]:.3g}]" if low and high else "[no spread]"
    colds = cold_names(bench, key, keys)
    if not colds:
        cold_text = "no cold figure"
    elif len(colds) == 1 and not colds[0].startswith(f"{key}_cold_"):
        cold_text = f"cold {bench[colds[0]]:.3g}"
    else:
        cold_text = "cold " + ", ".join(f"{n[len(key) + 6:]} {bench[n]:.3g}" for n in colds)
    return f"{program} {bench['name']} {key} = {bench[key]:.3g} {spread} {cold_text}"


def bench_rows(program, bench):
    """The lines of one benchmark: each warm ratio with its figures, then each cold ratio that
    belongs to no warm one."""
    numbers = {k: v for k, v in bench.items() if isinstance(v, (int, float))}
    keys = sorted(k for k in numbers if is_ratio(k) and not k.endswith(("_min", "_max")) and not is_cold(k))
    used = {name for key in keys for name in cold_names(bench, key, keys)}
    lines = [row_text(program, bench, key, keys) for key in keys]
    for key in sorted(k for k in numbers if is_ratio(k) and is_cold(k) and k not in used):
        lines.append(f"{program} {bench['name']} {key} = {numbers[key]:.3g} (cold only)")
    return lines


def load_text(load):
    if not isinstance(load, list) or not load:
        return "load average unknown"
    return "load average " + " ".join(f"{x:.2f}" for x in load)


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
