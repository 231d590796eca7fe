#!/usr/bin/env python3
"""Checks failed_tests.py against a ctest log of each way an entry can end."""
import contextlib
import io
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import failed_tests  # noqa: E402


def entry(index, name, output, verdict):
    """One entry of Testing/Temporary/LastTest.log as ctest writes it."""
    return "\n".join([
        f"{index}/5 Testing: {name}",
        f"{index}/5 Test: {name}",
        'Command: "/build/tests/test_core_x" "--gtest_filter=Suite.*"',
        "Directory: /build/tests",
        f'"{name}" start time: Dec 15 09:09 UTC',
        "Output:",
        "----------------------------------------------------------",
        *output,
        "<end of output>",
        "Test time =   0.59 sec",
        "----------------------------------------------------------",
        verdict,
        f'"{name}" end time: Dec 15 09:09 UTC',
        "----------------------------------------------------------",
        "",
    ])


LOG = "\n".join([
    "Start testing: Dec 15 09:09 UTC",
    "----------------------------------------------------------",
    entry(1, "test_core_x/Passing", ["[ RUN      ] Passing.A", "[       OK ] Passing.A (0 ms)"], "Test Passed."),
    entry(2, "test_core_x/Failing", [
        "[ RUN      ] Failing.A", "[       OK ] Failing.A (3 ms)",
        "[ RUN      ] Failing.B", "x_test.cpp:12: Failure", "[  FAILED  ] Failing.B (1 ms)",
        "[ RUN      ] Failing.C/1", "[  FAILED  ] Failing.C/1, where GetParam() = 2 (0 ms)",
        "[ RUN      ] Failing.D", "[  SKIPPED ] Failing.D (0 ms)",
        # gtest's closing summary names the failures again, without a time.
        "[  FAILED  ] Failing.B",
        "[  FAILED  ] Failing.C/1, where GetParam() = 2",
    ], "Test Failed."),
    entry(3, "test_core_x/Crashing", [
        "[ RUN      ] Crashing.A", "[       OK ] Crashing.A (0 ms)",
        "[ RUN      ] Crashing.B", "==1==ERROR: AddressSanitizer: heap-use-after-free",
    ], "Test Failed."),
    entry(4, "test_core_x/Hanging", ["[ RUN      ] Hanging.A"], "Test Failed."),
    entry(5, "test_core_x/NoGtestOutput", ["cannot open shared object file"], "Test Failed."),
    "End testing: Dec 15 09:10 UTC",
])


class FailedTestsTest(unittest.TestCase):
    def report(self, log_text):
        with tempfile.TemporaryDirectory() as build:
            folder = Path(build) / "Testing" / "Temporary"
            folder.mkdir(parents=True)
            (folder / "LastTest.log").write_text(log_text, encoding="utf-8")
            out = io.StringIO()
            sys.argv = ["failed_tests.py", build]
            with contextlib.redirect_stdout(out):
                status = failed_tests.main()
            self.assertEqual(status, 0)
            return out.getvalue()

    def test_each_way_an_entry_fails_names_its_tests(self):
        lines = self.report(LOG).strip().splitlines()
        self.assertEqual(lines, [
            "Failed tests:",
            "  test_core_x/Failing: Failing.B",
            "  test_core_x/Failing: Failing.C/1",
            "  test_core_x/Crashing: Crashing.B (ended without a result: a crash, a sanitizer report or the "
            "time limit)",
            "  test_core_x/Hanging: Hanging.A (ended without a result: a crash, a sanitizer report or the time limit)",
            "  test_core_x/NoGtestOutput: (no test failed in its output; see the entry's output above)",
        ])

    def test_a_run_where_everything_passed_prints_nothing(self):
        passing = entry(1, "test_core_x/Passing", ["[ RUN      ] Passing.A", "[       OK ] Passing.A (0 ms)"],
                        "Test Passed.")
        self.assertEqual(self.report(passing), "")

    def test_a_missing_log_is_said_and_not_an_error(self):
        with tempfile.TemporaryDirectory() as build:
            run = subprocess.run([sys.executable, str(Path(failed_tests.__file__)), build],
                                 capture_output=True, text=True, check=False)
        self.assertEqual(run.returncode, 0)
        self.assertIn("no test log", run.stderr)


if __name__ == "__main__":
    unittest.main()
