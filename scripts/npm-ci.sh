# Sourced by the scripts that install npm packages from a lockfile.
# npm_ci FOLDER: npm ci in FOLDER, unless its node_modules already holds
# exactly this lockfile.
npm_ci() {
  local folder="$1"
  local stamp="$folder/node_modules/.qorva-installed-lock"
  if [ -f "$stamp" ] && cmp -s "$stamp" "$folder/package-lock.json"; then
    return 0
  fi
  if ! command -v npm >/dev/null 2>&1; then
    echo "npm is missing; run scripts/install-deps.sh first" >&2
    exit 1
  fi
  npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
  cp "$folder/package-lock.json" "$stamp"
}
