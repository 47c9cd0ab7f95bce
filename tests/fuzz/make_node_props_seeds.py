"""Writes seeds for the node_props fuzz target from the node-properties documents: for each top-level
rule of each document, a small document of the default rule and the first rules below it, behind a
lookup line naming paths those rules match. Two more seeds have plain properties with expressions,
and a pattern too ambiguous for its key.

Usage: make_node_props_seeds.py DOCUMENT_DIR OUTPUT_DIR"""

import os
import re
import sys
import xml.etree.ElementTree as ET

import seed_files

LEAVES_PER_SEED = 6
DEVICE_TYPES = {"node_props.xml": "DORNIK", "module_node_props.xml": ""}

EXPRESSIONS = """<nodeProps>
  <defaultNodeRule match=".*"><desc lang="en">[empty]</desc></defaultNodeRule>
  <branchRule match="/dev([0-9]+)">
    <leafRule match="/dev([0-9]+)/sigouts/([0-9]+)/range">
      <desc lang="en">Range of output ${p2 + 1}.</desc>
      <label>out${p2}</label>
      <device>${p0}</device>
      <option value="1"><desc lang="en" keyword="low">Low</desc></option>
    </leafRule>
  </branchRule>
</nodeProps>
"""
EXPRESSIONS_LOOKUPS = "1/dev12/sigouts/3/range,/dev0x1f/sigouts/1/range;DORNIK"

# A pattern that the regex engine gives up on for the key that follows it.
AMBIGUOUS = ("0/" + "a" * 60 + "c;DORNIK\n<nodeProps><defaultNodeRule match=\".*\"><desc>e</desc></defaultNodeRule>"
             "<leafRule match=\"/(a|aa)*(a|aa)*(a|aa)*b\"><desc>x</desc></leafRule></nodeProps>")


def example_path(pattern):
    """A path the rule's pattern matches, for the simple patterns the documents use."""
    path = re.sub(r"\(?\[0-9\]\+\)?", "0", pattern)
    path = re.sub(r"\(?\[0-9\]\)?", "1", path)
    return path if re.fullmatch(r"[A-Za-z0-9_/]*", path) else None


def trimmed(rule, leaves):
    """A copy of the rule with at most `leaves` leaf rules, depth first."""
    copy = ET.Element(rule.tag, rule.attrib)
    copy.text = rule.text
    for child in rule:
        if leaves[0] <= 0:
            break
        if child.tag == "leafRule":
            leaves[0] -= 1
            copy.append(child)
        elif child.tag == "branchRule":
            copy.append(trimmed(child, leaves))
        else:
            copy.append(child)
    return copy


def seeds_of(document_path):
    root = ET.parse(document_path).getroot()
    default = root.find("defaultNodeRule")
    device_type = DEVICE_TYPES.get(os.path.basename(document_path), "")
    for index, rule in enumerate(r for r in root if r.tag in ("branchRule", "leafRule")):
        small = ET.Element("nodeProps")
        small.append(default)
        small.append(trimmed(rule, [LEAVES_PER_SEED]))
        paths = [p for p in (example_path(r.get("match", "")) for r in small.iter() if r.tag.endswith("Rule"))
                 if p]
        lookups = "0" + ",".join(paths) + ";" + device_type
        yield index, (lookups + "\n" + ET.tostring(small, encoding="unicode")).encode()


def main(document_dir, out):
    seeds = {"expressions": EXPRESSIONS_LOOKUPS + "\n" + EXPRESSIONS, "ambiguous_pattern": AMBIGUOUS}
    for name in sorted(DEVICE_TYPES):
        stem = os.path.splitext(name)[0]
        for index, data in seeds_of(os.path.join(document_dir, name)):
            seeds["%s_%02d" % (stem, index)] = data
    seed_files.write(out, seeds)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
