"""A DaVinci Resolve project of a recording, built through Resolve's own
scripting module.

    crea_progetto_resolve.py "<recording folder>" [--senza-atem]
                             [--nomi NAMES.json] [--ffprobe PATH] [--attesa S]

Finds the scripting module (RESOLVE_SCRIPT_API, else where Resolve installs
it: /opt/resolve/Developer/Scripting on Linux, the ProgramData folder on
Windows, /Library/Application Support on macOS), starts Resolve when it is
closed and waits for it (90 s by default), then makes a project named after
the recording: the track files in a bin "ISO", a timeline at the recording's
timecode with the live cut on video track 1 and the first camera's sound on
audio track 1, the markers with their colours, and, where Resolve offers it
(21.1 and later), a multicam clip of the cameras synchronised by timecode.

Resolve answers outside scripts only in its Studio edition with external
scripting set to Local; otherwise the script says so.

Last line: {"ok": true|false, "testo": "..."}.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import progetto_registrazione as pr  # noqa: E402


def cartelle_modulo():
    """Where DaVinciResolveScript.py may be, the first that exists first."""
    if os.environ.get("RESOLVE_SCRIPT_API"):
        # Set by the user or Resolve's installer: it names the one to use.
        return [os.path.join(os.environ["RESOLVE_SCRIPT_API"], "Modules")]
    candidati = []
    if sys.platform.startswith("win"):
        base = os.environ.get("PROGRAMDATA", r"C:\ProgramData")
        candidati.append(os.path.join(base, "Blackmagic Design", "DaVinci Resolve", "Support", "Developer",
                                      "Scripting", "Modules"))
    elif sys.platform == "darwin":
        candidati.append("/Library/Application Support/Blackmagic Design/DaVinci Resolve/Developer/"
                         "Scripting/Modules")
    else:
        candidati.append("/opt/resolve/Developer/Scripting/Modules")
    return candidati


def libreria_predefinita():
    if sys.platform.startswith("win"):
        return r"C:\Program Files\Blackmagic Design\DaVinci Resolve\fusionscript.dll"
    if sys.platform == "darwin":
        return ("/Applications/DaVinci Resolve/DaVinci Resolve.app/Contents/Libraries/Fusion/"
                "fusionscript.so")
    return "/opt/resolve/libs/Fusion/fusionscript.so"


def programma_resolve():
    if os.environ.get("RESOLVE_EXE"):
        return os.environ["RESOLVE_EXE"]
    if sys.platform.startswith("win"):
        return r"C:\Program Files\Blackmagic Design\DaVinci Resolve\Resolve.exe"
    if sys.platform == "darwin":
        return "/Applications/DaVinci Resolve/DaVinci Resolve.app/Contents/MacOS/Resolve"
    return "/opt/resolve/bin/resolve"


def carica_modulo():
    """(module, "") or (None, why not)."""
    candidati = cartelle_modulo()
    cartella = next((c for c in candidati if os.path.isfile(os.path.join(c, "DaVinciResolveScript.py"))), None)
    if cartella is None:
        return None, "DaVinci Resolve is not installed on this computer (no scripting module in %s)" % (
            " or ".join(candidati))
    if not os.environ.get("RESOLVE_SCRIPT_LIB") and os.path.isfile(libreria_predefinita()):
        os.environ["RESOLVE_SCRIPT_LIB"] = libreria_predefinita()
    sys.path.insert(0, cartella)
    try:
        import DaVinciResolveScript as dvr  # noqa: N813
    except Exception as e:  # the module runs Resolve's own loader: any failure is possible
        return None, "Resolve's scripting module cannot be loaded (%s)" % (str(e) or type(e).__name__)
    return dvr, ""


def collega(dvr, attesa, avvia=True):
    """The running Resolve, started when it is closed; (resolve, "") or
    (None, why not)."""
    try:
        resolve = dvr.scriptapp("Resolve")
    except Exception:
        resolve = None
    if resolve is not None:
        return resolve, ""
    avviato = False
    if avvia:
        exe = programma_resolve()
        if os.path.isfile(exe):
            try:
                subprocess.Popen([exe], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
                avviato = True
                print("DaVinci Resolve is starting...", flush=True)
            except OSError:
                pass
    fine = time.monotonic() + (attesa if avviato else 0)
    while True:
        try:
            resolve = dvr.scriptapp("Resolve")
        except Exception:
            resolve = None
        if resolve is not None or time.monotonic() >= fine:
            break
        time.sleep(2)
    if resolve is None:
        return None, ("Resolve does not answer scripts%s: outside scripts need DaVinci Resolve Studio with "
                      "Preferences > System > General > External scripting using: Local" %
                      (" within %d s of its start" % attesa if avviato else ""))
    return resolve, ""


def percorso_di(item):
    try:
        return os.path.normcase(os.path.abspath(item.GetClipProperty("File Path") or ""))
    except Exception:
        return ""


def crea(p, dvr, attesa=90, avvia=True):
    """Builds the project; (True, what was made) or (False, why not)."""
    resolve, errore = collega(dvr, attesa, avvia)
    if resolve is None:
        return False, errore
    pm = resolve.GetProjectManager()
    if pm is None:
        return False, "Resolve gave no project manager (is a database open?)"
    progetto, nome = None, p.nome
    for n in range(1, 51):
        nome = p.nome if n == 1 else "%s %d" % (p.nome, n)
        progetto = pm.CreateProject(nome)
        if progetto:
            break
    if not progetto:
        return False, "Resolve refused to create the project \"%s\"" % p.nome
    # The frame rate locks once media or a timeline exist: set it first.
    if not progetto.SetSetting("timelineFrameRate", str(p.fps)):
        try:
            progetto.SetSettings({"timelineFrameRate": str(p.fps)})
        except Exception:
            pass
    mp = progetto.GetMediaPool()
    cartella = mp.AddSubFolder(mp.GetRootFolder(), "ISO")
    if cartella:
        mp.SetCurrentFolder(cartella)
    file = [a.file for a in p.angoli]
    elementi = mp.ImportMedia(file) or mp.ImportMedia([{"FilePath": f} for f in file]) or []
    per_file = {percorso_di(e): e for e in elementi}
    item = []
    for i, a in enumerate(p.angoli):
        e = per_file.get(os.path.normcase(os.path.abspath(a.file)))
        if e is None and len(elementi) == len(p.angoli):
            e = elementi[i]
        item.append(e)
    if not any(item):
        return False, "Resolve imported none of the track files"
    for a, e in zip(p.angoli, item):
        if e is not None:
            try:
                e.SetClipProperty("Reel Name", a.bobina)
            except Exception:
                pass

    timeline = mp.CreateEmptyTimeline(p.nome + " live cut")
    if not timeline:
        return False, "Resolve refused to create the timeline"
    progetto.SetCurrentTimeline(timeline)
    try:
        timeline.SetStartTimecode(p.tc_timeline(0))
    except Exception:
        pass
    base = timeline.GetStartFrame() or 0
    # Whether endFrame is inclusive changed between Resolve versions: the
    # first clip tells which it is here.
    inclusivo = None
    mancanti = 0
    for s in p.segmenti:
        a = p.angoli[s.angolo]
        e = item[s.angolo]
        if e is None:
            mancanti += 1
            continue
        ingresso = s.inizio - pr.relativo(a.inizio, p.inizio, p.fps)
        lunghezza = s.fine - s.inizio
        voce = {"mediaPoolItem": e, "startFrame": ingresso, "trackIndex": 1,
                "recordFrame": base + s.inizio, "mediaType": 1}
        voce["endFrame"] = ingresso + lunghezza - (1 if inclusivo else 0)
        messi = mp.AppendToTimeline([voce]) or []
        if inclusivo is None and messi:
            try:
                durata = messi[0].GetDuration()
            except Exception:
                durata = lunghezza
            inclusivo = durata == lunghezza + 1
            if inclusivo:
                timeline.DeleteClips(messi)
                voce["endFrame"] -= 1
                mp.AppendToTimeline([voce])
    suono = item[0]
    if suono is not None and p.angoli[0].canali:
        mp.AppendToTimeline([{"mediaPoolItem": suono, "startFrame": 0,
                              "endFrame": p.durata - (1 if inclusivo else 0), "trackIndex": 1,
                              "recordFrame": base, "mediaType": 2}])
    marker_messi = 0
    # One marker per frame in Resolve: a second marker of the same frame
    # goes to the next free one instead of being refused.
    for m, f in pr.posti_marker(p):
        nota = "from the %s" % m.fonte
        if f != m.fotogramma:
            nota += ", dropped on %s with another marker" % p.tc_continuo(m.fotogramma)
        if timeline.AddMarker(f, m.colore, m.testo or m.colore, nota, m.durata, ""):
            marker_messi += 1
    multicam = ""
    if hasattr(mp, "CreateMulticamClip"):
        try:
            fatto = mp.CreateMulticamClip([e for e in item if e is not None], {
                "name": p.nome + " ISO", "startTimecode": p.tc_timeline(0), "frameRate": str(p.fps),
                "angleSyncMode": getattr(resolve, "MULTICAM_ANGLE_SYNC_TIMECODE", 0)})
            if fatto:
                multicam = ", and the multicam clip \"%s ISO\"" % p.nome
        except Exception:
            pass
    pm.SaveProject()
    testo = "Resolve project \"%s\" built: timeline \"%s live cut\" with %d clips and %d markers%s" % (
        nome, p.nome, len(p.segmenti) - mancanti, marker_messi, multicam)
    if mancanti:
        testo += " (%d clips missing: their files were not imported)" % mancanti
    return True, testo


def costruisci(p, attesa=90, avvia=True):
    dvr, errore = carica_modulo()
    if dvr is None:
        return False, errore
    try:
        return crea(p, dvr, attesa, avvia)
    except Exception as e:  # Resolve's proxies fail in their own ways; never lose the report
        return False, "Resolve failed while building the project (%s)" % (str(e) or type(e).__name__)


def main(argv):
    pr.uscita_sicura()
    try:
        pos, opz = pr.argomenti(argv, ("--nomi", "--ffprobe", "--attesa"))
        if len(pos) != 1:
            raise ValueError('usage: crea_progetto_resolve.py "<recording folder>"')
        nomi = pr.leggi_json(opz["--nomi"]) if "--nomi" in opz else None
        p = pr.leggi_progetto(pos[0], usa_atem="--senza-atem" not in opz, ffprobe=opz.get("--ffprobe"),
                              nomi=nomi)
        ok, testo = costruisci(p, int(opz.get("--attesa", 90)))
    except (pr.ErroreProgetto, ValueError, OSError) as e:
        ok, testo = False, str(e)
    print(json.dumps({"ok": ok, "testo": testo}, ensure_ascii=False), flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
