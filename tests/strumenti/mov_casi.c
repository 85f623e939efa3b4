/* Muxes every MOV identity case (tests/support/mov_casi.c) into a folder and
 * prints one line per case, "case md5", for recording the unpatched
 * muxer's checksums (tools/ffmpeg-patches/record-mov-checksums.sh).
 * Usage: mov_casi FOLDER */
#include "support/mov_casi.h"

#include <libavutil/log.h>
#include <stdio.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    int numero = 0;
    const char *const *nomi = mov_casi(&numero);
    for (int i = 0; i < numero; i++) {
        char file[4096], md5[33];
        int fotogrammi = 0, chiuso = 0;
        snprintf(file, sizeof file, "%s/%s.mov", argv[1], nomi[i]);
        const int codice = mov_caso_scrivi(nomi[i], file, &fotogrammi, &chiuso);
        if (codice < 0 || mov_caso_md5(file, md5) < 0) {
            fprintf(stderr, "%s: failed (%d)\n", nomi[i], codice);
            return 1;
        }
        remove(file);
        printf("%s %s\n", nomi[i], md5);
    }
    return 0;
}
