"""A recording folder read for the edit: the shared model of the project
writers (genera_fcpxml.py, genera_premiere.py, genera_edl.py,
crea_progetto_resolve.py, progetto_da_registratore.py).

`leggi_progetto(cartella, usa_atem=True)` reads
  "registrazione.json"  the tracks, their ports, start and end timecode;
  the track files       through ffprobe (start timecode, frames, audio);
  "atem.jsonl"          the switcher's cut log (events "collegato" and
                        "stacco", see registro_atem.py);
  "porte.json"          which aux output feeds each input;
  the ATEM names        which source each aux output carries: a names
                        document given with `nomi`, or asked of the switcher
                        with nomi_atem.py when the recording names one;
  "marker.csv"          the operator's markers;
  "hyperdeck.json"      HyperDeck clips assigned to the recording, added as
                        extra angles (format below),
and returns a `Progetto`: the angles, the live cut as segments that tile the
timeline exactly, and the markers, all in whole frames counted from the
recording's first frame. Every writer draws from the same segment list, so
the FCPXML, the Premiere XML, the EDL and Resolve show the same cut.

Timecodes are frame counts since midnight; arithmetic is modulo one day so a
recording may cross midnight. Nothing here uses floating point for time.

"hyperdeck.json" is {"cartella": clip folder, "abbinamenti": text}. The text
lists the clips chosen for this recording, separated by "|": each entry is a
clip file name relative to the clip folder (the page sends them so). An entry
that is not the name of a clip there is read as percent-encoded, optionally
followed by "=" and the name of its angle, so that a name may hold "|". A
text that, once percent-decoded, is a JSON array is read as a list of clip
names or of objects {"file": clip, "nome": angle name}.
"""

import json
import os
import shutil
import subprocess
import sys
import urllib.parse

QUI = os.path.dirname(os.path.abspath(__file__))

COLORI = ("Blue", "Cyan", "Green", "Yellow", "Red", "Pink", "Purple", "Fuchsia",
          "Rose", "Lavender", "Sky", "Mint", "Lemon", "Sand", "Cocoa", "Cream")


class ErroreProgetto(Exception):
    """The recording cannot be turned into a project; the text says why."""


class Angolo:
    def __init__(self, nome, file, inizio, fotogrammi, tipo):
        self.nome = nome              # shown to the editor
        self.file = file              # absolute path
        self.inizio = inizio          # start timecode, frames since midnight
        self.fotogrammi = fotogrammi  # length in frames
        self.tipo = tipo              # "traccia" or "hyperdeck"
        self.sorgente = None          # ATEM source it shows, when known
        self.porta = ""
        self.traccia = ""
        self.larghezza = 0
        self.altezza = 0
        self.video = True
        self.canali = 0               # audio channels of the file, 0 = none
        self.frequenza = 48000
        self.bobina = ""              # EDL reel name, set by the model
        self.id = ""


class Segmento:
    """[inizio, fine) in frames from the recording's first frame, showing
    the angle of index `angolo`."""

    def __init__(self, inizio, fine, angolo):
        self.inizio = inizio
        self.fine = fine
        self.angolo = angolo

    def __repr__(self):
        return "Segmento(%d, %d, %d)" % (self.inizio, self.fine, self.angolo)


class Marker:
    def __init__(self, fotogramma, colore, durata, fonte, testo):
        self.fotogramma = fotogramma  # frames from the recording's first frame
        self.colore = colore
        self.durata = durata
        self.fonte = fonte
        self.testo = testo


class Progetto:
    def __init__(self):
        self.cartella = ""
        self.nome = ""
        self.fps = 25
        self.inizio = 0        # T0, frames since midnight
        self.durata = 0        # D, frames of the timeline
        self.larghezza = 1920
        self.altezza = 1080
        self.canali = 2
        self.angoli = []       # ISO tracks first, then HyperDeck clips
        self.segmenti = []
        self.marker = []
        self.stacchi = 0       # cuts of the log placed on the timeline
        self.con_atem = False  # a cut log was read
        self.taglio_vivo = False  # the timeline follows the switcher's program
        self.programma = None  # index of the angle that recorded the program, if known
        self.avvisi = []       # plain sentences for the operator

    @property
    def giorno(self):
        return self.fps * 86400

    def testo_tc(self, fotogrammi):
        return testo_timecode(fotogrammi, self.fps)

    def tc_timeline(self, rel):
        """Timecode text of timeline frame `rel`."""
        return self.testo_tc((self.inizio + rel) % self.giorno)

    def tc_continuo(self, rel):
        """Timecode text of timeline frame `rel` that keeps counting past
        midnight (24:00:00:00 and on), for lists whose times never go back."""
        return testo_timecode_continuo(self.inizio + rel, self.fps)

    def segmento_di(self, rel):
        for i, s in enumerate(self.segmenti):
            if s.inizio <= rel < s.fine:
                return i
        return None


