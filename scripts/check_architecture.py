#!/usr/bin/env python3
"""Holds docs/architecture.md to the build.

Every library of src/ and tools/ must have a row in the document's library table, and the row's
"Depends on" cell must name exactly the libraries of ours that CMake links (direct links only).
Every `#include "quvane/<prefix>/..."` or `#include <quvane/<prefix>/...>` in a library's sources,
public headers and private headers (under `<library>/src/`) must come from the library itself or
from one it depends on, directly or not, so a lower layer can never include a higher one. A library
that links one of ours must include it too, unless the document's list of link-time providers
names that link. The library graph has no cycle. Each test group under tests/ (and each library
there) includes only headers of the libraries its LIBS name and of those they hand on to their
users.

Names: a library quvane_<x> of src/ serves its public headers as quvane/<x>/ and its name follows
from its folder by the document's naming list ("- `src/modules/<name>`: `quvane_module_<name>`");
the folders of src/ and of the test groups under tests/ are snake_case. Floors: the document's
list of floors orders the top-level folders (src/<group>, tools) from the top; a library links
only libraries of its own folder or of a lower floor.

Namespaces: a library's files open only `quvane`, the namespaces of the document's list of
namespaces that every library opens or that it lists for that library directly inside `quvane`,
and the outside namespaces it lists; a namespace listed for a library is made of whole words of
the library's name, so it is no abbreviation of it. A shared namespace is opened by the libraries
the list names for it; another library reopens it only to declare types ahead, and only when it
depends on one of them.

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
INCLUDED = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]quvane/([A-Za-z0-9_]+)/', re.M)
# "- `src/modules/<name>`: `quvane_module_<name>`" names the libraries of a folder.
NAMING = re.compile(r"^-\s*`(?P<folder>src(?:/[a-z0-9_<>]+)*)`\s*:\s*`(?P<library>quvane_[a-z0-9_<>]*)`")
# "- `src/modules`: ..." (or several folders on one line) is a floor of the list of floors.
FLOOR_FOLDER = re.compile(r"`((?:src|tools)(?:/[A-Za-z0-9_-]+)?)`")
SNAKE_CASE = re.compile(r"^[a-z0-9_]+$")
# Comments, literals, braces and named namespace openings of a C++ file, in order.
CXX_TOKEN = re.compile(r'R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)"|//[^\n]*|/\*(?:.|\n)*?\*/'
                       r'|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\''
                       r"|\bnamespace\b\s*(?P<namespace>[A-Za-z_][A-Za-z0-9_:]*)?\s*(?P<open>\{|=)?|[{}]")
# "- `hdf5`: `quvane_files_hdf5`" gives a library a namespace of its own; "- Every library: ..."
# and "- Outside: ..." name the namespaces every library opens and the outside libraries' ones a
# library reopens; "- Shared `utils`: `quvane_foundation`" names the libraries that open a shared
# namespace, which the others reopen only to declare its types ahead.
SHARED_NAMESPACES = "Every library"
OUTSIDE_NAMESPACES = "Outside"
OWNED_NAMESPACE = re.compile(r"^Shared\s+`([A-Za-z0-9_]+)`$")
# What a namespace may hold when it is reopened to declare types ahead: declarations without a body.
AHEAD = (r"(?:template\s*<[^{};]*>\s*)?(?:class|struct|union|enum(?:\s+(?:class|struct))?)\s+[A-Za-z_]\w*"
         r"(?:\s*:\s*[\w:]+)?\s*;")
ONLY_AHEAD = re.compile(r"^(?:\s*" + AHEAD + r")*\s*$")
NESTED_AHEAD = re.compile(r"\bnamespace\s+[A-Za-z_][\w:]*\s*\{(?:\s*" + AHEAD + r")*\s*\}")
GENERATED_NAMESPACE = "quvane_capnp"
# A test group's entry in the manifest: its sources and the LIBS its CMake call names.
TEST_GROUP = "TEST_GROUP"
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


def shared_row(name, names):
    """The row of a library of the build `names`: a MATLAB variant shares its twin's."""
    twin = name[: -len(VARIANT_SUFFIX)]
    return twin if name.endswith(VARIANT_SUFFIX) and twin in names else name


