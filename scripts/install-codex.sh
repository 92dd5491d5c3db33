#!/usr/bin/env bash
# Installs the codex agent: the npm package pinned in
# scripts/codex/package-lock.json, into <build folder>/tools/codex (outside the
# sources, never committed), where the tests run it against a fake model
# provider. Idempotent: prints nothing when that lockfile is already installed.
#
# Given a managed tools folder as well (the folder "tools" of the server's
# working folder), it also places the package's native program there as
#   <tools>/codex/<version>/<platform key>/bin/codex
# where the server finds it with no variable set; other codex versions there
# are removed, since the server takes the first codex it meets below that folder.
#
#   bash scripts/install-codex.sh [build folder] [managed tools folder]
# The native binary in the build folder lies at
#   <build>/tools/codex/node_modules/@openai/codex-<platform>/vendor/<target>/bin/codex
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build_dir="${1:-build}"
managed="${2:-}"
target="$build_dir/tools/codex"
stamp="$target/.installed-lock"

installed_binary() {
  compgen -G "$target/node_modules/@openai/codex-*/vendor/*/bin/codex" | head -n 1
}

if ! { [ -f "$stamp" ] && cmp -s "$stamp" "$here/codex/package-lock.json" && [ -n "$(installed_binary)" ]; }; then
  if ! command -v npm >/dev/null; then
    echo "install-codex: npm is missing; run scripts/install-deps.sh first" >&2
    exit 1
  fi
  mkdir -p "$target"
  rm -f "$stamp"
  cp "$here/codex/package.json" "$here/codex/package-lock.json" "$target/"
  echo "installing the codex agent into $target"
  (cd "$target" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  if [ -z "$(installed_binary)" ]; then
    echo "install-codex: no codex binary for this platform in the package" >&2
    exit 1
  fi
  cp "$here/codex/package-lock.json" "$stamp"
fi

[ -n "$managed" ] || exit 0

case "$(uname -m)" in
  x86_64) platform_key=linux-x64 ;;
  aarch64) platform_key=linux-arm64 ;;
  *) echo "install-codex: no managed codex for processor $(uname -m)" >&2; exit 1 ;;
esac
version="$(sed -n 's/^ *"@openai\/codex": *"\([^"]*\)".*/\1/p' "$here/codex/package.json" | head -n 1)"
if [ -z "$version" ]; then
  echo "install-codex: no @openai/codex version in scripts/codex/package.json" >&2
  exit 1
fi
source_dir="$(dirname "$(dirname "$(installed_binary)")")"
dest="$managed/codex/$version/$platform_key"

umask 077
if ! { [ -x "$dest/bin/codex" ] && cmp -s "$dest/bin/codex" "$source_dir/bin/codex"; }; then
  echo "installing the codex agent $version into $managed/codex"
  # Copied beside the codex folder and renamed into place: the server never
  # meets a half-copied program there.
  # Hard links where both folders share a file system: the program is a few
  # hundred megabytes, and npm replaces files rather than rewriting them.
  staging="$managed/.install-codex.partial"
  rm -rf "$staging"
  mkdir -p "$managed" "$(dirname "$dest")"
  if ! cp -R --link "$source_dir" "$staging" 2>/dev/null; then
    rm -rf "$staging"
    cp -R "$source_dir" "$staging"
  fi
  rm -rf "$dest"
  mv "$staging" "$dest"
fi
for other in "$managed/codex"/* "$managed/codex"/.[!.]*; do
  [ -e "$other" ] || continue
  [ "$other" = "$managed/codex/$version" ] || rm -rf "$other"
done
if ! output="$("$dest/bin/codex" --version 2>&1)"; then
  echo "install-codex: $dest/bin/codex does not run: $output" >&2
  exit 1
fi
