#!/usr/bin/env bash
# Names every test of the last ctest run that skipped itself, and why: a
# test that needs what this machine lacks (root, FUSE, a share, a full
# disk) skips with its reason, and ctest's own closing lines name it
# "(Skipped)" without the reason. Reads ctest's log of the run (each test's
# output is kept there, passed or not); prints nothing when none skipped.
# Usage: test-skips.sh <build folder>
set -u
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -r "$log" ] || exit 0
awk '
  # A block starts with "<n>/<m> Test: <name>"; its output lies between
  # "Output:" and "<end of output>".
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); inside = 0; next }
  /^Output:$/ { inside = 1; reason = ""; taking = 0; skipped = 0; next }
  /^<end of output>$/ {
    if (inside && skipped) {
      if (reason == "") reason = "(no reason given)";
      if (length(reason) > 300) reason = substr(reason, 1, 297) "...";
      lines[++count] = "  " name ": " reason;
    }
    inside = 0; next
  }
  !inside { next }
  # Google Test: "<file>:<line>: Skipped", the message, then "[  SKIPPED ]".
  /: Skipped$/ { taking = 1; next }
  /^\[  SKIPPED \]/ { skipped = 1; taking = 0; next }
  taking {
    line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line)
    if (line != "") reason = reason (reason == "" ? "" : " ") line
  }
  END {
    if (count == 0) exit
    printf "\nSkipped in this run, and why (%d):\n", count
    for (i = 1; i <= count; ++i) print lines[i]
  }
' "$log"
