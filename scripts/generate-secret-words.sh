#!/usr/bin/env bash
# Generates the one file of words both judges of a secret read (the words
# that name a credential, from the hand list and the system's translation
# catalogues, and the common words of the languages a product's help is
# written in, from zxcvbn-ts's language packs pinned by
# runner/word-lists/package-lock.json): runner/word-lists/generate.js says
# what it holds. Written to
#   <build folder>/generated/secret_words.json     what the build reads
#   <header>                                       the server's header of it
#   runner/lib/generated/secret_words.json         the same file for the runner
# (the runner is run from its folder and copied whole from it into a managed
# tools folder). Files that would not change are left alone.
#
#   scripts/generate-secret-words.sh [build folder] [header]
# The catalogues are read below ${QORVA_LOCALE_DIR:-/usr/share/locale}.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
dest="${1:-$root/build}"
header="${2:-$dest/core/generated/core/secret_words.hpp}"
lists="$root/runner/word-lists"

# shellcheck source=scripts/npm-ci.sh
source "$root/scripts/npm-ci.sh"
npm_ci "$lists"
node "$lists/generate.js" \
  --cues "$root/runner/lib/credential_cues.json" \
  --hand-words "$root/runner/lib/common_words.json" \
  --locale "${QORVA_LOCALE_DIR:-/usr/share/locale}" \
  --json "$dest/generated/secret_words.json" \
  --header "$header" \
  --copy "$root/runner/lib/generated/secret_words.json"
