#!/usr/bin/env bash
# Names every test of the last ctest run that skipped itself, and why: a
# test that needs what this machine lacks (root, FUSE, a share, a full
# disk) skips with its reason, and ctest's own closing lines name it
# "(Skipped)" without the reason. A case of node's test runner that skips
# leaves its entry passed, so ctest never names it at all: each is named
# after its entry. Reads ctest's log of the run (each test's output is kept
# there, passed or not); prints nothing when none skipped.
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
  # node --test, TAP (its reporter when the output is no terminal):
  # "ok <n> - <case> # SKIP <reason>", nested cases indented; a "#" of the
  # case name is written "\#", so " # SKIP" only ever ends the name.
  /^[ \t]*ok [0-9]+ - .* # SKIP/ {
    line = $0; sub(/^[ \t]*ok [0-9]+ - /, "", line)
    at = index(line, " # SKIP")
    node_skip(substr(line, 1, at - 1), substr(line, at + 7), 1)
    next
  }
  # node --test, the spec reporter: "﹣ <case> (<time>) # <reason>",
  # the reason "SKIP" when none was given.
  /^[ \t]*﹣ / {
    line = $0; sub(/^[ \t]*﹣ /, "", line)
    if (match(line, / \([0-9.]+m?s\)( # |$)/)) {
      why = substr(line, RSTART + RLENGTH)
      if (why == "SKIP") why = ""
      node_skip(substr(line, 1, RSTART - 1), why, 0)
    }
    next
  }
  # Google Test: "<file>:<line>: Skipped", the message, then "[  SKIPPED ]".
  /: Skipped$/ { taking = 1; next }
  /^\[  SKIPPED \]/ { skipped = 1; taking = 0; next }
  taking {
    line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line)
    if (line != "") reason = reason (reason == "" ? "" : " ") line
  }
  function node_skip(test, why, escaped) {
    if (escaped) gsub(/\\#/, "#", test)
    gsub(/^[ \t]+|[ \t]+$/, "", why)
    if (why == "") why = "(no reason given)"
    if (length(why) > 300) why = substr(why, 1, 297) "..."
    lines[++count] = "  " name ": " test ": " why
  }
  END {
    if (count == 0) exit
    printf "\nSkipped in this run, and why (%d):\n", count
    for (i = 1; i <= count; ++i) print lines[i]
  }
' "$log"
