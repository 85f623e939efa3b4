#!/usr/bin/env bash
# Builds the recorder and runs every test; exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/tools/build.sh"
# The Windows cross build, which the test "windows.wine" runs under Wine
# (PELAGORA_WINDOWS=0 leaves it out; the test then skips).
if [ "${PELAGORA_WINDOWS:-1}" != 0 ]; then
  PELAGORA_WINDOWS_BUILD="$root/build-windows" "$root/tools/build-windows.sh" >/dev/null
fi
cd "$root/build"
# No test may search the machine's own networks (see CMakeLists.txt).
export PELAGORA_SENZA_RICERCA_RETE=1
ctest --output-on-failure -j"$(nproc)" --timeout 900
