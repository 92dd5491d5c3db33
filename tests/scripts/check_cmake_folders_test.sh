#!/usr/bin/env bash
# The build-folder check on small made-up trees: each case lays out a few
# build files with the sources they name, runs scripts/check-cmake-folders.sh
# on them and compares the exit status and one line of its report.
#
#   bash tests/scripts/check_cmake_folders_test.sh <source root>
set -uo pipefail

script="${1:?source root}/scripts/check-cmake-folders.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
source "$(dirname "${BASH_SOURCE[0]}")/case_report.sh"

# run_case NAME EXPECTED_STATUS EXPECTED_LINE FILE...
# Each FILE is "path|content"; a CMakeLists.txt gets its content as it stands.
run_case() {
  local name="$1" status="$2" line="$3"
  shift 3
  local tree="$work/$name"
  mkdir -p "$tree"
  for spec in "$@"; do
    local path="${spec%%|*}" content="${spec#*|}"
    mkdir -p "$tree/$(dirname "$path")"
    printf '%s\n' "$content" >"$tree/$path"
  done
  local output actual
  output="$(bash "$script" "$tree" 2>/dev/null)"
  actual=$?
  report_case "$name" "$status" "$line" "$actual" "$output"
}

run_case own_sources_and_plain_sub_folders 0 "" \
  'api/CMakeLists.txt|qorva_library(qorva_api SOURCES http/a.cpp "${CMAKE_CURRENT_SOURCE_DIR}/http/b.cpp") # not/c.cpp' \
  'api/http/a.cpp|' 'api/http/b.cpp|'
run_case feature_building_an_entry 1 \
  "foreign source: services/a/CMakeLists.txt builds api/http/a.cpp (the folder api/ builds it)" \
  'services/a/CMakeLists.txt|qorva_library(qorva_api_a SOURCES ${PROJECT_SOURCE_DIR}/api/http/a.cpp)' \
  'api/CMakeLists.txt|' 'api/http/a.cpp|'
run_case sub_folder_with_its_own_build_file 1 \
  "foreign source: api/CMakeLists.txt builds api/ws/session.cpp (the folder api/ws/ builds it)" \
  'api/CMakeLists.txt|add_library(x ws/session.cpp)' 'api/ws/CMakeLists.txt|' 'api/ws/session.cpp|'
run_case climbing_out_by_dots 1 \
  "foreign source: tests/a/CMakeLists.txt builds tests/fakes/f.cpp (the folder tests/ builds it)" \
  'tests/CMakeLists.txt|' 'tests/a/CMakeLists.txt|add_executable(f ../fakes/f.cpp)' 'tests/fakes/f.cpp|'
run_case generated_sources_passed_over 0 "" \
  'http/CMakeLists.txt|add_library(ui "${CMAKE_CURRENT_BINARY_DIR}/table.cpp" ${QORVA_UI_TABLE})'
run_case outside_the_tree 1 "outside the tree: core/CMakeLists.txt builds ../../elsewhere.cpp" \
  'core/CMakeLists.txt|add_library(c ../../elsewhere.cpp)'

if (( failures )); then
  echo "$failures case(s) failed"
  exit 1
fi
