#!/usr/bin/env bash
# Cross-builds the Windows recorder on Debian 12 with MinGW-w64: installs the
# cross toolchain, Wine and nasm when missing, cross-builds FFmpeg 7.1 for
# Windows (cached like the Linux one), builds pelagora.exe and the Windows
# test programs into build-windows/, and assembles the package:
#   build-windows/Pelagora/            pelagora.exe, ffprobe.exe, interfaccia/, script/,
#                                      the manual, README.txt and the licences
#   build-windows/Pelagora-windows.zip the same folder, zipped
# The program's own window needs WebView2, which this build cannot link: it
# shows its page in the default browser instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${PELAGORA_WINDOWS_BUILD:-$root/build-windows}"

"$root/tools/install-deps.sh" windows >/dev/null
prefix="$("$root/tools/build-ffmpeg.sh" windows)"

cmake -S "$root" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DFFMPEG_PREFIX="$prefix" -DPELAGORA_PAGINE_SVILUPPO= >&2
cmake --build "$out" -j"${PELAGORA_JOBS:-$(nproc)}" --target pelagora test_windows >&2

# The manual is printed once, by the Linux build's Chromium; a fresh one is
# printed here when the Linux build has none.
manuale="$root/build/Pelagora User Manual.pdf"
if [ ! -f "$manuale" ]; then
  mkdir -p "$out/manuale"
  bash "$root/tools/manuale.sh" "$root/manuale/manuale.html" "$out/manuale/Pelagora User Manual.pdf" \
    "$out/manuale/stamp" >&2 || true
  manuale="$out/manuale/Pelagora User Manual.pdf"
fi

pacchetto="$out/Pelagora"
rm -rf "$pacchetto" "$out/Pelagora-windows.zip"
mkdir -p "$pacchetto"
cp "$out/pelagora.exe" "$prefix/bin/ffprobe.exe" "$pacchetto/"
x86_64-w64-mingw32-strip "$pacchetto/pelagora.exe" "$pacchetto/ffprobe.exe"
mkdir -p "$pacchetto/interfaccia"
find "$root/interfaccia" -maxdepth 1 -type f ! -name '.*' -exec cp {} "$pacchetto/interfaccia/" \;
cp "$root/tools/windows/README.txt" "$pacchetto/"
mkdir -p "$pacchetto/licenses/ffmpeg" "$pacchetto/licenses/decklink"
cp "$prefix/share/licenses/ffmpeg/"* "$pacchetto/licenses/ffmpeg/"
cp "$root/third_party/decklink/LICENSE" "$pacchetto/licenses/decklink/"
versione_ffmpeg="$(basename "$prefix" | sed -E 's/^ffmpeg-win64-([0-9.]+)-.*/\1/')"
{
  echo "ffprobe.exe and the FFmpeg libraries inside pelagora.exe are FFmpeg $versione_ffmpeg,"
  echo "under the GNU Lesser General Public License 2.1 or later (LICENSE.md and"
  echo "COPYING.LGPLv2.1 here), built from Debian's source package ffmpeg $versione_ffmpeg"
  echo "(https://deb.debian.org/debian/pool/main/f/ffmpeg/) with these changes:"
  for p in "$root"/tools/ffmpeg-patches/*.patch; do [ -f "$p" ] && echo "  $(basename "$p")"; done
  echo "and this configuration:"
  sed 's/^/  /' "$prefix/share/licenses/ffmpeg/configuration.txt"
  echo "The recorder's source, with those patches and the build scripts, is available"
  echo "from whoever gave you this package; it can be rebuilt and relinked with another"
  echo "FFmpeg of the same version."
} | sed 's/$/\r/' >"$pacchetto/licenses/ffmpeg/SOURCE.txt"
mkdir -p "$pacchetto/script"
find "$root/script" -maxdepth 1 -type f -name '*.py' -exec cp {} "$pacchetto/script/" \;
if [ -f "$manuale" ]; then
  cp "$manuale" "$pacchetto/"
else
  echo "[windows] the manual could not be printed: the package goes without it" >&2
fi
(cd "$out" && python3 - <<'PY'
import os, zipfile
with zipfile.ZipFile("Pelagora-windows.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for cartella, _, file in os.walk("Pelagora"):
        for f in sorted(file):
            z.write(os.path.join(cartella, f))
PY
)
echo "[windows] package: $pacchetto and $out/Pelagora-windows.zip" >&2
echo "$out"
