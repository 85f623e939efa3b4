"""FCPXML 1.9 of a recording, for Final Cut Pro (10.4.9 and later) and
DaVinci Resolve.

    genera_fcpxml.py "<recording folder>" [--uscita FILE] [--senza-atem]
                     [--nomi NAMES.json] [--ffprobe PATH]

Writes one asset per track file (with its start timecode and length), one
multicam clip with an angle per camera (plus the HyperDeck clips assigned to
the recording), and a project whose timeline is the live cut of "atem.jsonl"
as multicam clips, with the operator's markers on them. Without a cut log the
timeline holds one angle from start to end: the program track when one is
known, else the first track.

FCPXML has no marker colour: the colour is written in the marker's note
("colour Red"); Red markers are to-do markers, Green ones done markers, so
that they stand out in Final Cut.

Prints the file written and, last, {"ok": true, "file": ...} or
{"ok": false, "errore": ...}.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import progetto_registrazione as pr  # noqa: E402
from progetto_registrazione import xml  # noqa: E402


def tempo(fotogrammi, fps):
    """A time of whole frames: "0s", or N/D seconds over fps × 100."""
    if fotogrammi == 0:
        return "0s"
    return "%d/%ds" % (fotogrammi * 100, fps * 100)


def nome_formato(larghezza, altezza, fps):
    if (larghezza, altezza) == (1920, 1080):
        return "FFVideoFormat1080p%d" % fps
    if (larghezza, altezza) == (3840, 2160):
        return "FFVideoFormat3840x2160p%d" % fps
    if (larghezza, altezza) == (1280, 720):
        return "FFVideoFormat720p%d" % fps
    return ""


def fcpxml(p):
    fps = p.fps
    t = lambda n: tempo(n, fps)  # noqa: E731
    # The multicam's own time starts at the earliest angle (a HyperDeck clip
    # may begin before the recording); each angle sits at its distance from it.
    origine = min(pr.relativo(a.inizio, p.inizio, fps) for a in p.angoli)
    origine = min(origine, 0)
    audio = 0  # the first ISO track carries the sound under every cut
    r = []
    r.append('<?xml version="1.0" encoding="UTF-8"?>')
    r.append("<!DOCTYPE fcpxml>")
    r.append('<fcpxml version="1.9">')
    r.append(' <import-options><option key="copy assets" value="0"/>'
             '<option key="suppress warnings" value="1"/></import-options>')
    r.append(" <resources>")
    # The timeline's format first; a clip of another size (a HyperDeck
    # recording in 720p) gets a format of its own.
    formati = {(p.larghezza, p.altezza): "f1"}
    for a in p.angoli:
        formati.setdefault((a.larghezza or p.larghezza, a.altezza or p.altezza), "f%d" % (len(formati) + 1))
    for (larghezza, altezza), fid in formati.items():
        nome_f = nome_formato(larghezza, altezza, fps)
        r.append('  <format id="%s"%s frameDuration="%s" width="%d" height="%d"/>' % (
            fid, ' name="%s"' % nome_f if nome_f else "", t(1), larghezza, altezza))
    for a in p.angoli:
        attributi = 'id="%s" name="%s" start="%s" duration="%s" hasVideo="%d" format="%s"' % (
            a.id, xml(a.nome), t(a.inizio), t(a.fotogrammi), 1 if a.video else 0,
            formati[(a.larghezza or p.larghezza, a.altezza or p.altezza)])
        if a.canali:
            attributi += ' hasAudio="1" audioSources="1" audioChannels="%d" audioRate="%d"' % (
                a.canali, a.frequenza)
        r.append("  <asset %s>" % attributi)
        r.append('   <media-rep kind="original-media" src="%s"/>' % xml(pr.url_file(a.file)))
        r.append("  </asset>")
    r.append('  <media id="m1" name="%s">' % xml(p.nome + " ISO"))
    r.append('   <multicam format="f1" tcStart="0s" tcFormat="NDF">')
    for a in p.angoli:
        r.append('    <mc-angle name="%s" angleID="%s">' % (xml(a.nome), a.id))
        attributi = 'ref="%s" name="%s" offset="%s" start="%s" duration="%s"' % (
            a.id, xml(a.nome), t(pr.relativo(a.inizio, p.inizio, fps) - origine), t(a.inizio),
            t(a.fotogrammi))
        r.append("     <asset-clip %s%s/>" % (attributi, ' audioRole="dialogue"' if a.canali else ""))
        r.append("    </mc-angle>")
    r.append("   </multicam>")
    r.append("  </media>")
    r.append(" </resources>")
    r.append(' <library><event name="%s"><project name="%s">' % (xml(p.nome), xml(p.nome + " live cut")))
    r.append('  <sequence format="f1" tcStart="%s" tcFormat="NDF" duration="%s" audioLayout="stereo" '
             'audioRate="48k">' % (t(p.inizio), t(p.durata)))
    r.append("   <spine>")
    per_segmento = {}
    for m in p.marker:
        per_segmento.setdefault(p.segmento_di(m.fotogramma), []).append(m)
    for i, s in enumerate(p.segmenti):
        a = p.angoli[s.angolo]
        inizio_mc = s.inizio - origine
        r.append('    <mc-clip ref="m1" name="%s" offset="%s" start="%s" duration="%s">' % (
            xml(a.nome), t(p.inizio + s.inizio), t(inizio_mc), t(s.fine - s.inizio)))
        if s.angolo == audio:
            r.append('     <mc-source angleID="%s" srcEnable="all"/>' % a.id)
        else:
            r.append('     <mc-source angleID="%s" srcEnable="video"/>' % a.id)
            r.append('     <mc-source angleID="%s" srcEnable="audio"/>' % p.angoli[audio].id)
        for m in per_segmento.get(i, []):
            r.append("     " + marker_fcpxml(m, inizio_mc + m.fotogramma - s.inizio, fps))
        r.append("    </mc-clip>")
    r.append("   </spine>")
    r.append("  </sequence>")
    r.append(" </project></event></library>")
    r.append("</fcpxml>")
    return "\n".join(r) + "\n"


def marker_fcpxml(m, inizio, fps):
    valore = m.testo or m.colore
    nota = "colour %s" % m.colore
    completato = ""
    if m.colore == "Red":
        completato = ' completed="0"'
    elif m.colore == "Green":
        completato = ' completed="1"'
    return '<marker start="%s" duration="%s" value="%s"%s note="%s"/>' % (
        tempo(inizio, fps), tempo(m.durata, fps), xml(valore), completato, xml(nota))


def scrivi(p, percorso):
    pr.scrivi_atomico(percorso, fcpxml(p))
    return percorso


def main(argv):
    def scrivi_fcpxml(p, opz):
        percorso = opz.get("--uscita") or os.path.join(pr.cartella_uscita(p), pr.nome_file_sicuro(p.nome) + ".fcpxml")
        return scrivi(p, percorso)

    return pr.esegui_generatore(argv, "genera_fcpxml.py", scrivi_fcpxml)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
