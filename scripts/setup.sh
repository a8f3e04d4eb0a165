#!/usr/bin/env bash
# Installs every Debian package Tesk needs to build, test and run. Safe to run again: it only
# installs what is missing and refreshes the package lists at most once.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git
  clang libclang-rt-14-dev
  # what the framework's modules need as the build configures them (the framework itself is in
  # third_party/JUCE; no web browser, no curl, no OpenGL)
  libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
  # tests and benchmarks (liblilv-dev: a plain LV2 host that runs the plug-in block by block)
  libgtest-dev libgmock-dev libbenchmark-dev liblilv-dev
  # hosts and a headless display for the smoke runs
  lilv-utils jalv jackd2 xvfb xauth openbox x11-utils fonts-dejavu-core sox
  # keys played into the standalone window
  xdotool
  # screenshots of the standalone window
  imagemagick
  # RDF parsing and schema validation of the LV2 bundle, against the LV2 standard's own bundles
  serdi sordi lv2-dev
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

# Installing is the one step that needs root: through sudo when not run as root. Where sudo is
# not installed (a Debian machine set up with a root password has none), say what root must run.
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: installing them needs root, and sudo is not installed; as root run:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  sudo_cmd=(sudo)
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time priority; answer once, non-interactively.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
