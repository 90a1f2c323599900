#!/usr/bin/env bash
# Sets up, checks formatting, builds and runs every test; then the unit tests again under
# ASan+UBSan, and the tests that run threads under ThreadSanitizer.
# KORVEL_SKIP_SANITIZE=1 skips both sanitizer passes.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/check_format.sh"

"$ROOT/scripts/build.sh" "$ROOT/build"
(cd "$ROOT/build" && ctest --output-on-failure -j "$JOBS")

if [[ "${KORVEL_SKIP_SANITIZE:-0}" != 1 ]]; then
  "$ROOT/scripts/build.sh" "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKORVEL_SANITIZE=ON \
    -DKORVEL_BUILD_BENCH=OFF
  (cd "$ROOT/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j "$JOBS")

  # Threads: the job runner, the bridge server, the preview player, the pickers, the beat-check
  # session, the per-track pool, the drift store, the originals finder (and adding its picks),
  # the MusicBrainz request spacing, two installs of one runtime pack, the chain's early
  # analysis and the mastering runs' hand-over to the grid analysis.
  cmake -S "$ROOT" -B "$ROOT/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEL_TSAN=ON \
    -DKORVEL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$ROOT/build-tsan" -j "$JOBS" --target thread_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    "$ROOT/build-tsan/tests/thread_tests" --gtest_filter='Jobs.*:Bridge.*:CoreObject.*:SessionTest.*:Workers.*:OrderedPool.*:DriftStoreTest.TwoThreads*:SampleFinderSession.*:SamplesLookup.MusicBrainzRequests*:OriginalsBridge.*:Packs.ADeadSource*:AnalyzeAhead.*:MasteringTap.*:Loudness.ReplayGain*:AnalyzeTags.*:Energy.*'
fi
