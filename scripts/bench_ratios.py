#!/usr/bin/env python3
"""Prints every ratio of the benchmark results given (Google Benchmark JSON files, and those of
bench/poll_convert_bench.m in the same form), one a line: the median over the rounds with its
[min .. max] and the cold figure, each benchmark under the load average at its start, so that a
run's figures can be read and compared at a glance. A figure a benchmark does not report is said
to be missing, not left out.

A benchmark timed by Google Benchmark itself runs as repetitions (scripts/bench.sh): its figures
are the median of the repetitions with their [min .. max]; its cold figure comes from the file of
the same program with "_cold" after its name: one iteration of each case, in a run of the program
before the repetitions."""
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
    numbers = numbers_of(bench)
    keys = sorted(k for k in numbers if is_ratio(k) and not k.endswith(("_min", "_max")) and not is_cold(k))
    used = {name for key in keys for name in cold_names(bench, key, keys)}
    lines = [row_text(program, bench, key, keys) for key in keys]
    for key in sorted(k for k in numbers if is_ratio(k) and is_cold(k) and k not in used):
        lines.append(f"{program} {bench['name']} {key} = {numbers[key]:.3g} (cold only)")
    return lines


def numbers_of(bench):
    return {k: v for k, v in bench.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}


def median(values):
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def merge_repetitions(benchmarks):
    """One entry per case: the repetitions of a case become its median with _min and _max of every
    figure that has none of its own; Google Benchmark's own aggregates are left out."""
    merged, order = {}, []
    for bench in benchmarks:
        if bench.get("run_type") == "aggregate":
            continue
        name = bench.get("run_name", bench.get("name"))
        if name not in merged:
            order.append(name)
            merged[name] = []
        merged[name].append(bench)
    result = []
    for name in order:
        runs = merged[name]
        if len(runs) == 1:
            result.append(runs[0])
            continue
        bench = dict(runs[0], name=name)
        for key in numbers_of(runs[0]):
            values = sorted(r[key] for r in runs if isinstance(r.get(key), (int, float)))
            bench[key] = median(values)
            if f"{key}_min" not in runs[0] and not key.endswith(("_min", "_max")):
                bench[f"{key}_min"], bench[f"{key}_max"] = values[0], values[-1]
        result.append(bench)
    return result


def add_cold(benchmarks, cold_benchmarks):
    """Each ratio of a case without a cold figure takes the one of the case's cold run."""
    cold = {b.get("run_name", b.get("name")): b for b in cold_benchmarks if b.get("run_type") != "aggregate"}
    for bench in benchmarks:
        other = cold.get(bench["name"])
        if not other:
            continue
        keys = [k for k in numbers_of(bench) if is_ratio(k) and not k.endswith(("_min", "_max")) and not is_cold(k)]
        for key in keys:
            if not cold_names(bench, key, keys) and isinstance(other.get(key), (int, float)):
                bench[f"{key}_cold"] = other[key]


def read_results(path):
    with open(path) as f:
        return json.load(f)


def load_text(load):
    if not isinstance(load, list) or not load:
        return "load average unknown"
    return "load average " + " ".join(f"{x:.2f}" for x in load)


def main(paths):
    print("== ratios: median [min .. max] over the warm rounds, and the cold round")
    cold_paths = {p for p in paths if os.path.splitext(p)[0].endswith("_cold")}
    for path in paths:
        if path in cold_paths:
            continue
        program = os.path.splitext(os.path.basename(path))[0]
        try:
            results = read_results(path)
        except (OSError, ValueError) as error:
            print(f"{program}: no results ({error})")
            continue
        benchmarks = merge_repetitions(results.get("benchmarks", []))
        cold_path = os.path.splitext(path)[0] + "_cold.json"
        if cold_path in cold_paths:
            try:
                add_cold(benchmarks, read_results(cold_path).get("benchmarks", []))
            except (OSError, ValueError) as error:
                print(f"{program}: no cold results ({error})")
        load = results.get("context", {}).get("load_avg")
        print(f"-- {program} ({load_text(load)} at its start)")
        for bench in benchmarks:
            if "load_avg" in bench and bench["load_avg"] != load:
                print(f"   {bench['name']}: {load_text(bench['load_avg'])} at its start")
            for line in bench_rows(program, bench):
                print(line)


if __name__ == "__main__":
    main(sys.argv[1:])