# --- timecode -----------------------------------------------------------------

def testo_timecode(fotogrammi, fps):
    fotogrammi %= fps * 86400
    f = fotogrammi % fps
    s = fotogrammi // fps
    return "%02d:%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60, f)


def testo_timecode_continuo(fotogrammi, fps):
    """As testo_timecode, but the hours go on past 23 instead of wrapping."""
    f = fotogrammi % fps
    s = fotogrammi // fps
    return "%02d:%02d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60, f)


def leggi_timecode(testo, fps):
    """Frames since midnight of "HH:MM:SS:FF" (";" or "." accepted before the
    frames), or None when the text is not a timecode at this rate."""
    if not isinstance(testo, str):
        return None
    t = testo.strip().replace(";", ":").replace(".", ":")
    parti = t.split(":")
    if len(parti) != 4 or not all(p.isdigit() for p in parti):
        return None
    h, m, s, f = (int(p) for p in parti)
    if h > 23 or m > 59 or s > 59 or f >= fps:
        return None
    return ((h * 60 + m) * 60 + s) * fps + f


def relativo(tc, inizio, fps):
    """Signed distance in frames from `inizio` to `tc`, modulo one day: a
    time up to half a day before the start is negative."""
    giorno = fps * 86400
    d = (tc - inizio) % giorno
    return d - giorno if d >= giorno // 2 else d


# --- reading the files ----------------------------------------------------------

def trova_ffprobe(indicato=None):
    """The ffprobe to read the tracks with: the one named, $FFPROBE, the one
    installed beside the program; run from the source tree, the build's
    (build/ffprobe) or the FFmpeg the build made (~/.cache/pelagora-build);
    last the PATH's."""
    candidati = []
    if indicato:
        candidati.append(indicato)
    if os.environ.get("FFPROBE"):
        candidati.append(os.environ["FFPROBE"])
    programma = os.path.dirname(QUI)
    for cartella in (programma, os.path.join(programma, "build")):
        for nome in ("ffprobe.exe", "ffprobe"):
            candidati.append(os.path.join(cartella, nome))
    cache = os.path.join(os.path.expanduser("~"), ".cache", "pelagora-build")
    try:
        versioni = sorted((v for v in os.listdir(cache) if v.startswith("ffmpeg-")), reverse=True)
    except OSError:
        versioni = []
    candidati += [os.path.join(cache, v, "bin", "ffprobe") for v in versioni]
    for c in candidati:
        if os.path.isfile(c) and os.access(c, os.X_OK):
            return c
    return shutil.which("ffprobe")


def sonda(ffprobe, file):
    """What the edit needs of a media file, or None when ffprobe cannot read
    it: start timecode text, frames, picture size, audio channels and rate."""
    try:
        r = subprocess.run([ffprobe, "-v", "error", "-show_entries",
                            "stream=codec_type,width,height,nb_frames,duration_ts,time_base,"
                            "avg_frame_rate,channels,sample_rate:stream_tags=timecode:"
                            "format_tags=timecode,time_reference",
                            "-of", "json", file],
                           capture_output=True, timeout=120)
        dati = json.loads(r.stdout.decode("utf-8", "replace") or "{}")
    except (OSError, subprocess.SubprocessError, ValueError):
        return None
    if r.returncode != 0:
        return None
    fatti = {"timecode": None, "fotogrammi": 0, "larghezza": 0, "altezza": 0, "canali": 0,
             "frequenza": 0, "riferimento": None, "video": False}
    tag_formato = (dati.get("format") or {}).get("tags") or {}
    fatti["timecode"] = tag_formato.get("timecode")
    if tag_formato.get("time_reference", "").isdigit():
        fatti["riferimento"] = int(tag_formato["time_reference"])
    for s in dati.get("streams") or []:
        tag = s.get("tags") or {}
        if not fatti["timecode"] and tag.get("timecode"):
            fatti["timecode"] = tag["timecode"]
        if s.get("codec_type") == "video" and not fatti["video"]:
            fatti["video"] = True
            fatti["larghezza"] = int(s.get("width") or 0)
            fatti["altezza"] = int(s.get("height") or 0)
            n = str(s.get("nb_frames") or "0")
            fatti["fotogrammi"] = int(n) if n.isdigit() else 0
            fatti["frequenza_video"] = s.get("avg_frame_rate")
            fatti["_durata_ts"] = s.get("duration_ts")
            fatti["_time_base"] = s.get("time_base")
        elif s.get("codec_type") == "audio" and not fatti["canali"]:
            fatti["canali"] = int(s.get("channels") or 0)
            fatti["frequenza"] = int(s.get("sample_rate") or 0)
            fatti["_durata_audio"] = s.get("duration_ts")
    return fatti


