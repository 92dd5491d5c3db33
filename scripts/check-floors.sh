#!/usr/bin/env bash
# Lists every #include that runs from a lower folder to a higher one, every
# include circle between folders, and every folder that has no floor yet.
# Exits 1 when it finds any of them, 0 when the house is in order.
#
#   bash scripts/check-floors.sh [source root]
#
# QORVA_FLOORS_ALLOWED=<file> replaces the allow-list below by the file's lines.
#
# A file may include files of its own folder and of the floors below it.
# The folders of services/ share one floor: a feature may include another
# feature, as long as no circle forms between them. Tests and benchmarks
# stand outside the house and are not checked.
set -euo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"

# The floors, lowest first. os/ sits below config/ because the settings ask
# the operating system for the home folder, and nothing in os/ needs settings.
# web/ holds the interface sources only (their packing is http/ui's);
# formats/ reads and writes file formats, project_folder/ reads a user's
# project folder (standing on formats/), and browser/ finds the browser: all
# three are helpers of the features; client/ is the desktop program.
# services/jobs, the one job floor, services/lists, what list answers share,
# and services/agent, the agent floor every agent run goes through, are
# floors of their own below the features that run jobs, answer lists and run
# agents.
floors=(core os config web db http realtime formats project_folder browser services/jobs services/lists services/agent services api app client)

# Features a lower services floor is made of: the agent floor stands on the
# model records and the billing check (services/llm) and on where the tool
# set-up installs the codex program (services/tool_setup). A circle back to
# it is still reported.
stands_on=(
  "services/agent services/llm"
  "services/agent services/tool_setup"
)

# Features carved into sub-folders, each sub-folder a library of its own:
# the feature first, then its sub-folders lowest first. A sub-folder may
# include its own files and those of the sub-folders below it; a file left
# directly in the feature's folder stands above them all, and a sub-folder
# missing from the list is reported.
sub_floors=(
  "services/exploration ir runs start live runner bridge actions agent_loop agent_codex batch"
  "services/outline tree versions jobs"
  "services/chapters context records images generation batch"
  "services/products folders records"
  "services/cloud views identity client"
)

# Top-level folders that are not part of the server's code.
outside=(tests bench runner cmake scripts .ci .git)

# Arrows this layout still has, each to be removed by moving code, never by
# growing this list. One arrow a line: "<file> <included path>". They are left
# out of the circle search too, so each entry below names the arrow that
# closes its circle.
allowed=(
)

# Another list, one arrow a line, for trying the check on a made-up tree.
if [[ -n "${QORVA_FLOORS_ALLOWED:-}" ]]; then
  mapfile -t allowed < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$QORVA_FLOORS_ALLOWED")
fi

# Another list of carved features, one a line, for the same purpose.
if [[ -n "${QORVA_SUB_FLOORS:-}" ]]; then
  mapfile -t sub_floors < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "$QORVA_SUB_FLOORS")
fi

failed=0
report() { echo "$*"; failed=1; }

floor_list="${floors[*]}"
is_placed() {  # folder -> true when it has a floor
  [[ " $floor_list " == *" $1 "* ]]
}

# Every top-level folder with code must have a floor.
for dir in */; do
  dir="${dir%/}"
  [[ " ${outside[*]} " == *" $dir "* ]] && continue
  [[ -f "$dir/CMakeLists.txt" ]] || continue
  is_placed "$dir" || report "no floor: $dir/ is not in the floor list of $0"
done

