# The verdict of one case of a check script's tests, shared by the scripts
# that try a check on made-up trees. Sourced; counts failures in `failures`.
#
#   report_case NAME EXPECTED_STATUS EXPECTED_LINE ACTUAL_STATUS OUTPUT
#
# The case passes when the status matches and the output holds the expected
# line, or is empty when no line is expected.
report_case() {
  local name="$1" status="$2" line="$3" actual="$4" output="$5"
  if [[ "$actual" != "$status" ]]; then
    echo "FAIL $name: status $actual, expected $status"; echo "$output"; failures=$((failures + 1))
  elif [[ -n "$line" ]] && ! grep -qxF "$line" <<<"$output"; then
    echo "FAIL $name: no line '$line' in:"; echo "$output"; failures=$((failures + 1))
  elif [[ -z "$line" && -n "$output" ]]; then
    echo "FAIL $name: unexpected report:"; echo "$output"; failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