def fotogrammi_da_durata(fatti, fps):
    """Frames of a video stream whose container gave no frame count: its
    duration in its time base, in whole frames (exact rational arithmetic)."""
    try:
        n = int(fatti.get("_durata_ts") or 0)
        num, den = (int(x) for x in str(fatti.get("_time_base") or "0/1").split("/"))
    except ValueError:
        return 0
    if n <= 0 or den <= 0:
        return 0
    return n * num * fps // den


def leggi_json(percorso):
    with open(percorso, encoding="utf-8") as f:
        return json.load(f)


def leggi_registro_atem(percorso):
    """The events of "atem.jsonl" as dicts; a line cut short by a crash or
    not JSON is skipped (counted in the second result)."""
    eventi, scartate = [], 0
    with open(percorso, encoding="utf-8", errors="replace") as f:
        for riga in f:
            riga = riga.strip()
            if not riga:
                continue
            try:
                e = json.loads(riga)
            except ValueError:
                scartate += 1
                continue
            if isinstance(e, dict):
                eventi.append(e)
            else:
                scartate += 1
    return eventi, scartate


def leggi_marker(percorso, fps):
    """Rows of "marker.csv": (timecode frames, colour, duration, source, text)."""
    righe, scartate = [], 0
    with open(percorso, encoding="utf-8", errors="replace", newline="") as f:
        testo = f.read()
    for i, riga in enumerate(testo.replace("\r\n", "\n").replace("\r", "\n").split("\n")):
        if i == 0 or not riga.strip():
            continue
        campi = riga.split(";", 4)
        tc = leggi_timecode(campi[0], fps) if campi else None
        if len(campi) < 5 or tc is None:
            scartate += 1
            continue
        colore = campi[1] if campi[1] in COLORI else "Blue"
        durata = int(campi[2]) if campi[2].strip().isdigit() else 1
        righe.append((tc, colore, max(1, durata), campi[3], campi[4]))
    return righe, scartate


def aux_per_porta(porte, porta):
    """The aux output that feeds input `porta` according to "porte.json"."""
    if isinstance(porte, dict):
        for voce in porte.get("ingressi") or []:
            if isinstance(voce, dict) and voce.get("nome") == porta:
                try:
                    return int(voce.get("aux") or 0) or None
                except (TypeError, ValueError):
                    return None
    return None


def nomi_dal_atem(indirizzo):
    """The switcher's names document through nomi_atem.py, or None."""
    try:
        r = subprocess.run([sys.executable, os.path.join(QUI, "nomi_atem.py"), "--atem", indirizzo],
                           capture_output=True, timeout=20)
        testo = r.stdout.decode("utf-8", "replace")
        doc = json.loads(testo[testo.index("{"):])
    except (OSError, subprocess.SubprocessError, ValueError):
        return None
    return doc if isinstance(doc, dict) and isinstance(doc.get("aux"), dict) else None


def leggi_abbinamenti(testo, esiste=lambda clip: True):
    """[(clip file, angle name or "")] from the assignments text. An entry
    that names an existing clip as it stands is taken whole (a clip's name
    may hold "=" or "%"); otherwise it is read percent-decoded, with the angle
    name after "="."""
    testo = (testo or "").strip()
    if not testo:
        return []
    decodificato = urllib.parse.unquote(testo)
    if decodificato.lstrip().startswith("["):
        try:
            elenco = json.loads(decodificato)
        except ValueError:
            elenco = None
        if isinstance(elenco, list):
            voci = []
            for v in elenco:
                if isinstance(v, str) and v:
                    voci.append((v, ""))
                elif isinstance(v, dict) and isinstance(v.get("file") or v.get("clip"), str):
                    voci.append((v.get("file") or v.get("clip"), str(v.get("nome") or "")))
            return voci
    voci = []
    for voce in testo.split("|"):
        if not voce.strip():
            continue
        clip, _, nome = voce.partition("=")
        candidati = [(voce.strip(), ""), (urllib.parse.unquote(voce).strip(), ""),
                     (urllib.parse.unquote(clip).strip(), urllib.parse.unquote(nome).strip())]
        scelta = next((c for c in candidati if c[0] and esiste(c[0])), None)
        if scelta is None:
            scelta = candidati[2] if nome else candidati[1]
        if scelta[0]:
            voci.append(scelta)
    return voci


