#!/usr/bin/env python3
"""HyperDeck clips for a recording.

    clip_hyperdeck.py --registrazione R --cartella C

Lists the clips of a folder copied from a HyperDeck's disk (MOV, MP4, MXF),
reads each clip's start timecode, frame rate and length with ffprobe, and
proposes which recording each clip belongs to: the recording (R, or another
recording folder beside it) whose span of timecode overlaps the clip the
most. Prints one JSON document:

    {"ok": true, "registrazione": R, "cartella": C,
     "registrazioni": [{"cartella", "nome", "inizio", "fine"}],
     "clip": [{"nome", "timecode", "fine", "fps", "durata_s", "proposta",
               "proposta_nome", "sovrapposizione_s", "di_questa", "errore"}],
     "abbinamenti": "clip|clip"}

"abbinamenti" is the proposal for R in the form the recorder stores in
"hyperdeck.json": the file names of the clips, joined by "|". A clip that
cannot be read has its "errore" and no proposal. Failures of the whole run
answer {"ok": false, "errore": ...}.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

ESTENSIONI = (".mov", ".mp4", ".mxf")
GIORNO_S = 86400.0


def trova_ffprobe():
    """ffprobe beside the program (the folder above this script's), else on PATH."""
    programma = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for nome in ("ffprobe", "ffprobe.exe"):
        candidato = os.path.join(programma, nome)
        if os.path.isfile(candidato) and os.access(candidato, os.X_OK):
            return candidato
    return shutil.which("ffprobe")


def frazione(testo):
    try:
        a, _, b = str(testo).partition("/")
        valore = float(a) / float(b or 1)
        return valore if valore > 0 else 0.0
    except (ValueError, ZeroDivisionError):
        return 0.0


def secondi_timecode(testo, fps):
    """Seconds since midnight of "hh:mm:ss:ff" (";" or "." before the frames too)."""
    parti = testo.replace(";", ":").replace(".", ":").split(":")
    if len(parti) != 4 or fps <= 0:
        return None
    try:
        h, m, s, f = (int(p) for p in parti)
    except ValueError:
        return None
    if not (0 <= h < 24 and 0 <= m < 60 and 0 <= s < 60 and 0 <= f < round(fps) + 1):
        return None
    return h * 3600 + m * 60 + s + f / fps


def testo_timecode(secondi, fps):
    fps_intero = max(1, round(fps))
    fotogrammi = int(round(secondi * fps)) % (fps_intero * 86400)
    f = fotogrammi % fps_intero
    s = fotogrammi // fps_intero
    return "%02d:%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60, f)


def leggi_clip(ffprobe, percorso):
    """(timecode text, fps, seconds) of a clip, or raises RuntimeError."""
    comando = [ffprobe, "-v", "error", "-print_format", "json", "-show_format", "-show_streams", percorso]
    try:
        uscita = subprocess.run(comando, capture_output=True, timeout=30, check=False)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise RuntimeError("ffprobe did not run: %s" % e)
    if uscita.returncode != 0:
        raise RuntimeError("not a readable clip: " + uscita.stderr.decode("utf-8", "replace").strip()[:200])
    dati = json.loads(uscita.stdout.decode("utf-8", "replace") or "{}")
    flussi = dati.get("streams", [])
    formato = dati.get("format", {})
    timecode = (formato.get("tags") or {}).get("timecode", "")
    fps = 0.0
    durata = 0.0
    for f in flussi:
        tc = (f.get("tags") or {}).get("timecode", "")
        if tc and not timecode:
            timecode = tc
        if f.get("codec_type") == "video" and fps == 0.0:
            fps = frazione(f.get("r_frame_rate")) or frazione(f.get("avg_frame_rate"))
            try:
                fotogrammi = int(f.get("nb_frames") or 0)
            except ValueError:
                fotogrammi = 0
            if fotogrammi > 0 and fps > 0:
                durata = fotogrammi / fps
            elif f.get("duration"):
                durata = float(f["duration"])
    if durata == 0.0 and formato.get("duration"):
        durata = float(formato["duration"])
    if fps == 0.0:
        raise RuntimeError("no video in the clip")
    if not timecode:
        raise RuntimeError("the clip has no timecode")
    return timecode, fps, durata


def leggi_registrazione(cartella):
    """The recording's span as (start seconds, length seconds, fps, start text, end text), or None."""
    try:
        with open(os.path.join(cartella, "registrazione.json"), encoding="utf-8-sig") as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None
    fps = float(doc.get("fps") or 25)
    inizio = secondi_timecode(str(doc.get("inizio", "")), fps)
    fine = secondi_timecode(str(doc.get("fine", "")), fps)
    if inizio is None or fine is None:
        return None
    lunghezza = (fine - inizio) % GIORNO_S
    return inizio, lunghezza, fps, doc.get("inizio", ""), doc.get("fine", "")


def sovrapposizione(a, lung_a, b, lung_b):
    """Seconds shared by [a, a+lung_a) and [b, b+lung_b), times of day that may cross midnight."""
    # Put the clip's start on the day that lies closest to the recording's.
    a = b + ((a - b + GIORNO_S / 2) % GIORNO_S) - GIORNO_S / 2
    return max(0.0, min(a + lung_a, b + lung_b) - max(a, b))


def registrazioni_vicine(registrazione):
    """The recording and the recording folders beside it, the recording first."""
    elenco = [registrazione]
    genitore = os.path.dirname(os.path.abspath(registrazione))
    try:
        nomi = sorted(os.listdir(genitore))
    except OSError:
        nomi = []
    proprio = os.path.normcase(os.path.abspath(registrazione))
    for nome in nomi:
        percorso = os.path.join(genitore, nome)
        if os.path.normcase(os.path.abspath(percorso)) == proprio:
            continue
        if os.path.isfile(os.path.join(percorso, "registrazione.json")):
            elenco.append(percorso)
    return elenco


def elenca(registrazione, cartella):
    ffprobe = trova_ffprobe()
    if not ffprobe:
        return {"ok": False, "errore": "ffprobe not found: it is needed to read the clips' timecode"}
    registrazioni = []
    for percorso in registrazioni_vicine(registrazione):
        dati = leggi_registrazione(percorso)
        if dati is None:
            continue
        registrazioni.append({"cartella": percorso, "nome": os.path.basename(os.path.normpath(percorso)),
                              "inizio": dati[3], "fine": dati[4], "_span": dati})
    clip = []
    for nome in sorted(os.listdir(cartella), key=str.lower):
        percorso = os.path.join(cartella, nome)
        if nome.startswith(".") or not nome.lower().endswith(ESTENSIONI) or not os.path.isfile(percorso):
            continue
        voce = {"nome": nome, "timecode": "", "fine": "", "fps": 0, "durata_s": 0.0, "proposta": "",
                "proposta_nome": "", "sovrapposizione_s": 0.0, "di_questa": False, "errore": ""}
        try:
            timecode, fps, durata = leggi_clip(ffprobe, percorso)
        except (RuntimeError, ValueError) as e:
            voce["errore"] = str(e)
            clip.append(voce)
            continue
        inizio = secondi_timecode(timecode, fps)
        voce.update({"timecode": timecode, "fps": round(fps, 3), "durata_s": round(durata, 2)})
        if inizio is None:
            voce["errore"] = "unreadable timecode " + timecode
            clip.append(voce)
            continue
        voce["fine"] = testo_timecode(inizio + durata, fps)
        migliore = None
        for r in registrazioni:
            b, lung_b = r["_span"][0], r["_span"][1]
            comune = sovrapposizione(inizio, durata, b, lung_b)
            if comune > 0 and (migliore is None or comune > migliore[0]):
                migliore = (comune, r)
        if migliore:
            voce["proposta"] = migliore[1]["cartella"]
            voce["proposta_nome"] = migliore[1]["nome"]
            voce["sovrapposizione_s"] = round(migliore[0], 2)
            voce["di_questa"] = migliore[1]["cartella"] == registrazione
        clip.append(voce)
    for r in registrazioni:
        del r["_span"]
    propri = [c["nome"] for c in clip if c["di_questa"]]
    return {"ok": True, "registrazione": registrazione, "cartella": cartella, "registrazioni": registrazioni,
            "clip": clip, "abbinamenti": "|".join(propri)}


def main():
    parser = argparse.ArgumentParser(description="HyperDeck clips matched to recordings by timecode")
    parser.add_argument("--registrazione", required=True)
    parser.add_argument("--cartella", required=True)
    args = parser.parse_args()
    if not os.path.isdir(args.cartella):
        risposta = {"ok": False, "errore": "HyperDeck clip folder not found"}
    else:
        try:
            risposta = elenca(args.registrazione, args.cartella)
        except OSError as e:
            risposta = {"ok": False, "errore": "the clip folder could not be read: %s" % e}
    sys.stdout.buffer.write((json.dumps(risposta, ensure_ascii=False) + "\n").encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
