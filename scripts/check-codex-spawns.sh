#!/usr/bin/env bash
# Lists every place outside the one codex job that starts the codex program:
# a file that starts a child (process::Child, process::run) and names codex,
# or one that builds a codex command line of its own (the "exec" subcommand).
# Exits 1 when it finds any, 0 when the job is the only one.
#
#   bash scripts/check-codex-spawns.sh [source root]
set -euo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root"

job="services/agent/codex_job.cpp"
# The server's code; tests, fakes and benchmarks stand outside.
dirs=()
for dir in core os config web db http realtime shared browser services api app client; do
  [[ -d "$dir" ]] && dirs+=("$dir")
done
(( ${#dirs[@]} )) || exit 0

# One pass of grep over the list of files for each pattern (a grep per file
# cost about two minutes on a busy two-core machine).
files="$(find "${dirs[@]}" \( -name node_modules -o -name dist \) -prune -o -type f \
           \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.inc' \) -print | sort)"
in_files() {  # grep options... -> the files among $files that match, the job left out
  { xargs -r -d '\n' grep -l "$@" <<<"$files" || true; } | grep -vxF "$job" || true
}

failed=0
spawners="$(in_files -E 'process::(Child\b|run[[:space:]]*\()')"
if [[ -n "$spawners" ]]; then
  while IFS= read -r file; do
    echo "codex started outside $job: $file"
    failed=1
  done < <({ xargs -r -d '\n' grep -li 'codex' <<<"$spawners" || true; } | sort)
fi
while IFS= read -r file; do
  [[ -z "$file" ]] && continue
  echo "codex command line built outside $job: $file"
  failed=1
done <<<"$(in_files -F '"exec"')"
exit "$failed"