# --- the model ---------------------------------------------------------------------

def nome_file_sicuro(testo):
    """A file name made from free text: no separators or characters that
    Windows refuses, no control characters."""
    fuori = "".join("_" if (c in '\\/:*?"<>|' or ord(c) < 32) else c for c in testo).strip(" .")
    return fuori or "recording"


def e_bobina(testo):
    """Whether a name can stand as a CMX 3600 reel as it is: 1 to 8 ASCII
    letters, digits or "_" (no spaces: the EDL's fields are split on them)."""
    return 0 < len(testo) <= 8 and all(c.isascii() and (c.isalnum() or c == "_") for c in testo)


def leggi_progetto(cartella, usa_atem=True, ffprobe=None, nomi=None, chiedi_atem=True):
    p = Progetto()
    p.cartella = os.path.abspath(cartella)
    p.nome = os.path.basename(p.cartella.rstrip("/\\")) or "recording"
    try:
        reg = leggi_json(os.path.join(p.cartella, "registrazione.json"))
    except OSError:
        raise ErroreProgetto("no registrazione.json in %s: the recording did not end normally "
                             "(repair it first)" % p.cartella)
    except ValueError:
        raise ErroreProgetto("registrazione.json in %s is not readable" % p.cartella)
    try:
        p.fps = int(reg.get("fps") or 25)
    except (TypeError, ValueError):
        p.fps = 25
    if p.fps <= 0:
        p.fps = 25
    p.canali = int(reg.get("canali_audio") or 2)
    inizio = leggi_timecode(reg.get("inizio"), p.fps)
    fine = leggi_timecode(reg.get("fine"), p.fps)
    tracce = [t for t in reg.get("tracce") or [] if isinstance(t, dict) and t.get("file")]
    if not tracce:
        raise ErroreProgetto("registrazione.json lists no tracks")

    # ffprobe=False reads nothing from the files (their facts then come
    # from registrazione.json), as when no ffprobe is found.
    ffprobe = None if ffprobe is False else trova_ffprobe(ffprobe)
    if not ffprobe:
        p.avvisi.append("ffprobe not found: the track lengths are taken from registrazione.json")

    for posizione, t in enumerate(tracce, 1):
        nome = str(t["file"])
        mov = os.path.join(p.cartella, nome + ".mov")
        if not os.path.isfile(mov):
            p.avvisi.append("%s.mov is missing: left out of the project" % nome)
            continue
        fatti = sonda(ffprobe, mov) if ffprobe else None
        if ffprobe and fatti is None:
            p.avvisi.append("%s.mov cannot be read: left out of the project" % nome)
            continue
        a = Angolo(nome, mov, None, 0, "traccia")
        a.traccia = nome
        a.posizione = posizione
        a.porta = str(t.get("porta") or "")
        if fatti:
            a.inizio = leggi_timecode(fatti["timecode"], p.fps)
            a.fotogrammi = fatti["fotogrammi"] or fotogrammi_da_durata(fatti, p.fps)
            a.larghezza, a.altezza, a.canali = fatti["larghezza"], fatti["altezza"], fatti["canali"]
            a.frequenza = fatti["frequenza"] or 48000
            a.video = fatti["video"]
        if a.inizio is None:
            a.inizio = inizio
        if not fatti and inizio is not None and fine is not None:
            a.fotogrammi = relativo(fine, inizio, p.fps)
            a.canali = p.canali
        if a.inizio is None or a.fotogrammi <= 0:
            p.avvisi.append("%s.mov has no timecode or no frames: left out of the project" % nome)
            continue
        p.angoli.append(a)
    if not p.angoli:
        raise ErroreProgetto("no readable track file (.mov) in %s" % p.cartella)

    primo = p.angoli[0]
    p.inizio = inizio if inizio is not None else primo.inizio
    p.larghezza = primo.larghezza or p.larghezza
    p.altezza = primo.altezza or p.altezza
    # The timeline runs while every track has pictures: a track that ended
    # early (the stop did not reach it) shortens the cut, never the media.
    fine_comune = min(relativo(a.inizio, p.inizio, p.fps) + a.fotogrammi for a in p.angoli)
    p.durata = fine_comune
    for a in p.angoli:
        r = relativo(a.inizio, p.inizio, p.fps)
        if r != 0:
            p.avvisi.append("%s starts at %s, not at the recording's %s" %
                            (a.nome, p.testo_tc(a.inizio), p.testo_tc(p.inizio)))
    lunghezze = {a.fotogrammi for a in p.angoli}
    if len(lunghezze) > 1:
        p.avvisi.append("the tracks differ in length (%d to %d frames): the cut ends with the shortest" %
                        (min(lunghezze), max(lunghezze)))
    if p.durata <= 0:
        raise ErroreProgetto("the tracks hold no common frames")

    _hyperdeck(p, ffprobe)
    _sorgenti(p, usa_atem, nomi, chiedi_atem, reg)
    _nomi_angoli(p)
    _stacco(p, usa_atem)
    _marker(p)
    return p


