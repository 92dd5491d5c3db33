#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Qorva needs.
# Idempotent: when everything is present it prints nothing and exits 0.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld
  libboost1.81-dev libboost-filesystem1.81-dev libboost-system1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libsqlite3-dev sqlite3 libtomlplusplus-dev libyaml-cpp-dev libyaml-dev
  libspdlog-dev libfmt-dev libssl-dev libsodium-dev libcurl4-openssl-dev
  libzip-dev zlib1g-dev libzstd-dev libbrotli-dev libre2-dev libplist-dev libicu-dev
  # How guessable a secret is (an ordinary word is no secret to mask inside
  # other words) and a second encoding detector where ICU's guess is weak.
  libzxcvbn-dev libuchardet-dev
  # The system's translations of its password prompt, which the words that
  # name a password are generated from (scripts/generate-secret-words.sh).
  libpam-runtime login
  libpoppler-cpp-dev libpoppler-glib-dev libpugixml-dev poppler-utils zenity
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev xvfb xauth dbus-daemon dbus-bin
  chromium adb
  # The browser tests drive the interface in Chromium's own headless build:
  # it shows pages as chromium does, at less than half the processor time.
  chromium-headless-shell
  ca-certificates curl
  fuse3 libfuse3-dev
  # A file system whose files tell another device than the mount table (lanes' tests).
  btrfs-progs
  nodejs chromium fonts-wqy-microhei
  # Real manuals for the document readers' tests: R's (texinfo through
  # pdfTeX), libtasn1's (gtk-doc) and shared-mime-info's spec (DocBook).
  r-doc-pdf libtasn1-doc shared-mime-info
)

missing=()
# npm installs the runner's packages (scripts/install-runner.sh) and the codex
# agent the tests run (scripts/install-codex.sh); a machine whose Node came
# without Debian's packaging already has it.
if ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

# The web interface is built with Node and npm. Some Node packages ship npm
# inside; Debian's does not, and then its own npm package is needed.
if ! command -v npm >/dev/null 2>&1 && ! dpkg-query -W -f='${Status}' npm 2>/dev/null | grep -q "install ok installed"; then
  missing+=(npm)
fi

[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
