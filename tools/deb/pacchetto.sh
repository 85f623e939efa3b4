#!/usr/bin/env bash
# Builds the recorder's Debian package from a built tree:
#   /usr/lib/pelagora/   the installed folder (cmake --install, stripped):
#                        pelagora, pelagora-finestra.so, ffprobe, interfaccia/,
#                        script/, the manual, licences/
#   /usr/bin/pelagora    a link to the program (which finds its folder
#                        through the link)
#   /usr/share/doc/pelagora/copyright
# Depends: the shared libraries of the program and of ffprobe (as
# dpkg-shlibdeps finds them) and python3 for the scripts. Recommends: the
# libraries of the window's module (WebKitGTK): without them the same program
# shows its page in the web browser.
# Usage: pacchetto.sh BUILD_DIR VERSION OUTPUT.deb
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
versione="${2:?package version}"
uscita="${3:?output .deb}"
root="$(cd "$(dirname "$0")/../.." && pwd)"

lavoro="$build/deb"
radice="$lavoro/radice"
rm -rf "$lavoro"
mkdir -p "$radice/usr/bin" "$radice/usr/share/doc/pelagora" "$radice/DEBIAN"
cmake --install "$build" --prefix "$radice/usr/lib/pelagora" --strip >/dev/null
cartella="$radice/usr/lib/pelagora"
# ffprobe comes from the FFmpeg build, outside cmake's own targets.
[ -x "$cartella/ffprobe" ] && strip --strip-unneeded "$cartella/ffprobe"
ln -s ../lib/pelagora/pelagora "$radice/usr/bin/pelagora"
install -m 644 "$root/tools/deb/copyright" "$radice/usr/share/doc/pelagora/copyright"
find "$radice" -type d -exec chmod 755 {} +
find "$cartella/interfaccia" "$cartella/script" "$cartella/licences" -type f -exec chmod 644 {} +

# dpkg-shlibdeps reads the package's name from a control file of a source
# tree: a minimal one in the work folder.
arch="$(dpkg --print-architecture)"
mkdir -p "$lavoro/debian"
printf 'Source: pelagora\n\nPackage: pelagora\nArchitecture: %s\n' "$arch" > "$lavoro/debian/control"
eseguibili=("$cartella/pelagora")
[ -f "$cartella/ffprobe" ] && eseguibili+=("$cartella/ffprobe")
args=(-O -e"${eseguibili[0]}")
for e in "${eseguibili[@]:1}"; do args+=(-e"$e"); done
[ -f "$cartella/pelagora-finestra.so" ] && args+=(-dRecommends -e"$cartella/pelagora-finestra.so")
sostituzioni="$(cd "$lavoro" && dpkg-shlibdeps "${args[@]}" 2>"$lavoro/shlibdeps.log")" ||
  { cat "$lavoro/shlibdeps.log" >&2; echo "pacchetto.sh: dpkg-shlibdeps failed" >&2; exit 1; }
dipende="$(sed -n 's/^shlibs:Depends=//p' <<<"$sostituzioni")"
raccomanda="$(sed -n 's/^shlibs:Recommends=//p' <<<"$sostituzioni")"
[ -n "$dipende" ] || { echo "pacchetto.sh: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

dimensione="$(du -sk --exclude=DEBIAN "$radice" | cut -f1)"
{
  echo "Package: pelagora"
  echo "Version: $versione"
  echo "Architecture: $arch"
  echo "Maintainer: Pelagora developers <pelagora-beta@example.com>"
  echo "Installed-Size: $dimensione"
  echo "Depends: $dipende, python3 (>= 3.9)"
  [ -n "$raccomanda" ] && echo "Recommends: $raccomanda"
  echo "Section: video"
  echo "Priority: optional"
  echo "Description: multi-input ISO recorder for live events"
  echo " Records every chosen input of a DeckLink capture card (or of the built-in"
  echo " simulated card) to a track of its own: a MOV with DNxHD or DNxHR video and"
  echo " the input's audio, plus a broadcast WAV, all tracks starting and ending on"
  echo " the same timecode frame. Its page opens in a window of its own where"
  echo " WebKitGTK is installed, and in the web browser where it is not."
} > "$radice/DEBIAN/control"

rm -f "$uscita"
dpkg-deb --root-owner-group -Zxz -z6 --build "$radice" "$uscita" >/dev/null
echo "package: $uscita ($(du -h "$uscita" | cut -f1))" >&2
