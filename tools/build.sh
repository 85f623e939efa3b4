#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/: the
# program, its tests and the Debian package (build/pelagora_<version>_<arch>.deb).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
prefix="$("$root/tools/install-deps.sh")"
cmake -S "$root" -B "$root/build" -DFFMPEG_PREFIX="$prefix" ${PELAGORA_CMAKE_ARGS:-} >&2
cmake --build "$root/build" -j"$(nproc)" >&2