def _hyperdeck(p, ffprobe):
    percorso = os.path.join(p.cartella, "hyperdeck.json")
    if not os.path.isfile(percorso):
        return
    try:
        doc = leggi_json(percorso)
        cartella = str(doc.get("cartella") or "")
        voci = leggi_abbinamenti(str(doc.get("abbinamenti") or ""),
                                 lambda clip: os.path.isfile(os.path.join(cartella, clip)))
    except (OSError, ValueError, AttributeError):
        p.avvisi.append("hyperdeck.json is not readable: no HyperDeck clips added")
        return
    for clip, nome in voci:
        file = clip if os.path.isabs(clip) else os.path.join(cartella, clip)
        fatti = sonda(ffprobe, file) if ffprobe and os.path.isfile(file) else None
        tc = leggi_timecode(fatti["timecode"], p.fps) if fatti else None
        n = (fatti["fotogrammi"] or fotogrammi_da_durata(fatti, p.fps)) if fatti else 0
        if fatti is None or tc is None or n <= 0 or not fatti["video"]:
            p.avvisi.append("HyperDeck clip %s cannot be read (no file, timecode or pictures): left out" % clip)
            continue
        a = Angolo(nome or os.path.splitext(os.path.basename(clip))[0], os.path.abspath(file), tc, n, "hyperdeck")
        a.larghezza, a.altezza, a.canali = fatti["larghezza"], fatti["altezza"], fatti["canali"]
        a.frequenza = fatti["frequenza"] or 48000
        a.traccia = os.path.splitext(os.path.basename(clip))[0]
        r = relativo(tc, p.inizio, p.fps)
        if r >= p.durata or r + n <= 0:
            p.avvisi.append("HyperDeck clip %s does not overlap the recording in time: left out" % clip)
            continue
        p.angoli.append(a)


def _sorgenti(p, usa_atem, nomi, chiedi_atem, reg):
    """Which ATEM source each ISO track shows: its input's aux output from
    "porte.json", that aux's source from the switcher's names; failing that,
    a track named like an ATEM source."""
    if not usa_atem:
        return
    try:
        porte = leggi_json(os.path.join(p.cartella, "porte.json"))
    except (OSError, ValueError):
        porte = None
    aux = {a.porta: aux_per_porta(porte, a.porta) for a in p.angoli if a.tipo == "traccia"}
    if any(aux.values()) and nomi is None and chiedi_atem and reg.get("atem"):
        nomi = nomi_dal_atem(str(reg["atem"]))
        if nomi is None:
            p.avvisi.append("the ATEM at %s did not give its aux routing: cameras matched by name only" %
                            reg["atem"])
    p.nomi_atem = nomi if isinstance(nomi, dict) else {}
    routing = p.nomi_atem.get("aux") if isinstance(p.nomi_atem.get("aux"), dict) else {}
    for a in p.angoli:
        if a.tipo != "traccia":
            continue
        n = aux.get(a.porta)
        voce = routing.get(str(n)) if n else None
        if isinstance(voce, dict) and isinstance(voce.get("sorgente"), int):
            a.sorgente = voce["sorgente"]
            a.nome_sorgente = str(voce.get("nome") or "")


def _nomi_sorgenti(p, eventi):
    nomi = {}
    doc = getattr(p, "nomi_atem", {}) or {}
    for k, v in (doc.get("nomi") or {}).items() if isinstance(doc.get("nomi"), dict) else []:
        if str(k).isdigit():
            nomi.setdefault(int(k), set()).add(str(v))
    for e in eventi:
        s = e.get("sorgente") if e.get("evento") == "stacco" else e.get("programma")
        if isinstance(s, int):
            for chiave in ("nome", "nome_breve"):
                if e.get(chiave):
                    nomi.setdefault(s, set()).add(str(e[chiave]))
    return nomi


