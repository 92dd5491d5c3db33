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
cd "$root"

# The build files, from the root, outside build output and package folders.
build_files() {
  find . \( -name build -o -name 'build-*' -o -name node_modules -o -name .git -o -name dist \) -prune -o \
    -name CMakeLists.txt -print | sed 's|^\./||' | sort
}

result="$(
  {
    build_files | sed 's/^/file /'
    # "word <build file> <word>" for every word that ends in a source suffix,
    # comments left out.
    build_files | while IFS= read -r build_file; do
      sed -e 's/#.*$//' "$build_file" | grep -oE '[^[:space:]()]+\.(c|cc|cpp|cxx)("|\b)' |
        sed "s|^|word $build_file |" || true
    done
  } | awk '
    # "a/./b/../c" as "a/c"; "" when it climbs above the root.
    function normalize(path,   parts, n, i, out, depth) {
      n = split(path, parts, "/")
      depth = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") {
          if (depth == 0) return ""
          depth--
          continue
        }
        out[++depth] = parts[i]
      }
      path = ""
      for (i = 1; i <= depth; i++) path = path (i > 1 ? "/" : "") out[i]
      return path
    }
    function parent(path) { return path ~ /\// ? substr(path, 1, match(path, /\/[^\/]*$/) - 1) : "." }
    $1 == "file" { owns[parent($2)] = 1; next }
    $1 == "word" {
      build_file = $2; word = $3
      gsub(/"/, "", word)
      folder = parent(build_file)
      path = word
      gsub(/\$\{PROJECT_SOURCE_DIR\}|\$\{CMAKE_SOURCE_DIR\}/, "", path)
      gsub(/\$\{CMAKE_CURRENT_SOURCE_DIR\}/, folder, path)
      if (path ~ /\$\{/) next
      if (word == path && folder != ".") path = folder "/" path
      path = normalize(path)
      if (path == "") { print "outside the tree: " build_file " builds " word; next }
      owner = parent(path)
      while (owner != "." && !(owner in owns)) owner = parent(owner)
      if (owner != folder) print "foreign source: " build_file " builds " path " (the folder " owner "/ builds it)"
    }'
)"

if [[ -n "$result" ]]; then
  echo "$result"
  echo "check-cmake-folders: the build files above compile sources of another folder (see $0)" >&2
  exit 1
fi
exit 0
