#!/usr/bin/env bash
# Builds the recorder and runs its main job on the built-in default driver
# (the simulated capture card): a short console recording of the four
# simulated inputs into a new folder under the temporary folder. Extra
# arguments replace that run and go to the recorder as they are.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/build.sh"
if [ $# -eq 0 ]; then
    folder="${TMPDIR:-/tmp}/pelagora-demo-$(date +%Y%m%d-%H%M%S)"
    echo "recording 5 s of the simulated inputs into $folder"
    set -- --porte "(1);(2);(3);(4)" --cartella "$folder" --secondi 5 --mbit 36
fi
exec "$root/build/pelagora" "$@"
