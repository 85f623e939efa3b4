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

from test_progetto import (DTD_FCPXML, FFPROBE, FPS, GIORNO, PELAGORA, SCRIPT, XMLLINT,  # noqa: F401
                           ambiente_programma, fotogrammi_fcpxml, leggi, leggi_edl, leggi_fcpxml, marker_edl_otio,
                           pr, premiere_otio, scrivi, tagli_dal_registro, tagli_edl_otio, tagli_premiere,
                           valida_fcpxml)


def fuso_per(ora_locale):
    """A TZ value whose local time is now `ora_locale` (seconds of the day):
    the simulated studio's clock is the time of day, so a test can start it
    just before midnight."""
    adesso = time.time()
    delta = (ora_locale - int(adesso) % 86400) % 86400
    if delta > 43200:
        delta -= 86400
    scarto = -delta  # POSIX: what is added to the local time to get UTC
    segno = "-" if scarto < 0 else "+"
    scarto = abs(scarto)
    return "PLG%s%02d:%02d:%02d" % (segno, scarto // 3600, scarto // 60 % 60, scarto % 60), delta


def ora_locale(delta):
    """Seconds of the local day under the zone of `fuso_per`."""
    return (time.time() + delta) % 86400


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

    def avvia(self, porta_marker, argomenti, ambiente=None):
        atem = "127.0.0.1:%d" % self.porta_atem
        env = ambiente_programma(self.casa)
        env.update(ambiente or {})
        return subprocess.Popen(
            [PELAGORA, "--porte", ";".join(self.porte), "--cartella", self.cartella, "--mbit", "36", "--forza",
             "--atem", atem, "--porta-marker", str(porta_marker)] + argomenti,
            env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def marker(self, porta_marker, testo, colore, durata):
        q = urllib.parse.urlencode({"testo": testo, "colore": colore, "durata": durata}, quote_via=urllib.parse.quote)
        with urllib.request.urlopen("http://127.0.0.1:%d/marker?%s" % (porta_marker, q), timeout=30) as r:
            self.assertIn(b"marker", r.read())

    def in_registrazione(self, porta_marker, argomenti, ambiente=None):
        """Starts the program and returns (process, closer, output lines) once
        its first status line shows that it records."""
        processo = self.avvia(porta_marker, argomenti, ambiente)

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
                return processo, chiudi, uscita

    @staticmethod
    def leggi_il_resto(processo, uscita):
        lettore = threading.Thread(target=lambda: uscita.extend(
            r.decode("utf-8", "replace") for r in iter(processo.stdout.readline, b"")), daemon=True)
        lettore.start()
        return lettore

    def registra(self):
        porta_marker = porta_libera(socket.SOCK_STREAM)
        processo, _, uscita = self.in_registrazione(porta_marker, ["--secondi", "16"])
        lettore = self.leggi_il_resto(processo, uscita)
        for testo, colore, durata in (("Entrance & <applause>", "red", 1), ("Speech \"one\"", "verde", 50),
                                      ("", "giallo", 5)):
            self.marker(porta_marker, testo, colore, durata)
            time.sleep(1.5)
        self.assertEqual(processo.wait(timeout=300), 0, "".join(uscita))
        lettore.join(30)
        return "".join(uscita)

    def test_the_project_follows_the_studios_cuts_and_markers(self):
        uscita = self.registra()
        self.verifica(uscita, ["Red", "Green", "Yellow"])

    def test_across_midnight(self):
        """The studio's clock set to 23:59:50 when the program starts: the
        recording runs through midnight, the switcher cutting every second
        on both sides, markers before and after. Should the start take so
        long that it would begin after midnight, the clock is set earlier and
        the recording made again, so that it always crosses midnight."""
        anticipo = 10
        for tentativo in range(5):
            shutil.rmtree(self.cartella, True)
            porta_marker = porta_libera(socket.SOCK_STREAM)
            fuso, delta = fuso_per(86400 - anticipo)
            processo, chiudi, uscita = self.in_registrazione(porta_marker, [], {"TZ": fuso})
            # Recording for a second: it must have started at least two
            # seconds before midnight, so that cuts fall on both sides.
            if 43200 < ora_locale(delta) < 86400 - 2:
                break
            chiudi()
            anticipo *= 2
        else:
            self.fail("the recording never started before midnight: %s" % "".join(uscita))
        lettore = self.leggi_il_resto(processo, uscita)
        self.marker(porta_marker, "before", "rosso", 1)
        for secondo, (testo, colore, durata) in ((1, ("after", "green", 25)), (3, ("", "", 1))):
            while not ora_locale(delta) < 43200 or ora_locale(delta) < secondo:
                time.sleep(0.1)
            self.marker(porta_marker, testo, colore, durata)
        while not ora_locale(delta) < 43200 or ora_locale(delta) < 6:
            time.sleep(0.1)
        processo.stdin.write(b"stop\n")
        processo.stdin.flush()
        self.assertEqual(processo.wait(timeout=300), 0, "".join(uscita))
        lettore.join(30)
        T0, D, attesi, marker_csv = self.verifica("".join(uscita), ["Red", "Green", "Blue"])
        reg = pr.leggi_json(os.path.join(self.cartella, "registrazione.json"))
        # It did run through midnight, the switcher cutting after it too.
        self.assertGreater(T0, pr.leggi_timecode(reg["fine"], FPS))
        self.assertTrue(any(s > GIORNO - T0 for s, _, _ in attesi), attesi)
        # A marker without colour is Blue.
        self.assertEqual(marker_csv[2][1], "Blue")

    def verifica(self, uscita, colori):
        """Builds the project of the recording and checks it against the
        switcher's log and the markers: every format, every reader. Returns
        (T0, D, the cuts of the log, the markers of marker.csv)."""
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
        # Many cuts were made while the tracks recorded.
        self.assertGreaterEqual(len(attesi), 5, uscita)
        marker_csv, _ = pr.leggi_marker(os.path.join(self.cartella, "marker.csv"), FPS)
        self.assertEqual([m[1] for m in marker_csv], colori)

        r = subprocess.run([sys.executable, os.path.join(SCRIPT, "progetto_da_registratore.py"), self.cartella,
                            "--atem", "--dal-registratore", "--nomi", self.nomi],
                           env=dict(os.environ, FFPROBE=FFPROBE, RESOLVE_SCRIPT_API=os.path.join(self.casa, "none")),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        esito = pr.leggi_json(os.path.join(self.cartella, "progetto.json"))
        self.assertIs(esito["ok"], True, esito)
        self.assertIn("3 camera angles, %d cuts, 3 markers" % (len(attesi) - 1), esito["testo"])
        base = os.path.join(self.cartella, "progetto", pr.nome_file_sicuro(os.path.basename(self.cartella)))

        fcpxml = base + ".fcpxml"
        valida_fcpxml(self, fcpxml, self.casa)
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
        if T0 + D <= GIORNO:
            self.assertEqual([(pr.relativo(pr.leggi_timecode(e[4], FPS), T0, FPS),
                               pr.relativo(pr.leggi_timecode(e[5], FPS), T0, FPS), e[6]) for e in eventi],
                             atteso_file)
        premiere, marker_pr = tagli_premiere(base + " Premiere.xml")
        self.assertEqual(premiere, atteso_file)
        # The markers on their timecodes with their colours.
        rel = [pr.relativo(m[0], T0, FPS) for m in marker_csv]
        testi = [m[4] or m[1] for m in marker_csv]
        durate = [m[2] for m in marker_csv]
        completati = {"Red": "0", "Green": "1"}
        self.assertEqual([(f, v, n, c, du) for f, v, n, c, du in marker],
                         [(rel[k], testi[k], "colour " + colori[k], completati.get(colori[k]), durate[k])
                          for k in range(len(colori))])
        self.assertEqual([(i, o) for i, o, _, _ in marker_pr],
                         [(rel[k], rel[k] + durate[k] if durate[k] > 1 else -1) for k in range(len(colori))])

        # A reader that is not ours: OpenTimelineIO reads the EDL (every
        # event resolved to its file), the markers EDL and the Premiere XML,
        # and finds the same cut and the same markers.
        self.assertEqual(tagli_edl_otio(self, base + ".edl", T0, self.cartella), atteso_file)
        marker_attesi = [(rel[k], colori[k], testi[k], durate[k]) for k in range(len(colori))]
        self.assertEqual(marker_edl_otio(self, base + " markers.edl", T0), marker_attesi)
        tagli_pr, angoli, marker_pr = premiere_otio(self, base + " Premiere.xml")
        self.assertEqual(tagli_pr, [(s, e, os.path.join(self.cartella, f)) for s, e, f in atteso_file])
        self.assertEqual(angoli, [[os.path.join(self.cartella, p + ".mov")] for p in self.porte])
        self.assertEqual(marker_pr, marker_attesi)
        return T0, D, attesi, marker_csv

if __name__ == "__main__":
    unittest.main()
