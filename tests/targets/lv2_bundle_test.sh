#!/usr/bin/env bash
# The built LV2 bundle as an LV2 host sees it: an instrument with a MIDI input and a stereo output.
set -euo pipefail
bundle_dir="$1"
export LV2_PATH="$bundle_dir:/usr/lib/lv2:/usr/local/lib/lv2"
fail() { echo "FAIL: $*"; exit 1; }

lv2ls | grep -qx "urn:mervane:tesk" || fail "urn:mervane:tesk not listed by lv2ls"
info=$(lv2info urn:mervane:tesk)
grep -q "Name: *Tesk" <<<"$info" || fail "name is not Tesk"
grep -q "Class: *Instrument Plugin" <<<"$info" || fail "not an instrument plug-in"
grep -q "urn:mervane:tesk:UI" <<<"$info" || fail "no user interface"

ttl="$bundle_dir/Tesk.lv2/dsp.ttl"
audio_out=$(grep -c "a lv2:OutputPort , lv2:AudioPort" "$ttl" || true)
audio_in=$(grep -c "a lv2:InputPort , lv2:AudioPort" "$ttl" || true)
[ "$audio_out" -eq 2 ] || fail "expected 2 audio outputs, found $audio_out"
[ "$audio_in" -eq 0 ] || fail "expected no audio input, found $audio_in"

# The event input must accept MIDI.
awk '/lv2:InputPort , atom:AtomPort/,/lv2:symbol/' "$ttl" | grep -q "midi:MidiEvent" \
    || fail "event input does not take MIDI"
echo "LV2 bundle: instrument, MIDI in, stereo out, UI - ok"
