#!/usr/bin/python3
"""Generated Kadrel programs, seed after seed, until the time budget is spent: each compiled at
every optimiser setting on every device type and run on the sequencer model, the traces compared
(the CTest entry kadrel_backend_optimizer_differential runs a fixed few of them). Prints the seeds
per second and every seed whose images differ, with its program; fails when one does.

  kadrel_differential.py [--kadrelc PATH] [--seconds N] [--first-seed N] [--statements N]"""
import argparse
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "kadrel" / "backend"))
import optimizer_differential as od  # noqa: E402
import random_programs  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kadrelc", default=str(ROOT / "build" / "tools" / "kadrelc" / "kadrelc"))
    parser.add_argument("--seconds", type=float, default=float(os.environ.get("QUVANE_DIFFERENTIAL_SECONDS", 120)))
    parser.add_argument("--first-seed", type=int, default=1000)
    parser.add_argument("--statements", type=int, default=40)
    args = parser.parse_args()
    if not os.access(args.kadrelc, os.X_OK):
        sys.exit("no kadrelc at %s: build the target kadrelc first" % args.kadrelc)

    def one(seed, device):
        source, inputs = random_programs.make(seed, max_statements=args.statements, max_depth=4,
                                              plays=seed % 4 == 0 and device != 8)
        problem = od.compare(od.run(args.kadrelc, source, device, inputs, 1000000))
        return seed, device, problem, source

    deadline = time.monotonic() + args.seconds
    start = time.monotonic()
    seeds, failures, refused = 0, [], 0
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
    elapsed = time.monotonic() - start
    for text in failures:
        print("FAIL", text)
    print("%d seeds from %d on %d device types in %.0f s (%.2f seeds/s): %d failures, %d refused by the folding"
          % (seeds, args.first_seed, len(od.DEVICES), elapsed, seeds / elapsed, len(failures), refused))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
