#!/usr/bin/env bash
# Installs every Debian package Tesk needs to build, test and run. Safe to run again: it only
# installs what is missing and refreshes the package lists at most once.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  clang libclang-rt-14-dev
  # framework and what its modules link
  juce-modules-source lv2-dev
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  libgl-dev libcurl4-gnutls-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # hosts and a headless display for the smoke runs
  lilv-utils jalv jackd2 xvfb xauth openbox x11-utils fonts-dejavu-core sox
  # screenshots of the standalone window
  imagemagick
  # RDF parsing and schema validation of the LV2 bundle
  serdi sordi
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time priority; answer once, non-interactively.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
