"""Reads the probe's two JSON forms with Python's own parser and checks what they hold."""
import json
import subprocess
import sys

out = subprocess.run([sys.argv[1]], check=True, capture_output=True).stdout.decode("utf-8")
compact, pretty = out.split("\n", 1)

# No white space outside strings in the compact form.
inside = False
escaped = False
for ch in compact:
    if inside:
        if escaped:
            escaped = False
        elif ch == "\\":
            escaped = True
        elif ch == '"':
            inside = False
    elif ch == '"':
        inside = True
    else:
        assert not ch.isspace(), f"white space outside a string: {compact!r}"

assert pretty.endswith("}\n"), pretty[-10:]
assert pretty.startswith('{\n    "elements": [\n        {\n            "id": "1",\n'), pretty[:80]
a, b = json.loads(compact), json.loads(pretty)
assert a == b, "the two forms differ"

assert list(a) == ["elements", "links"]
assert [list(e) for e in a["elements"]] == [["id", "code", "lineNr", "type", "scope"]] * 4
assert a["elements"][1]["code"] == 'a/2 == "x" \\ y'
assert a["elements"][2]["code"] == "line\nnext\x01\x1f\t\b\f\r"
assert a["elements"][2]["scope"] == "\u00b5s"
assert a["elements"][2]["lineNr"] == "-1"
assert [e["type"] for e in a["elements"]] == ["start", "cond", "join", "end"]
links = [(l["source"], l["target"], l.get("delay"), l["label"], l["never"]) for l in a["links"]]
assert links == [
    ("1", "2", "8.89 ns", "to 2", "false"),
    ("2", "3", "8.89 ns..22.2 ns", "to 3", "false"),
    ("3", "4", "~8.89 ns", "to 4", "false"),
    ("4", "1", "-4444 ps", "back", "true"),
], links
print("ok")
