#!/usr/bin/env python3
"""Checks layer_check.py on small trees: a clean one, and the same tree with
one planted include or declaration fault at a time."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "layer_check.py"
REAL_LAYERS = HERE.parent / "src" / "core" / "LAYERS"

# Bottom to top: low, high; "later" is declared but has no folder yet.
LAYERS = """# bottom to top
low     # the bottom folder

high    # above low
later   # declared before its folder exists
"""

# A tree whose every include runs down: own folder, lower folders, a
# subfolder, a relative include in the same folder, outside headers, and a
# back-include that is only a comment.
CLEAN = {
    "core/low/base.h": '#pragma once\n#include <QString>\n#include "core/low/other.h"\n',
    "core/low/other.h": "#pragma once\n",
    "core/low/base.cpp": '#include "base.h"\n// #include "core/high/top.h" was here once\n',
    "core/high/top.h": '#pragma once\n#include "core/low/base.h"\n#include <vector>\n',
    "core/high/sub/deep.cpp": '#include "core/high/top.h"\n#include "../top.h"\n',
    "ui/panel/view.cpp": '#include "core/high/top.h"\n#include "ui/panel/view.h"\n',
    "ui/panel/view.h": "#pragma once\n",
    "app/main.cpp": '#include "build_info.h"\n#include "ui/panel/view.h"\n#include "core/low/base.h"\n',
}


def write_tree(root, layers, files):
    src = Path(root) / "src"
    (src / "core").mkdir(parents=True)
    (src / "core" / "LAYERS").write_text(layers, encoding="utf-8")
    for relative, text in files.items():
        path = src / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def run_check(layers, files):
    """(exit status, printed lines) of the check over a tree of `files`."""
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, layers, files)
        run = subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True, text=True, check=False)
    return run.returncode, run.stdout.splitlines()


def planted(relative, line):
    """The clean tree with `line` added at the end of `relative` (new or not)."""
    files = dict(CLEAN)
    files[relative] = files.get(relative, "") + line + "\n"
    return files


class LayerCheckTest(unittest.TestCase):
    def test_a_tree_whose_includes_run_down_passes(self):
        status, lines = run_check(LAYERS, CLEAN)
        self.assertEqual(lines, ["layers: every include of 8 files runs down"])
        self.assertEqual(status, 0)

    def test_a_planted_back_include_fails_naming_the_file_line_and_include(self):
        cases = [
            # One folder of core including the one above it.
            ("core/low/base.h", '#include "core/high/top.h"',
             'src/core/low/base.h:4: #include "core/high/top.h": low includes high, which lies above it'),
            # Angle brackets and spacing after the hash count too.
            ("core/low/base.cpp", "#  include <core/high/top.h>",
             "src/core/low/base.cpp:3: #include <core/high/top.h>: low includes high, which lies above it"),
            # A relative path that climbs into a higher folder.
            ("core/low/base.cpp", '#include "../high/top.h"',
             'src/core/low/base.cpp:3: #include "../high/top.h": low includes high, which lies above it'),
            # Core never includes the widgets or the entry point.
            ("core/high/top.h", '#include "ui/panel/view.h"',
             'src/core/high/top.h:4: #include "ui/panel/view.h": high includes ui, which lies above it'),
            ("core/high/sub/deep.cpp", '#include "app/main.h"',
             'src/core/high/sub/deep.cpp:3: #include "app/main.h": high includes app, which lies above it'),
            # The widgets never include the entry point.
            ("ui/panel/view.h", '#include "app/main.h"',
             'src/ui/panel/view.h:2: #include "app/main.h": ui includes app, which lies above it'),
            # A folder that is not declared is not in any layer.
            ("core/high/top.h", '#include "core/extra/thing.h"',
             'src/core/high/top.h:4: #include "core/extra/thing.h": extra is not declared in src/core/LAYERS'),
        ]
        for relative, line, problem in cases:
            with self.subTest(line=line, file=relative):
                status, lines = run_check(LAYERS, planted(relative, line))
                self.assertEqual(lines, [problem, "1 problem(s) with the layers of src/ (declared in src/core/LAYERS)"])
                self.assertEqual(status, 1)

    def test_an_undeclared_core_folder_or_stray_core_file_fails(self):
        cases = [
            ("core/extra/thing.h", "src/core/extra: folder not declared in src/core/LAYERS"),
            ("core/loose.h", "src/core/loose.h: a source file outside the folders of src/core"),
        ]
        for relative, problem in cases:
            with self.subTest(file=relative):
                status, lines = run_check(LAYERS, planted(relative, "#pragma once"))
                self.assertEqual(lines[0], problem)
                self.assertEqual(status, 1)

    def test_a_faulty_declaration_fails(self):
        cases = [
            (LAYERS + "low\n", "LAYERS:6: low is declared twice"),
            (LAYERS + "ui  # the widgets\n", "LAYERS:6: ui is not a folder of src/core"),
            (LAYERS + "two words\n", "LAYERS:6: not one folder name: two words"),
        ]
        for layers, problem in cases:
            with self.subTest(problem=problem):
                status, lines = run_check(layers, CLEAN)
                self.assertEqual(lines[0], problem)
                self.assertEqual(status, 1)

    def test_the_projects_declaration_catches_a_planted_back_include(self):
        layers = REAL_LAYERS.read_text(encoding="utf-8")
        files = {
            "core/common/text.h": "#pragma once\n",
            "core/agent/turn.cpp": '#include "core/common/text.h"\n',
        }
        self.assertEqual(run_check(layers, files), (0, ["layers: every include of 2 files runs down"]))
        files["core/common/text.h"] += '#include "core/agent/turn.h"\n'
        status, lines = run_check(layers, files)
        self.assertEqual(lines[0],
                         'src/core/common/text.h:2: #include "core/agent/turn.h": common includes agent, '
                         "which lies above it")
        self.assertEqual(status, 1)


if __name__ == "__main__":
    unittest.main()
