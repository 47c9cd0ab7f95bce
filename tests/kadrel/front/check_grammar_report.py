"""Checks bison's report of the Kadrel grammar: 233 states, 66 shift/reduce conflicts in the
dangling else, the two stand-alone labels and the top-level statement list, no reduce/reduce."""
import re
import sys

report = open(sys.argv[1], encoding="utf-8").read()
states = [int(n) for n in re.findall(r"^State (\d+)$", report, re.M)]
conflicts = re.findall(r"^State (\d+) conflicts: (.*)$", report, re.M)
failures = []
if len(states) != 233 or states != list(range(233)):
    failures.append(f"states: {len(states)}, expected 233")
shift_reduce = 0
for state, text in conflicts:
    for count, kind in re.findall(r"(\d+) (shift/reduce|reduce/reduce)", text):
        if kind == "reduce/reduce":
            failures.append(f"state {state}: {count} reduce/reduce conflicts")
        else:
            shift_reduce += int(count)
if shift_reduce != 66:
    failures.append(f"shift/reduce conflicts: {shift_reduce}, expected 66")
per_state = sorted(int(re.search(r"(\d+) shift/reduce", t).group(1)) for _, t in conflicts)
if per_state != [1, 21, 21, 23]:
    failures.append(f"conflicts per state: {per_state}, expected [1, 21, 21, 23]")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
