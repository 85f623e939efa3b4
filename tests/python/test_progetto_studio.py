"""The edit project of a recording made on the simulated studio: the
switcher the simulated card serves cuts between three cameras while the
program records them, and the project must put every edit on the frame the
switcher logged. Deadlines only guard against hangs."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from test_progetto import (DTD_FCPXML, FFPROBE, FPS, PELAGORA, SCRIPT, XMLLINT, ambiente_programma,  # noqa: F401
                           fotogrammi_fcpxml, leggi, leggi_edl, leggi_fcpxml, pr, scrivi, tagli_dal_registro,
                           tagli_premiere)


def porta_libera(tipo):
    with socket.socket(socket.AF_INET, tipo) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@unittest.skipUnless(PELAGORA and FFPROBE, "needs the built program and ffprobe (run through ctest)")
class DalloStudio(unittest.TestCase):
    """A recording on the simulated studio: three cameras on aux 1 to 3 of the
    switcher the simulated card serves, the switcher cutting every second
    from its panel while the program records, markers of three colours sent
    to the recorder, then the project built from what the recording left."""

    CAMERE = ["Cam 1", "Cam \"2\" & <B>", "Wide è"]
    SEQUENZA = [1, 2, 3, 2, 1, 3]

    def setUp(self):
        self.casa = tempfile.mkdtemp(prefix="progetto studio ")
        self.addCleanup(shutil.rmtree, self.casa, True)
        utente = os.path.join(self.casa, "Pelagora")
        os.makedirs(utente)
        self.porta_atem = porta_libera(socket.SOCK_DGRAM)
        self.porte = ["Studio 1", "Studio 2", "Studio 3"]
        scenario = {
            "atem": {"indirizzo": "127.0.0.1", "porta": self.porta_atem, "sorgenti": self.CAMERE, "aux": 4,
                     "instradamento": [1, 2, 3, 10010], "tagli": {"ogni": 25, "sorgenti": self.SEQUENZA}},
            "porte": [{"nome": n, "da_aux": i + 1} for i, n in enumerate(self.porte)],
        }
        scrivi(os.path.join(utente, "scheda simulata.json"), json.dumps(scenario, ensure_ascii=False))
        # The input map the recorder copies into the recording: input n on aux n.
        scrivi(os.path.join(utente, "porte.json"), json.dumps(
            {"atem": "127.0.0.1", "ingressi": [{"nome": n, "n": i, "aux": i + 1} for i, n in enumerate(self.porte)],
             "non_trovati": []}))
        self.cartella = os.path.join(self.casa, "rec", "Gala & <Studio> è")
        # What the switcher says of its aux outputs (what nomi_atem.py reads
        # from it): aux n carries camera n.
        self.nomi = os.path.join(self.casa, "nomi.json")
        scrivi(self.nomi, json.dumps({"aux": {str(i + 1): {"sorgente": i + 1, "nome": n}
                                              for i, n in enumerate(self.CAMERE)},
                                      "nomi": {str(i + 1): n for i, n in enumerate(self.CAMERE)}},
                                     ensure_ascii=False))
        elenco = subprocess.run([PELAGORA, "--elenco"], env=ambiente_programma(self.casa), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=120)
        if b"simulated ATEM on 127.0.0.1:%d" % self.porta_atem not in elenco.stdout + elenco.stderr:
            self.skipTest("this build's simulated card serves no studio")

    def registra(self):
        porta_marker = porta_libera(socket.SOCK_STREAM)
        atem = "127.0.0.1:%d" % self.porta_atem
        processo = subprocess.Popen(
            [PELAGORA, "--porte", ";".join(self.porte), "--cartella", self.cartella, "--mbit", "36", "--forza",
             "--secondi", "16", "--atem", atem, "--porta-marker", str(porta_marker)],
            env=ambiente_programma(self.casa), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT)
        def chiudi():
            if processo.poll() is None:
                processo.kill()
            processo.wait()
            processo.stdin.close()
            processo.stdout.close()
        self.addCleanup(chiudi)
        uscita = []
        while True:
            riga = processo.stdout.readline().decode("utf-8", "replace")
            if not riga:
                self.fail("the recording ended early: %s" % "".join(uscita))
            uscita.append(riga)
            if " s | CPU " in riga:
                break
        lettore = threading.Thread(target=lambda: uscita.extend(
            r.decode("utf-8", "replace") for r in iter(processo.stdout.readline, b"")), daemon=True)
        lettore.start()
        for testo, colore, durata in (("Entrance & <applause>", "red", 1), ("Speech \"one\"", "verde", 50),
                                      ("", "giallo", 5)):
            q = urllib.parse.urlencode({"testo": testo, "colore": colore, "durata": durata},
                                       quote_via=urllib.parse.quote)
            with urllib.request.urlopen("http://127.0.0.1:%d/marker?%s" % (porta_marker, q), timeout=30) as r:
                self.assertIn(b"marker", r.read())
            time.sleep(1.5)
        self.assertEqual(processo.wait(timeout=300), 0, "".join(uscita))
        lettore.join(30)
        return "".join(uscita)

    def test_the_project_follows_the_studios_cuts_and_markers(self):
        uscita = self.registra()
        reg = pr.leggi_json(os.path.join(self.cartella, "registrazione.json"))
        T0 = pr.leggi_timecode(reg["inizio"], FPS)
        facts = {}
        for t in reg["tracce"]:
            r = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                "stream=nb_read_packets:stream_tags=timecode", "-of", "json",
                                os.path.join(self.cartella, t["file"] + ".mov")], capture_output=True, timeout=120)
            d = json.loads(r.stdout)
            facts[t["file"]] = (pr.leggi_timecode(d["streams"][0]["tags"]["timecode"], FPS),
                                int(d["streams"][0]["nb_read_packets"]))
        D = min(n for _, n in facts.values())
        attesi = tagli_dal_registro(os.path.join(self.cartella, "atem.jsonl"), T0, D)
        # A dozen cuts or so were made while the tracks recorded.
        self.assertGreaterEqual(len(attesi), 12, uscita)
        marker_csv, _ = pr.leggi_marker(os.path.join(self.cartella, "marker.csv"), FPS)
        self.assertEqual([m[1] for m in marker_csv], ["Red", "Green", "Yellow"])

        r = subprocess.run([sys.executable, os.path.join(SCRIPT, "progetto_da_registratore.py"), self.cartella,
                            "--atem", "--dal-registratore", "--nomi", self.nomi],
                           env=dict(os.environ, FFPROBE=FFPROBE, RESOLVE_SCRIPT_API=os.path.join(self.casa, "none")),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        esito = pr.leggi_json(os.path.join(self.cartella, "progetto.json"))
        self.assertIs(esito["ok"], True, esito)
        self.assertIn("3 camera angles, %d cuts, 3 markers" % (len(attesi) - 1), esito["testo"])
        base = os.path.join(self.cartella, "progetto", pr.nome_file_sicuro(os.path.basename(self.cartella)))

        fcpxml = base + ".fcpxml"
        if XMLLINT:
            dtd = os.path.join(self.casa, "fcpxml.dtd")
            scrivi(dtd, DTD_FCPXML)
            v = subprocess.run([XMLLINT, "--noout", "--dtdvalid", pr.url_file(dtd), fcpxml], capture_output=True,
                               timeout=60)
            self.assertEqual(v.returncode, 0, v.stderr.decode())
        radice, t0, d, tagli_, marker = leggi_fcpxml(fcpxml)
        self.assertEqual((t0, d), (T0, D))
        # Every angle starts on its track's timecode, named after its camera.
        asset = {a.get("id"): a for a in radice.iter("asset")}
        for k, angolo in enumerate(radice.iter("mc-angle")):
            a = asset[angolo.get("angleID")]
            inizio, n = facts[self.porte[k]]
            self.assertEqual(angolo.get("name"), self.CAMERE[k])
            self.assertEqual(fotogrammi_fcpxml(angolo.find("asset-clip").get("start")), inizio)
            self.assertEqual(fotogrammi_fcpxml(a.get("start")), inizio)
            self.assertEqual(fotogrammi_fcpxml(a.get("duration")), n)
        # The edit points on the frames of the switcher's log, to the frame.
        self.assertEqual([(s, e, n) for s, e, n, _ in tagli_], [(s, e, self.CAMERE[c - 1]) for s, e, c in attesi])
        atteso_file = [(s, e, self.porte[c - 1] + ".mov") for s, e, c in attesi]
        eventi = leggi_edl(leggi(base + ".edl"))
        self.assertEqual([(pr.relativo(pr.leggi_timecode(e[4], FPS), T0, FPS),
                           pr.relativo(pr.leggi_timecode(e[5], FPS), T0, FPS), e[6]) for e in eventi], atteso_file)
        premiere, marker_pr = tagli_premiere(base + " Premiere.xml")
        self.assertEqual(premiere, atteso_file)
        # The markers on their timecodes with their colours.
        rel = [pr.relativo(m[0], T0, FPS) for m in marker_csv]
        self.assertEqual([(f, n, c, du) for f, v, n, c, du in marker],
                         [(rel[0], "colour Red", "0", 1), (rel[1], "colour Green", "1", 50),
                          (rel[2], "colour Yellow", None, 5)])
        self.assertEqual([v for _, v, _, _, _ in marker], ["Entrance & <applause>", "Speech \"one\"", "Yellow"])
        self.assertEqual([(i, o, c) for i, o, _, c in marker_pr],
                         [(rel[0], -1, 4281740498), (rel[1], rel[1] + 50, 4281828977), (rel[2], rel[2] + 5, 4281049552)])


if __name__ == "__main__":
    unittest.main()
