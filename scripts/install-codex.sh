#!/usr/bin/env bash
# Installs the codex agent the tests run against a fake model provider: the
# npm package pinned in scripts/codex/package-lock.json, into
# <build folder>/tools/codex (outside the sources, never committed).
# Idempotent: prints nothing when that lockfile is already installed.
#
#   bash scripts/install-codex.sh [build folder]     default: build
# The native binary then lies at
#   <build>/tools/codex/node_modules/@openai/codex-<platform>/vendor/<target>/bin/codex
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-build}"
target="$build_dir/tools/codex"
stamp="$target/.installed-lock"

installed_binary() {
  compgen -G "$target/node_modules/@openai/codex-*/vendor/*/bin/codex" >/dev/null
}

if [ -f "$stamp" ] && cmp -s "$stamp" "$here/codex/package-lock.json" && installed_binary; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  echo "install-codex: npm is missing; run scripts/install-deps.sh first" >&2
  exit 1
fi

mkdir -p "$target"
rm -f "$stamp"
cp "$here/codex/package.json" "$here/codex/package-lock.json" "$target/"
echo "installing the codex agent into $target"
(cd "$target" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
if ! installed_binary; then
  echo "install-codex: no codex binary for this platform in the package" >&2
  exit 1
fi
cp "$here/codex/package-lock.json" "$stamp"
