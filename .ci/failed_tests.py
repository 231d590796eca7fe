#!/usr/bin/env python3
"""Names the failed tests of the last ctest run in a build folder.

Each ctest entry runs one gtest suite in one process, so ctest's own summary
names suites. This reads the run's log (Testing/Temporary/LastTest.log) and
prints, for every entry that did not pass, the tests gtest reported failed
and the test that was running when the process ended without a verdict (a
crash, a sanitizer report, a time-out).

Usage: failed_tests.py BUILD_DIR   (exit status 0; it only reports)
"""
import re
import sys
from pathlib import Path

ENTRY_START = re.compile(r"^\d+/\d+ Test: (.+)$")
RUN = re.compile(r"^\[ RUN      \] (\S+)")
# A parameterised test's verdict adds ", where GetParam() = ..." after the
# name; gtest's closing summary repeats the failures without a time.
VERDICT = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([^\s,]+)")


def entries(log_text):
    """(entry name, output lines, passed) for each entry of the log."""
    name, output, in_output = None, [], False
    for line in log_text.splitlines():
        start = ENTRY_START.match(line)
        if start:
            name, output, in_output = start.group(1), [], False
            continue
        if name is None:
            continue
        if line == "Output:":
            in_output = True
            continue
        if line == "<end of output>":
            in_output = False
            continue
        if in_output:
            output.append(line)
        elif line.startswith("Test ") and not line.startswith("Test time"):
            # "Test Passed.", or the reason it did not ("Test Failed.",
            # a time-out, a signal).
            yield name, output, line.startswith("Test Passed.")
            name = None


def failures(output):
    """The tests that failed, and the one left running, in an entry's output."""
    failed, running = [], None
    for line in output:
        run = RUN.match(line)
        if run:
            running = run.group(1)
            continue
        verdict = VERDICT.match(line)
        if verdict and verdict.group(2) == running:
            if verdict.group(1) == "FAILED":
                failed.append(running)
            running = None
    return failed, running


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    log = Path(sys.argv[1]) / "Testing" / "Temporary" / "LastTest.log"
    if not log.is_file():
        print(f"failed_tests: no test log at {log}", file=sys.stderr)
        return 0
    lines = []
    for name, output, passed in entries(log.read_text(encoding="utf-8", errors="replace")):
        if passed:
            continue
        failed, running = failures(output)
        lines += [f"  {name}: {test}" for test in failed]
        if running:
            lines.append(f"  {name}: {running} (ended without a result: a crash, a sanitizer report or the time limit)")
        if not failed and not running:
            lines.append(f"  {name}: (no test failed in its output; see the entry's output above)")
    if lines:
        print("\nFailed tests:")
        print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
