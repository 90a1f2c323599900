#!/usr/bin/env bash
# Installs everything Korvel DJ needs to build, run and test on Debian, as root.
# Idempotent: when every package is present it prints nothing and changes nothing.
set -euo pipefail

APT_PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config clang-format ccache
  # libraries
  libtag1-dev libfftw3-dev nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev libarchive-dev libicu-dev libfmt-dev libcli11-dev libcpp-httplib-dev
  # audio fingerprints of the offline set recognizer
  libchromaprint-dev
  # the window: GTK with WebKit (the page in a web view)
  libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3-mutagen atomicparsley chromium protobuf-compiler nodejs
  xvfb xauth locales desktop-file-utils
  # a real FAT stick for the USB export test: an image, mounted in user space where FUSE exists
  dosfstools fusefat
  # packaging: manual pages from --help, the Debian package's library dependencies
  help2man dpkg-dev
  # programs the engine drives
  ffmpeg yt-dlp rubberband-cli python3 python3-venv ca-certificates
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages: ${missing[*]} — run this script as root (or with sudo)." >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A decimal-comma locale: the number tests run under it, as the window runs under the user's.
if ! locale -a 2>/dev/null | grep -qix 'nl_NL.utf8'; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: the nl_NL.UTF-8 locale is missing — run this script as root (or with sudo)." >&2
    exit 1
  fi
  localedef -i nl_NL -f UTF-8 nl_NL.UTF-8
fi

# npm modules for the browser tests, installed from the lock file beside package.json.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -f "$ROOT/package.json" ]]; then
  if [[ ! -d "$ROOT/node_modules" || "$ROOT/package-lock.json" -nt "$ROOT/node_modules" ]]; then
    (cd "$ROOT" && npm ci --no-audit --no-fund --loglevel=error >/dev/null && touch node_modules)
  fi
fi
