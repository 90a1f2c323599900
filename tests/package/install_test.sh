#!/usr/bin/env bash
# Builds the Debian package from a build folder, installs it into a throw-away root and runs the
# installed programs from there: help, the self-test, the page served from the installed copy
# (never the checkout) and a local set from a generated track. Usage: install_test.sh BUILD_DIR
set -euo pipefail
BUILD="$1"
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: installing into a throw-away root with dpkg --root needs root."
  exit 0
fi
WORK="$(mktemp -d)"
SERVER_PID=""
APP_PID=""
cleanup() {
  [[ -n "$APP_PID" ]] && kill "$APP_PID" 2>/dev/null || true
  [[ -n "$SERVER_PID" ]] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$WORK/pkg" --config "$BUILD/CPackConfig.cmake" >/dev/null
DEB="$(ls "$WORK"/pkg/korvel-dj_*.deb)"
# Every dependency must be installable from Debian on this machine.
apt-get install -s "$DEB" >/dev/null || fail "apt-get cannot satisfy the package's dependencies"

ROOT="$WORK/root"
mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates"
touch "$ROOT/var/lib/dpkg/status"
# The libraries and tools it depends on are the host's; only the package goes into this root.
dpkg --root="$ROOT" --force-depends --force-script-chrootless -i "$DEB" >/dev/null
BIN="$ROOT/usr/bin"
export HOME="$WORK/home" XDG_CONFIG_HOME="" XDG_DATA_HOME="" XDG_CACHE_HOME=""
unset KORVEL_RESOURCE_DIR
mkdir -p "$HOME"

"$BIN/korvel" --help | grep -q "prepare" || fail "korvel --help"
zcat "$ROOT/usr/share/man/man1/korvel.1.gz" | grep -q "prepare" || fail "man page korvel(1)"
zcat "$ROOT/usr/share/man/man1/korvel_app.1.gz" | grep -q "selftest" || fail "man page korvel_app(1)"
if command -v man >/dev/null; then
  MANPATH="$ROOT/usr/share/man" man -P cat korvel 2>/dev/null | grep -q "prepare" || fail "man korvel"
fi
desktop-file-validate "$ROOT/usr/share/applications/korvel-dj.desktop" || fail "menu entry"
[[ -f "$ROOT/usr/share/icons/hicolor/scalable/apps/korvel-dj.svg" ]] || fail "icon"

# The self-test reads one public track page; a local server stands in for it.
mkdir -p "$WORK/web/track"
echo '<meta property="og:title" content="Song"/>' > "$WORK/web/track/4uLU6hMCjMI75M1A2tKUQC"
PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
python3 -m http.server "$PORT" --bind 127.0.0.1 --directory "$WORK/web" >/dev/null 2>&1 &
SERVER_PID=$!
for _ in $(seq 50); do python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/')" 2>/dev/null && break; sleep 0.1; done
export KORVEL_HOST_MAP="open.spotify.com=http://127.0.0.1:$PORT" KORVEL_HOST_MAP_STRICT=1
"$BIN/korvel_app" --selftest > "$WORK/selftest.txt" || { cat "$WORK/selftest.txt"; fail "korvel_app --selftest"; }
grep -q "^ui     : OK" "$WORK/selftest.txt" || fail "the installed page is missing"

# The page comes from the installed copy: a mark put there must be what the browser gets.
echo "<!-- installed copy -->" >> "$ROOT/usr/share/korvel-dj/korvel/ui/index.html"
"$BIN/korvel_app" --serve --port 0 > "$WORK/serve.txt" 2>&1 &
APP_PID=$!
URL=""
for _ in $(seq 100); do
  URL="$(grep -o 'http://127.0.0.1:[0-9]*/?k=[A-Za-z0-9_-]*' "$WORK/serve.txt" | head -1 || true)"
  [[ -n "$URL" ]] && break
  sleep 0.1
done
[[ -n "$URL" ]] || { cat "$WORK/serve.txt"; fail "korvel_app --serve printed no address"; }
python3 -c "import sys, urllib.request; sys.exit(0 if b'installed copy' in urllib.request.urlopen(sys.argv[1]).read() else 1)" "$URL" \
  || fail "the page was not served from the installed copy"
kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true; APP_PID=""

mkdir -p "$WORK/in"
ffmpeg -nostdin -v error -f lavfi -i "sine=f=220:d=8" "$WORK/in/Artist - Track.mp3"
"$BIN/korvel" local "$WORK/in" --name "Installed" > "$WORK/local.txt" 2>&1 || { cat "$WORK/local.txt"; fail "korvel local"; }
ls "$HOME/Music/Korvel DJ/Installed/"*Track* >/dev/null || fail "korvel local made no set"
echo "package installs and runs from $ROOT"
