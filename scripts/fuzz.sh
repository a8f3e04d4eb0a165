#!/usr/bin/env bash
# Builds the fuzz targets of the state blob, patch file and bank file readers and of patch names with clang's
# libFuzzer, AddressSanitizer and UBSan in build/fuzz, and runs each from the seed corpus in
# fuzz/corpus. Fails on any crash, leak, timeout or sanitizer report; the input that caused it is
# kept in build/fuzz/artifacts.
#
# A run is a fixed number of inputs from a fixed random seed, so every run explores the same
# inputs and a result here is a result in CI; FUZZ_SECONDS (default 60) caps each target's time on
# a slower machine, which then explores a prefix of the same inputs. FUZZ_SEED=0 with
# FUZZ_RUNS=-1 fuzzes freshly for FUZZ_SECONDS instead.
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
declare -A runs=( [state_blob]=2500 [patch_file]=20000 [bank_file]=3500 [patch_name]=900 )
declare -A seedsOf=( [state_blob]=state [patch_file]=patch [bank_file]=bank [patch_name]=name )

for kind in state_blob patch_file bank_file patch_name; do
    seeds="$root/fuzz/corpus/${seedsOf[$kind]}"
    corpus="$dir/corpus/$kind"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$seeds"/* "$corpus/"

    echo "== fuzzing the $kind reader (seed $seed, ${FUZZ_RUNS:-${runs[$kind]}} inputs, at most $seconds s)"
    # Each input takes milliseconds; ten seconds is a hang.
    "$dir/fuzz/tesk_fuzz_$kind" "$corpus" \
        -dict="$root/fuzz/xml.dict" \
        -seed="$seed" -runs="${FUZZ_RUNS:-${runs[$kind]}}" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/artifacts/$kind-" -print_final_stats=1
done

echo "== fuzzing found nothing"
