#!/usr/bin/env bash
# Sets up the machine, builds Tesk and starts the standalone program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" release
exec "$root/build/release/targets/Tesk_artefacts/Release/Standalone/Tesk" "$@"
