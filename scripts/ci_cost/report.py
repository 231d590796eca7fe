#!/usr/bin/env python3
"""Sums a measured build's cost log (timed.sh lines) per target.

Usage: report.py LOG
Prints one row per library, test executable or benchmark: compile and link
CPU seconds (user + system) and, for test executables, the CPU seconds of
their ctest entries, then the totals.
"""
import re
import sys
from collections import defaultdict

TARGET_DIR = re.compile(r"CMakeFiles/([^/]+)\.dir/")


def target_of(what):
    """(target, kind) of a log line's output file or test command."""
    if "--gtest_filter" in what or what.startswith("/") and "/tests/test_" in what:
        exe = what.split("_--gtest_filter")[0].split(" ")[0]
        return exe.rsplit("/", 1)[-1], "test"
    found = TARGET_DIR.search(what)
    if found:
        return found.group(1), "compile"
    return what.rsplit("/", 1)[-1].replace("lib", "", 1).removesuffix(".a"), "link"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    rows = defaultdict(lambda: defaultdict(float))
    for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
        parts = line.split(None, 4)
        if len(parts) != 5 or not re.match(r"^[\d.]+$", parts[0]):
            continue  # "Command exited with non-zero status" lines
        user, system, what = float(parts[0]), float(parts[1]), parts[4].strip()
        target, kind = target_of(what)
        rows[target][kind] += user + system
    totals = defaultdict(float)
    print(f"{'target':40} {'compile s':>10} {'link s':>8} {'tests s':>8}")
    for target in sorted(rows, key=lambda t: -sum(rows[t].values())):
        r = rows[target]
        for kind in ("compile", "link", "test"):
            totals[kind] += r[kind]
        print(f"{target:40} {r['compile']:10.0f} {r['link']:8.0f} {r['test']:8.0f}")
    print(f"{'total':40} {totals['compile']:10.0f} {totals['link']:8.0f} {totals['test']:8.0f}"
          f"   = {sum(totals.values()) / 60:.1f} CPU-minutes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
