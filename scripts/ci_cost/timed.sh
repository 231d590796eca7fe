#!/usr/bin/env bash
# Runs a command and appends its CPU seconds to $ZELO_COST_LOG as one line:
# "user system wall max-RSS-KB what", where "what" is the compiler's or
# linker's output file, or the command's first argument after the program
# (a test executable's suite filter). Used as the compiler and linker
# launcher and as the test wrapper of a measured build (measure.sh).
log="${ZELO_COST_LOG:?ZELO_COST_LOG names the log file}"
what=""
prev=""
for a in "$@"; do
  if [ "$prev" = "-o" ]; then what="$a"; fi
  prev="$a"
done
if [ -z "$what" ]; then what="$1 ${2:-}"; fi
exec /usr/bin/time -a -o "$log" -f "%U %S %e %M ${what// /_}" "$@"
