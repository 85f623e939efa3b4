"""The ATEM's source names and what each aux output shows.

    nomi_atem.py --atem ADDRESS[:PORT]

Prints one JSON object on standard output:
  {"aux": {"1": {"sorgente": 3, "nome": "Camera 3"}, ...},
   "nomi": {"1": "Camera 1", ...}, "prodotto": "...", "versione": "2.30"}
"aux" is keyed by aux output number (1-based), "nomi" by source id (every
source the switcher names, long names). On failure: {"errore": "..."} and
exit code 1.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import atem  # noqa: E402


def documento(sessione):
    aux = {}
    for i in range(sessione.n_aux):
        sorgente = sessione.aux.get(i)
        if sorgente is None:
            continue
        aux[str(i + 1)] = {"sorgente": sorgente, "nome": sessione.nome(sorgente)}
    nomi = {str(s): v[0] for s, v in sorted(sessione.ingressi.items())}
    v = sessione.versione
    return {"aux": aux, "nomi": nomi, "prodotto": sessione.prodotto,
            "versione": "%d.%d" % v if v else None}


def main(argv):
    sessione = None
    try:
        a = atem.leggi_argomenti(argv, ("--atem",))
        if "--atem" not in a:
            raise atem.ErroreAtem("usage: nomi_atem.py --atem ADDRESS")
        host, porta = atem.indirizzo_porta(a["--atem"])
        sessione = atem.Atem(host, porta)
        sessione.connetti(10.0)
        print(json.dumps(documento(sessione), ensure_ascii=False), flush=True)
        return 0
    except (atem.ErroreAtem, ValueError, OSError) as e:
        print(json.dumps({"errore": str(e)}, ensure_ascii=False), flush=True)
        return 1
    finally:
        if sessione is not None:
            try:
                sessione.chiudi()
            except OSError:
                pass


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
