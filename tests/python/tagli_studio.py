"""Cuts on a switcher from a test, as an operator at the panel would:

    tagli_studio.py ADDRESS[:PORT] AUX SOURCE...

routes every aux output from 1 to AUX to the program, then cuts the program
to each SOURCE in turn, a second apart, and prints one line per cut with the
timecode the switcher gave it: {"sorgente": 2, "timecode": "10:00:01:05"}."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "script"))

import atem  # noqa: E402


def main(argv):
    host, porta = atem.indirizzo_porta(argv[0])
    a = atem.Atem(host, porta, log=lambda t: None)
    a.connetti(30.0)
    for i in range(int(argv[1])):
        if not a.aux_a(i, 10010, 30.0):
            print("aux %d not routed" % (i + 1), file=sys.stderr)
            return 1
    a.attendi(lambda: False, 1.0)
    for s in argv[2:]:
        a.eventi.clear()
        if not a.programma_a(int(s), limite=30.0):
            print("cut to %s not confirmed" % s, file=sys.stderr)
            return 1
        tempi = [e[4] for e in a.eventi if e[0] == "programma" and e[2] == int(s)]
        print(json.dumps({"sorgente": int(s), "timecode": atem.testo_tempo(tempi[-1]) if tempi else None}),
              flush=True)
        a.attendi(lambda: False, 1.0)
    a.chiudi()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
