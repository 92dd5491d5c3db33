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

failed=0
while IFS= read -r file; do
  [[ "$file" == "$job" ]] && continue
  if grep -qE 'process::(Child\b|run[[:space:]]*\()' "$file" && grep -qi 'codex' "$file"; then
    echo "codex started outside $job: $file"
    failed=1
  fi
  if grep -qF '"exec"' "$file"; then
    echo "codex command line built outside $job: $file"
    failed=1
  fi
done < <(find "${dirs[@]}" \( -name node_modules -o -name dist \) -prune -o -type f \
           \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.inc' \) -print | sort)
exit "$failed"
