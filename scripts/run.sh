#!/usr/bin/env bash
# Sets up, builds and starts Korvel DJ. Arguments are passed to korvel_app.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" "$ROOT/build"
exec "$ROOT/build/src/main/korvel_app" "$@"
