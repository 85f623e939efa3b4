#!/usr/bin/env bash
# Records the MD5 of every file the MOV identity cases make
# (tests/support/mov_casi.c: short recordings muxed with the track writer's
# MOV settings, closed normally or left as a killed process leaves them),
# one line per case, "case md5". Run once with the unpatched FFmpeg 7.1.5 to
# make the table the identity test compares our (patched) muxer with:
#   bash tools/ffmpeg-patches/record-mov-checksums.sh \
#     "$(PELAGORA_FFMPEG_UNPATCHED=1 PELAGORA_FORCE_FFMPEG_BUILD=1 tools/build-ffmpeg.sh)" \
#     > tests/dati/mov_impronte.txt
# The argument is the FFmpeg build's prefix; the cases are compiled against
# its static libraries.
set -euo pipefail
prefisso=${1:?prefix of the FFmpeg build}
radice="$(cd "$(dirname "$0")/../.." && pwd)"
cartella=$(mktemp -d)
trap 'rm -rf "$cartella"' EXIT
cc -O2 -std=c11 -o "$cartella/mov_casi" "$radice/tests/strumenti/mov_casi.c" "$radice/tests/support/mov_casi.c" \
  -I"$radice/tests" -I"$prefisso/include" -L"$prefisso/lib" -lavformat -lavcodec -lavutil -lm -lpthread
echo "# MOV muxer file checksums of $("$prefisso/bin/ffmpeg" -version | head -1)"
echo "# case md5"
"$cartella/mov_casi" "$cartella"
