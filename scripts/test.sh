#!/usr/bin/env bash
# Sets up the machine, builds Tesk and runs every test: the release build's suite (with the
# deliverables' checks and the host test), the engine suite and the factory phrases again with the
# lanes capped at SSE2 and at one by one, a smoke run of the LV2 plug-in in jalv and of the
# standalone program, the whole suite again under AddressSanitizer and UBSan, then a bounded
# fuzzing run of every reader of outside data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs="${TESK_JOBS:-$(nproc)}"

bash "$root/scripts/setup.sh"

echo "== release build and tests"
bash "$root/scripts/build.sh" release
# The host test opens the plug-ins' editors: the suites run with a display of their own.
bash "$root/scripts/with_display.sh" ctest --test-dir "$root/build/release" --output-on-failure -j "$jobs"

# This processor's widest lanes are not every player's: the engine suite again with the lanes
# capped at SSE2 and at one by one, and the factory phrases rendered under every cap, which must
# give the very same samples.
echo "== the engine with its lanes capped (SSE2, one by one)"
renders=$(mktemp -d)
trap 'rm -rf "$renders"' EXIT
env -u TESK_LANES "$root/build/release/bench/tesk_render_phrases" render "$renders"
mkdir "$renders/capped"
for lanes in sse2 scalar; do
    echo "-- TESK_LANES=$lanes"
    TESK_LANES=$lanes "$root/build/release/tests/tesk_tests_engine" --gtest_brief=1
    TESK_LANES=$lanes "$root/build/release/bench/tesk_render_phrases" render "$renders/capped"
    for phrase in "$renders"/*.f32; do
        cmp "$phrase" "$renders/capped/$(basename "$phrase")" \
            || { echo "the factory phrases differ with TESK_LANES=$lanes" >&2; exit 1; }
    done
done

echo "== the deliverables in real programs (jalv under JACK, the standalone under Xvfb)"
bash "$root/scripts/smoke.sh" "$root/build/release/targets/Tesk_artefacts/Release"

echo "== sanitizer build and tests"
bash "$root/scripts/build.sh" sanitize
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    bash "$root/scripts/with_display.sh" ctest --test-dir "$root/build/sanitize" --output-on-failure -j "$jobs"

echo "== fuzzing the state, patch and bank readers"
FUZZ_SECONDS="${FUZZ_SECONDS:-90}" bash "$root/scripts/fuzz.sh"

echo "== all tests passed"
