#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, idempotently:
# Debian packages that are missing, then FFmpeg 7.1 (see build-ffmpeg.sh).
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config nasm dpkg-dev xz-utils ca-certificates
  libgtest-dev python3 gpgv debian-archive-keyring
  chromium chromium-driver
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

"$(dirname "$0")/build-ffmpeg.sh"
