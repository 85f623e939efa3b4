#!/usr/bin/env bash
# Builds the recorder and runs its main job on the built-in default driver
# (the simulated capture card). Extra arguments go to the recorder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/build.sh"
if [ $# -eq 0 ]; then set -- --elenco; fi
exec "$root/build/pelagora" "$@"
