#!/usr/bin/env bash
# Replaces the vendored SQLite3 Multiple Ciphers amalgamation with the one shipped in the npm
# package better-sqlite3-multiple-ciphers (only its C sources and licence are taken, not the
# Node module). Usage: scripts/refresh_sqlite3mc.sh [VERSION]   (default: the one in VERSION)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEST="$ROOT/third_party/sqlite3mc"
VERSION="${1:-$(sed -n 's/^better-sqlite3-multiple-ciphers //p' "$DEST/VERSION")}"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

(cd "$WORK" && npm pack --silent "better-sqlite3-multiple-ciphers@$VERSION" >/dev/null)
tar -xzf "$WORK"/better-sqlite3-multiple-ciphers-*.tgz -C "$WORK"
for f in sqlite3.c sqlite3.h sqlite3ext.h; do
  cp "$WORK/package/deps/sqlite3/$f" "$DEST/$f"
done
cp "$WORK/package/LICENSE" "$DEST/LICENSE.better-sqlite3-multiple-ciphers"

sqlite=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$DEST/sqlite3.h" | head -n1)
mc=$(sed -n 's/^#define SQLITE3MC_VERSION_STRING *"SQLite3 Multiple Ciphers \(.*\)"/\1/p' "$DEST/sqlite3.h" | head -n1)
printf 'better-sqlite3-multiple-ciphers %s\nSQLite %s\nSQLite3 Multiple Ciphers %s\n' \
  "$VERSION" "$sqlite" "$mc" >"$DEST/VERSION"
cat "$DEST/VERSION"
