"""CMX 3600 EDL of a recording's live cut, and a marker EDL for DaVinci
Resolve.

    genera_edl.py "<recording folder>" [--uscita FILE] [--senza-atem]
                  [--nomi NAMES.json] [--ffprobe PATH]

One video event per segment of the cut, non-drop frame; source and record
timecodes are the same because every ISO track starts on the recording's
timecode. Reels are short names of the tracks (CAM1, CAM2... when a track's
name does not fit 8 characters); the comment line after each event gives the
file name, which Premiere and Resolve show. Conform in Resolve by reel name
taken from the source clip file name, or relink the clips by name.

Beside it, "<name> markers.edl" holds the markers in the form Resolve reads
(Timelines > Import > Timeline Markers from EDL): one-frame events whose
comment carries the colour, the name and the duration.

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


def edl(p):
    r = [titolo(p, " live cut")]
    for n, s in enumerate(p.segmenti, 1):
        a = p.angoli[s.angolo]
        ingresso = p.tc_timeline(s.inizio)
        uscita = p.tc_timeline(s.fine)
        # Source timecodes are those of the file the segment shows.
        rel = pr.relativo(a.inizio, p.inizio, p.fps)
        sorgente_in = p.testo_tc(a.inizio + s.inizio - rel)
        sorgente_out = p.testo_tc(a.inizio + s.fine - rel)
        r.append("%s  %-8s V     C        %s %s %s %s\n" % (numero(n), a.bobina, sorgente_in, sorgente_out,
                                                            ingresso, uscita))
        r.append("* FROM CLIP NAME: %s\n" % riga_libera(os.path.basename(a.file)))
    return "".join(r)


def edl_marker(p):
    r = [titolo(p, " markers")]
    for n, m in enumerate(p.marker, 1):
        ingresso = p.tc_timeline(m.fotogramma)
        uscita = p.tc_timeline(m.fotogramma + 1)
        testo = riga_libera(m.testo).replace("|", "/")
        r.append("%s  001      V     C        %s %s %s %s  \n" % (numero(n), ingresso, uscita, ingresso, uscita))
        r.append("%s |C:ResolveColor%s |M:%s |D:%d\n\n" % (testo, m.colore, testo or m.colore, m.durata))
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
