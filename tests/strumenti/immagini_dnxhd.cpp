// Writes the identity checks' pictures to standard output as raw planar
// 4:2:2 (FFmpeg's yuv422p), for recording the unpatched encoder's checksums
// with the ffmpeg command line (tools/ffmpeg-patches/record-dnxhd-checksums.sh).
// Usage: immagini_dnxhd KIND WIDTH HEIGHT FRAMES [FORMAT]
// FORMAT: yuv422p (the default), yuv422p10le or yuv444p10le.
#include "support/immagini_dnxhd.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s KIND WIDTH HEIGHT FRAMES [FORMAT]\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[2]), h = std::atoi(argv[3]), n = std::atoi(argv[4]);
    for (int k = 0; k < n; ++k) {
        const ImmaginePlanare p = immagine_dnxhd(argv[1], w, h, k);
        if (p.y.empty()) {
            std::fprintf(stderr, "unknown picture kind or size: %s %dx%d\n", argv[1], w, h);
            return 2;
        }
        const std::vector<uint8_t> dati = immagine_nel_formato(p, argc == 6 ? argv[5] : "yuv422p");
        if (dati.empty()) {
            std::fprintf(stderr, "unknown format: %s\n", argv[5]);
            return 2;
        }
        if (std::fwrite(dati.data(), 1, dati.size(), stdout) != dati.size()) return 1;
    }
    return 0;
}
