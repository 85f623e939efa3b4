/* The MOV muxer's identity cases: a table of short recordings muxed with
 * the track writer's MOV settings (fragments of one second with the normal
 * index written at close), whose files must be byte for byte what the
 * unpatched FFmpeg 7.1.5 writes. Plain C, so that the recording script can
 * compile it against the unpatched build
 * (tools/ffmpeg-patches/record-mov-checksums.sh) and the identity test
 * against ours. */
#ifndef MOV_CASI_H
#define MOV_CASI_H

#ifdef __cplusplus
extern "C" {
#endif

/* The cases' names, in table order; the count in *numero. */
const char *const *mov_casi(int *numero);

/* Muxes the named case into `file`. The video packets it wrote in
 * *fotogrammi, whether the file was closed normally (1) or left as a
 * process killed mid-recording leaves it (0) in *chiuso. 0 or a negative
 * FFmpeg error. */
int mov_caso_scrivi(const char *nome, const char *file, int *fotogrammi, int *chiuso);

/* The MD5 of a whole file as 32 hex digits in `testo`; 0 or -1. */
int mov_caso_md5(const char *file, char testo[33]);

#ifdef __cplusplus
}
#endif

#endif
