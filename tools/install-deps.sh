#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, idempotently:
# Debian packages that are missing, then FFmpeg 7.1 (see build-ffmpeg.sh).
# WebKitGTK gives the recorder its own window (the program builds without it
# too); Xvfb runs that window's tests on a virtual display, xdotool clicks in
# it, and ImageMagick's `import` leaves screenshots of it.
# With the argument "windows" it installs only what the Windows cross build
# and its tests under Wine need (MinGW-w64 and its widl, Wine, nasm) and stops there.
set -euo pipefail

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "[deps] installing: ${missing[*]}" >&2
  local SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
}

if [ "${1:-}" = windows ]; then
  # libgtest-dev: its sources are built with the cross compiler for the tests.
  # mingw-w64-tools: widl, which makes the DeckLink SDK's header of its
  # interface definitions; libwine-dev: the system's .idl files widl reads.
  install_missing g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
    wine wine64 nasm cmake pkg-config dpkg-dev xz-utils gpgv debian-archive-keyring libgtest-dev python3 \
    mingw-w64-tools libwine-dev
  exit 0
fi

PACKAGES=(
  build-essential cmake pkg-config nasm dpkg-dev patch xz-utils ca-certificates
  libgtest-dev python3 gpgv debian-archive-keyring
  chromium chromium-driver nodejs
  mediainfo
  libxml2-utils                     # xmllint: the edit-project test validates the FCPXML
  poppler-utils                     # pdfinfo: the manual test reads the PDF's title and pages
  libwebkit2gtk-4.1-dev
  xvfb xauth imagemagick xdotool
  debootstrap                       # the package test installs the .deb into a fresh Debian 12 root
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "[deps] installing: ${missing[*]}" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# Debian's nodejs comes without npm; other builds of nodejs bring their own.
if ! command -v npm >/dev/null 2>&1; then
  echo "[deps] installing: npm" >&2
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends npm >&2
fi

# The browser tests' driver (playwright-core, pinned by the lock file), used
# with the system's Chromium: nothing is downloaded besides the package.
browser="$(cd "$(dirname "$0")/../tests/browser" && pwd)"
if ! cmp -s "$browser/package-lock.json" "$browser/node_modules/.lock-installed" 2>/dev/null; then
  echo "[deps] installing the browser test packages" >&2
  (cd "$browser" && npm ci --no-audit --no-fund >&2 && cp package-lock.json node_modules/.lock-installed)
fi

"$(dirname "$0")/build-ffmpeg.sh"
