#!/usr/bin/env bash
# Configures and builds one build type into build/<name>.
#   scripts/build.sh release            the deliverables, tests and benchmarks (Release)
#   scripts/build.sh sanitize           every test under AddressSanitizer and UBSan
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind="${1:-release}"
shift || true
jobs="${TESK_JOBS:-$(nproc)}"

case "$kind" in
  release)
    dir="$root/build/release"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" ;;
  sanitize)
    dir="$root/build/sanitize"
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
          -DTESK_SANITIZE=ON -DTESK_BENCH=OFF "$@" ;;
  *)
    echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$jobs"
