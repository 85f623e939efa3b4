"""The input map: which ATEM aux output feeds each recorder input.

    mappa_porte.py --nel-registratore --atem ADDRESS[:PORT] [--aux RANGE]

Run by the recorder ("--nel-registratore": the recorder is running and its
page server answers on the port of its settings). For each aux output of
RANGE (for example 9-12; all of them by default) it routes Black to every
aux of the range, then Color Bars to one aux at a time, and watches through
the recorder's "/misura" route which inputs brighten. Every aux it touched
is routed back to its source of before, also on an error or SIGTERM.

Writes "porte.json" in the per-user folder (HOME or USERPROFILE, then
"Pelagora"):
  {"atem": "...", "creata": "<ISO time>",
   "ingressi": [{"nome": "<input name>", "n": 0, "aux": 2}, ...],
   "non_trovati": ["<input name>", ...]}
Inputs whose aux was not found come last, after every mapped input, so that a
reader looking for an input's name and the first "aux" after it never takes
another input's number.

Its last line on standard output is the answer:
  {"ok": true, "mappati": N, "ingressi": [...], "rimesso": true}
  {"ok": false, "errore": "...", "rimesso": true|false}
"""

import datetime
import json
import os
import signal
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import atem  # noqa: E402

NERO = 0
BARRE = 1000
SOGLIA = 30.0      # luma rise that counts as "this input shows the bars"
ATTESA_S = 4.0     # how long one aux gets to reach the recorder's inputs


class Interrotto(Exception):
    pass


def cartella_utente():
    base = os.environ.get("USERPROFILE") or os.environ.get("HOME") or "."
    return os.path.join(base, "Pelagora")


def porta_registratore():
    try:
        with open(os.path.join(cartella_utente(), "impostazioni.json"), encoding="utf-8") as f:
            porta = int(json.load(f).get("porta", 8811))
    except (OSError, ValueError, AttributeError):
        porta = 8811
    return porta


class Registratore:
    def __init__(self, porta):
        self.base = "http://127.0.0.1:%d" % porta

    def chiedi(self, percorso):
        with urllib.request.urlopen(self.base + percorso, timeout=5) as r:
            return json.loads(r.read().decode("utf-8"))

    def ingressi(self):
        """(position, name) of every open input, as the status document lists them."""
        return [(i["n"], i["porta"]) for i in self.chiedi("/stato").get("ingressi", []) if i.get("aperta", True)]

    def luma(self, n):
        """(mean luma, frame number) of input n, or None without a picture."""
        try:
            d = self.chiedi("/misura?n=%d" % n)
        except OSError:
            return None
        if d.get("y") is None:
            return None
        return d["y"], d.get("fotogramma")


def attendi_fotogramma_nuovo(sessione, reg, ingressi, prima, limite):
    """Luma of every input from a frame later than `prima` (or None). The
    switcher's session is served meanwhile: a session left alone for 4 s is
    dropped by the switcher."""
    fine = time.monotonic() + limite
    ora = {}
    while time.monotonic() < fine:
        sessione.attendi(lambda: False, 0.02)
        for n, _nome in ingressi:
            if n in ora:
                continue
            m = reg.luma(n)
            if m is not None and (prima.get(n) is None or m[1] != prima[n][1]):
                ora[n] = m
        if len(ora) == len(ingressi):
            break
    return ora


def mappa(sessione, reg, aux_scelte, ingressi):
    mappati = {}
    base = attendi_fotogramma_nuovo(sessione, reg, ingressi, {}, ATTESA_S)
    for a in aux_scelte:
        if not sessione.aux_a(a - 1, BARRE, 10.0):
            raise atem.ErroreAtem("the ATEM did not route bars to aux %d" % a)
        fine = time.monotonic() + ATTESA_S
        trovati = []
        while time.monotonic() < fine and not trovati:
            ora = attendi_fotogramma_nuovo(sessione, reg, ingressi, base, 1.0)
            trovati = [n for n, m in ora.items()
                       if n not in mappati and base.get(n) is not None and m[0] - base[n][0] >= SOGLIA]
        for n in trovati:
            mappati[n] = a
        if not sessione.aux_a(a - 1, NERO, 10.0):
            raise atem.ErroreAtem("the ATEM did not route black to aux %d" % a)
        base = attendi_fotogramma_nuovo(sessione, reg, ingressi, base, ATTESA_S)
    return mappati


