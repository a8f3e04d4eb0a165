#!/usr/bin/env bash
# Runs a command with a headless X display of its own (Xvfb with openbox, as windows of the
# framework need a window manager), then stops both by their process ids.
# Usage: scripts/with_display.sh [--screen WxH] command [args...]
set -euo pipefail
screen="1920x1080"
if [ "${1:-}" = "--screen" ]; then screen="$2"; shift 2; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-display.XXXXXX")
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

Xvfb -displayfd 4 -screen 0 "${screen}x24" -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "with_display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

status=0
"$@" || status=$?
exit "$status"
