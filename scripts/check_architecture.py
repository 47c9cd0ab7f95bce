#!/usr/bin/env python3
"""Holds docs/architecture.md to the build.

Every library of src/ and tools/ must have a row in the document's library table, and the row's
"Depends on" cell must name exactly the libraries of ours that CMake links (direct links only).
Every `#include "quvane/<prefix>/..."` in a library's sources, public headers and private headers
(under `<library>/src/`) must come from the library itself or from one it depends on, directly or
not, so a lower layer can never include a higher one. A library that links one of ours must include
it too, unless the document's list of link-time providers names that link. The library graph has
no cycle.

usage: check_architecture.py MANIFEST DOCUMENT
"""
import json
import os
import re
import sys

ROW = re.compile(r"^\|\s*`(?P<name>[A-Za-z0-9_]+)`\s*\|(?P<rest>.*)\|\s*$")
NAME = re.compile(r"`([A-Za-z0-9_]+)`")
# "- `quvane_a` → `quvane_b`: why" marks a link kept although quvane_a includes nothing of quvane_b.
PROVIDER = re.compile(r"^-\s*`(?P<user>[A-Za-z0-9_]+)`\s*→\s*`(?P<provider>[A-Za-z0-9_]+)`\s*:")
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"quvane/([A-Za-z0-9_]+)/', re.M)
# A library built only where MATLAB is found shares the row of its Octave twin.
VARIANT_SUFFIX = "_matlab"


def documented(document):
    """Library name -> the set of our libraries its row says it depends on."""
    rows = {}
    with open(document, encoding="utf-8") as f:
        for line in f:
            match = ROW.match(line)
            if not match:
                continue
            cells = [c.strip() for c in match.group("rest").split("|")]
            # Columns: folder | headers | holds | depends on (ours) | external
            if len(cells) < 5:
                raise SystemExit(f"{document}: row of {match.group('name')} has too few columns")
            rows[match.group("name")] = set(NAME.findall(cells[3]))
    return rows


def link_time_providers(document):
    """The (library, dependency) links the document keeps on purpose without an include."""
    with open(document, encoding="utf-8") as f:
        return {(m.group("user"), m.group("provider")) for m in map(PROVIDER.match, f) if m}


def row_name(name):
    return name[: -len(VARIANT_SUFFIX)] if name.endswith(VARIANT_SUFFIX) else name


def closure(name, deps):
    seen, stack = set(), [name]
    while stack:
        for dep in deps.get(stack.pop(), ()):
            if dep not in seen:
                seen.add(dep)
                stack.append(dep)
    return seen


def header_files(include_dirs):
    for directory in include_dirs:
        for root, _, files in os.walk(directory):
            for file in files:
                if file.endswith((".h", ".hpp")):
                    yield os.path.join(root, file)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def private_headers(target, files, shared_folder):
    """Headers under the library's src/; where libraries share a folder, only those its files reach."""
    headers = list(header_files([os.path.join(target["source_dir"], "src")]))
    if not shared_folder:
        return headers
    reached, pending = [], [f for f in files if os.path.isfile(f)]
    while pending:
        names = QUOTED_INCLUDE.findall(read(pending.pop()))
        for header in headers:
            if header not in reached and any(header.endswith(os.sep + n) for n in names):
                reached.append(header)
                pending.append(header)
    return reached


def cycles(deps):
    """Each cycle of the library graph once, as the list of its libraries."""
    found, done = [], set()

    def visit(name, path):
        if name in path:
            cycle = path[path.index(name):]
            if not any(set(cycle) == set(c) for c in found):
                found.append(cycle)
            return
        if name in done:
            return
        for dep in sorted(deps.get(name, ())):
            visit(dep, path + [name])
        done.add(name)

    for name in sorted(deps):
        visit(name, [])
    return found


def check(manifest, document):
    with open(manifest, encoding="utf-8") as f:
        targets = {t["name"]: t for t in json.load(f)}
    rows = documented(document)
    providers = link_time_providers(document)
    ours = set(targets)
    deps = {name: {row_name(l) for l in t["links"] if l in ours} for name, t in targets.items()}
    problems = []

    graph = {}
    for name, links in deps.items():
        graph.setdefault(row_name(name), set()).update(links - {row_name(name)})
    for cycle in cycles(graph):
        problems.append("the library graph has a cycle: " + " → ".join(cycle + cycle[:1]))

    for name in sorted(targets):
        row = rows.get(row_name(name))
        if row is None:
            problems.append(f"{name}: no row in {document}")
        elif deps[name] != {row_name(d) for d in row}:
            added = sorted(deps[name] - row)
            missing = sorted(row - deps[name])
            problems.append(f"{name}: CMake links {sorted(deps[name])}, the document shows {sorted(row)}"
                            + (f" (not shown: {added})" if added else "")
                            + (f" (not linked: {missing})" if missing else ""))
    for name in sorted(set(rows) - {row_name(n) for n in targets}):
        problems.append(f"{name}: documented but not a library of this build")

    # Which library serves each header prefix.
    owner = {}
    for name, t in targets.items():
        for directory in t["includes"]:
            prefix_dir = os.path.join(directory, "quvane")
            if not directory.startswith(t["source_dir"]) or not os.path.isdir(prefix_dir):
                continue
            for prefix in os.listdir(prefix_dir):
                previous = owner.setdefault(prefix, row_name(name))
                if previous != row_name(name):
                    problems.append(f"header prefix quvane/{prefix}/ is served by {previous} and {name}")

    folders = [t["source_dir"] for t in targets.values()]
    for name, t in targets.items():
        allowed = {row_name(name)} | {row_name(d) for d in closure(name, deps)}
        files = [s if os.path.isabs(s) else os.path.join(t["source_dir"], s) for s in t["sources"]]
        files += header_files(d for d in t["includes"] if d.startswith(t["source_dir"]))
        files += private_headers(t, files, folders.count(t["source_dir"]) > 1)
        included = set()
        for path in dict.fromkeys(files):
            if not os.path.isfile(path) or not path.startswith(t["source_dir"]):
                continue  # generated sources
            for prefix in sorted(set(INCLUDE.findall(read(path)))):
                library = owner.get(prefix)
                included.add(library)
                if library is not None and library not in allowed:
                    problems.append(f"{os.path.relpath(path, os.path.dirname(document))}: includes "
                                    f"quvane/{prefix}/ of {library}, which {name} does not depend on")
        for dep in sorted(deps[name] - included - {row_name(name)}):
            if (row_name(name), dep) not in providers:
                problems.append(f"{name}: links {dep} but includes none of its headers (drop the link, "
                                f"or list it in {document} as a link-time provider)")
        for user, provider in sorted(providers):
            if user == row_name(name) and provider in included:
                problems.append(f"{name}: includes {provider}, which the document lists as a link-time provider")

    for user, provider in sorted(providers):
        if not any(row_name(n) == user and provider in deps[n] for n in targets):
            problems.append(f"link-time provider {user} → {provider}: {user} does not link {provider}")
    return problems


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    problems = check(sys.argv[1], sys.argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} difference(s) between the build and {sys.argv[2]}")
        return 1
    print("architecture: the build matches the document")
    return 0


if __name__ == "__main__":
    sys.exit(main())
