#!/usr/bin/env bash
# Records what an FFmpeg's DNxHD encoder makes of the identity checks'
# pictures in the settings the recorder itself does not use but the patched
# encoder must keep bit for bit: 10-bit, 4:4:4, interlaced, sizes that are
# not whole macroblocks, and the RD rate control. One line per encoded
# frame, "variant picture threads frame md5". Run once with the unpatched
# FFmpeg 7.1.5 to make the table the identity test compares with:
#   bash tools/ffmpeg-patches/record-dnxhd-variant-checksums.sh \
#     "$(PELAGORA_FFMPEG_UNPATCHED=1 tools/build-ffmpeg.sh)/bin/ffmpeg" build/immagini_dnxhd \
#     > tests/dati/dnxhd_impronte_varianti.txt
# The variants (name, size, input format, encoder options) must be the ones
# in tests/dnxhd_identita_test.cpp; every variant runs with the highest
# quantiser 256, as the recorder's encoder. (10-bit DNxHR HQX at a size that
# is not whole macroblocks crashes the unpatched FFmpeg 7.1.5 itself, so the
# size that is not whole macroblocks is tried in 8-bit DNxHR HQ. White noise
# does not fit DNxHR SQ under the RD search's quantisers: the encoder
# refuses it, and the test checks the same refusal.)
# With CPUFLAGS=0 the encoder runs with every processor feature hidden (its
# C code, which quantises with other arithmetic and so makes other frames):
# the table for that, tests/dati/dnxhd_impronte_varianti_c.txt, is made the same way:
#   CPUFLAGS=0 bash tools/ffmpeg-patches/record-dnxhd-variant-checksums.sh ... > tests/dati/dnxhd_impronte_varianti_c.txt
set -euo pipefail
ffmpeg=${1:?ffmpeg executable}
immagini=${2:?the immagini_dnxhd program}
fotogrammi=${FOTOGRAMMI:-2}
cpu=()
[ -z "${CPUFLAGS:-}" ] || cpu=(-cpuflags "$CPUFLAGS")

echo "# DNxHD/DNxHR variant frame checksums of $("$ffmpeg" -version | head -1)${CPUFLAGS:+, cpuflags $CPUFLAGS}"
echo "# variant picture threads frame md5"
while read -r nome size formato opzioni; do
  for picture in barre gauss6 bianco; do
    for threads in 1 3; do
      # shellcheck disable=SC2086
      "$immagini" "$picture" "${size%x*}" "${size#*x}" "$fotogrammi" "$formato" |
        "$ffmpeg" "${cpu[@]}" -nostdin -v error -f rawvideo -pix_fmt "$formato" -s "$size" -r 25 -i pipe: \
          -c:v dnxhd $opzioni -qmax 256 -pix_fmt "$formato" -threads "$threads" -thread_type slice \
          -f framemd5 - |
        awk -F", *" -v v="$nome" -v p="$picture" -v t="$threads" '!/^#/ { print v, p, t, $2, $6 }'
    done
  done
done <<'VARIANTI'
dieci_bit 1920x1080 yuv422p10le -b:v 185M
interlacciato 1920x1080 yuv422p -b:v 120M -flags +ildct
dispari 1282x722 yuv422p -profile:v dnxhr_hq
dnxhr_hqx 1280x720 yuv422p10le -profile:v dnxhr_hqx
dnxhr_444 1280x720 yuv444p10le -profile:v dnxhr_444
rd 640x360 yuv422p -profile:v dnxhr_sq -mbd rd
VARIANTI
