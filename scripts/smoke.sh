#!/usr/bin/env bash
# Runs the built deliverables in real programs for a few seconds each:
#   - the LV2 plug-in in jalv under a JACK server on its dummy driver: it starts, plays a looped
#     chord sent over JACK MIDI into a recording that must be audible and within full scale,
#     and exits cleanly when asked;
#   - the standalone program under Xvfb with openbox: its window opens at 1400 x 780 on a
#     1920 x 1080 screen and at 980 x 546 on a 1024 x 600 one, a screenshot of it is written
#     (TESK_SCREENSHOT, default build/smoke/tesk-main.png), and it ends on SIGINT (the
#     framework's own quit, exit code 0) and on SIGTERM (exit code 143), not by crashing;
#   - the standalone program on its JACK device type, under a JACK server on its dummy driver:
#     notes played on the computer keyboard (xdotool) reach a recording of its outputs that must
#     be audible and within full scale.
# Usage: scripts/smoke.sh [artefacts folder]   (default build/release/targets/Tesk_artefacts/Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
artefacts="${1:-$root/build/release/targets/Tesk_artefacts/Release}"
# Hosts take LV2_PATH as absolute folders only (a relative one is no valid URI to them).
artefacts="$(cd "$artefacts" && pwd)" || { echo "smoke: no artefacts folder $1" >&2; exit 1; }
lv2_dir="$artefacts/LV2"
standalone="$artefacts/Standalone/Tesk"

work=$(mktemp -d "${TMPDIR:-/tmp}/tesk-smoke.XXXXXX")
pids=()
failed=0

