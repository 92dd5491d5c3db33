#!/usr/bin/env bash
# Lists every source file a CMakeLists.txt builds from outside its own folder.
# Exits 1 when it finds any, 0 when every folder builds only its own sources.
#
#   bash scripts/check-cmake-folders.sh [source root]
#
# A CMakeLists.txt owns its folder and the sub-folders below it that have no
# CMakeLists.txt of their own: api/CMakeLists.txt builds api/http/*.cpp, but
# not api/ws/*.cpp (api/ws has its own) nor services/x/*.cpp. A feature's
# build file that compiles an entry of api/, or a test folder that compiles a
# stand-in of tests/fakes, hides where that code is built; the folder that
# holds the code builds it and the others link its library.
#
# What counts as a source: a word of the file ending in .c, .cc, .cpp or
# .cxx (headers are included across folders by design). Paths are taken
# from the folder, or from ${PROJECT_SOURCE_DIR}, ${CMAKE_SOURCE_DIR} and
# ${CMAKE_CURRENT_SOURCE_DIR}; a word with any other variable names a file
# that is generated in the build folder and is passed over.
set -euo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
root="$(cd "$root" && pwd -P)"
cd "$root"

failed=0

# The folder whose CMakeLists.txt owns `path` (a path from the root): the
# nearest folder above it with a CMakeLists.txt.
owner_of() {
  local dir
  dir="$(dirname "$1")"
  while [[ "$dir" != "." && ! -f "$dir/CMakeLists.txt" ]]; do dir="$(dirname "$dir")"; done
  echo "$dir"
}

while IFS= read -r -d '' build_file; do
  build_file="${build_file#./}"
  folder="$(dirname "$build_file")"
  # Comments go first; then every word that ends in a source suffix.
  while IFS= read -r word; do
    word="${word//\"/}"
    path="${word//\$\{PROJECT_SOURCE_DIR\}/$root}"
    path="${path//\$\{CMAKE_SOURCE_DIR\}/$root}"
    path="${path//\$\{CMAKE_CURRENT_SOURCE_DIR\}/$root/$folder}"
    [[ "$path" == *'${'* ]] && continue
    [[ "$path" == /* ]] || path="$root/$folder/$path"
    path="$(realpath -m "$path")"
    if [[ "$path" != "$root/"* ]]; then
      echo "outside the tree: $build_file builds $word"
      failed=1
      continue
    fi
    relative="${path#"$root/"}"
    owner="$(owner_of "$relative")"
    if [[ "$owner" != "$folder" ]]; then
      echo "foreign source: $build_file builds $relative (the folder $owner/ builds it)"
      failed=1
    fi
  done < <(sed -e 's/#.*$//' "$build_file" | grep -oE '[^[:space:]()]+\.(c|cc|cpp|cxx)("|\b)' || true)
done < <(find . \( -name build -o -name 'build-*' -o -name node_modules -o -name .git -o -name dist \) -prune -o \
              -name CMakeLists.txt -print0 | sort -z)

if (( failed )); then
  echo "check-cmake-folders: the build files above compile sources of another folder (see $0)" >&2
fi
exit "$failed"