scan_dirs=()
for f in "${floors[@]}"; do [[ "$f" != */* && -d "$f" ]] && scan_dirs+=("$f"); done
sources() {
  (( ${#scan_dirs[@]} )) || return 0
  find "${scan_dirs[@]}" \( -name node_modules -o -name dist \) -prune -o -type f \
    \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.inc' -o -name '*.in' \) -print | sort
}

# First the list of files (a project include names one of them, from the
# source root), then "<file> <included path>" for every include.
result="$(
  {
    sources | sed 's/^/file /'
    # grep finds nothing in a tree without includes; that is no failure.
    { sources | xargs -r grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' || true; } |
      sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/include \1 \2/'
  } | awk -v floor_list="$floor_list" -v allowed_list="$(printf '%s\n' "${allowed[@]}")" \
        -v stands_list="$(printf '%s\n' "${stands_on[@]}")" \
        -v sub_list="$(printf '%s\n' "${sub_floors[@]}")" '
    function folder(path,   parts) {
      split(path, parts, "/")
      return parts[1] == "services" && parts[3] != "" ? parts[1] "/" parts[2] : parts[1]
    }
    # The sub-folder of a file inside a carved feature, or "" for a file
    # directly in the feature folder; the caller knows the feature is carved.
    function sub_folder(path,   parts, n) {
      n = split(path, parts, "/")
      return n > 3 ? parts[3] : ""
    }
    function sub_floor_of(feature, part) {
      if (part == "") return 1000000
      return ((feature, part) in sub_floor) ? sub_floor[feature, part] : -1
    }
    function floor_of(f) {
      if (f in floor) return floor[f]
      if (f ~ /^services\//) f = "services"
      return (f in floor) ? floor[f] : -1
    }
    function visit(n,   i, j, k, targets, cycle) {
      state[n] = 1; stack[++depth] = n
      k = split(out[n], targets, " ")
      for (i = 1; i <= k; i++) {
        if (state[targets[i]] == 1) {
          for (j = depth; j >= 1 && stack[j] != targets[i]; j--) ;
          cycle = ""
          for (; j <= depth; j++) cycle = cycle stack[j] " -> "
          print "circle: " cycle targets[i]
        } else if (state[targets[i]] == 0) {
          visit(targets[i])
        }
      }
      depth--; state[n] = 2
    }
    BEGIN {
      n = split(floor_list, names, " ")
      for (i = 1; i <= n; i++) floor[names[i]] = i
      n = split(allowed_list, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] != "") allowed[lines[i]] = 1
      n = split(stands_list, lines, "\n")
      for (i = 1; i <= n; i++) if (lines[i] != "") stands[lines[i]] = 1
      n = split(sub_list, lines, "\n")
      for (i = 1; i <= n; i++) {
        k = split(lines[i], words, " ")
        if (k == 0) continue
        carved[words[1]] = 1
        for (j = 2; j <= k; j++) sub_floor[words[1], words[j]] = j - 1
      }
    }
    $1 == "file" {
      present[$2] = 1
      feature = folder($2); part = sub_folder($2)
      if ((feature in carved) && part != "" && sub_floor_of(feature, part) < 0 && !((feature, part) in unplaced)) {
        unplaced[feature, part] = 1
        print "no sub-floor: " feature "/" part "/ is not in the sub-folder list of " feature
      }
      next
    }
    $1 == "include" {
      file = $2; included = $3
      # A name found beside the file, or a system header, stays in its folder.
      if (!(included in present) || included !~ /\//) next
      from = folder(file); to = folder(included)
      if (from == to) {
        if (!(from in carved)) next
        fs_ = sub_folder(file); ts_ = sub_folder(included)
        if (fs_ == ts_ || sub_floor_of(from, fs_) < 0 || sub_floor_of(from, ts_) < 0) next
        if ((file " " included) in allowed) { used[file " " included] = 1; next }
        if (sub_floor_of(from, ts_) > sub_floor_of(from, fs_))
          print "upward: " file " includes " included " (" from "/" fs_ " is below " (ts_ == "" ? from : from "/" ts_) ")"
        next
      }
      if ((file " " included) in allowed) { used[file " " included] = 1; next }
      if (!((from, to) in edge)) { edge[from, to] = 1; out[from] = out[from] " " to; nodes[from] = 1; nodes[to] = 1 }
      up = floor_of(to) > floor_of(from) || (floor_of(to) == floor_of(from) && from !~ /^services\//)
      if ((from " " to) in stands) up = 0
      if (!up) next
      print "upward: " file " includes " included " (" from " is below " to ")"
    }
    END {
      for (a in allowed) if (!(a in used)) print "stale allow-list entry: " a
      for (n in nodes) if (state[n] == 0) visit(n)
    }'
)"

if [[ -n "$result" ]]; then
  echo "$result"
  failed=1
fi
if (( failed )); then
  echo "check-floors: the include arrows above break the floor order (see $0)" >&2
fi
exit "$failed"
