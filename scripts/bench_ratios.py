#!/usr/bin/env python3
"""Prints every ratio of the benchmark results given (Google Benchmark JSON files), one a line with
its spread where the benchmark reports one, and the machine's load, so that a run's figures can be
read and compared at a glance."""
import json
import os
import sys


def main(paths):
    print(f"== ratios (load average {' '.join(f'{x:.2f}' for x in os.getloadavg())})")
    for path in paths:
        try:
            with open(path) as f:
                results = json.load(f)
        except (OSError, ValueError) as error:
            print(f"{path}: no results ({error})")
            continue
        program = os.path.splitext(os.path.basename(path))[0]
        for bench in results.get("benchmarks", []):
            for key, value in sorted(bench.items()):
                if not key.startswith("ratio") and "_ratio" not in key and "_over_" not in key:
                    continue
                if key.endswith("_min") or key.endswith("_max") or not isinstance(value, (int, float)):
                    continue
                spread = ""
                low, high = bench.get(key + "_min"), bench.get(key + "_max")
                if key == "ratio_vs_baseline" and low is None:
                    low, high = bench.get("ratio_min"), bench.get("ratio_max")
                if low is not None and high is not None:
                    spread = f"  [{low:.3g} .. {high:.3g}]"
                print(f"{program} {bench['name']} {key} = {value:.3g}{spread}")


if __name__ == "__main__":
    main(sys.argv[1:])
