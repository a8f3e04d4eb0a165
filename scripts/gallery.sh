#!/usr/bin/env bash
# Writes pictures of the editor (the main panel, and each section's effects panel over it) into
# docs/, from the editor tests run under Xvfb with openbox, the editor window on the desktop.
# Usage: scripts/gallery.sh [build folder]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build/release}"
tests="$build/tests/tesk_tests_editor"
[ -x "$tests" ] || { echo "gallery: build the editor tests first ($tests)"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-gallery.XXXXXX")
pids=()
cleanup() {
  local i
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "gallery: Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$work/display")"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 0.5

TESK_GALLERY="$root/docs" "$tests" --gtest_filter='FxPanelGallery.*'
ls -l "$root"/docs/editor-main.png "$root"/docs/effects-panel-*.png
