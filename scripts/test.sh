#!/usr/bin/env bash
# Sets up, builds and runs every test; then the unit tests again under ASan+UBSan.
# KORVEL_SKIP_SANITIZE=1 skips the sanitizer pass.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
"$ROOT/scripts/setup.sh"

"$ROOT/scripts/build.sh" "$ROOT/build"
(cd "$ROOT/build" && ctest --output-on-failure -j "$JOBS")

if [[ "${KORVEL_SKIP_SANITIZE:-0}" != 1 ]]; then
  "$ROOT/scripts/build.sh" "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON \
    -DKORVEL_BUILD_BENCH=OFF
  (cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$JOBS")
fi
