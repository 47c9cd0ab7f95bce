#!/usr/bin/env python3
"""The architecture check fails on each kind of drift, on a small tree of two libraries."""
import importlib.util
import json
import os
import sys
import tempfile
import unittest

module_spec = importlib.util.spec_from_file_location("check_architecture", sys.argv.pop(1))
check_architecture = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(check_architecture)

FLOORS = """## Floors

- `src/high`: above
- `src/low`: below
"""

NAMING = """## Naming

- `src/<name>`: `quvane_<name>`
"""

DOCUMENT = FLOORS + NAMING + """## Libraries

| Library | Folder | Headers | Holds | Depends on (ours) | External |
|---|---|---|---|---|---|
| `quvane_low` | `src/low` | `quvane/low/` | below | — | — |
| `quvane_high` | `src/high` | `quvane/high/` | above | `quvane_low` | Boost |
"""


class ArchitectureCheck(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        self.targets = []
        for name, include in (("low", None), ("high", "low")):
            source_dir = os.path.join(root, "src", name)
            os.makedirs(os.path.join(source_dir, "include", "quvane", name))
            os.makedirs(os.path.join(source_dir, "src"))
            with open(os.path.join(source_dir, "src", f"{name}.cpp"), "w") as f:
                f.write(f'#include "quvane/{include}/x.hpp"\n' if include else "int x;\n")
            self.targets.append({"name": f"quvane_{name}", "type": "STATIC_LIBRARY", "source_dir": source_dir,
                                 "links": ["quvane_low", "Boost::headers"] if name == "high" else [],
                                 "sources": [f"src/{name}.cpp"],
                                 "includes": [os.path.join(source_dir, "include")]})
        self.document = os.path.join(root, "architecture.md")
        with open(self.document, "w") as f:
            f.write(DOCUMENT)

    def write(self, library, relative, text):
        path = os.path.join(self.targets[library]["source_dir"], relative)
        with open(path, "w") as f:
            f.write(text)

    def tearDown(self):
        self.dir.cleanup()

    def problems(self):
        manifest = os.path.join(self.dir.name, "manifest.json")
        with open(manifest, "w") as f:
            json.dump(self.targets, f)
        return check_architecture.check(manifest, self.document)

    def test_matching_tree_passes(self):
        self.assertEqual(self.problems(), [])

    def test_undocumented_link_fails(self):
        self.targets[0]["links"].append("quvane_high")
        self.assertTrue(any("not shown: ['quvane_high']" in p for p in self.problems()), self.problems())

    def test_documented_link_that_is_missing_fails(self):
        self.targets[1]["links"] = []
        self.assertTrue(any("not linked: ['quvane_low']" in p for p in self.problems()), self.problems())

    def test_include_of_a_higher_layer_fails(self):
        source = os.path.join(self.targets[0]["source_dir"], "include", "quvane", "low", "low.hpp")
        includes = ('#include "quvane/high/y.hpp"', "#include <quvane/high/y.hpp>", "#  include<quvane/high/y.hpp>")
        for include in includes:
            with self.subTest(include=include):
                with open(source, "w") as f:
                    f.write(f"#pragma once\n{include}\n")
                self.assertTrue(any("includes quvane/high/ of quvane_high" in p for p in self.problems()),
                                self.problems())

    def test_private_header_of_a_higher_layer_fails(self):
        self.write(0, os.path.join("src", "detail.hpp"), '#pragma once\n#include "quvane/high/y.hpp"\n')
        self.assertTrue(any(p.startswith(os.path.join("src", "low", "src", "detail.hpp") + ": includes quvane/high/")
                            for p in self.problems()), self.problems())

    def test_link_never_included_fails_unless_listed_as_provider(self):
        self.write(1, os.path.join("src", "high.cpp"), "int y;\n")
        cases = (("", "quvane_high: links quvane_low but includes none of its headers"),
                 ("\n- `quvane_high` → `quvane_low`: its functions come only at link time.\n", None))
        for listing, expected in cases:
            with self.subTest(listing=listing):
                with open(self.document, "w") as f:
                    f.write(DOCUMENT + listing)
                problems = self.problems()
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(p.startswith(expected) for p in problems), problems)

    def test_provider_listing_that_is_untrue_fails(self):
        cases = (("quvane_high", "quvane_low", "quvane_high: includes quvane_low, which the document lists"),
                 ("quvane_low", "quvane_high", "link-time provider quvane_low → quvane_high: quvane_low does not link"))
        for user, provider, expected in cases:
            with self.subTest(user=user, provider=provider):
                with open(self.document, "w") as f:
                    f.write(DOCUMENT + f"\n- `{user}` → `{provider}`: kept for its symbols.\n")
                self.assertTrue(any(p.startswith(expected) for p in self.problems()), self.problems())

    def test_cycle_fails(self):
        self.targets[0]["links"].append("quvane_high")
        with open(self.document, "w") as f:
            f.write(DOCUMENT.replace("| below | — |", "| below | `quvane_high` |"))
        self.assertIn("the library graph has a cycle: quvane_high → quvane_low → quvane_high", self.problems())

    def test_private_header_of_a_shared_folder_counts_for_the_library_that_reaches_it(self):
        # A front end and its program share one folder; the program's private header may include
        # what the program links, but the same header included by the front end may not.
        folder = self.targets[0]["source_dir"]
        self.targets.append({"name": "quvane_top", "type": "STATIC_LIBRARY", "source_dir": folder,
                             "links": ["quvane_high"], "sources": ["src/top.cpp"], "includes": []})
        with open(self.document, "w") as f:
            f.write(DOCUMENT + "| `quvane_top` | `src/low` | — | the program | `quvane_high` | — |\n")
        self.write(0, os.path.join("src", "top.hpp"), '#pragma once\n#include "quvane/high/y.hpp"\n')
        self.write(0, os.path.join("src", "top.cpp"), '#include "top.hpp"\n')
        # The program links up out of its folder, which the floors refuse; not this case's concern.
        self.assertEqual([p for p in self.problems() if " runs up: " not in p], [])
        self.write(0, os.path.join("src", "low.cpp"), '#include "top.hpp"\n')
        self.assertTrue(any("top.hpp: includes quvane/high/ of quvane_high, which quvane_low" in p
                            for p in self.problems()), self.problems())

    def test_library_without_row_fails(self):
        self.targets.append(dict(self.targets[0], name="quvane_new", includes=[]))
        self.assertTrue(any(p.startswith("quvane_new: no row") for p in self.problems()), self.problems())

    def test_name_that_breaks_the_rule_fails(self):
        def header_folder():
            root = self.dir.name
            os.rename(os.path.join(root, "src", "low", "include", "quvane", "low"),
                      os.path.join(root, "src", "low", "include", "quvane", "lower"))

        def hyphen_folder():
            root = self.dir.name
            folder = os.path.join(root, "src", "low-level")
            os.makedirs(folder)
            self.targets.append(dict(self.targets[0], name="quvane_low_level", source_dir=folder, includes=[]))
            with open(self.document, "a") as f:
                f.write("| `quvane_low_level` | `src/low-level` | — | below | — | — |\n")

        def other_rule():
            with open(self.document, "w") as f:
                f.write(DOCUMENT.replace("`quvane_<name>`", "`quvane_base_<name>`"))

        def no_rule():
            with open(self.document, "w") as f:
                f.write(DOCUMENT.replace(NAMING, ""))

        def hyphen_test_folder():
            root = self.dir.name
            for folder in (("tests", "zoom-fft"), ("tests", "tools", "dataserver-sim"), ("tests", "low")):
                os.makedirs(os.path.join(root, *folder))
                open(os.path.join(root, *folder, "CMakeLists.txt"), "w").close()

        cases = ((header_folder, "quvane_low: serves headers as quvane/lower/, the rule wants quvane/low/"),
                 (hyphen_folder, "quvane_low_level: folder src/low-level is not snake_case"),
                 (other_rule, "quvane_low: a library of src/low is named quvane_base_low"),
                 (no_rule, "quvane_low: the document's naming list has no rule for src/low"),
                 (hyphen_test_folder, "tests/zoom-fft: folder is not snake_case"))
        for plant, expected in cases:
            with self.subTest(fault=plant.__name__):
                self.tearDown()
                self.setUp()
                self.assertEqual(self.problems(), [])
                plant()
                problems = self.problems()
                self.assertIn(expected, problems)
                self.assertFalse(any("dataserver-sim" in p for p in problems), problems)

    def test_arrow_between_folders_that_does_not_run_down_fails(self):
        cases = (("- `src/low`: below\n- `src/high`: above\n", "src/high → src/low runs up: quvane_high links quvane_low"),
                 ("- `src/high`, `src/low`: one floor\n", "src/high → src/low runs sideways: quvane_high links quvane_low"),
                 ("- `src/low`: below\n", "src/high: holds libraries but is on no floor of the document"))
        for floors, expected in cases:
            with self.subTest(floors=floors):
                with open(self.document, "w") as f:
                    f.write(DOCUMENT.replace(FLOORS, "## Floors\n\n" + floors))
                self.assertIn(expected, self.problems())

    def test_namespace_off_the_rule_fails(self):
        listing = ("## Namespaces\n\n- Every library: `detail`\n- Outside: `boost`\n- `low`: `quvane_low`\n"
                   "- Shared `base`: `quvane_low` (its types)\n")
        high = os.path.join("src", "high", "src", "high.cpp")
        low = os.path.join("src", "low", "src", "low.cpp")
        cases = (
            ("high", "namespace quvane::detail { int y; }\n", "", None),
            ("low", "namespace quvane { namespace low { int y; } }\n", "", None),
            ("low", "namespace boost::filesystem { class path; }\n", "", None),
            ("low", '// namespace quvane::lo {\nconst char* t = "namespace quvane::lo {";\n', "", None),
            ("high", "namespace quvane::low { int y; }\n", "",
             high + ": opens namespace quvane::low, which quvane_high may not open"),
            ("low", "namespace quvane {\nnamespace lo { int y; }\n}\n", "",
             low + ": opens namespace quvane::lo, which quvane_low may not open"),
            ("low", "namespace std { int y; }\n", "", low + ": opens namespace std, outside quvane"),
            ("low", "namespace quvane::lo { int y; }\n", "- `lo`: `quvane_low`\n",
             "namespace lo of quvane_low: not made of whole words of the library's name"),
            ("low", "int y;\n", "- `gone`: `quvane_gone`\n",
             "namespace gone: listed for quvane_gone, which is no library of this build"),
            # A shared namespace: its library opens it, one that depends on it declares its types ahead.
            ("low", "namespace quvane::base { int y; }\n", "", None),
            ("high", "namespace quvane::base { class Y; }\n", "", None),
            ("high", "namespace quvane {\nnamespace base {\n// ahead\ntemplate <typename T>\nclass Y;\nstruct Z;\n"
                     "namespace detail { enum class K : int; }\n}  // namespace base\n}\n", "", None),
            ("high", "namespace quvane::base { int y; }\n", "",
             high + ": opens namespace quvane::base of quvane_low, which quvane_high may reopen only to declare "
                    "its types ahead"),
            ("high", "namespace quvane::base {\nclass Y {};\n}\n", "",
             high + ": opens namespace quvane::base of quvane_low, which quvane_high may reopen only to declare "
                    "its types ahead"),
            ("low", "namespace quvane::top { class Y; }\n", "- Shared `top`: `quvane_high`\n",
             low + ": opens namespace quvane::top of quvane_high, none of which quvane_low depends on"),
            ("low", "int y;\n", "- Shared `gone`: `quvane_gone`\n",
             "namespace gone: listed for quvane_gone, which is no library of this build"),
        )
        for library, text, extra, expected in cases:
            with self.subTest(text=text, listing=extra):
                with open(self.document, "w") as f:
                    f.write(DOCUMENT.replace(NAMING, NAMING + listing + extra))
                include = '#include "quvane/low/x.hpp"\n' if library == "high" else ""
                self.write(0 if library == "low" else 1, os.path.join("src", f"{library}.cpp"), include + text)
                problems = self.problems()
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertIn(expected, problems)
                self.write(0 if library == "low" else 1, os.path.join("src", f"{library}.cpp"), include + "int x;\n")

    def test_test_group_that_includes_what_its_libs_do_not_hand_on_fails(self):
        # A group of tests/, the support headers it shares with others, and what its LIBS hand on.
        root = self.dir.name
        group_dir = os.path.join(root, "tests", "high")
        kit_dir = os.path.join(root, "tests", "support", "include")
        os.makedirs(group_dir)
        os.makedirs(os.path.join(kit_dir, "quvane", "test"))
        high_include = self.targets[1]["includes"][0]
        fault = "which test group high_test neither links nor reaches through its links"
        cases = (
            ('#include "quvane/high/y.hpp"\n', ["quvane_high"], ["quvane_low"], [], None),
            ('#include <quvane/low/x.hpp>\n', ["quvane_high"], ["quvane_low"], [], None),
            ('#include <quvane/low/x.hpp>\n', ["quvane_high"], ["$<LINK_ONLY:quvane_low>"], [],
             "tests/high/high_test.cpp: includes quvane/low/ of quvane_low, " + fault),
            ('#include "quvane/high/y.hpp"\n', ["quvane_low"], ["quvane_low"], [],
             "tests/high/high_test.cpp: includes quvane/high/ of quvane_high, " + fault),
            ('#include "quvane/test/kit.hpp"\n', ["quvane_low"], ["quvane_low"], [],
             "tests/support/include/quvane/test/kit.hpp: includes quvane/high/ of quvane_high, " + fault),
            ('#include "quvane/test/kit.hpp"\n', ["quvane_low"], ["quvane_low"], [high_include], None),
        )
        with open(os.path.join(kit_dir, "quvane", "test", "kit.hpp"), "w") as f:
            f.write('#pragma once\n#include "quvane/high/y.hpp"\n')
        kit = {"name": "quvane_test_support", "type": "INTERFACE_LIBRARY", "source_dir": os.path.dirname(kit_dir),
               "tests": True, "links": [], "public_links": [], "sources": [], "includes": [kit_dir]}
        targets = self.targets
        for text, links, handed_on, folders, expected in cases:
            with self.subTest(text=text, links=links, handed_on=handed_on, folders=folders):
                with open(os.path.join(group_dir, "high_test.cpp"), "w") as f:
                    f.write(text)
                targets[1]["public_links"] = handed_on
                group = {"name": "high_test", "type": "TEST_GROUP", "source_dir": group_dir,
                         "links": links + ["quvane_test_support"], "sources": [os.path.join(group_dir, "high_test.cpp")],
                         "includes": [], "compile_includes": folders}
                self.targets = targets + [kit, group]
                problems = self.problems()
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertIn(expected, problems)
                self.targets = targets

    def test_shared_header_prefix_fails(self):
        os.makedirs(os.path.join(self.targets[1]["source_dir"], "include", "quvane", "low"))
        self.assertTrue(any("quvane/low/ is served by" in p for p in self.problems()), self.problems())


if __name__ == "__main__":
    unittest.main()
