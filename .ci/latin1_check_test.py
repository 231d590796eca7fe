#!/usr/bin/env python3
"""Checks latin1_check.py on small trees: one whose Latin-1 literals are all
ASCII (with look-alikes that are no fault), and the same tree with one
planted literal at a time."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "latin1_check.py"

# Latin-1 literals of ASCII text, Unicode literals of Turkish text, a
# Latin-1 escape, a Latin-1 call on a variable, and the Turkish text of a
# Latin-1 call only in comments or inside another literal.
CLEAN = {
    "src/core/a/marker.cpp": (
        '#include <QString>\n'
        'bool cut(const QString& s) { return s.contains(QLatin1String("---TAIL---")) || s.contains(u"[ara kısım kesildi]"); }\n'
        'QString a() { return QStringLiteral("Başlık") + QLatin1Char(\':\') + QString::fromLatin1("\\xe7"); }\n'
        'QString b(const char* name) { return QLatin1String(name); }\n'
        '// QLatin1String("kısım") would never match\n'
        '/* QLatin1Char(\'ş\') neither,\n   nor QLatin1String("ğ") */\n'
        'const char* c = "QLatin1String(\\"ü\\")";\n'
        'const char* d = R"(QLatin1String("ö"))";\n'
        'int e = 1\'000;\n'
    ),
    "tests/core/a/marker_test.cpp": 'auto t = QString(3, QLatin1Char(\'a\')) + QStringLiteral("🔄");\n',
    "bench/a.cpp": 'auto u = QLatin1String("plain");\n',
}


def run_check(files, *folders):
    """(exit status, printed lines) of the check over a tree of `files`."""
    with tempfile.TemporaryDirectory() as root:
        for relative, text in files.items():
            path = Path(root) / relative
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        run = subprocess.run([sys.executable, str(SCRIPT), root, *folders], capture_output=True, text=True,
                             check=False)
    return run.returncode, run.stdout.splitlines()


class Latin1CheckTest(unittest.TestCase):
    def test_a_tree_whose_latin1_literals_are_ascii_passes(self):
        self.assertEqual(run_check(CLEAN),
                         (0, ["latin1: no Latin-1 literal of 3 files holds a character outside ASCII"]))

    def test_a_planted_non_ascii_latin1_literal_fails_naming_the_file_line_and_literal(self):
        tail = ' holds a character outside ASCII; write it as QStringLiteral or u""'
        cases = [
            # The fault this check exists for: a Turkish marker compared as Latin-1.
            ("src/core/a/marker.cpp", 'bool f(const QString& s) { return s.contains(QLatin1String("[ara kısım kesildi]")); }',
             'src/core/a/marker.cpp:11: QLatin1String("[ara kısım kesildi]")'),
            ("src/core/a/marker.cpp", "auto g = QLatin1Char('ş');", "src/core/a/marker.cpp:11: QLatin1Char('ş')"),
            ("tests/core/a/marker_test.cpp", 'auto h = QString::fromLatin1("Güle güle");',
             'tests/core/a/marker_test.cpp:2: fromLatin1("Güle güle")'),
            ("bench/a.cpp", 'auto i = QLatin1Literal("€");', 'bench/a.cpp:2: QLatin1Literal("€")'),
            # Spread over lines, in pieces, with a prefix: still one literal.
            ("src/core/a/marker.cpp", 'auto j = QLatin1String(\n    "first "\n    u8"ıkinci");',
             'src/core/a/marker.cpp:11: QLatin1String("first " "ıkinci")'),
            # After a comment holding a quote, the code is read again.
            ("src/core/a/marker.cpp", '// don\'t\nauto k = QLatin1String("é");',
             'src/core/a/marker.cpp:12: QLatin1String("é")'),
        ]
        for relative, line, problem in cases:
            with self.subTest(line=line):
                files = dict(CLEAN)
                files[relative] = files[relative] + line + "\n"
                self.assertEqual(run_check(files), (1, [problem + tail]))

    def test_only_the_folders_named_are_read(self):
        files = dict(CLEAN)
        files["tests/x.cpp"] = 'auto l = QLatin1String("ı");\n'
        self.assertEqual(run_check(files, "src")[0], 0)
        self.assertEqual(run_check(files, "src", "tests")[0], 1)


if __name__ == "__main__":
    unittest.main()
