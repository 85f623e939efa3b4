#!/usr/bin/env python3
"""The beta tester's test report.

    rapporto_prova.py --versione V [--registrazione R] [--uscita D]

Gathers what we need to understand a tester's run: the recorder's session
logs and "macchina.json" (the system check) from the per-user folder, the
last recording's "registrazione.json" and "rapporto.txt", a summary of its
"carico.json" (machine load) and of the tracks' ".csv" diagnostics, and the
tester's note ("nota rapporto.txt"). Without --uscita it prints the preview:
what the report would hold. With --uscita it also writes the report as one
ZIP archive in that folder and answers its path ("file") and name ("nome"),
first in the document so that the recorder finds them.

    {"ok": true, "file": ..., "nome": ..., "versione": V, "registrazione": R,
     "nota": ..., "contenuto": [{"voce", "byte"}], "byte_totali": n,
     "carico": {...} or null, "tracce": [{"traccia", "fotogrammi", ...}],
     "mancanti": [names of the expected items that were not found]}

Failures answer {"ok": false, "errore": ...}.
"""

import argparse
import csv
import datetime
import io
import json
import os
import sys
import zipfile

LOG_MASSIMI = 10


def cartella_utente():
    """The recorder's per-user folder: USERPROFILE (HOME when unset) and "Pelagora"."""
    base = os.environ["USERPROFILE"] if "USERPROFILE" in os.environ else os.environ.get("HOME", "")
    return os.path.join(base, "Pelagora") if base else "."


def riassunto_csv(percorso):
    """What a track's diagnostics file says in a few figures."""
    esiti = {}
    fotogrammi = 0
    senza_segnale = 0
    ritardo_max = 0
    coda_max = 0
    with open(percorso, encoding="utf-8", errors="replace", newline="") as f:
        lettore = csv.reader(f, delimiter=";")
        intestazione = next(lettore, None) or []
        colonne = {nome: i for i, nome in enumerate(intestazione)}
        for riga in lettore:
            if not riga:
                continue
            fotogrammi += 1

            def campo(nome):
                i = colonne.get(nome)
                return riga[i] if i is not None and i < len(riga) else ""

            esito = campo("esito") or "?"
            esiti[esito] = esiti.get(esito, 0) + 1
            if campo("segnale") == "0":
                senza_segnale += 1
            try:
                ritardo_max = max(ritardo_max, int(campo("ritardo_us") or 0))
            except ValueError:
                pass
            try:
                coda_max = max(coda_max, int(campo("coda_scheda") or 0))
            except ValueError:
                pass
    return {"traccia": os.path.splitext(os.path.basename(percorso))[0], "fotogrammi": fotogrammi,
            "esiti": esiti, "senza_segnale": senza_segnale, "ritardo_max_ms": round(ritardo_max / 1000.0, 1),
            "coda_scheda_max": coda_max}


def raccogli(registrazione):
    """(archive entries as (name, source path or bytes), load summary, track summaries, missing items, note)."""
    utente = cartella_utente()
    voci = []
    mancanti = []
    cartella_log = os.path.join(utente, "logs")
    try:
        log = sorted(n for n in os.listdir(cartella_log) if n.endswith(".log"))[-LOG_MASSIMI:]
    except OSError:
        log = []
    for nome in log:
        voci.append(("logs/" + nome, os.path.join(cartella_log, nome)))
    if not log:
        mancanti.append("logs")
    macchina = os.path.join(utente, "macchina.json")
    if os.path.isfile(macchina):
        voci.append(("macchina.json", macchina))
    else:
        mancanti.append("macchina.json")

    carico = None
    tracce = []
    if registrazione:
        for nome in ("registrazione.json", "rapporto.txt", "carico.json"):
            percorso = os.path.join(registrazione, nome)
            if os.path.isfile(percorso):
                voci.append(("registrazione/" + nome, percorso))
            else:
                mancanti.append(nome)
        try:
            with open(os.path.join(registrazione, "carico.json"), encoding="utf-8-sig") as f:
                carico = json.load(f)
        except (OSError, ValueError):
            carico = None
        try:
            nomi = sorted(os.listdir(registrazione))
        except OSError:
            nomi = []
        for nome in nomi:
            if nome.lower().endswith(".csv") and nome != "marker.csv":
                try:
                    tracce.append(riassunto_csv(os.path.join(registrazione, nome)))
                except OSError:
                    pass
        riepilogo = {"registrazione": registrazione, "carico": carico, "tracce": tracce}
        voci.append(("registrazione/riepilogo.json",
                     (json.dumps(riepilogo, ensure_ascii=False, indent=2) + "\n").encode("utf-8")))

    nota = ""
    try:
        with open(os.path.join(utente, "nota rapporto.txt"), encoding="utf-8", errors="replace") as f:
            nota = f.read()
    except OSError:
        pass
    if nota:
        voci.append(("nota.txt", nota.encode("utf-8")))
    return voci, carico, tracce, mancanti, nota


def dimensione(origine):
    if isinstance(origine, bytes):
        return len(origine)
    try:
        return os.path.getsize(origine)
    except OSError:
        return 0


def scrivi_archivio(uscita, nome, voci, indice):
    """The ZIP archive, written beside its final name and then renamed, so a
    half-written report never carries the report's name."""
    os.makedirs(uscita, exist_ok=True)
    finale = os.path.join(uscita, nome)
    provvisorio = finale + ".part"
    with zipfile.ZipFile(provvisorio, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for voce, origine in voci:
            if isinstance(origine, bytes):
                z.writestr(voce, origine)
            else:
                z.write(origine, voce)
        z.writestr("indice.json", (json.dumps(indice, ensure_ascii=False, indent=2) + "\n").encode("utf-8"))
    os.replace(provvisorio, finale)
    return finale


def main():
    parser = argparse.ArgumentParser(description="Pelagora test report")
    parser.add_argument("--versione", required=True)
    parser.add_argument("--registrazione", default="")
    parser.add_argument("--uscita", default="")
    args = parser.parse_args()
    try:
        voci, carico, tracce, mancanti, nota = raccogli(args.registrazione)
        contenuto = [{"voce": voce, "byte": dimensione(origine)} for voce, origine in voci]
        risposta = {"ok": True}
        if args.uscita:
            ora = datetime.datetime.now().strftime("%Y-%m-%d %H-%M-%S")
            nome = "Pelagora test report %s %s.zip" % (args.versione, ora)
            risposta["file"] = os.path.join(args.uscita, nome)
            risposta["nome"] = nome
        risposta.update({"versione": args.versione, "registrazione": args.registrazione, "nota": nota,
                         "contenuto": contenuto, "byte_totali": sum(c["byte"] for c in contenuto),
                         "carico": carico, "tracce": tracce, "mancanti": mancanti})
        if args.uscita:
            scrivi_archivio(args.uscita, risposta["nome"], voci, risposta)
    except (OSError, zipfile.BadZipFile) as e:
        risposta = {"ok": False, "errore": "the test report could not be made: %s" % e}
    sys.stdout.buffer.write((json.dumps(risposta, ensure_ascii=False) + "\n").encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
