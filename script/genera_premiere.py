"""Final Cut 7 XML (xmeml version 4) of a recording, the interchange that
Premiere Pro imports (DaVinci Resolve reads it too).

    genera_premiere.py "<recording folder>" [--uscita FILE] [--senza-atem]
                       [--nomi NAMES.json] [--ffprobe PATH]

One sequence: video track 1 is the live cut of "atem.jsonl" (without one,
the program track or the first camera whole); the tracks
above it hold each camera (and each HyperDeck clip) whole, disabled, for the
editor to make a multi-camera source sequence from; the audio tracks carry
the first camera's channels whole. Markers are sequence markers with
Premiere's colour (pproColor) and the colour name in the comment.

Prints the file written and, last, {"ok": true, "file": ...} or
{"ok": false, "errore": ...}.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import progetto_registrazione as pr  # noqa: E402
from progetto_registrazione import xml  # noqa: E402

# Premiere's marker colours (0xAABBGGRR), and the nearest one for each of
# the recorder's sixteen colours.
PPRO = {"Green": 4281828977, "Red": 4281740498, "Magenta": 4289825711, "Orange": 4280578025,
        "Yellow": 4281049552, "White": 4294967295, "Blue": 4294741314, "Cyan": 4292277273}
VICINO = {"Blue": "Blue", "Cyan": "Cyan", "Green": "Green", "Yellow": "Yellow", "Red": "Red",
          "Pink": "Magenta", "Purple": "Magenta", "Fuchsia": "Magenta", "Rose": "Red",
          "Lavender": "Blue", "Sky": "Cyan", "Mint": "Green", "Lemon": "Yellow", "Sand": "Orange",
          "Cocoa": "Orange", "Cream": "White"}


def colore_premiere(colore):
    return PPRO[VICINO.get(colore, "Blue")]


def rate(fps):
    return "<rate><timebase>%d</timebase><ntsc>FALSE</ntsc></rate>" % fps


def timecode(tc, fps):
    return "<timecode>%s<string>%s</string><frame>%d</frame><displayformat>NDF</displayformat></timecode>" % (
        rate(fps), pr.testo_timecode(tc, fps), tc)


class Scrittore:
    def __init__(self, p):
        self.p = p
        self.scritti = set()
        self.n = 0

    def file(self, a):
        """The file element: whole the first time, a reference afterwards."""
        fid = "file-%s" % a.id
        if fid in self.scritti:
            return '<file id="%s"/>' % fid
        self.scritti.add(fid)
        fps = self.p.fps
        media = ""
        if a.video:
            media += ("<video><samplecharacteristics>%s<width>%d</width><height>%d</height>"
                      "<anamorphic>FALSE</anamorphic><pixelaspectratio>square</pixelaspectratio>"
                      "<fielddominance>none</fielddominance></samplecharacteristics></video>" % (
                          rate(fps), a.larghezza or self.p.larghezza, a.altezza or self.p.altezza))
        if a.canali:
            media += ("<audio><samplecharacteristics><depth>24</depth><samplerate>%d</samplerate>"
                      "</samplecharacteristics><channelcount>%d</channelcount></audio>" % (a.frequenza, a.canali))
        return ('<file id="%s"><name>%s</name><pathurl>%s</pathurl>%s<duration>%d</duration>%s'
                "<media>%s</media></file>" % (fid, xml(os.path.basename(a.file)),
                                               xml(pr.url_file(a.file, localhost=True)), rate(fps),
                                               a.fotogrammi, timecode(a.inizio, fps), media))

    def clipitem(self, a, inizio, fine, ingresso, traccia_audio=None, abilitato=True):
        """A clip item at sequence frames [inizio, fine), from frame
        `ingresso` of the file on (counted from the file's first frame)."""
        self.n += 1
        fps = self.p.fps
        r = '<clipitem id="clipitem-%d"><name>%s</name><enabled>%s</enabled><duration>%d</duration>%s' % (
            self.n, xml(a.nome), "TRUE" if abilitato else "FALSE", a.fotogrammi, rate(fps))
        r += "<start>%d</start><end>%d</end><in>%d</in><out>%d</out>" % (
            inizio, fine, ingresso, ingresso + fine - inizio)
        r += self.file(a)
        if traccia_audio is not None:
            r += "<sourcetrack><mediatype>audio</mediatype><trackindex>%d</trackindex></sourcetrack>" % traccia_audio
        return r + "</clipitem>"

    def intero(self, a, **k):
        """The part of a whole file that lies inside the sequence, or ""."""
        rel = pr.relativo(a.inizio, self.p.inizio, self.p.fps)
        inizio = max(0, rel)
        fine = min(self.p.durata, rel + a.fotogrammi)
        if fine <= inizio:
            return ""
        return self.clipitem(a, inizio, fine, inizio - rel, **k)


def xmeml(p):
    fps = p.fps
    s = Scrittore(p)
    r = ['<?xml version="1.0" encoding="UTF-8"?>', "<!DOCTYPE xmeml>", '<xmeml version="4">']
    r.append(' <sequence id="sequence-1">')
    r.append("  <name>%s</name><duration>%d</duration>%s" % (xml(p.nome + " live cut"), p.durata, rate(fps)))
    r.append("  " + timecode(p.inizio, fps))
    r.append("  <media>")
    r.append("   <video>")
    r.append("    <format><samplecharacteristics>%s<width>%d</width><height>%d</height>"
             "<anamorphic>FALSE</anamorphic><pixelaspectratio>square</pixelaspectratio>"
             "<fielddominance>none</fielddominance></samplecharacteristics></format>" % (
                 rate(fps), p.larghezza, p.altezza))
    r.append("    <track>")
    for seg in p.segmenti:
        a = p.angoli[seg.angolo]
        ingresso = seg.inizio - pr.relativo(a.inizio, p.inizio, fps)
        r.append("     " + s.clipitem(a, seg.inizio, seg.fine, ingresso))
    r.append("     <enabled>TRUE</enabled><locked>FALSE</locked>")
    r.append("    </track>")
    for a in p.angoli:
        if not a.video:
            continue
        voce = s.intero(a, abilitato=False)
        if voce:
            r.append("    <track>")
            r.append("     " + voce)
            r.append("     <enabled>FALSE</enabled><locked>FALSE</locked>")
            r.append("    </track>")
    r.append("   </video>")
    r.append("   <audio>")
    suono = p.angoli[0]
    for c in range(1, suono.canali + 1):
        r.append("    <track>")
        voce = s.intero(suono, traccia_audio=c)
        if voce:
            r.append("     " + voce)
        r.append("     <enabled>TRUE</enabled><locked>FALSE</locked>")
        r.append("    </track>")
    r.append("   </audio>")
    r.append("  </media>")
    for m in p.marker:
        testo = m.testo or m.colore
        r.append("  <marker><comment>%s</comment><name>%s</name><in>%d</in><out>%d</out>"
                 "<pproColor>%d</pproColor></marker>" % (
                     xml("colour %s" % m.colore), xml(testo), m.fotogramma,
                     m.fotogramma + m.durata if m.durata > 1 else -1, colore_premiere(m.colore)))
    r.append(" </sequence>")
    r.append("</xmeml>")
    return "\n".join(r) + "\n"


def scrivi(p, percorso):
    pr.scrivi_atomico(percorso, xmeml(p))
    return percorso


def main(argv):
    def scrivi_premiere(p, opz):
        percorso = opz.get("--uscita") or os.path.join(pr.cartella_uscita(p),
                                                       pr.nome_file_sicuro(p.nome) + " Premiere.xml")
        return scrivi(p, percorso)

    return pr.esegui_generatore(argv, "genera_premiere.py", scrivi_premiere)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
