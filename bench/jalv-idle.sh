#!/usr/bin/env bash
# What an idle instance costs in a real host: the LV2 plug-in in jalv's console under a JACK server
# on its dummy driver (48 kHz, 64-sample blocks), no notes, each bundle given in turn for a number
# of rounds. Per run: the jalv process's share of one core, per thread (the JACK process thread, the
# framework's message thread, the rest), how often the message thread woke, and the xruns JACK
# reported meanwhile.
#
#   bash bench/jalv-idle.sh [seconds] [rounds] name=/path/to/LV2-folder ...
#
# Each LV2 folder holds a Tesk.lv2 bundle (build/release/targets/Tesk_artefacts/Release/LV2).
set -euo pipefail

seconds="${1:-10}"
rounds="${2:-3}"
shift 2 || true
[ "$#" -gt 0 ] || set -- "this=$(cd "$(dirname "$0")/.." && pwd)/build/release/targets/Tesk_artefacts/Release/LV2"

work="$(mktemp -d /tmp/tesk-jalv-idle.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="tesk-idle-$$"
export JACK_NO_START_SERVER=1 JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 64 >"$work/jackd.log" 2>&1 &
pids+=("$!")
jack_wait -s "$JACK_DEFAULT_SERVER" -w -t 10 >/dev/null || { cat "$work/jackd.log"; exit 1; }

# Processor time in nanoseconds and voluntary switches of every thread of process $1:
# "tid name nanoseconds switches" per line.
threads() {
  for task in /proc/"$1"/task/*; do
    local tid name used switches
    tid="${task##*/}"
    name="$(tr ' ' '_' <"$task/comm")"
    used="$(awk '{ print $1 }' "$task/schedstat")"
    switches="$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status")"
    echo "$tid $name $used $switches"
  done 2>/dev/null
}

# The framework's message thread of process $1: the thread found sleeping in clock_nanosleep (230),
# its one-millisecond pause between polls of its queue (all threads of jalv are named "jalv").
message_thread() {
  for _ in $(seq 1 20); do
    for task in /proc/"$1"/task/*; do
      [ "$(cut -d' ' -f1 "$task/syscall" 2>/dev/null)" = 230 ] && { echo "${task##*/}"; return; }
    done
    sleep 0.01
  done
  echo none
}

printf '%-6s %5s %8s %8s %8s %8s %9s %6s\n' build round "process%" "jack%" "message%" "other%" "wakes/s" xruns
for round in $(seq 1 "$rounds"); do
  for entry in "$@"; do
    name="${entry%%=*}"
    folder="${entry#*=}"
    mkfifo "$work/in"
    exec 3<>"$work/in"
    LV2_PATH="$folder" jalv -n tesk-idle -x urn:mervane:tesk <"$work/in" >"$work/jalv.log" 2>&1 &
    jalv_pid=$!
    for _ in $(seq 1 100); do
      jack_lsp 2>/dev/null | grep -qx 'tesk-idle:audio_out_2' && break
      sleep 0.2
    done
    sleep 2   # past the start: the chains fall asleep, the first blocks touch their memory
    message="$(message_thread "$jalv_pid")"
    before="$(threads "$jalv_pid")"
    xruns_before="$(grep -ci xrun "$work/jackd.log" || true)"
    sleep "$seconds"
    after="$(threads "$jalv_pid")"
    xruns_after="$(grep -ci xrun "$work/jackd.log" || true)"
    kill "$jalv_pid" 2>/dev/null || true
    wait "$jalv_pid" 2>/dev/null || true
    exec 3>&-
    rm -f "$work/in"

    # The JACK process thread is the busiest thread but the message thread.
    join <(sort <<<"$before") <(sort <<<"$after") | awk -v s="$seconds" \
      -v name="$name" -v round="$round" -v message_tid="$message" -v xruns="$((xruns_after - xruns_before))" '
      { used = ($6 - $3) / 1.0e9 / s * 100; total += used
        if ($1 == message_tid) { message += used; wakes = ($7 - $4) / s }
        else if (used > jack) { other += jack; jack = used }
        else other += used }
      END { printf "%-6s %5d %8.2f %8.2f %8.2f %8.2f %9.0f %6d\n", name, round, total, jack, message, other, wakes, xruns }'
  done
done
