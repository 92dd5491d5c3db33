#!/usr/bin/env bash
# Runs one test with a temporary folder of its own, under the one it was
# given, and removes that folder when the test ends, passed or failed: what
# a test, a server it started or a browser leaves there goes with it, so a
# suite run leaves nothing behind. A test that is stopped (ctest's time-out
# sends TERM first) still has its folder removed. The removal never crosses
# into a file system mounted inside the folder.
set -u
base="${TMPDIR:-/tmp}"
own=$(mktemp -d "$base/qt-XXXXXX" 2>/dev/null) || exec "$@"
export TMPDIR="$own"
child=
cleanup() {
  rm -rf --one-file-system -- "$own" 2>/dev/null
}
stop() {
  [ -n "$child" ] && kill -TERM "$child" 2>/dev/null && wait "$child" 2>/dev/null
  cleanup
  exit 143
}
trap stop TERM INT HUP
"$@" &
child=$!
wait "$child"
rc=$?
# A wait cut short by a trapped signal has run stop already; this is the
# test's own end.
cleanup
exit "$rc"
