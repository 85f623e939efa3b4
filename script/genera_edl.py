"""CMX 3600 EDL of a recording's live cut, and a marker EDL for DaVinci
Resolve.

    genera_edl.py "<recording folder>" [--uscita FILE] [--senza-atem]
                  [--nomi NAMES.json] [--ffprobe PATH]

One video event per segment of the cut, non-drop frame; source and record
timecodes are the same because every ISO track starts on the recording's
timecode. A recording that runs through midnight keeps its record timecodes
counting (24:00:00:00 and on), so they never go back; the source timecodes
are the files' own, which wrap at midnight, and an event that spans midnight
is split there into two events of the same reel.

Reels: a track whose file name is a reel as it stands (up to 8 letters,
digits or "_": CAM1, Wide) keeps that name, which is also the reel name
inside its MOV; other tracks get CAM<n> by their place in the recording,
HyperDeck clips HD<n>. The comment line after each event gives the file
name ("* FROM CLIP NAME:"), which Premiere, Avid and Resolve show.

Beside it, "<name> markers.edl" holds the markers in the form Resolve reads
(Timelines > Import > Timeline Markers from EDL): one-frame events whose
comment carries the colour, the name and the duration. Resolve holds one
marker per frame: a marker dropped on the frame of another goes to the next
free frame, and its note says where it was dropped.

Prints the files written and, last, {"ok": true, "file": ...} or
{"ok": false, "errore": ...}.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import progetto_registrazione as pr  # noqa: E402


def riga_libera(testo):
    """Free text for a comment line: no line breaks (Unicode's included) or
    control characters."""
    return "".join(" " if ord(c) < 32 or 127 <= ord(c) <= 159 or c in "\u2028\u2029" else c
                   for c in str(testo)).strip()


def titolo(p, coda=""):
    return "TITLE: %s\nFCM: NON-DROP FRAME\n\n" % riga_libera(p.nome + coda)[:70]


def numero(n):
    # Three digits as the format has them; readers accept more past 999.
    return "%03d" % n


def eventi(p):
    """[(reel, file, source in, source out, record in, record out)] as
    timecode texts, one per segment, two for a segment whose source passes
    midnight."""
    giorno = p.giorno
    fuori = []
    for s in p.segmenti:
        a = p.angoli[s.angolo]
        # Source frames of the file the segment shows, counted on from the
        # file's own start timecode (past one day after midnight).
        rel = pr.relativo(a.inizio, p.inizio, p.fps)
        da = a.inizio + s.inizio - rel
        a_fine = a.inizio + s.fine - rel
        while da < a_fine:
            fino = min(a_fine, (da // giorno + 1) * giorno)
            base = da // giorno * giorno
            registrato = s.inizio + (da - (a.inizio + s.inizio - rel))
            fuori.append((a.bobina, os.path.basename(a.file),
                          pr.testo_timecode_continuo(da - base, p.fps),
                          pr.testo_timecode_continuo(fino - base, p.fps),
                          p.tc_continuo(registrato), p.tc_continuo(registrato + fino - da)))
            da = fino
    return fuori


def edl(p):
    r = [titolo(p, " live cut")]
    for n, (bobina, file, sorgente_in, sorgente_out, ingresso, uscita) in enumerate(eventi(p), 1):
        r.append("%s  %-8s V     C        %s %s %s %s\n" % (numero(n), bobina, sorgente_in, sorgente_out,
                                                            ingresso, uscita))
        r.append("* FROM CLIP NAME: %s\n" % riga_libera(file))
    return "".join(r)


def edl_marker(p):
    r = [titolo(p, " markers")]
    # In timeline order, as an EDL's record times must be, also where a
    # marker moved back from a taken last frame.
    for n, (m, f) in enumerate(sorted(pr.posti_marker(p), key=lambda x: x[1]), 1):
        ingresso = p.tc_continuo(f)
        uscita = p.tc_continuo(f + 1)
        testo = riga_libera(m.testo).replace("|", "/")
        nota = testo
        if f != m.fotogramma:
            nota = ("%s (dropped on %s with another marker)" % (testo, p.tc_continuo(m.fotogramma))).strip()
        r.append("%s  001      V     C        %s %s %s %s  \n" % (numero(n), ingresso, uscita, ingresso, uscita))
        r.append("%s |C:ResolveColor%s |M:%s |D:%d\n\n" % (nota, m.colore, testo or m.colore, m.durata))
    return "".join(r)


def scrivi(p, percorso, percorso_marker=None):
    pr.scrivi_atomico(percorso, edl(p))
    if percorso_marker and p.marker:
        pr.scrivi_atomico(percorso_marker, edl_marker(p))
    return percorso


def main(argv):
    def scrivi_edl(p, opz):
        base = pr.nome_file_sicuro(p.nome)
        percorso = opz.get("--uscita") or os.path.join(pr.cartella_uscita(p), base + ".edl")
        return scrivi(p, percorso, os.path.join(os.path.dirname(percorso), base + " markers.edl"))

    return pr.esegui_generatore(argv, "genera_edl.py", scrivi_edl)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