def section(document, title):
    """The lines of the document's section "## <title>"."""
    lines, inside = [], False
    with open(document, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                inside = line[3:].strip() == title
            elif inside:
                lines.append(line.rstrip("\n"))
    return lines


def naming_rules(document):
    """(folder pattern, library pattern) pairs of the naming list, exact folders first."""
    rules = [(m.group("folder"), m.group("library"))
             for m in map(NAMING.match, section(document, "Naming")) if m]
    return sorted(rules, key=lambda rule: "<name>" in rule[0])


def expected_name(folder, rules):
    for folder_pattern, library_pattern in rules:
        regex = "^" + re.escape(folder_pattern).replace(re.escape("<name>"), "([a-z0-9_]+)") + "$"
        match = re.match(regex, folder)
        if match:
            return library_pattern.replace("<name>", match.group(1)) if match.groups() else library_pattern
    return None


def floors(document):
    """Top-level folder -> height (0 for the lowest floor); the list runs from the top."""
    listed = [FLOOR_FOLDER.findall(line.split(":")[0]) for line in section(document, "Floors")
              if line.startswith("- ")]
    listed = [folders for folders in listed if folders]
    return {folder: len(listed) - 1 - i for i, folders in enumerate(listed) for folder in folders}


def source_root(document):
    """The nearest folder above the document that holds src/."""
    folder = os.path.dirname(os.path.abspath(document))
    while not os.path.isdir(os.path.join(folder, "src")) and os.path.dirname(folder) != folder:
        folder = os.path.dirname(folder)
    return folder


def top_folder(relative):
    parts = relative.split(os.sep)
    return "/".join(parts[:2]) if parts[0] == "src" and len(parts) > 1 else parts[0]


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
        entries = json.load(f)
    targets = {t["name"]: t for t in entries if not t.get("tests") and t["type"] != TEST_GROUP}
    rows = documented(document)
    providers = link_time_providers(document)
    ours = set(targets)

    def row_name(name):
        return shared_row(name, ours)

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
    files_of = {}
    for name, t in targets.items():
        allowed = {row_name(name)} | {row_name(d) for d in closure(name, deps)}
        files = [s if os.path.isabs(s) else os.path.join(t["source_dir"], s) for s in t["sources"]]
        files += header_files(d for d in t["includes"] if d.startswith(t["source_dir"]))
        files += private_headers(t, files, folders.count(t["source_dir"]) > 1)
        included = set()
        files_of[name] = [f for f in dict.fromkeys(files) if os.path.isfile(f) and f.startswith(t["source_dir"])]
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

    root = source_root(document)
    problems += naming_problems(targets, owner, root, naming_rules(document), row_name)
    problems += floor_problems(targets, deps, root, floors(document), row_name)
    problems += namespace_problems(files_of, document, row_name,
                                   lambda name: {row_name(d) for d in closure(name, deps)})
    problems += test_problems(entries, document)
    return problems


def served_prefixes(entries):
    """Header prefix -> the library whose own include folder serves it (libraries of tests/ too)."""
    owner = {}
    for t in entries:
        for directory in t["includes"]:
            prefix_dir = os.path.join(directory, "quvane")
            if directory.startswith(t["source_dir"]) and os.path.isdir(prefix_dir):
                for prefix in os.listdir(prefix_dir):
                    owner.setdefault(prefix, t["name"])
    return owner


def reached_files(files, header_dirs):
    """The files and the headers they reach: included in quotes beside the including file, or found
    in one of `header_dirs` (the headers of the libraries of tests/)."""
    reached, pending = [], [f for f in files if os.path.isfile(f)]
    while pending:
        path = pending.pop()
        if path in reached:
            continue
        reached.append(path)
        for name in INCLUDED.findall(read(path)):
            for folder in [os.path.dirname(path)] + header_dirs:
                candidate = os.path.normpath(os.path.join(folder, name))
                if os.path.isfile(candidate):
                    pending.append(candidate)
                    break
    return reached


def test_problems(entries, document):
    """Each test group, and each library of tests/, includes only headers of what it links, of what
    those libraries hand on to their users (their interface links that are more than link-time) and
    of the folders it names itself: a tree that compiles the group alone has no more."""
    libraries = {t["name"]: t for t in entries if t["type"] != TEST_GROUP}
    owner = served_prefixes(libraries.values())
    header_dirs = [d for t in libraries.values() if t.get("tests") for d in t["includes"]
                   if d.startswith(t["source_dir"])]

    def visible(links):
        seen, stack = set(), [l for l in links if l in libraries]
        while stack:
            name = stack.pop()
            if name not in seen:
                seen.add(name)
                stack += [l for l in libraries[name].get("public_links", libraries[name]["links"]) if l in libraries]
        return seen

    root = os.path.dirname(document)
    problems = []
    for t in sorted((t for t in entries if t.get("tests") or t["type"] == TEST_GROUP), key=lambda t: t["name"]):
        kind = "test group" if t["type"] == TEST_GROUP else "test library"
        allowed = visible(t["links"]) | {t["name"]}
        folders = t.get("compile_includes", [])
        files = [s if os.path.isabs(s) else os.path.join(t["source_dir"], s) for s in t["sources"]]
        for path in reached_files(files, header_dirs):
            for prefix in sorted(set(INCLUDE.findall(read(path)))):
                library = owner.get(prefix)
                if library is None or library in allowed:
                    continue
                if any(os.path.isdir(os.path.join(folder, "quvane", prefix)) for folder in folders):
                    continue
                problems.append(f"{os.path.relpath(path, root)}: includes quvane/{prefix}/ of {library}, which "
                                f"{kind} {t['name']} neither links nor reaches through its links")
    return list(dict.fromkeys(problems))


def namespace_openings(text):
    """Each opening of a named namespace: the tuple of its full path and its body without comments."""
    stack, found = [], []
    for match in CXX_TOKEN.finditer(text):
        token = match.group(0)
        if token == "{":
            stack.append(([], None))
        elif token == "}":
            if stack:
                parts, start = stack.pop()
                if parts:
                    path = tuple([p for level, _ in stack for p in level] + parts)
                    found.append((path, without_comments(text[start:match.start()])))
        elif token.startswith("namespace") and match.group("open") == "{":
            parts = match.group("namespace").split("::") if match.group("namespace") else []
            stack.append((parts, match.end()))
    return found


def without_comments(text):
    return CXX_TOKEN.sub(lambda m: " " if m.group(0).startswith(("//", "/*")) else m.group(0), text)


def declares_only_ahead(body):
    """True when the body holds only declarations of types without their bodies (in namespaces too)."""
    previous = None
    while previous != body:
        previous, body = body, NESTED_AHEAD.sub(" ", body)
    return ONLY_AHEAD.match(body) is not None


def namespace_rules(document):
    """(shared, outside, [(namespace, library pattern)], {namespace: the libraries that open it})
    from the document's list of namespaces."""
    shared, outside, own, owned = set(), set(), [], {}
    for line in section(document, "Namespaces"):
        if not line.startswith("- ") or ":" not in line:
            continue
        head, tail = line[2:].split(":", 1)
        libraries = re.findall(r"`(quvane_[a-z0-9_<>]+)`", tail)
        if head.strip() == SHARED_NAMESPACES:
            shared.update(NAME.findall(tail))
        elif head.strip() == OUTSIDE_NAMESPACES:
            outside.update(NAME.findall(tail))
        elif OWNED_NAMESPACE.match(head.strip()):
            owned.setdefault(OWNED_NAMESPACE.match(head.strip()).group(1), set()).update(libraries)
        else:
            own += [(namespace, library) for namespace in NAME.findall(head) for library in libraries]
    return shared, outside, own, owned


def library_pattern(pattern):
    return re.compile("^" + re.escape(pattern).replace(re.escape("<name>"), "[a-z0-9_]+") + "$")


def namespace_problems(files_of, document, row_name, reachable):
    """`reachable` gives a library's row name the row names of every library it depends on."""
    shared, outside, own, owned = namespace_rules(document)
    libraries = {row_name(name) for name in files_of}
    problems = []
    listed = own + [(namespace, pattern) for namespace, patterns in sorted(owned.items())
                    for pattern in sorted(patterns)]
    for namespace, pattern in own:
        if f"_{namespace}_" not in f"_{pattern[len('quvane_'):]}_":
            problems.append(f"namespace {namespace} of {pattern}: not made of whole words of the library's name")
    for namespace, pattern in listed:
        if not any(library_pattern(pattern).match(library) for library in libraries):
            problems.append(f"namespace {namespace}: listed for {pattern}, which is no library of this build")
    root = os.path.dirname(document)
    for name, files in sorted(files_of.items()):
        library = row_name(name)
        allowed = shared | {n for n, pattern in own if library_pattern(pattern).match(library)}
        allowed |= {n for n, patterns in owned.items() if any(library_pattern(p).match(library) for p in patterns)}
        for path in files:
            where = os.path.relpath(path, root)
            for opened, body in namespace_openings(read(path)):
                if opened[0] not in {"quvane", GENERATED_NAMESPACE} | outside:
                    problems.append(f"{where}: opens namespace {'::'.join(opened)}, outside quvane")
                elif opened[0] == "quvane" and len(opened) > 1 and opened[1] not in allowed:
                    refusal = namespace_refusal(opened[1], body, library, owned, reachable(name))
                    if refusal:
                        problems.append(f"{where}: {refusal}")
    return list(dict.fromkeys(problems))


def namespace_refusal(namespace, body, library, owned, dependencies):
    """Why `library` may not open `quvane::<namespace>` with this body; None when it may."""
    if namespace not in owned:
        return f"opens namespace quvane::{namespace}, which {library} may not open"
    owners = ", ".join(sorted(owned[namespace]))
    if not any(library_pattern(p).match(dep) for p in owned[namespace] for dep in dependencies):
        return f"opens namespace quvane::{namespace} of {owners}, none of which {library} depends on"
    if not declares_only_ahead(body):
        return (f"opens namespace quvane::{namespace} of {owners}, which {library} may reopen only to declare "
                f"its types ahead")
    return None


def naming_problems(targets, owner, root, rules, row_name):
    problems = []
    for name, t in sorted(targets.items()):
        folder = os.path.relpath(t["source_dir"], root).replace(os.sep, "/")
        if not folder.startswith("src/"):
            continue
        if not all(SNAKE_CASE.match(part) for part in folder.split("/")):
            problems.append(f"{name}: folder {folder} is not snake_case")
        prefixes = sorted(p for p, library in owner.items() if library == row_name(name))
        if not prefixes:
            continue  # no public headers (a program, a platform, a stand-in)
        expected_prefix = row_name(name)[len("quvane_"):] if name.startswith("quvane_") else None
        if prefixes != [expected_prefix]:
            problems.append(f"{name}: serves headers as {', '.join(f'quvane/{p}/' for p in prefixes)}, "
                            f"the rule wants quvane/{expected_prefix}/")
        expected = expected_name(folder, rules)
        if expected is None:
            problems.append(f"{name}: the document's naming list has no rule for {folder}")
        elif expected != row_name(name):
            problems.append(f"{name}: a library of {folder} is named {expected}")
    tests = os.path.join(root, "tests")
    for directory, subdirectories, files in os.walk(tests):
        relative = os.path.relpath(directory, tests).replace(os.sep, "/")
        if relative.split("/")[0] == "tools":
            subdirectories.clear()  # mirrors tools/, whose folders keep their program names
            continue
        if relative != "." and "CMakeLists.txt" in files and not all(
                SNAKE_CASE.match(part) for part in relative.split("/")):
            problems.append(f"tests/{relative}: folder is not snake_case")
    return problems


def floor_problems(targets, deps, root, heights, row_name):
    problems = []
    folder_of = {}
    for name, t in targets.items():
        folder_of[row_name(name)] = top_folder(os.path.relpath(t["source_dir"], root))
    for folder in sorted(set(folder_of.values()) - set(heights)):
        problems.append(f"{folder}: holds libraries but is on no floor of the document")
    arrows = set()
    for name in targets:
        for dep in deps[name]:
            upper, lower = folder_of[row_name(name)], folder_of.get(dep)
            if lower is None or upper == lower or upper not in heights or lower not in heights:
                continue
            if heights[upper] <= heights[lower]:
                arrows.add((upper, lower, row_name(name), dep))
    for upper, lower, user, dep in sorted(arrows):
        way = "sideways" if heights[upper] == heights[lower] else "up"
        problems.append(f"{upper} → {lower} runs {way}: {user} links {dep}")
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
