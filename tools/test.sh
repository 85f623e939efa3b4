#!/usr/bin/env bash
# Builds the recorder and runs every test; exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/build.sh"
cd "$root/build"
# No test may search the machine's own networks (see CMakeLists.txt).
export PELAGORA_SENZA_RICERCA_RETE=1
ctest --output-on-failure -j"$(nproc)" --timeout 900
