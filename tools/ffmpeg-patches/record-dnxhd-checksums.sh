#!/usr/bin/env bash
# Records what an FFmpeg's DNxHD encoder makes of the identity checks'
# pictures: one line per encoded frame, "picture codec threads frame md5".
# Run once with the unpatched FFmpeg 7.1.5 to make the table the identity
# test compares the recorder's (patched) encoder with:
#   bash tools/ffmpeg-patches/record-dnxhd-checksums.sh \
#     "$(PELAGORA_FFMPEG_UNPATCHED=1 tools/build-ffmpeg.sh)/bin/ffmpeg" build/immagini_dnxhd \
#     > tests/dati/dnxhd_impronte.txt
# The settings are the recorder's that reach the bitstream: bit rate or
# DNxHR profile, slice threads. (The colour tags do not reach it; asked of
# the ffmpeg tool on untagged raw input they would make it convert the pixels.)
# With CPUFLAGS=0 the encoder runs with every processor feature hidden (its
# C code, which quantises with other arithmetic and so makes other frames):
# the table for that, tests/dati/dnxhd_impronte_c.txt, is made the same way:
#   CPUFLAGS=0 bash tools/ffmpeg-patches/record-dnxhd-checksums.sh ... > tests/dati/dnxhd_impronte_c.txt
set -euo pipefail
ffmpeg=${1:?ffmpeg executable}
immagini=${2:?the immagini_dnxhd program}
fotogrammi=${FOTOGRAMMI:-2}
cpu=()
[ -z "${CPUFLAGS:-}" ] || cpu=(-cpuflags "$CPUFLAGS")

echo "# DNxHD/DNxHR frame checksums of $("$ffmpeg" -version | head -1)${CPUFLAGS:+, cpuflags $CPUFLAGS}"
echo "# picture codec threads frame md5"
for codec in 185 120 36 728 481 149; do
  case $codec in
    185|120|36) size=1920x1080; opt=(-b:v "${codec}M") ;;
    728) size=3840x2160; opt=(-profile:v dnxhr_hq) ;;
    481) size=3840x2160; opt=(-profile:v dnxhr_sq) ;;
    149) size=3840x2160; opt=(-profile:v dnxhr_lb) ;;
  esac
  for picture in barre gradiente gauss3 gauss6 gauss12 bianco; do
    for threads in 1 4; do
      "$immagini" "$picture" "${size%x*}" "${size#*x}" "$fotogrammi" |
        "$ffmpeg" "${cpu[@]}" -nostdin -v error -f rawvideo -pix_fmt yuv422p -s "$size" -r 25 -i pipe: \
          -c:v dnxhd "${opt[@]}" -pix_fmt yuv422p -threads "$threads" -thread_type slice \
          -f framemd5 - |
        awk -F", *" -v p="$picture" -v c="$codec" -v t="$threads" '!/^#/ { print p, c, t, $2, $6 }'
    done
  done
done