# Everything started here is stopped by its own process id, newest first.
stop_all() {
  local i
  for (( i=${#pids[@]}-1; i>=0; i-- )); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  pids=()
}
cleanup() {
  stop_all
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

check() { echo "smoke: $1: $2"; }
fail() { echo "smoke: FAIL: $*"; failed=1; }
forget() { # drops a pid from the list once it has been waited for
  local keep=() p
  for p in "${pids[@]}"; do [ "$p" = "$1" ] || keep+=("$p"); done
  pids=("${keep[@]}")
}
running() { kill -0 "$1" 2>/dev/null; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds="$1"; shift
  local tries=$(( seconds * 10 ))
  while (( tries-- > 0 )); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# True once process $1 has ended (gone, or a zombie waiting to be reaped).
ended() {
  ! kill -0 "$1" 2>/dev/null && return 0
  [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# Ends process $1 with signal $2; sets exit_code to its exit code, or "alive" after 10 s.
end_with() {
  local pid="$1" signal="$2"
  kill "-$signal" "$pid" 2>/dev/null || true
  if wait_for 10 ended "$pid"; then
    exit_code=0
    wait "$pid" 2>/dev/null || exit_code=$?
    forget "$pid"
  else
    exit_code=alive
  fi
}

# ---------------------------------------------------------------- LV2 in jalv under JACK
[ -d "$lv2_dir/Tesk.lv2" ] || { echo "smoke: no LV2 bundle in $lv2_dir"; exit 1; }
# Starts a JACK server named $1 on its dummy driver; sets JACK_DEFAULT_SERVER for its clients.
start_jack() {
  export JACK_DEFAULT_SERVER="$1"
  export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  if ! jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 10 >/dev/null 2>&1; then
    cat "$work/jackd.log"; echo "smoke: FAIL: the JACK server did not start"; exit 1
  fi
  check "JACK" "dummy driver at 48000 Hz, 256-sample periods"
}

# Records $1 seconds of the JACK ports after it into $work/$2.wav and checks it is audible
# and within full scale; $3 names what is recorded.
record_audible() {
  local seconds="$1" take="$work/$2.wav" what="$3"; shift 3
  if timeout $(( seconds + 18 )) jack_rec -f "$take" -d "$seconds" "$@" >"$work/rec.log" 2>&1; then
    stats=$(sox "$take" -n stat 2>&1 || true)
    peak=$(awk '/^Maximum amplitude/ {print $3}' <<<"$stats")
    trough=$(awk '/^Minimum amplitude/ {print $3}' <<<"$stats")
    rms=$(awk '/^RMS +amplitude/ {print $3}' <<<"$stats")
    check "$what audio" "$seconds s recorded: RMS $rms, peak $peak / $trough"
    awk -v r="$rms" 'BEGIN { exit !(r > 0.001) }' || fail "the recording from $what is silent"
    awk -v p="$peak" -v t="$trough" 'BEGIN { exit !(p <= 1.0 && t >= -1.0) }' || fail "the recording from $what goes beyond full scale"
  else
    cat "$work/rec.log"; fail "could not record the outputs of $what"
  fi
}

start_jack "tesk-smoke-$$"

# jalv's console quits when its input ends, so its input is a FIFO kept open for the run.
mkfifo "$work/jalv.in"
exec 3<>"$work/jalv.in"
LV2_PATH="$lv2_dir" jalv -n tesk-smoke -x urn:mervane:tesk <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=("$jalv_pid")
if wait_for 20 bash -c "jack_lsp | grep -qx 'tesk-smoke:audio_out_2'"; then
  check "jalv" "loaded urn:mervane:tesk: $(jack_lsp | grep -c '^tesk-smoke:') JACK ports ($(jack_lsp | grep '^tesk-smoke:' | sed 's/^tesk-smoke://' | tr '\n' ' '))"
else
  cat "$work/jalv.log"; fail "jalv did not bring up the plug-in's ports"
fi

if running "$jalv_pid"; then
  # A C major chord held for 20000 of every 24000 samples.
  jack_midiseq tesk-smoke-seq 24000 0 48 20000 0 60 20000 0 64 20000 0 67 20000 >"$work/seq.log" 2>&1 &
  seq_pid=$!
  pids+=("$seq_pid")
  wait_for 10 bash -c "jack_lsp | grep -qx 'tesk-smoke-seq:out'" || fail "the MIDI sequencer did not start"
  jack_connect tesk-smoke-seq:out tesk-smoke:in || fail "cannot connect MIDI to the plug-in"
  record_audible 2 take jalv tesk-smoke:audio_out_1 tesk-smoke:audio_out_2
  end_with "$seq_pid" TERM
  [ "$exit_code" != alive ] || fail "the MIDI sequencer did not stop"

  end_with "$jalv_pid" TERM
  check "jalv exit" "$exit_code after SIGTERM"
  [ "$exit_code" = 0 ] || { tail -5 "$work/jalv.log"; fail "jalv did not exit cleanly (exit $exit_code)"; }
fi
exec 3>&-
stop_all
unset JACK_DEFAULT_SERVER

# ---------------------------------------------------------------- standalone under Xvfb
[ -x "$standalone" ] || { echo "smoke: no standalone program at $standalone"; exit 1; }

# Starts Xvfb with a screen of $1 (WxH) and openbox on it; sets DISPLAY.
start_display() {
  rm -f "$work/display"
  Xvfb -displayfd 4 -screen 0 "$1x24" -nolisten tcp 4>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  wait_for 10 test -s "$work/display" || { cat "$work/xvfb.log"; echo "smoke: FAIL: Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  # A window of the framework needs a window manager, or the X connection is dropped.
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  sleep 1
  check "display" "Xvfb $1 on $DISPLAY with openbox"
}

# The client window named "Tesk": its id and its size as WxH.
tesk_window() { xwininfo -root -tree | grep '"Tesk"' | head -n1; }
window_id() { tesk_window | awk '{print $1}'; }
window_size() { xwininfo -id "$(window_id)" | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w "x" h}'; }

# Opens the standalone on the current display, checks its window size against $1, ends it with
# signal $2 and checks the exit code; with $3 set, writes a screenshot of the window there.
run_standalone() {
  local expected_size="$1" signal="$2" screenshot="${3:-}"
  mkdir -p "$work/home-$signal-$expected_size"
  HOME="$work/home-$signal-$expected_size" "$standalone" >"$work/standalone.log" 2>&1 &
  app_pid=$!
  pids+=("$app_pid")
  if wait_for 20 bash -c "xwininfo -root -tree | grep -q '\"Tesk\"'"; then
    sleep 2 # let the editor paint and the window settle at its size
    size=$(window_size)
    # The framework's standalone window draws its own title bar (26 px) and a 4-px resizing
    # border around the editor: the editor's size is the window's less that frame.
    editor_size=$(awk -F x '{print $1 - 8 "x" $2 - 34}' <<<"$size")
    check "standalone window" "\"Tesk\" open at $size, the editor $editor_size"
    [ "$editor_size" = "$expected_size" ] || fail "the standalone's editor is $editor_size, expected $expected_size"
    if [ -n "$screenshot" ]; then
      mkdir -p "$(dirname "$screenshot")"
      if import -window "$(window_id)" "$screenshot" 2>"$work/import.log"; then
        check "screenshot" "$screenshot"
      else
        cat "$work/import.log"; fail "no screenshot of the standalone window"
      fi
    fi
  else
    cat "$work/standalone.log"; fail "the standalone program opened no window"
  fi
  running "$app_pid" || fail "the standalone program ended by itself"
  end_with "$app_pid" "$signal"
  # SIGINT is the framework's quit request; SIGTERM has no handler and ends the program at once.
  expected=0
  [ "$signal" = TERM ] && expected=143
  check "standalone exit" "$exit_code after SIG$signal"
  [ "$exit_code" = "$expected" ] || { tail -5 "$work/standalone.log"; fail "the standalone program did not end cleanly on SIG$signal (exit $exit_code, expected $expected)"; }
  wait_for 5 bash -c "! xwininfo -root -tree | grep -q '\"Tesk\"'" || fail "the window outlived the program"
}

# A full-HD screen shows the panel at its own size; a 600-pixel-high one at the smallest scale.
screenshot="${TESK_SCREENSHOT:-$root/build/smoke/tesk-main.png}"
start_display 1920x1080
run_standalone 1400x780 INT "$screenshot"
run_standalone 1400x780 TERM
stop_all
start_display 1024x600
run_standalone 980x546 INT
stop_all

# ---------------------------------------------------------------- standalone through JACK
# Its settings file names the JACK device type and the server's playback ports, as the audio
# settings dialog would store them once chosen; a held key on the computer keyboard plays.
start_jack "tesk-smoke-standalone-$$"
start_display 1920x1080
home="$work/home-jack"
mkdir -p "$home/.config"
cat >"$home/.config/Tesk.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""
                 audioDeviceRate="48000.0" audioDeviceBufferSize="256"/>
  </VALUE>
</PROPERTIES>
XML
HOME="$home" "$standalone" >"$work/standalone-jack.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
if wait_for 20 bash -c "jack_lsp | grep -qx 'Tesk:out_2'" \
   && wait_for 20 bash -c "xwininfo -root -tree | grep -q '\"Tesk\"'"; then
  check "standalone on JACK" "ports $(jack_lsp | grep '^Tesk:' | tr '\n' ' ')"
  sleep 2 # let the editor take the keyboard focus
  xdotool windowactivate --sync "$(window_id)" >/dev/null 2>&1 || true
  # C2 and C3 held (z and q) while the outputs are recorded, then let go.
  xdotool keydown z keydown q
  record_audible 2 take-standalone "standalone (JACK)" Tesk:out_1 Tesk:out_2
  xdotool keyup z keyup q
else
  tail -20 "$work/standalone-jack.log"; jack_lsp; fail "the standalone program did not open its JACK ports"
fi
if running "$app_pid"; then
  end_with "$app_pid" INT
  check "standalone exit" "$exit_code after SIGINT"
  [ "$exit_code" = 0 ] || { tail -5 "$work/standalone-jack.log"; fail "the standalone program on JACK did not end cleanly (exit $exit_code)"; }
else
  fail "the standalone program on JACK ended by itself"
fi
stop_all
unset JACK_DEFAULT_SERVER

if [ "$failed" -ne 0 ]; then
  echo "smoke: FAILED"
  exit 1
fi
echo "smoke: all passed"
