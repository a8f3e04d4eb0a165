#!/usr/bin/env bash
# Builds the fuzz targets of the state blob, patch file and bank file readers and of patch names with clang's
# libFuzzer, AddressSanitizer and UBSan in build/fuzz, and runs each from the seed corpus in
# fuzz/corpus. Fails on any crash, leak, timeout or sanitizer report; the input that caused it is
# kept in build/fuzz/artifacts.
#
# A run is a fixed number of inputs from a fixed random seed, so every run explores the same
# inputs and a result here is a result in CI; FUZZ_SECONDS (default 60) caps each target's time on
# a slower machine, which then explores a prefix of the same inputs. FUZZ_SEED=0 with
# FUZZ_RUNS=-1 fuzzes freshly for FUZZ_SECONDS instead. Each target's executions per second are
# printed at the end.
#
# FUZZ_BASELINE=<folder> compares speed instead: it names another build's fuzz programs (such as
# build/fuzz/fuzz of an older checkout), and each target of that build and of this one then runs
# in turn for FUZZ_SECONDS from the same seed, that build with its own script's options; the two
# rates are printed side by side. Nothing is built there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds="${FUZZ_SECONDS:-60}"
jobs="${TESK_JOBS:-$(nproc)}"
dir="$root/build/fuzz"

cc=$(command -v clang-14 || command -v clang)
cxx=$(command -v clang++-14 || command -v clang++)

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
      -DTESK_FUZZ=ON -DTESK_SANITIZE=ON -DTESK_DELIVERABLES=OFF -DTESK_BENCH=OFF
cmake --build "$dir" -j "$jobs" --target tesk_fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$dir/artifacts"

seed="${FUZZ_SEED:-1}"
# About a minute each on this project's machine under the sanitizers.
declare -A runs=( [state_blob]=10000 [patch_file]=240000 [bank_file]=14000 [patch_name]=5400 )
declare -A seedsOf=( [state_blob]=state [patch_file]=patch [bank_file]=bank [patch_name]=name )
# Inputs as large as the readers take: a state's text of 64 MB behind the framing's 8 bytes, a
# file of 4 MB, and names past the longest one kept (255 characters of up to four bytes).
# Without these libFuzzer never grows an input past its largest seed.
declare -A maxLen=( [state_blob]=$((64 * 1024 * 1024 + 8)) [patch_file]=$((4 * 1024 * 1024)) \
                    [bank_file]=$((4 * 1024 * 1024)) [patch_name]=4096 )
# libFuzzer otherwise raises its size limit from the largest seed only slowly, while the names
# target's inputs are cheap at any length: names as long as the limit come from the start.
declare -A lenControl=( [state_blob]=100 [patch_file]=100 [bank_file]=100 [patch_name]=0 )

# Runs one target from a fresh copy of its seeds, its output kept in a log as well.
fuzzOne() {
    local program=$1 kind=$2 log=$3
    shift 3
    local corpus="$dir/corpus/$kind"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$root/fuzz/corpus/${seedsOf[$kind]}"/* "$corpus/"
    # Each input takes milliseconds; ten seconds is a hang.
    "$program" "$corpus" -dict="$root/fuzz/xml.dict" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/artifacts/$kind-" -print_final_stats=1 "$@" 2>&1 | tee "$log"
}

rateOf() { grep -o "stat::average_exec_per_sec: *[0-9]*" "$1" | grep -o "[0-9]*$" || echo "?"; }

declare -A rates baseRates
for kind in state_blob patch_file bank_file patch_name; do
    if [ -n "${FUZZ_BASELINE:-}" ]; then
        echo "== $kind: the baseline's reader, then this one's, $seconds s each from seed $seed"
        fuzzOne "$FUZZ_BASELINE/tesk_fuzz_$kind" "$kind" "$dir/$kind-baseline.log" \
            -runs=-1 -max_total_time="$seconds"
        baseRates[$kind]=$(rateOf "$dir/$kind-baseline.log")
        fuzzOne "$dir/fuzz/tesk_fuzz_$kind" "$kind" "$dir/$kind.log" \
            -runs=-1 -max_total_time="$seconds" -max_len="${maxLen[$kind]}" -len_control="${lenControl[$kind]}"
    else
        echo "== fuzzing the $kind reader (seed $seed, ${FUZZ_RUNS:-${runs[$kind]}} inputs, at most $seconds s)"
        fuzzOne "$dir/fuzz/tesk_fuzz_$kind" "$kind" "$dir/$kind.log" \
            -runs="${FUZZ_RUNS:-${runs[$kind]}}" -max_total_time="$seconds" -max_len="${maxLen[$kind]}" \
            -len_control="${lenControl[$kind]}"
    fi
    rates[$kind]=$(rateOf "$dir/$kind.log")
done

echo "== executions per second"
for kind in state_blob patch_file bank_file patch_name; do
    if [ -n "${FUZZ_BASELINE:-}" ]; then
        printf "%-12s %8s (baseline %s)\n" "$kind" "${rates[$kind]}" "${baseRates[$kind]}"
    else
        printf "%-12s %8s\n" "$kind" "${rates[$kind]}"
    fi
done
echo "== fuzzing found nothing"
