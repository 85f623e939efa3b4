#!/usr/bin/env bash
# Fetches Blackmagic's DeckLink SDK 11.6 headers for Linux and its interface
# definitions for Windows from Debian 12's obs-studio source package (apt
# verifies the signature with the archive keyring; the tarball's checksum is
# pinned here) and compares them with third_party/decklink/include and
# third_party/decklink/idl. Only the SDK's Linux *.h files and Windows *.idl
# files are extracted. With --install the folders are replaced by what was
# fetched.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
CACHE_ROOT="${PELAGORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pelagora-build}"
VERSION=29.0.2+dfsg-1
TARBALL=obs-studio_29.0.2+dfsg.orig.tar.xz
SHA256=1ac1cc5ec89dccbf40120db606e85a7aee3161c251fc46a929c657819aea6f6c
INNER=obs-studio-29.0.2/plugins/decklink/linux/decklink-sdk
INNER_WIN=obs-studio-29.0.2/plugins/decklink/win/decklink-sdk

work="$CACHE_ROOT/decklink"
apt_state="$work/apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  > "$apt_state/sources.list"
APT_OPTS=(
  -o "Dir::Etc::SourceList=$apt_state/sources.list"
  -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_state/lists"
  -o "Dir::Cache=$apt_state/cache"
)
cd "$work"
if [ ! -f "$TARBALL" ]; then
  apt-get "${APT_OPTS[@]}" -q update >&2
  apt-get "${APT_OPTS[@]}" -q source --download-only "obs-studio=$VERSION" >&2
fi
echo "$SHA256  $TARBALL" | sha256sum -c - >&2
rm -rf extracted && mkdir extracted
tar -xJf "$TARBALL" -C extracted --wildcards "$INNER/*.h" "$INNER_WIN/*.idl"
if [ "${1:-}" = --install ]; then
  rm -rf "$root/third_party/decklink/include" "$root/third_party/decklink/idl"
  cp -r "extracted/$INNER" "$root/third_party/decklink/include"
  cp -r "extracted/$INNER_WIN" "$root/third_party/decklink/idl"
fi
diff -r "extracted/$INNER" "$root/third_party/decklink/include" &&
  diff -r "extracted/$INNER_WIN" "$root/third_party/decklink/idl" &&
  echo "headers and interface definitions match the pinned source" >&2
