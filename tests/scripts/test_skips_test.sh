#!/usr/bin/env bash
# The skip summary on a made-up ctest log whose entries hold what the real
# programs print: Google Test's skip, and node's test runner (both its
# reporters) with cases skipped at the top, inside another case, with and
# without a reason, beside a case whose name only looks like a skip. Every
# skip is named after its entry, nothing else is, and a log without skips
# gives no report.
#
#   bash tests/scripts/test_skips_test.sh <source root> <node>
set -uo pipefail

script="${1:?source root}/scripts/test-skips.sh"
node="${2:?node}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
source "$(dirname "${BASH_SOURCE[0]}")/case_report.sh"

cat >"$work/cases.test.js" <<'JS'
const test = require('node:test');
test('needs adb', { skip: 'no adb on this machine' }, () => {});
test('a # SKIP in its name is no skip', () => {});
test('outer', async (t) => {
  await t.test('inner without a reason', { skip: true }, () => {});
  await t.test('inner # with a mark', (s) => s.skip('no FUSE here'));
  await t.test('inner that runs', () => {});
});
JS
cat >"$work/plain.test.js" <<'JS'
const test = require('node:test');
test('runs', () => {});
JS

# One entry of ctest's log: its name, then its output as the test printed it.
entry() {
  printf '%s/9 Testing: %s\n%s/9 Test: %s\nCommand: "x"\nOutput:\n----------------------------------------------------------\n' \
    "$1" "$2" "$1" "$2"
  cat
  printf '<end of output>\nTest time =   0.1 sec\n----------------------------------------------------------\nTest Passed.\n'
}
# run_case NAME EXPECTED_LINE LOG
run_case() {
  local name="$1" line="$2"
  mkdir -p "$work/$name/Testing/Temporary"
  cat >"$work/$name/Testing/Temporary/LastTest.log"
  local output actual
  output="$(bash "$script" "$work/$name")"
  actual=$?
  report_case "$name" 0 "$line" "$actual" "$output"
  printf '%s\n' "$output" >"$work/$name.out"
}

gtest='[ RUN      ] Share.Hangs
tests/app/share_test.cpp:12: Skipped
no FUSE on this machine
[  SKIPPED ] Share.Hangs (0 ms)'
tap="$("$node" --test "$work/cases.test.js" 2>&1)"
spec="$("$node" --test --test-reporter=spec "$work/cases.test.js" 2>&1)"
plain="$("$node" --test "$work/plain.test.js" 2>&1)"

{
  entry 1 Share.Hangs <<<"$gtest"
  entry 2 agent_qorva_runner_tests_pages <<<"$tap"
  entry 3 web_browser_pages <<<"$spec"
  entry 4 agent_qorva_runner_tests_docs <<<"$plain"
} | run_case mixed "  Share.Hangs: no FUSE on this machine"
out="$(cat "$work/mixed.out")"
for line in \
  "Skipped in this run, and why (7):" \
  "  agent_qorva_runner_tests_pages: needs adb: no adb on this machine" \
  "  agent_qorva_runner_tests_pages: inner without a reason: (no reason given)" \
  "  agent_qorva_runner_tests_pages: inner # with a mark: no FUSE here" \
  "  web_browser_pages: needs adb: no adb on this machine" \
  "  web_browser_pages: inner without a reason: (no reason given)" \
  "  web_browser_pages: inner # with a mark: no FUSE here"; do
  report_case "mixed: $line" 0 "$line" 0 "$out"
done
if grep -q "is no skip\|that runs\|outer\|docs" <<<"$out"; then
  echo "FAIL mixed: a case that ran is named:"; echo "$out"; failures=$((failures + 1))
fi

entry 1 agent_qorva_runner_tests_docs <<<"$plain" | run_case none ""

[[ $failures -eq 0 ]] || { echo "$failures case(s) failed"; exit 1; }