def _nomi_angoli(p):
    visti = {}
    for i, a in enumerate(p.angoli):
        nome = getattr(a, "nome_sorgente", "") or a.nome
        visti[nome] = visti.get(nome, 0) + 1
        a.nome = nome if visti[nome] == 1 else "%s (%d)" % (nome, visti[nome])
        a.id = "a%d" % (i + 1)
    # EDL reels. A file whose name is a reel as it stands ("CAM1", "Wide")
    # keeps it: its file name, the reel name inside its MOV (the track name)
    # and the EDL's reel are then one and the same, and any conform finds it.
    # Any other name gets CAM<n> by its place among the recording's tracks
    # (so a missing track does not renumber the others), a HyperDeck clip
    # HD<n>; the file name follows every event in "* FROM CLIP NAME:".
    usate = set()
    fissi = {}
    for i, a in enumerate(p.angoli):
        nome = os.path.splitext(os.path.basename(a.file))[0]
        if e_bobina(nome) and nome.upper() not in usate:
            fissi[i] = nome
            usate.add(nome.upper())
    contatore = 0
    for i, a in enumerate(p.angoli):
        if i in fissi:
            a.bobina = fissi[i]
            continue
        if a.tipo == "traccia":
            b = "CAM%d" % getattr(a, "posizione", i + 1)
        else:
            contatore += 1
            b = "HD%d" % contatore
        n = 1
        while b.upper() in usate:
            n += 1
            b = "R%d_%d" % (i + 1, n)
        usate.add(b.upper())
        a.bobina = b


def _stacco(p, usa_atem):
    """The live cut as segments tiling [0, durata)."""
    percorso = os.path.join(p.cartella, "atem.jsonl")
    eventi = []
    if usa_atem and os.path.isfile(percorso):
        try:
            eventi, scartate = leggi_registro_atem(percorso)
            p.con_atem = True
            if scartate:
                p.avvisi.append("%d lines of atem.jsonl are not readable and were skipped" % scartate)
        except OSError:
            p.avvisi.append("atem.jsonl cannot be read")

    # The program source over time: (frame, source) in log order.
    cambi = []
    senza_tempo = 0
    for e in eventi:
        tipo = e.get("evento")
        if tipo == "stacco":
            if e.get("me", 0) not in (0, None) or not isinstance(e.get("sorgente"), int):
                continue
            tc = leggi_timecode(e.get("timecode"), p.fps)
            if tc is None:
                # Changed while the link was down or without a timecode: the
                # next "collegato" tells the program from then on.
                senza_tempo += 1
                continue
            cambi.append((relativo(tc, p.inizio, p.fps), e["sorgente"]))
        elif tipo == "collegato" and isinstance(e.get("programma"), int):
            tc = leggi_timecode(e.get("timecode"), p.fps)
            if tc is None:
                if not cambi:
                    cambi.append((None, e["programma"]))
                continue
            cambi.append((relativo(tc, p.inizio, p.fps), e["programma"]))
    if senza_tempo:
        p.avvisi.append("%d cuts happened without a timecode (link lost or no timecode from the ATEM): "
                        "the program after them starts where the link came back" % senza_tempo)

    corrente = None       # source on program at the segment's start
    punti = []            # (frame, source), frame in (0, durata)
    ultimo = 0
    for rel, sorgente in cambi:
        if rel is None or rel <= 0:
            corrente = sorgente
            continue
        if rel >= p.durata:
            continue
        # A time earlier than the last cut (a stale "last timecode") cannot
        # move the cut back: it takes effect at the last cut's frame.
        rel = max(rel, ultimo)
        punti.append((rel, sorgente))
        ultimo = rel
    if corrente is None and punti:
        corrente = punti[0][1]

    per_sorgente = {}
    for i, a in enumerate(p.angoli):
        if a.tipo == "traccia" and a.sorgente is not None:
            per_sorgente.setdefault(a.sorgente, i)
    if p.con_atem and eventi:
        nomi = _nomi_sorgenti(p, eventi)
        for i, a in enumerate(p.angoli):
            if a.tipo != "traccia" or a.sorgente is not None:
                continue
            for s, insieme in nomi.items():
                if s not in per_sorgente and any(n.strip().lower() == a.traccia.strip().lower()
                                                 for n in insieme):
                    per_sorgente[s] = i
                    a.sorgente = s
                    break
    hyperdeck = [i for i, a in enumerate(p.angoli) if a.tipo == "hyperdeck"]
    p.programma = angolo_programma(p)

    def copre(i, s, e):
        a = p.angoli[i]
        r = relativo(a.inizio, p.inizio, p.fps)
        return r <= s and e <= r + a.fotogrammi

    grezzi = []
    confini = [0] + [r for r, _ in punti] + [p.durata]
    sorgenti = [corrente] + [s for _, s in punti]
    for k in range(len(sorgenti)):
        s, e = confini[k], confini[k + 1]
        if e > s:
            grezzi.append((s, e, sorgenti[k]))
    p.stacchi = sum(1 for k in range(1, len(grezzi)) if grezzi[k][2] != grezzi[k - 1][2])

    p.taglio_vivo = corrente is not None
    if not p.taglio_vivo:
        # Nothing tells what was on air (no switcher, or a log without a
        # single program): the timeline holds one camera whole, the one that
        # recorded the program when there is such a track, for the editor to
        # cut from the multicam clip.
        scelta = p.programma if p.programma is not None and copre(p.programma, 0, p.durata) else None
        if scelta is None:
            scelta = next((i for i, a in enumerate(p.angoli) if a.tipo == "traccia" and copre(i, 0, p.durata)),
                          None)
        if scelta is None:
            scelta = next((i for i in range(len(p.angoli)) if copre(i, 0, p.durata)), 0)
        p.segmenti = [Segmento(0, p.durata, scelta)]
        quale = "%s%s" % (p.angoli[scelta].nome, " (the program track)" if scelta == p.programma else "")
        if not p.con_atem:
            p.avvisi.append("%s: the timeline holds %s whole, to cut from the multicam clip" % (
                "no ATEM cut log (atem.jsonl)" if usa_atem else "the cut log is left out", quale))
        else:
            p.avvisi.append("the ATEM cut log names no program source: the timeline holds %s whole, to cut "
                            "from the multicam clip" % quale)
        return

    senza_angolo = set()
    sostituti = set()
    segmenti = []
    for s, e, sorgente in grezzi:
        scelta = per_sorgente.get(sorgente)
        if scelta is None or not copre(scelta, s, e):
            if sorgente is not None:
                senza_angolo.add(sorgente)
            # A source without an ISO track (media player, graphics): a
            # recording of the program shows it (a HyperDeck clip, else the
            # program track); failing both the cut stays where it was.
            candidati = [i for i in hyperdeck if copre(i, s, e)]
            if p.programma is not None and copre(p.programma, s, e):
                candidati.append(p.programma)
            if candidati:
                scelta = candidati[0]
                sostituti.add("the HyperDeck clip" if p.angoli[scelta].tipo == "hyperdeck" else
                              "the program track")
            elif segmenti:
                scelta = segmenti[-1].angolo
                sostituti.add("the cut stays on the previous camera")
            else:
                scelta = next((i for i in range(len(p.angoli)) if copre(i, s, e)), 0)
                sostituti.add("the cut stays on the previous camera")
        if segmenti and segmenti[-1].angolo == scelta and segmenti[-1].fine == s:
            segmenti[-1].fine = e
        else:
            segmenti.append(Segmento(s, e, scelta))
    p.segmenti = segmenti
    if senza_angolo and p.con_atem:
        supplenti = [x for x in ("the HyperDeck clip", "the program track") if x in sostituti]
        p.avvisi.append("ATEM source%s %s %s no ISO track: %s" % (
            "s" if len(senza_angolo) > 1 else "", ", ".join(str(s) for s in sorted(senza_angolo)),
            "have" if len(senza_angolo) > 1 else "has",
            " or ".join(supplenti) + " stands in" if supplenti
            else "the cut stays on the previous camera"))


