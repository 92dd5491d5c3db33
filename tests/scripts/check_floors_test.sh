#!/usr/bin/env bash
# The floor check on small made-up trees: each case lays out a few files with
# their includes, runs scripts/check-floors.sh on them and compares the exit
# status and one line of its report.
#
#   bash tests/scripts/check_floors_test.sh <source root>
set -uo pipefail

script="${1:?source root}/scripts/check-floors.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
source "$(dirname "${BASH_SOURCE[0]}")/case_report.sh"
# One made-up carved feature for the sub-folder cases; the real list is not read.
printf '%s\n' "services/carved low high" >"$work/sub_floors"
export QORVA_SUB_FLOORS="$work/sub_floors"

# run_case NAME EXPECTED_STATUS EXPECTED_LINE ALLOWED FILE...
# Each FILE is "path:included,included"; ALLOWED is "file included;file included".
run_case() {
  local name="$1" status="$2" line="$3" allowed="$4"
  shift 4
  local tree="$work/$name"
  mkdir -p "$tree"
  for spec in "$@"; do
    local path="${spec%%:*}" list="${spec#*:}"
    mkdir -p "$tree/$(dirname "$path")"
    : >"$tree/$path"
    local included
    IFS=, read -ra includes <<<"$list"
    for included in "${includes[@]}"; do
      [[ -n "$included" ]] && echo "#include \"$included\"" >>"$tree/$path"
    done
  done
  tr ';' '\n' <<<"$allowed" >"$work/$name.allowed"
  local output actual
  output="$(QORVA_FLOORS_ALLOWED="$work/$name.allowed" bash "$script" "$tree" 2>/dev/null)"
  actual=$?
  report_case "$name" "$status" "$line" "$actual" "$output"
}

run_case downward 0 "" "" \
  "core/json.hpp:" "http/router.cpp:core/json.hpp,http/router.hpp" "http/router.hpp:" \
  "app/main.cpp:http/router.hpp,core/json.hpp,services/a/a.hpp" "services/a/a.hpp:core/json.hpp"
run_case upward 1 "upward: core/error.cpp includes http/types.hpp (core is below http)" "" \
  "core/error.cpp:http/types.hpp" "http/types.hpp:"
run_case includes_beside_the_file_stay_home 0 "" "" \
  "core/media_types.cpp:media_types.inc,core/media_types.hpp" "core/media_types.inc:" "core/media_types.hpp:"
run_case system_and_missing_headers_ignored 0 "" "" \
  "core/json.cpp:nlohmann/json.hpp,app/gone.hpp"
run_case feature_to_feature 0 "" "" \
  "services/a/a.cpp:services/b/b.hpp" "services/b/b.hpp:" "services/b/deep/c.cpp:services/b/b.hpp"
run_case feature_circle 1 "circle: services/a -> services/b -> services/a" "" \
  "services/a/a.cpp:services/b/b.hpp" "services/b/b.cpp:services/a/a.hpp" \
  "services/a/a.hpp:" "services/b/b.hpp:"
run_case feature_circle_through_a_subfolder 1 "circle: services/a -> services/b -> services/a" "" \
  "services/a/x/a.cpp:services/b/y/b.hpp" "services/b/y/b.cpp:services/a/a.hpp" \
  "services/a/a.hpp:" "services/b/y/b.hpp:"
run_case agent_floor_below_the_features 0 "" "" \
  "services/outline/run.cpp:services/agent/job.hpp" "services/agent/job.cpp:services/llm/billing.hpp,services/tool_setup/lookup.hpp" \
  "services/agent/job.hpp:core/json.hpp" "services/llm/billing.hpp:" "services/tool_setup/lookup.hpp:" "core/json.hpp:"
run_case agent_floor_reaching_up 1 "upward: services/agent/job.cpp includes services/outline/x.hpp (services/agent is below services/outline)" "" \
  "services/agent/job.cpp:services/outline/x.hpp" "services/outline/x.hpp:"
run_case agent_floor_in_a_circle 1 "circle: services/tool_setup -> services/agent -> services/tool_setup" "" \
  "services/agent/job.cpp:services/tool_setup/lookup.hpp" "services/tool_setup/lookup.cpp:services/agent/job.hpp" \
  "services/agent/job.hpp:" "services/tool_setup/lookup.hpp:"
run_case allowed_arrow 0 "" "core/secret.cpp config/config.hpp" \
  "core/secret.cpp:config/config.hpp" "config/config.hpp:"
run_case allowed_arrow_closes_no_circle 0 "" "services/b/b.cpp services/a/a.hpp" \
  "services/a/a.cpp:services/b/b.hpp" "services/b/b.cpp:services/a/a.hpp" \
  "services/a/a.hpp:" "services/b/b.hpp:"
run_case stale_allowed_arrow 1 "stale allow-list entry: core/secret.cpp config/config.hpp" \
  "core/secret.cpp config/config.hpp" "core/secret.cpp:" "config/config.hpp:"
run_case folder_without_floor 1 "no floor: newthing/ is not in the floor list of $script" "" \
  "newthing/CMakeLists.txt:" "newthing/x.cpp:"
run_case outside_folders_unchecked 0 "" "" \
  "tests/core/json_test.cpp:app/startup.hpp" "tests/CMakeLists.txt:" "app/startup.hpp:"
run_case sub_folders_downward 0 "" "" \
  "services/carved/high/h.cpp:services/carved/low/l.hpp,services/carved/high/h.hpp" "services/carved/low/l.hpp:" \
  "services/carved/high/h.hpp:" "services/carved/top.cpp:services/carved/high/h.hpp,services/carved/low/l.hpp"
run_case sub_folder_reaching_up 1 \
  "upward: services/carved/low/l.cpp includes services/carved/high/h.hpp (services/carved/low is below services/carved/high)" "" \
  "services/carved/low/l.cpp:services/carved/high/h.hpp" "services/carved/high/h.hpp:"
run_case sub_folder_reaching_the_feature_folder 1 \
  "upward: services/carved/low/l.cpp includes services/carved/top.hpp (services/carved/low is below services/carved)" "" \
  "services/carved/low/l.cpp:services/carved/top.hpp" "services/carved/top.hpp:"
run_case sub_folder_allowed_arrow 0 "" "services/carved/low/l.cpp services/carved/high/h.hpp" \
  "services/carved/low/l.cpp:services/carved/high/h.hpp" "services/carved/high/h.hpp:"
run_case sub_folder_without_sub_floor 1 "no sub-floor: services/carved/other/ is not in the sub-folder list of services/carved" "" \
  "services/carved/other/o.cpp:" "services/carved/low/l.hpp:"

if (( failures )); then
  echo "$failures case(s) failed"
  exit 1
fi
