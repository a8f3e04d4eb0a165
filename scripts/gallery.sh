#!/usr/bin/env bash
# Writes pictures of the editor (the main panel, and each section's effects panel over it) into
# docs/, from the editor tests run under Xvfb with openbox, the editor window on the desktop.
# Usage: scripts/gallery.sh [build folder]   (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$root/build/release}"
tests="$build/tests/tesk_tests_editor"
[ -x "$tests" ] || { echo "gallery: build the editor tests first ($tests)"; exit 1; }

TESK_GALLERY="$root/docs" bash "$root/scripts/with_display.sh" --screen 1600x1000 \
    "$tests" --gtest_filter='FxPanelGallery.*'
ls -l "$root"/docs/editor-main.png "$root"/docs/effects-panel-*.png