PAROLE_PROGRAMMA = ("pgm", "prg", "program", "programme", "programma", "prog")


def angolo_programma(p):
    """The ISO track that recorded the switcher's program, or None: the one
    whose aux output carries the program (source 10010 in the switcher's
    routing), else one named like it ("PGM", "Program out")."""
    for i, a in enumerate(p.angoli):
        if a.tipo == "traccia" and a.sorgente == 10010:
            return i
    for i, a in enumerate(p.angoli):
        for nome in (a.traccia, getattr(a, "nome_sorgente", "")):
            parole = "".join(c if c.isalnum() else " " for c in (nome or "").lower()).split()
            if a.tipo == "traccia" and parole and parole[0] in PAROLE_PROGRAMMA:
                return i
    return None


def _marker(p):
    percorso = os.path.join(p.cartella, "marker.csv")
    if not os.path.isfile(percorso):
        return
    try:
        righe, scartate = leggi_marker(percorso, p.fps)
    except OSError:
        p.avvisi.append("marker.csv cannot be read: no markers")
        return
    fuori = 0
    for tc, colore, durata, fonte, testo in righe:
        rel = relativo(tc, p.inizio, p.fps)
        if rel < 0 or rel >= p.durata:
            fuori += 1
            continue
        p.marker.append(Marker(rel, colore, min(durata, p.durata - rel), fonte, testo))
    p.marker.sort(key=lambda m: m.fotogramma)
    if scartate:
        p.avvisi.append("%d lines of marker.csv are not readable and were skipped" % scartate)
    if fuori:
        p.avvisi.append("%d markers fall outside the recorded frames and were left out" % fuori)


