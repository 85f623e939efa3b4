#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/, and
# makes the Debian package there (build/pelagora_<version>_<arch>.deb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$("$root/tools/install-deps.sh")"
cmake -S "$root" -B "$root/build" -DFFMPEG_PREFIX="$prefix" ${PELAGORA_CMAKE_ARGS:-} >&2
cmake --build "$root/build" -j"$(nproc)" >&2
cmake --build "$root/build" --target pacchetto-deb >&2
