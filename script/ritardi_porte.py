"""The cuts of the delay measurement.

    ritardi_porte.py --atem ADDRESS[:PORT] [--aux LIST]

The recorder samples the luma of its inputs while this script routes the
program to the aux outputs of LIST (for example 1,3,4, or a range 9-12),
cuts the program between Black and Color Bars a number of times, one second
apart, then routes the program and every aux back to what they showed. The
recorder finds the cuts in each input's luma and compares them with the
reference input's.

Its last line on standard output is the answer:
  {"ok": true, "stacchi": 10, "aux": [1, 3], "rimesso": true}
  {"ok": false, "errore": "...", "rimesso": true|false}
"rimesso" is true only when the switcher confirmed every restore.
"""

import json
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import atem  # noqa: E402

NERO = 0
BARRE = 1000
PROGRAMMA = 10010
STACCHI = 10
INTERVALLO_S = 1.0


class Interrotto(Exception):
    pass


def main(argv):
    def termina(_segnale, _quadro):
        raise Interrotto()

    signal.signal(signal.SIGTERM, termina)
    sessione = None
    programma_prima = None
    aux_prima = {}
    risposta = {"ok": False, "errore": "", "rimesso": True}
    try:
        a = atem.leggi_argomenti(argv, ("--atem", "--aux"))
        if "--atem" not in a:
            raise atem.ErroreAtem("usage: ritardi_porte.py --atem ADDRESS [--aux LIST]")
        scelte = atem.intervallo_aux(a.get("--aux", ""))
        host, porta = atem.indirizzo_porta(a["--atem"])
        sessione = atem.Atem(host, porta)
        sessione.connetti(10.0)
        fuori = [x for x in scelte if x < 1 or x > sessione.n_aux]
        if fuori:
            raise atem.ErroreAtem("the ATEM has %d aux outputs: aux %d does not exist" % (sessione.n_aux, fuori[0]))
        programma_prima = sessione.programma.get(0, NERO)
        for x in scelte:
            aux_prima[x - 1] = sessione.aux.get(x - 1, NERO)
        for x in scelte:
            if not sessione.aux_a(x - 1, PROGRAMMA, 10.0):
                raise atem.ErroreAtem("the ATEM did not route the program to aux %d" % x)
        if not sessione.programma_a(NERO, limite=10.0):
            raise atem.ErroreAtem("the ATEM did not cut to black")
        sessione.attendi(lambda: False, INTERVALLO_S)
        for i in range(STACCHI):
            sorgente = BARRE if i % 2 == 0 else NERO
            if not sessione.programma_a(sorgente, limite=10.0):
                raise atem.ErroreAtem("the ATEM did not cut to source %d" % sorgente)
            print("cut %d of %d" % (i + 1, STACCHI), flush=True)
            sessione.attendi(lambda: False, INTERVALLO_S)
        risposta = {"ok": True, "stacchi": STACCHI, "aux": scelte, "rimesso": True}
    except Interrotto:
        risposta = {"ok": False, "errore": "stopped", "rimesso": True}
    except (atem.ErroreAtem, OSError, ValueError) as e:
        risposta = {"ok": False, "errore": str(e), "rimesso": True}
    finally:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)  # the restore must not be cut short
        if sessione is not None:
            rimesso = True
            if programma_prima is not None and not sessione.programma_a(programma_prima, limite=10.0):
                rimesso = False
                print("could not restore the program to source %d" % programma_prima, flush=True)
            for indice, sorgente in aux_prima.items():
                if not sessione.aux_a(indice, sorgente, 10.0):
                    rimesso = False
                    print("could not restore aux %d to source %d" % (indice + 1, sorgente), flush=True)
            risposta["rimesso"] = rimesso
            try:
                sessione.chiudi()
            except OSError:
                pass
        print(json.dumps(risposta, ensure_ascii=False), flush=True)
    return 0 if risposta["ok"] else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
