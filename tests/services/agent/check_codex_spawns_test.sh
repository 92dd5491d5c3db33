#!/usr/bin/env bash
# The codex spawn check on small made-up trees: each case writes a few files
# and compares the check's exit status and one line of its report.
#
#   bash tests/services/agent/check_codex_spawns_test.sh <source root>
set -uo pipefail

script="${1:?source root}/scripts/check-codex-spawns.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
source "${1:?source root}/tests/scripts/case_report.sh"

# run_case NAME EXPECTED_STATUS EXPECTED_LINE PATH TEXT [PATH TEXT]...
run_case() {
  local name="$1" status="$2" line="$3"
  shift 3
  local tree="$work/$name"
  mkdir -p "$tree"
  while (( $# )); do
    mkdir -p "$tree/$(dirname "$1")"
    printf '%s\n' "$2" >"$tree/$1"
    shift 2
  done
  local output actual
  output="$(bash "$script" "$tree" 2>/dev/null)"
  actual=$?
  report_case "$name" "$status" "$line" "$actual" "$output"
}

run_case only_the_job 0 "" \
  services/agent/codex_job.cpp 'process::Child child(resolve_codex_program(config)); argv = {"exec"};' \
  services/outline/run.cpp 'agent::run_codex_job(std::move(job));' \
  services/tool_setup/node.cpp 'process::Child child(node_program());'
run_case a_feature_starting_codex 1 "codex started outside services/agent/codex_job.cpp: services/outline/run.cpp" \
  services/agent/codex_job.cpp '' \
  services/outline/run.cpp 'child.emplace(process::Child(options)); // codex'
run_case a_one_shot_run_of_codex 1 "codex started outside services/agent/codex_job.cpp: api/probe.cpp" \
  api/probe.cpp 'auto result = process::run({resolve_codex_program(config).string(), "--version"});'
run_case a_command_line_of_its_own 1 "codex command line built outside services/agent/codex_job.cpp: services/x/y.hpp" \
  services/x/y.hpp 'const std::vector<std::string> kHead{"exec", "--json"};'
run_case tests_stand_outside 0 "" \
  tests/services/x_test.cpp 'process::Child child(codex); argv = {"exec"};'

if (( failures )); then
  echo "$failures case(s) failed"
  exit 1
fi