# --- shared by the writers -----------------------------------------------------------

def posti_marker(p):
    """[(marker, frame)]: where each marker goes in a list that holds one
    marker per frame (Resolve's timeline, its marker EDL). Markers on a frame
    already taken move to the nearest free frame, later ones first, so that
    two markers dropped in the same frame (keyboard and network) are both
    kept; the other formats keep every marker on its own frame."""
    presi = set()
    posti = []
    for m in p.marker:
        f = m.fotogramma
        if f in presi:
            dopo = next((x for x in range(f + 1, p.durata) if x not in presi), None)
            prima = next((x for x in range(f - 1, -1, -1) if x not in presi), None)
            f = dopo if dopo is not None else prima if prima is not None else f
        presi.add(f)
        posti.append((m, f))
    return posti


def xml(testo):
    """Text for XML content and attribute values: the five special
    characters as entities, characters XML 1.0 forbids left out."""
    fuori = []
    for c in str(testo):
        o = ord(c)
        if c == "&":
            fuori.append("&amp;")
        elif c == "<":
            fuori.append("&lt;")
        elif c == ">":
            fuori.append("&gt;")
        elif c == '"':
            fuori.append("&quot;")
        elif c == "'":
            fuori.append("&apos;")
        elif o in (9, 10, 13) or 0x20 <= o <= 0xD7FF or 0xE000 <= o <= 0xFFFD or 0x10000 <= o <= 0x10FFFF:
            fuori.append(c)
    return "".join(fuori)


def url_file(percorso, localhost=False):
    """A file URL: "file:///D:/dir/a%20b.mov" or "file:///home/a%20b.mov";
    with `localhost` the form Premiere writes ("file://localhost/D%3a/...")."""
    p = percorso.replace("\\", "/")
    unita = ""
    if len(p) >= 2 and p[1] == ":" and p[0].isalpha():
        unita, p = p[:2], p[2:]
    codificato = urllib.parse.quote(p, safe="/")
    if localhost:
        if unita:
            return "file://localhost/" + unita[0] + "%3a" + codificato
        return "file://localhost" + codificato
    return "file:///" + unita + codificato if unita else "file://" + codificato


def scrivi_atomico(percorso, testo):
    """Writes the whole file beside its final name and then renames it, so
    an editor never opens half a project."""
    provvisorio = percorso + ".tmp"
    with open(provvisorio, "w", encoding="utf-8", newline="\n") as f:
        f.write(testo)
        f.flush()
        os.fsync(f.fileno())
    os.replace(provvisorio, percorso)


def cartella_uscita(p, uscita=None):
    d = uscita or os.path.join(p.cartella, "progetto")
    os.makedirs(d, exist_ok=True)
    return d


def uscita_sicura():
    """A console that cannot show a character (a Windows code page) gets a
    replacement for it instead of stopping the script."""
    for flusso in (sys.stdout, sys.stderr):
        try:
            flusso.reconfigure(errors="replace")
        except (AttributeError, ValueError):
            pass


def argomenti(argv, con_valore):
    """argv → (positional list, {option: value or True})."""
    pos, opz = [], {}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in con_valore:
            if i + 1 >= len(argv):
                raise ValueError("%s needs a value" % a)
            opz[a] = argv[i + 1]
            i += 2
        elif a.startswith("--"):
            opz[a] = True
            i += 1
        else:
            pos.append(a)
            i += 1
    return pos, opz


def esegui_generatore(argv, nome_script, scrivi):
    """The command line shared by the single-format writers: one recording
    folder, --uscita FILE, --nomi FILE, --ffprobe PATH, --senza-atem.
    scrivi(progetto, opzioni) writes the file and returns its path. Prints
    the warnings, the path and a JSON result line; returns the exit code."""
    uscita_sicura()
    try:
        pos, opz = argomenti(argv, ("--uscita", "--nomi", "--ffprobe"))
        if len(pos) != 1:
            raise ValueError('usage: %s "<recording folder>" [--uscita FILE]' % nome_script)
        nomi = leggi_json(opz["--nomi"]) if "--nomi" in opz else None
        p = leggi_progetto(pos[0], usa_atem="--senza-atem" not in opz, ffprobe=opz.get("--ffprobe"), nomi=nomi)
        percorso = scrivi(p, opz)
    except (ErroreProgetto, ValueError, OSError) as e:
        print(json.dumps({"ok": False, "errore": str(e)}, ensure_ascii=False), flush=True)
        return 1
    for a in p.avvisi:
        print("⚠ " + a)
    print(percorso)
    print(json.dumps({"ok": True, "file": percorso}, ensure_ascii=False), flush=True)
    return 0
