"""The switcher tools' ATEM client and cut log against the stand-in switcher
on loopback. Deadlines here only guard against hangs."""

import http.server
import json
import signal
import threading
import os
import subprocess
import sys
import tempfile
import time
import unittest

QUI = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(QUI, "..", "..", "script")
sys.path.insert(0, SCRIPT)
sys.path.insert(0, QUI)

import atem  # noqa: E402
from atem_simulato import AtemSimulato  # noqa: E402

LIMITE = 30.0


def attendi(condizione, limite=LIMITE):
    fine = time.monotonic() + limite
    while time.monotonic() < fine:
        valore = condizione()
        if valore:
            return valore
        time.sleep(0.02)
    return condizione()


def testo_tc(t):
    return "%02d:%02d:%02d:%02d" % t[:4]


class Client(unittest.TestCase):
    def setUp(self):
        self.sim = AtemSimulato()
        self.addCleanup(self.sim.chiudi)

    def collega(self):
        a = atem.Atem("127.0.0.1", self.sim.porta, log=lambda t: None)
        a.connetti(LIMITE)
        self.addCleanup(a.chiudi)
        a.eventi.clear()
        return a

    def consegnato(self):
        """True once the stand-in's client has acknowledged what it was sent."""
        with self.sim.blocco:
            return bool(self.sim.clienti) and all(len(c.in_volo) <= 1 for c in self.sim.clienti.values())

    def stacchi(self, a):
        return [e for e in a.eventi if e[0] == "programma"]

    def test_handshake_and_dump_with_names(self):
        a = self.collega()
        self.assertEqual(a.versione, (2, 30))
        self.assertEqual(a.prodotto, "ATEM Simulated Studio")
        self.assertEqual(a.n_aux, 4)
        self.assertEqual(a.nome(2), "Camera 2")
        self.assertEqual(a.nome_breve(2), "CAM2")
        self.assertEqual(a.nome(8003), "Auxiliary 3")
        self.assertEqual(a.programma[0], 1)
        self.assertEqual(a.aux, {0: 1, 1: 2, 2: 3, 3: 4})
        self.assertIsNotNone(a.ultimo_tempo)

    def test_old_versions_parse_the_aux_count(self):
        for versione in ((2, 22), (2, 28)):
            self.sim.chiudi()
            self.sim = AtemSimulato(versione=versione, n_aux=6)
            a = self.collega()
            self.assertEqual((a.versione, a.n_aux), (versione, 6))

    def test_commands_are_confirmed(self):
        a = self.collega()
        self.assertTrue(a.aux_a(2, 1000, LIMITE))
        self.assertEqual(self.sim.aux[2], 1000)
        self.assertTrue(a.programma_a(3, limite=LIMITE))
        self.assertTrue(a.attendi_inviati(LIMITE))
        self.assertIn(("CAuS", bytes([1, 2, 0x03, 0xE8])), self.sim.comandi)
        self.assertIn(("CPgI", bytes([0, 0, 0, 3])), self.sim.comandi)
        # An invalid source gets no confirmation.
        self.assertFalse(a.aux_a(1, 4242, 0.5))

    def test_duplicated_packet_is_parsed_once(self):
        a = self.collega()
        with self.sim.blocco:
            self.sim.duplica = {self.sim.inviati + 1}
        self.sim.taglia(3)
        self.sim.taglia(2)
        self.assertTrue(a.attendi(lambda: len(self.stacchi(a)) >= 2, LIMITE))
        a.attendi(lambda: False, 0.3)  # a late duplicate would show up here
        self.assertEqual([(e[2], e[3]) for e in self.stacchi(a)], [(3, 1), (2, 3)])

    def test_dropped_packet_is_asked_again_and_order_kept(self):
        a = self.collega()
        with self.sim.blocco:
            self.sim.perdi = {self.sim.inviati + 1}
        t3 = self.sim.taglia(3)
        self.sim.taglia(4)
        self.assertTrue(a.attendi(lambda: len(self.stacchi(a)) >= 2, LIMITE))
        self.assertEqual([(e[2], e[3]) for e in self.stacchi(a)], [(3, 1), (4, 3)])
        self.assertEqual(self.stacchi(a)[0][4][:4], t3[:4])
        self.assertEqual(self.stacchi(a)[0][5], "pacchetto")

    def test_dropped_dump_packet_still_connects(self):
        with self.sim.blocco:
            self.sim.perdi = {1}
        a = self.collega()
        self.assertEqual(a.nome(1), "Camera 1")

    def test_cut_without_time_takes_the_last_one(self):
        a = self.collega()
        ultimo = a.ultimo_tempo
        self.sim.con_tempo = False
        self.sim.taglia(2)
        self.assertTrue(a.attendi(lambda: self.stacchi(a), LIMITE))
        self.assertEqual(self.stacchi(a)[0][4:], (ultimo, "ultimo"))

    def test_full_switcher_refuses(self):
        self.sim.pieno = True
        a = atem.Atem("127.0.0.1", self.sim.porta, log=lambda t: None)
        self.addCleanup(a.chiudi)
        with self.assertRaises(atem.ErroreAtem):
            a.connetti(LIMITE)
        self.assertEqual(a.stato, "rifiutato")

    def test_a_chatty_switcher_says_each_oddity_once(self):
        righe = []
        a = atem.Atem("127.0.0.1", self.sim.porta, log=righe.append)
        a.connetti(LIMITE)
        self.addCleanup(a.chiudi)
        prima = len(righe)
        # Thousands of packets, each with new unknown block names, and
        # datagrams whose length field lies.
        for n in range(3000):
            with self.sim.blocco:
                self.sim._a_tutti(atem.blocco("Z%03d" % (n % 1000), b"\0\0"),
                                  atem.blocco("Q%03d" % (n // 3), b"\0"))
            a._pacchetto(b"\x08\x20" + bytes(10))
            if n % 100 == 99:
                # Paced as a switcher sends: a burst of thousands would only
                # overflow the socket's buffer on a busy machine and test
                # the resends, which other tests do.
                self.assertTrue(a.attendi(self.consegnato, LIMITE))
        self.sim.taglia(2)
        self.assertTrue(a.attendi(lambda: self.stacchi(a), LIMITE))
        nuove = righe[prima:]
        self.assertLessEqual(len(nuove), atem.BLOCCHI_IGNOTI_DETTI + 2, nuove[:30])
        self.assertEqual(sum("wrong length" in r for r in nuove), 1, nuove)
        self.assertEqual(sum("more blocks not understood" in r for r in nuove), 1, nuove)
        self.assertEqual(sum("block 'Z000' not understood" in r for r in nuove), 1, nuove)

    def test_lost_link_is_noticed_and_re_established(self):
        a = atem.Atem("127.0.0.1", self.sim.porta, silenzio=1.0, log=lambda t: None)
        a.connetti(LIMITE)
        self.addCleanup(a.chiudi)
        a.eventi.clear()
        self.sim.silenzio()
        self.sim.taglia(3)  # lost with the link
        self.assertTrue(a.attendi(lambda: ("perso",) in a.eventi, LIMITE))
        self.sim.riprendi()
        self.assertTrue(a.attendi(lambda: any(e[0] == "connesso" for e in a.eventi), LIMITE))
        tipi = [e[0] for e in a.eventi]
        self.assertLess(tipi.index("perso"), tipi.index("connesso"))
        self.assertIn(("connesso", True), a.eventi)
        self.assertIn(("programma", 0, 3, 1, None, "interruzione"), a.eventi)


class RegistroAtem(unittest.TestCase):
    def setUp(self):
        self.sim = AtemSimulato()
        self.addCleanup(self.sim.chiudi)
        cartella = tempfile.TemporaryDirectory()
        self.addCleanup(cartella.cleanup)
        self.uscita = os.path.join(cartella.name, "atem.jsonl")
        self.processo = subprocess.Popen(
            [sys.executable, os.path.join(SCRIPT, "registro_atem.py"), "--ip", "127.0.0.1:%d" % self.sim.porta,
             "--uscita", self.uscita], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=self.ambiente(cartella.name))
        self.addCleanup(self.ferma)

    def ambiente(self, cartella):
        return None

    def ferma(self):
        if self.processo.poll() is None:
            self.processo.stdin.close()
            try:
                self.processo.wait(LIMITE)
            except subprocess.TimeoutExpired:
                self.processo.kill()
                self.processo.wait()

    def righe(self):
        try:
            with open(self.uscita, encoding="utf-8") as f:
                return [json.loads(r) for r in f.read().splitlines()]
        except FileNotFoundError:
            return []

    def eventi(self, nome):
        return [r for r in self.righe() if r["evento"] == nome]

    def test_cuts_reach_the_log_with_their_timecode_and_it_ends_on_stdin_close(self):
        self.assertTrue(attendi(lambda: self.eventi("collegato")))
        collegato = self.eventi("collegato")[0]
        self.assertEqual((collegato["programma"], collegato["nome"], collegato["rientro"]), (1, "Camera 1", False))
        t2 = self.sim.taglia(2)
        self.assertTrue(attendi(lambda: self.eventi("stacco")))
        t4 = self.sim.taglia(4)
        self.assertTrue(attendi(lambda: len(self.eventi("stacco")) == 2))
        stacchi = self.eventi("stacco")
        self.assertEqual([(s["sorgente"], s["nome"], s["nome_breve"], s["precedente"], s["timecode"],
                           s["origine_tc"], s["me"], s["drop_frame"]) for s in stacchi],
                         [(2, "Camera 2", "CAM2", 1, testo_tc(t2), "pacchetto", 0, False),
                          (4, "Camera 4", "CAM4", 2, testo_tc(t4), "pacchetto", 0, False)])
        self.processo.stdin.close()
        self.assertEqual(self.processo.wait(LIMITE), 0)
        self.assertEqual(self.righe()[0]["evento"], "avvio")
        self.assertEqual(self.righe()[-1]["evento"], "fine")

    def test_lost_link_is_logged_as_a_gap(self):
        self.assertTrue(attendi(lambda: self.eventi("collegato")))
        self.sim.silenzio()
        self.sim.taglia(3)
        self.assertTrue(attendi(lambda: self.eventi("perso")))
        self.sim.riprendi()
        self.assertTrue(attendi(lambda: len(self.eventi("collegato")) == 2))
        eventi = [r["evento"] for r in self.righe()]
        self.assertIn("perso", eventi)
        self.assertLess(eventi.index("perso"), len(eventi) - 1 - eventi[::-1].index("collegato"))
        self.assertTrue(self.eventi("collegato")[-1]["rientro"])
        interrotti = [s for s in self.eventi("stacco") if s.get("durante_interruzione")]
        self.assertEqual([(s["sorgente"], s["timecode"]) for s in interrotti], [(3, None)])
        # Cuts after the gap are logged again.
        t1 = self.sim.taglia(1)
        self.assertTrue(attendi(lambda: any(s["sorgente"] == 1 for s in self.eventi("stacco"))))
        self.assertEqual(self.eventi("stacco")[-1]["timecode"], testo_tc(t1))


# Windows waits with select only on sockets: anything else fails with
# WinError 10038. This stand-in holds Python on Linux to the same rule, so the
# cut log's standard-input path is proven as Windows runs it.
SOLO_SOCKET = """
import os, select, stat

def _solo_socket(oggetti):
    for o in oggetti:
        fd = o if isinstance(o, int) else o.fileno()
        if not stat.S_ISSOCK(os.fstat(fd).st_mode):
            raise OSError(10038, "An operation was attempted on something that is not a socket")

_select = select.select
def _select_windows(r, w, x, timeout=None):
    _solo_socket(list(r) + list(w) + list(x))
    return _select(r, w, x, timeout)
select.select = _select_windows

import selectors
selectors.SelectSelector._select = lambda self, r, w, x, timeout=None: _select_windows(r, w, x, timeout)
selectors.DefaultSelector = selectors.SelectSelector
"""


class RegistroAtemSelectSoloSocket(RegistroAtem):
    """The same cut log where select accepts sockets only, as on Windows."""

    def ambiente(self, cartella):
        with open(os.path.join(cartella, "sitecustomize.py"), "w", encoding="utf-8") as f:
            f.write(SOLO_SOCKET)
        ambiente = dict(os.environ)
        ambiente["PYTHONPATH"] = os.pathsep.join([cartella] + [p for p in [ambiente.get("PYTHONPATH")] if p])
        return ambiente

    def test_the_stand_in_refuses_a_pipe_as_windows_does(self):
        # Guards the guard: a script that puts its standard input into select
        # dies under this stand-in, as the old cut log died on Windows.
        r = subprocess.run([sys.executable, "-c", "import selectors, sys; s = selectors.DefaultSelector(); "
                            "s.register(sys.stdin, selectors.EVENT_READ); s.select(0.05)"], stdin=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, env=self.ambiente(os.path.dirname(self.uscita)),
                           timeout=LIMITE)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("10038", r.stderr)


class NomiAtem(unittest.TestCase):
    def esegui(self, indirizzo):
        r = subprocess.run([sys.executable, os.path.join(SCRIPT, "nomi_atem.py"), "--atem", indirizzo],
                           capture_output=True, text=True, timeout=120)
        return r.returncode, json.loads(r.stdout)

    def test_names_and_aux_routing(self):
        sim = AtemSimulato(sorgenti=("Wide", "Cam \"2\"", "Piano"), n_aux=2)
        self.addCleanup(sim.chiudi)
        sim.aux = [3, 1000]
        codice, d = self.esegui("127.0.0.1:%d" % sim.porta)
        self.assertEqual(codice, 0)
        self.assertEqual(list(d)[:2], ["aux", "nomi"])
        self.assertEqual(d["aux"], {"1": {"sorgente": 3, "nome": "Piano"}, "2": {"sorgente": 1000, "nome": "Color Bars"}})
        self.assertEqual(d["nomi"]["2"], 'Cam "2"')
        self.assertNotIn("sorgente", json.dumps(d["nomi"]))

    def test_a_refusing_switcher_is_an_error(self):
        sim = AtemSimulato()
        self.addCleanup(sim.chiudi)
        sim.pieno = True
        codice, d = self.esegui("127.0.0.1:%d" % sim.porta)
        self.assertEqual(codice, 1)
        self.assertEqual(list(d), ["errore"])
        self.assertIn("127.0.0.1", d["errore"])


class RegistratoreFinto:
    """A stand-in recorder page server: "/stato" names its inputs and
    "/misura" gives each input the brightness of the source routed to the aux
    that feeds it (None: an input fed by no aux)."""

    def __init__(self, sim, da_aux):
        self.sim, self.da_aux = sim, da_aux
        self.fotogramma = 0
        finto = self

        class Gestore(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def do_GET(self):
                if self.path == "/stato":
                    corpo = {"ingressi": [{"n": n, "porta": "Simulated Input (%d)" % (n + 1), "aperta": True}
                                          for n in range(len(finto.da_aux))]
                             + [{"n": len(finto.da_aux), "porta": "Closed Input", "aperta": False}]}
                elif self.path.startswith("/misura?n="):
                    n = int(self.path.split("=")[1])
                    finto.fotogramma += 1
                    aux = finto.da_aux[n]
                    sorgente = finto.sim.aux[aux - 1] if aux else 1
                    y = 16.0 if sorgente == 0 else 180.0 if sorgente == 1000 else 60.0 + sorgente
                    corpo = {"y": y, "scarto": 0.0, "fotogramma": finto.fotogramma}
                else:
                    self.send_error(404)
                    return
                dati = json.dumps(corpo).encode()
                self.send_response(200)
                self.send_header("Content-Length", str(len(dati)))
                self.end_headers()
                self.wfile.write(dati)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Gestore)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def chiudi(self):
        self.server.shutdown()
        self.server.server_close()


class MappaPorte(unittest.TestCase):
    def setUp(self):
        self.sim = AtemSimulato(n_aux=4)
        self.addCleanup(self.sim.chiudi)
        self.sim.aux = [2, 3, 4, 1]
        self.casa = tempfile.TemporaryDirectory()
        self.addCleanup(self.casa.cleanup)
        self.utente = os.path.join(self.casa.name, "Pelagora")
        os.makedirs(self.utente)

    def avvia(self, da_aux, *altri):
        reg = RegistratoreFinto(self.sim, da_aux)
        self.addCleanup(reg.chiudi)
        with open(os.path.join(self.utente, "impostazioni.json"), "w") as f:
            json.dump({"porta": reg.server.server_address[1]}, f)
        ambiente = dict(os.environ, HOME=self.casa.name)
        ambiente.pop("USERPROFILE", None)
        return subprocess.Popen([sys.executable, os.path.join(SCRIPT, "mappa_porte.py"), "--nel-registratore",
                                 "--atem", "127.0.0.1:%d" % self.sim.porta, *altri],
                                stdout=subprocess.PIPE, text=True, env=ambiente)

    def risposta(self, p):
        uscita, _ = p.communicate(timeout=240)
        return p.returncode, json.loads([r for r in uscita.splitlines() if r.startswith("{")][-1])

    def test_maps_every_input_and_restores_the_aux_outputs(self):
        codice, r = self.risposta(self.avvia([3, 1, None, 4]))
        self.assertEqual(codice, 0, r)
        self.assertEqual((r["ok"], r["rimesso"], r["mappati"]), (True, True, 3))
        self.assertEqual(self.sim.aux, [2, 3, 4, 1])
        with open(os.path.join(self.utente, "porte.json"), encoding="utf-8") as f:
            testo = f.read()
        porte = json.loads(testo)
        self.assertEqual([(i["nome"], i["aux"]) for i in porte["ingressi"]],
                         [("Simulated Input (1)", 3), ("Simulated Input (2)", 1), ("Simulated Input (4)", 4)])
        self.assertEqual(porte["non_trovati"], ["Simulated Input (3)"])
        # The unmapped input stands after every "aux" member.
        self.assertGreater(testo.find('"Simulated Input (3)"'), testo.rfind('"aux"'))

    def test_a_range_maps_only_its_aux_outputs(self):
        codice, r = self.risposta(self.avvia([3, 1, None, 4], "--aux", "3-4"))
        self.assertEqual(codice, 0, r)
        self.assertEqual([(i["n"], i["aux"]) for i in r["ingressi"]], [(0, 3), (3, 4)])
        self.assertEqual([c for c in self.sim.comandi if c[0] == "CAuS" and c[1][1] in (0, 1)], [])
        self.assertEqual(self.sim.aux, [2, 3, 4, 1])

    def test_errors_answer_and_restore(self):
        codice, r = self.risposta(self.avvia([1], "--aux", "9"))
        self.assertEqual((codice, r["ok"]), (1, False))
        self.assertEqual(r["errore"], "the ATEM has 4 aux outputs: aux 9 does not exist")

    def test_sigterm_restores_what_it_touched(self):
        p = self.avvia([1, 2, 3, 4])
        attendi(lambda: any(c[0] == "CAuS" for c in self.sim.comandi))
        p.send_signal(signal.SIGTERM)
        codice, r = self.risposta(p)
        self.assertEqual((codice, r["ok"], r["errore"], r["rimesso"]), (1, False, "stopped", True))
        self.assertEqual(self.sim.aux, [2, 3, 4, 1])


class RitardiPorte(unittest.TestCase):
    def test_cuts_between_dark_and_bright_and_restores(self):
        sim = AtemSimulato(n_aux=4)
        self.addCleanup(sim.chiudi)
        sim.aux = [2, 3, 4, 1]
        sim.programma = 3
        r = subprocess.run([sys.executable, os.path.join(SCRIPT, "ritardi_porte.py"), "--atem",
                            "127.0.0.1:%d" % sim.porta, "--aux", "2,4"], capture_output=True, text=True, timeout=240)
        risposta = json.loads(r.stdout.splitlines()[-1])
        self.assertEqual((r.returncode, risposta["ok"], risposta["rimesso"], risposta["aux"]), (0, True, True, [2, 4]))
        # A command the switcher is slow to confirm may be sent again: count repeats once.
        tagli = senza_ripetizioni([struct_sorgente(c[1]) for c in sim.comandi if c[0] == "CPgI"])
        self.assertEqual(tagli, [0] + [1000, 0] * 5 + [3])
        routing = senza_ripetizioni([(c[1][1], struct_sorgente(c[1])) for c in sim.comandi if c[0] == "CAuS"])
        self.assertEqual(routing, [(1, 10010), (3, 10010), (1, 3), (3, 1)])
        self.assertEqual((sim.aux, sim.programma), ([2, 3, 4, 1], 3))


def senza_ripetizioni(lista):
    return [x for i, x in enumerate(lista) if i == 0 or lista[i - 1] != x]


def struct_sorgente(dati):
    return (dati[2] << 8) | dati[3]


if __name__ == "__main__":
    unittest.main()