def scrivi_porte(indirizzo, ingressi, mappati):
    voci = [{"nome": nome, "n": n, "aux": mappati[n]} for n, nome in ingressi if n in mappati]
    documento = {"atem": indirizzo,
                 "creata": datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
                 "ingressi": voci,
                 "non_trovati": [nome for n, nome in ingressi if n not in mappati]}
    cartella = cartella_utente()
    os.makedirs(cartella, exist_ok=True)
    percorso = os.path.join(cartella, "porte.json")
    provvisorio = percorso + ".tmp"
    with open(provvisorio, "w", encoding="utf-8") as f:
        json.dump(documento, f, ensure_ascii=False, indent=1)
        f.flush()
        os.fsync(f.fileno())
    os.replace(provvisorio, percorso)
    return voci


def rimetti(sessione, originali):
    """Routes every touched aux back; True when the switcher confirmed all."""
    ok = True
    for indice, sorgente in originali.items():
        if not sessione.aux_a(indice, sorgente, 10.0):
            ok = False
            print("could not restore aux %d to source %d" % (indice + 1, sorgente), flush=True)
    return ok


def main(argv):
    def termina(_segnale, _quadro):
        raise Interrotto()

    signal.signal(signal.SIGTERM, termina)
    sessione = None
    originali = {}
    risposta = {"ok": False, "errore": "", "rimesso": True}
    try:
        a = atem.leggi_argomenti(argv, ("--atem", "--aux"), ("--nel-registratore",))
        if "--atem" not in a:
            raise atem.ErroreAtem("usage: mappa_porte.py --nel-registratore --atem ADDRESS [--aux RANGE]")
        scelte = atem.intervallo_aux(a.get("--aux", ""))
        reg = Registratore(porta_registratore())
        try:
            ingressi = reg.ingressi()
        except OSError as e:
            raise atem.ErroreAtem("the recorder does not answer: %s" % e)
        if not ingressi:
            raise atem.ErroreAtem("the recorder has no open input")
        host, porta = atem.indirizzo_porta(a["--atem"])
        sessione = atem.Atem(host, porta)
        sessione.connetti(10.0)
        if not scelte:
            scelte = list(range(1, sessione.n_aux + 1))
        fuori = [x for x in scelte if x < 1 or x > sessione.n_aux]
        if fuori:
            raise atem.ErroreAtem("the ATEM has %d aux outputs: aux %d does not exist" % (sessione.n_aux, fuori[0]))
        print("input map: ATEM %s, aux %s, %d inputs" % (a["--atem"], ",".join(map(str, scelte)), len(ingressi)),
              flush=True)
        for x in scelte:
            originali[x - 1] = sessione.aux.get(x - 1, NERO)
        for x in scelte:
            if not sessione.aux_a(x - 1, NERO, 10.0):
                raise atem.ErroreAtem("the ATEM did not route black to aux %d" % x)
        mappati = mappa(sessione, reg, scelte, ingressi)
        voci = scrivi_porte(a["--atem"], ingressi, mappati)
        for n, nome in ingressi:
            print("%s: %s" % (nome, "aux %d" % mappati[n] if n in mappati else "not found"), flush=True)
        risposta = {"ok": True, "mappati": len(voci), "ingressi": voci, "rimesso": True}
    except Interrotto:
        risposta = {"ok": False, "errore": "stopped", "rimesso": True}
    except (atem.ErroreAtem, OSError, ValueError) as e:
        risposta = {"ok": False, "errore": str(e), "rimesso": True}
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # the restore must not be cut short
        if sessione is not None:
            if originali:
                risposta["rimesso"] = rimetti(sessione, originali)
            try:
                sessione.chiudi()
            except OSError:
                pass
        print(json.dumps(risposta, ensure_ascii=False), flush=True)
    return 0 if risposta["ok"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
