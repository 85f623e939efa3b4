"""The ATEM cut log of a recording.

    registro_atem.py --ip ADDRESS[:PORT] --uscita FILE

Runs beside a recording: connects to the switcher, writes one JSON line per
event into FILE (appending, flushed at once, so that a crash loses nothing
already seen), reconnects after a lost link, and ends cleanly when its
standard input closes (the recorder closes it when the recording stops).

Every line is an object with "evento" and "ora_host" (the host's local time,
ISO 8601 with milliseconds and UTC offset). The events:

  "avvio"    the log started: "ip"
  "collegato" the switcher's state is known: "programma" (source id of M/E 1),
             "nome", "nome_breve", "timecode", "drop_frame", "versione"
             ("2.30"), "prodotto"; "rientro" true after a lost link
  "stacco"   the program of an M/E changed: "me" (0-based), "sorgente",
             "nome", "nome_breve", "precedente" (source id or null),
             "timecode" ("HH:MM:SS:FF" or null), "drop_frame",
             "origine_tc": "pacchetto" when the switcher sent the timecode
             with the cut, "ultimo" when it is the last one it sent (the cut
             happened at that time or later), null when it never sent one;
             "durante_interruzione" true when the change happened while the
             link was down (its time is unknown: timecode null)
  "perso"    the link was lost (nothing heard for 3 s); the gap lasts until
             the next "collegato"
  "fine"     the log ended (standard input closed)
  "errore"   the log could not go on: "testo"

A reader should ignore events and members it does not know.
"""

import datetime
import json
import os
import selectors
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import atem  # noqa: E402


def ora_host():
    return datetime.datetime.now().astimezone().isoformat(timespec="milliseconds")


def osserva_ingresso():
    """An event set when standard input ends: the recorder closes its end of
    the pipe to stop the log. A thread reads it, since Windows can wait with
    select only on sockets (on a pipe it fails with WinError 10038)."""
    fine = threading.Event()
    try:
        fd = sys.stdin.fileno()
    except (AttributeError, ValueError, OSError):
        return fine  # no standard input to watch: run until killed

    def leggi():
        try:
            while os.read(fd, 4096):
                pass
        except OSError:
            return  # an input that cannot be read is none: run until killed
        fine.set()

    threading.Thread(target=leggi, daemon=True).start()
    return fine


class Registro:
    def __init__(self, percorso):
        self.file = open(percorso, "a", encoding="utf-8")

    def scrivi(self, evento, **membri):
        riga = {"evento": evento, "ora_host": ora_host()}
        riga.update(membri)
        self.file.write(json.dumps(riga, ensure_ascii=False) + "\n")
        self.file.flush()

    def chiudi(self):
        self.file.close()


def main(argv):
    try:
        a = atem.leggi_argomenti(argv, ("--ip", "--uscita"))
        host, porta = atem.indirizzo_porta(a["--ip"])
        uscita = a["--uscita"]
    except (atem.ErroreAtem, KeyError, ValueError) as e:
        print("registro_atem: %s" % (e if str(e) else "usage: --ip ADDRESS --uscita FILE"), file=sys.stderr)
        return 2
    registro = Registro(uscita)
    registro.scrivi("avvio", ip=a["--ip"])
    sessione = atem.Atem(host, porta)
    sessione.avvia()
    sel = selectors.DefaultSelector()
    sel.register(sessione.sock, selectors.EVENT_READ, "atem")
    fine_ingresso = osserva_ingresso()
    rifiutato_scritto = False
    try:
        while True:
            for _ in sel.select(0.05):
                sessione.ricevi()
            if fine_ingresso.is_set():
                registro.scrivi("fine")
                return 0
            sessione.tick()
            for e in sessione.eventi:
                if e[0] == "connesso":
                    p = sessione.programma.get(0)
                    t = sessione.ultimo_tempo
                    v = sessione.versione
                    registro.scrivi("collegato", rientro=e[1], programma=p, nome=sessione.nome(p),
                                    nome_breve=sessione.nome_breve(p), timecode=atem.testo_tempo(t),
                                    drop_frame=bool(t and t[4]),
                                    versione="%d.%d" % v if v else None, prodotto=sessione.prodotto)
                    rifiutato_scritto = False
                elif e[0] == "programma":
                    _, me, s, prec, t, origine = e
                    membri = dict(me=me, sorgente=s, nome=sessione.nome(s), nome_breve=sessione.nome_breve(s),
                                  precedente=prec, timecode=atem.testo_tempo(t), drop_frame=bool(t and t[4]),
                                  origine_tc=origine)
                    if origine == "interruzione":
                        membri["origine_tc"] = None
                        membri["durante_interruzione"] = True
                    registro.scrivi("stacco", **membri)
                elif e[0] == "perso":
                    registro.scrivi("perso")
            sessione.eventi.clear()
            if sessione.stato == "rifiutato":
                # Keep trying: the switcher may be restarting or full for now.
                if not rifiutato_scritto:
                    registro.scrivi("errore", testo="the ATEM does not answer or refuses the connection; retrying")
                    rifiutato_scritto = True
                time.sleep(0.5)
                sessione.avvia()
    except KeyboardInterrupt:
        registro.scrivi("fine")
        return 0
    finally:
        try:
            sessione.chiudi()
        except OSError:
            pass
        registro.chiudi()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
