#!/usr/bin/env bash
# Builds the fuzz targets of the state blob, patch file and bank file readers with clang's
# libFuzzer, AddressSanitizer and UBSan in build/fuzz, and runs each for FUZZ_SECONDS seconds
# (default 60) from the seed corpus in fuzz/corpus. Fails on any crash, leak, timeout or
# sanitizer report; the input that caused it is kept in build/fuzz/artifacts.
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

for kind in state_blob patch_file bank_file; do
    seeds="$root/fuzz/corpus/${kind%_*}"
    corpus="$dir/corpus/$kind"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$seeds"/* "$corpus/"

    echo "== fuzzing the $kind reader for $seconds s"
    # Each input takes milliseconds; ten seconds is a hang.
    "$dir/fuzz/tesk_fuzz_$kind" "$corpus" \
        -dict="$root/fuzz/xml.dict" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/artifacts/$kind-" -print_final_stats=1
done

echo "== fuzzing found nothing"
