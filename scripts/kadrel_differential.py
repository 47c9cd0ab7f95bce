#!/usr/bin/python3
"""Generated Kadrel programs, seed after seed, until the time budget is spent. By default each is
compiled at every optimiser setting on every device type and run on the sequencer model, the
traces compared (the CTest entry kadrel_backend_optimizer_differential runs a fixed few of them).
With --reference the programs of every operator and statement are checked against the reference
interpreter instead, each at the full setting and two more that the seed picks (the CTest entry
kadrel_backend_reference_differential runs a fixed few). Prints the seeds per second and every
seed that fails, with its program; fails when one does.

  kadrel_differential.py [--kadrelc PATH] [--seconds N] [--first-seed N] [--statements N] [--reference]"""
import argparse
import collections
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "kadrel" / "backend"))
import kadrel_reference as ref  # noqa: E402
import optimizer_differential as od  # noqa: E402
import random_programs  # noqa: E402
import reference_differential as rd  # noqa: E402
import reference_programs  # noqa: E402


def settings_of(seed, device):
    others = [s for s in rd.SETTINGS if s != 255]
    k = seed * 7 + device
    return (255, others[k % len(others)], others[(k * 5 + 3) % len(others)])


def against_reference(args, deadline):
    shapes, failures, refused, seeds = collections.Counter(), [], 0, 0

    def one(seed, device):
        source, inputs, made = reference_programs.make(seed, device, statements=args.statements)
        return seed, device, rd.check(args.kadrelc, source, device, inputs, settings_of(seed, device)), source, made

    with od.pool() as pool:
        seed = args.first_seed
        while time.monotonic() < deadline:
            batch = [pool.submit(one, seed + k, device) for k in range(4) for device in ref.DEVICES]
            for job in batch:
                s, device, problem, source, made = job.result()
                if problem == rd.REFUSED_FOR_SIZE:
                    refused += 1
                    continue
                shapes.update(made)
                if problem:
                    failures.append("seed %d, device type %d: %s\n%s" % (s, device, problem, source))
            seed += 4
            seeds += 4
    programs = seeds * len(ref.DEVICES)
    print("%d programs (%d seeds from %d on device types %s), %d refused for their size; programs of each shape:"
          % (programs, seeds, args.first_seed, ", ".join(map(str, ref.DEVICES)), refused))
    for shape, count in sorted(shapes.items()):
        print("  %6d  %s" % (count, shape))
    return seeds, failures, ""


def against_settings(args, deadline):
    seeds, failures, refused = 0, [], 0

    def one(seed, device):
        source, inputs = random_programs.make(seed, max_statements=args.statements, max_depth=4,
                                              plays=seed % 4 == 0 and device != 8)
        problem = od.compare(od.run(args.kadrelc, source, device, inputs, 1000000))
        return seed, device, problem, source

    with od.pool() as pool:
        seed = args.first_seed
        while time.monotonic() < deadline:
            batch = [pool.submit(one, seed + k, device) for k in range(4) for device in od.DEVICES]
            for job in batch:
                s, device, problem, source = job.result()
                if problem and "does not compile" in problem and "bad numeric conversion" in problem:
                    refused += 1
                elif problem:
                    failures.append("seed %d, device type %d: %s\n%s" % (s, device, problem, source))
            seed += 4
            seeds += 4
    return seeds, failures, ", %d refused by the folding" % refused


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kadrelc", default=str(ROOT / "build" / "tools" / "kadrelc" / "kadrelc"))
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("QUVANE_DIFFERENTIAL_SECONDS", 120)))
    parser.add_argument("--first-seed", type=int, default=1000)
    parser.add_argument("--statements", type=int, default=None)
    parser.add_argument("--reference", action="store_true")
    args = parser.parse_args()
    if not os.access(args.kadrelc, os.X_OK):
        sys.exit("no kadrelc at %s: build the target kadrelc first" % args.kadrelc)
    if args.statements is None:
        args.statements = 30 if args.reference else 40

    start = time.monotonic()
    seeds, failures, note = (against_reference if args.reference else against_settings)(args, start + args.seconds)
    elapsed = time.monotonic() - start
    for text in failures:
        print("FAIL", text)
    print("%d seeds from %d on %d device types in %.0f s (%.2f seeds/s): %d failures%s"
          % (seeds, args.first_seed, len(od.DEVICES), elapsed, seeds / elapsed, len(failures), note))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
