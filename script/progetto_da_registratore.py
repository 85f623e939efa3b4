"""The edit project of a recording, as the recorder asks for it when a
recording ends or PROJECT is pressed.

    progetto_da_registratore.py "<recording folder>" [--atem] [--dal-registratore]
                                [--nomi NAMES.json] [--ffprobe PATH] [--senza-resolve]

"--atem": put the switcher's live cut ("atem.jsonl") on the timelines.
Without it, or without a cut log (a show without a switcher), the project is
built all the same: every camera an angle of the multicam clip, the markers,
and a timeline that holds one camera whole (the program track when one is
known, else the first track) for the editor to cut from. "--dal-registratore": run by
the recorder in a window of its own; at the end the window stays open a few
seconds for the operator to read it.

Writes into the sub-folder "progetto" of the recording:
  "<name>.fcpxml"          Final Cut Pro and DaVinci Resolve (multicam + cut)
  "<name> Premiere.xml"    Premiere Pro (Final Cut 7 XML)
  "<name>.edl"             CMX 3600 EDL of the cut
  "<name> markers.edl"     the markers for Resolve (when there are any)
then builds the DaVinci Resolve project when Resolve is installed, and last
writes "progetto.json" in the recording folder:
  {"ok": true when the files for the editors were written, "testo": what was
   made, where, and whether the Resolve project was built or why not}
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import crea_progetto_resolve  # noqa: E402
import genera_edl  # noqa: E402
import genera_fcpxml  # noqa: E402
import genera_premiere  # noqa: E402
import progetto_registrazione as pr  # noqa: E402


def scrivi_esito(cartella, ok, testo):
    documento = json.dumps({"ok": ok, "testo": testo}, ensure_ascii=False) + "\n"
    pr.scrivi_atomico(os.path.join(cartella, "progetto.json"), documento)


def plurale(n, parola):
    return "%d %s%s" % (n, parola, "" if n == 1 else "s")


def costruisci(cartella, usa_atem, nomi=None, ffprobe=None, resolve=True):
    """(ok, testo): the editors' files, then Resolve."""
    try:
        p = pr.leggi_progetto(cartella, usa_atem=usa_atem, ffprobe=ffprobe, nomi=nomi)
    except pr.ErroreProgetto as e:
        return False, "Project not built: %s." % e
    try:
        uscita = pr.cartella_uscita(p)
        base = pr.nome_file_sicuro(p.nome)
        fatti = [
            genera_fcpxml.scrivi(p, os.path.join(uscita, base + ".fcpxml")),
            genera_premiere.scrivi(p, os.path.join(uscita, base + " Premiere.xml")),
            genera_edl.scrivi(p, os.path.join(uscita, base + ".edl"), os.path.join(uscita, base + " markers.edl")),
        ]
    except OSError as e:
        return False, "Project not built: the files cannot be written in %s (%s)." % (
            os.path.join(p.cartella, "progetto"), e.strerror or e)
    if p.marker:
        fatti.append(os.path.join(uscita, base + " markers.edl"))
    angoli = sum(1 for a in p.angoli if a.tipo == "traccia")
    hyperdeck = len(p.angoli) - angoli
    if not p.taglio_vivo:
        taglio = "no live cut (timeline of %s)" % p.angoli[p.segmenti[0].angolo].nome
    else:
        taglio = plurale(p.stacchi, "cut")
    testo = "Edit project written in %s: %s (Final Cut Pro, DaVinci Resolve), %s (Premiere Pro), %s. " % (
        uscita, os.path.basename(fatti[0]), os.path.basename(fatti[1]),
        ", ".join(os.path.basename(f) for f in fatti[2:]))
    testo += "%s%s, %s, %s." % (plurale(angoli, "camera angle"),
                                " + " + plurale(hyperdeck, "HyperDeck clip") if hyperdeck else "",
                                taglio, plurale(len(p.marker), "marker"))
    if resolve:
        print("Building the DaVinci Resolve project...", flush=True)
        ok_resolve, testo_resolve = crea_progetto_resolve.costruisci(p)
        testo += " " + (testo_resolve if ok_resolve else "Resolve project not built: " + testo_resolve) + "."
    if len(p.segmenti) > 999:
        p.avvisi.append("the EDL has %d events: CMX 3600 counts to 999 and some editors stop there" %
                        len(p.segmenti))
    if p.avvisi:
        testo += " Note: " + "; ".join(p.avvisi) + "."
    return True, testo


def main(argv):
    pr.uscita_sicura()
    try:
        pos, opz = pr.argomenti(argv, ("--nomi", "--ffprobe"))
    except ValueError as e:
        print(str(e), file=sys.stderr)
        return 2
    if len(pos) != 1:
        print('usage: progetto_da_registratore.py "<recording folder>" --atem --dal-registratore',
              file=sys.stderr)
        return 2
    cartella = pos[0]
    if not os.path.isdir(cartella):
        print("recording folder not found: %s" % cartella, file=sys.stderr)
        return 2
    print("Edit project of %s" % os.path.abspath(cartella), flush=True)
    try:
        nomi = pr.leggi_json(opz["--nomi"]) if "--nomi" in opz else None
        ok, testo = costruisci(cartella, "--atem" in opz, nomi=nomi, ffprobe=opz.get("--ffprobe"),
                               resolve="--senza-resolve" not in opz)
    except Exception as e:  # whatever happens, the recorder must hear the outcome
        ok, testo = False, "Project not built: %s." % (str(e) or type(e).__name__)
    try:
        scrivi_esito(cartella, ok, testo)
    except OSError as e:
        print("progetto.json cannot be written: %s" % e, file=sys.stderr)
        return 1
    print(testo, flush=True)
    if "--dal-registratore" in opz and sys.stdin is not None and sys.stdin.isatty():
        print("This window closes in 15 seconds.", flush=True)
        time.sleep(15)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
