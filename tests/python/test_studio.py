"""The switcher tools' ATEM client against the simulated switcher that the
recorder itself serves when its simulated card's scenario asks for one: the
real program runs a preview on a private user folder, and the client talks to
it on loopback, directly or through a small relay that can lose, repeat or
hold back datagrams. Deadlines here only guard against hangs."""

import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

QUI = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(QUI, "..", "..", "script")
sys.path.insert(0, SCRIPT)

import atem  # noqa: E402

LIMITE = 60.0
OGNI = 25  # the scenario's panel cuts: one a second
SEQUENZA = [1, 2, 3]
NOMI = ["Cam 1", "Cam \"2\"", "Wide"]


def attendi(condizione, limite=LIMITE):
    fine = time.monotonic() + limite
    while time.monotonic() < fine:
        valore = condizione()
        if valore:
            return valore
        time.sleep(0.02)
    return condizione()


def porta_libera(tipo):
    with socket.socket(socket.AF_INET, tipo) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fotogrammi(testo):
    h, m, s, f = (int(x) for x in testo.split(":"))
    return ((h * 60 + m) * 60 + s) * 25 + f


def sorgente_del_taglio(tc):
    """The source the scenario's panel cuts to on a frame count that is a
    multiple of OGNI."""
    return SEQUENZA[(tc // OGNI) % len(SEQUENZA)]


class Studio:
    """The real program previewing one port of a scenario with a simulated
    switcher."""

    def __init__(self, ogni=OGNI):
        self.cartella = tempfile.TemporaryDirectory()
        utente = os.path.join(self.cartella.name, "Pelagora")
        os.makedirs(utente)
        self.porta = porta_libera(socket.SOCK_DGRAM)
        scenario = {
            "atem": {"indirizzo": "127.0.0.1", "porta": self.porta, "sorgenti": NOMI, "aux": 4,
                     "instradamento": [1, 10010, 3, 0]},
            "porte": [{"nome": "Studio 1", "da_aux": 2, "ritardo_fotogrammi": 1}],
        }
        if ogni:
            scenario["atem"]["tagli"] = {"ogni": ogni, "sorgenti": SEQUENZA}
        with open(os.path.join(utente, "scheda simulata.json"), "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        ambiente = dict(os.environ, HOME=self.cartella.name)
        ambiente.pop("USERPROFILE", None)
        self.processo = subprocess.Popen(
            [os.environ["PELAGORA_EXE"], "--anteprima", "--porte", "Studio 1", "--porta-marker",
             str(porta_libera(socket.SOCK_STREAM))],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=ambiente)
        self.uscita = b""
        while b"preview of" not in self.uscita:
            riga = self.processo.stdout.readline()
            if not riga:
                raise AssertionError("the recorder ended: %r" % self.uscita)
            self.uscita += riga
        self.lettore = threading.Thread(target=self.processo.stdout.read, daemon=True)
        self.lettore.start()

    def chiudi(self):
        try:
            self.processo.stdin.close()
            self.processo.wait(LIMITE)
        except subprocess.TimeoutExpired:
            self.processo.kill()
            self.processo.wait()
        self.lettore.join(LIMITE)
        self.processo.stdout.close()
        self.cartella.cleanup()


class Relay:
    """A loopback relay between one client and the switcher. It can hold
    every datagram back (a pulled cable), and lose or repeat the next
    datagram from the switcher that carries a given command block."""

    def __init__(self, porta_switcher):
        self.switcher = ("127.0.0.1", porta_switcher)
        self.verso_client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.verso_client.bind(("127.0.0.1", 0))
        self.porta = self.verso_client.getsockname()[1]
        self.verso_switcher = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.verso_switcher.bind(("127.0.0.1", 0))
        self.client = None
        self.muto = False
        self.perdi = None      # a block name: the next such datagram is lost
        self.duplica = None    # a block name: the next such datagram is sent twice
        self.persi = []        # the payloads lost, to check what was lost
        self.blocco = threading.Lock()
        self.fine = False
        self.thread = threading.Thread(target=self._giro, daemon=True)
        self.thread.start()

    def chiudi(self):
        self.fine = True
        self.thread.join(5)
        self.verso_client.close()
        self.verso_switcher.close()

    def _giro(self):
        while not self.fine:
            pronti, _, _ = select.select([self.verso_client, self.verso_switcher], [], [], 0.02)
            for s in pronti:
                try:
                    dati, da = s.recvfrom(2048)
                except OSError:
                    continue
                with self.blocco:
                    if self.muto:
                        continue
                    if s is self.verso_client:
                        self.client = da
                        self.verso_switcher.sendto(dati, self.switcher)
                        continue
                    if self.client is None:
                        continue
                    nomi = [n for n, _ in atem.blocchi(dati[12:])] if not dati[0] & 0x20 else []
                    if self.perdi in nomi:
                        self.perdi = None
                        self.persi.append(dati)
                        continue
                    self.verso_client.sendto(dati, self.client)
                    if self.duplica in nomi:
                        self.duplica = None
                        self.verso_client.sendto(dati, self.client)


class ClientSulloStudio(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.studio = Studio()

    @classmethod
    def tearDownClass(cls):
        cls.studio.chiudi()

    def collega(self, porta=None, silenzio=3.0):
        a = atem.Atem("127.0.0.1", porta or self.studio.porta, silenzio=silenzio, log=lambda t: None)
        a.connetti(LIMITE)
        self.addCleanup(a.chiudi)
        return a

    def stacchi(self, a):
        return [e for e in a.eventi if e[0] == "programma"]

    def test_handshake_and_dump_with_names(self):
        a = self.collega()
        self.assertEqual(a.versione, (2, 30))
        self.assertEqual(a.prodotto, "ATEM Simulated Studio")
        self.assertEqual(a.n_aux, 4)
        self.assertEqual([a.nome(i) for i in (0, 1, 2, 3, 1000, 8002, 10010)],
                         ["Black", "Cam 1", "Cam \"2\"", "Wide", "Color Bars", "Auxiliary 2", "Program"])
        self.assertEqual(a.nome_breve(3), "CAM3")
        self.assertEqual(a.aux, {0: 1, 1: 10010, 2: 3, 3: 0})
        # Another test of this class may have cut to the bars a moment ago.
        self.assertIn(a.programma[0], SEQUENZA + [1000])
        self.assertIsNotNone(a.ultimo_tempo)

    def test_panel_cuts_carry_the_timecode_of_their_frame(self):
        a = self.collega()
        a.eventi.clear()
        self.assertTrue(a.attendi(lambda: len(self.stacchi(a)) >= 3, LIMITE))
        precedente = None
        for _, me, sorgente, prima, tempo, origine in self.stacchi(a)[:3]:
            tc = fotogrammi(atem.testo_tempo(tempo))
            self.assertEqual((me, origine, tc % OGNI), (0, "pacchetto", 0))
            self.assertEqual(sorgente, sorgente_del_taglio(tc))
            if precedente is not None:
                self.assertEqual(tc - precedente, OGNI)
            precedente = tc

    def test_commands_are_confirmed_and_bad_ones_ignored(self):
        a = self.collega()
        self.assertTrue(a.aux_a(3, 1000, LIMITE))
        self.assertTrue(a.aux_a(3, 0, LIMITE))
        self.assertTrue(a.programma_a(1000, limite=LIMITE))
        self.assertTrue(a.attendi_inviati(LIMITE))
        self.assertFalse(a.aux_a(3, 4242, 0.6))
        self.assertFalse(a.aux_a(9, 1, 0.6))
        self.assertEqual(a.aux[3], 0)
        # A second client sees the first one's change.
        b = self.collega()
        self.assertTrue(a.aux_a(2, 2, LIMITE))
        self.assertTrue(b.attendi(lambda: b.aux.get(2) == 2, LIMITE))
        self.assertTrue(a.aux_a(2, 3, LIMITE))

    def test_time_request_answers(self):
        a = self.collega()
        a.ultimo_tempo = None
        a.chiedi_tempo()
        self.assertTrue(a.attendi(lambda: a.ultimo_tempo is not None, LIMITE))

    def test_cut_log_records_panel_cuts_with_their_timecode(self):
        with tempfile.TemporaryDirectory() as cartella:
            uscita = os.path.join(cartella, "atem.jsonl")
            p = subprocess.Popen([sys.executable, os.path.join(SCRIPT, "registro_atem.py"), "--ip",
                                  "127.0.0.1:%d" % self.studio.porta, "--uscita", uscita],
                                 stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)

            def righe():
                try:
                    with open(uscita, encoding="utf-8") as f:
                        return [json.loads(r) for r in f.read().splitlines()]
                except FileNotFoundError:
                    return []

            try:
                self.assertTrue(attendi(lambda: len([r for r in righe() if r["evento"] == "stacco"]) >= 3))
            finally:
                p.stdin.close()
                self.assertEqual(p.wait(LIMITE), 0)
            tutte = righe()
            self.assertEqual([r["evento"] for r in tutte[:2]], ["avvio", "collegato"])
            self.assertEqual(tutte[-1]["evento"], "fine")
            stacchi = [r for r in tutte if r["evento"] == "stacco"]
            for s in stacchi:
                tc = fotogrammi(s["timecode"])
                self.assertEqual((tc % OGNI, s["origine_tc"]), (0, "pacchetto"), s)
                self.assertEqual(s["sorgente"], sorgente_del_taglio(tc))
                self.assertEqual(s["nome"], NOMI[s["sorgente"] - 1])
            for a, b in zip(stacchi, stacchi[1:]):
                self.assertEqual(fotogrammi(b["timecode"]) - fotogrammi(a["timecode"]), OGNI)
                self.assertEqual(b["precedente"], a["sorgente"])


class ClientAttraversoIlRelay(unittest.TestCase):
    def setUp(self):
        self.studio = Studio()
        self.addCleanup(self.studio.chiudi)
        self.relay = Relay(self.studio.porta)
        self.addCleanup(self.relay.chiudi)

    def collega(self, silenzio=3.0):
        a = atem.Atem("127.0.0.1", self.relay.porta, silenzio=silenzio, log=lambda t: None)
        a.connetti(LIMITE)
        self.addCleanup(a.chiudi)
        a.eventi.clear()
        return a

    def tc_stacchi(self, a):
        return [(e[2], fotogrammi(atem.testo_tempo(e[4]))) for e in a.eventi
                if e[0] == "programma" and e[4] is not None]

    def controlla_in_fila(self, stacchi):
        for (s, tc), (_, tc_dopo) in zip(stacchi, stacchi[1:]):
            self.assertEqual(s, sorgente_del_taglio(tc))
            self.assertEqual(tc_dopo - tc, OGNI, stacchi)

    def test_a_lost_cut_is_sent_again_and_order_kept(self):
        a = self.collega()
        with self.relay.blocco:
            self.relay.perdi = "PrgI"
        self.assertTrue(a.attendi(lambda: len(self.tc_stacchi(a)) >= 3, LIMITE))
        self.assertEqual(len(self.relay.persi), 1)
        self.controlla_in_fila(self.tc_stacchi(a))

    def test_a_repeated_cut_is_taken_once(self):
        a = self.collega()
        with self.relay.blocco:
            self.relay.duplica = "PrgI"
        self.assertTrue(a.attendi(lambda: len(self.tc_stacchi(a)) >= 3 and self.relay.duplica is None, LIMITE))
        self.controlla_in_fila(self.tc_stacchi(a))

    def test_lost_link_is_noticed_and_re_established(self):
        a = self.collega(silenzio=1.0)
        with self.relay.blocco:
            self.relay.muto = True
        self.assertTrue(a.attendi(lambda: ("perso",) in a.eventi, LIMITE))
        # Long enough for the switcher to drop the old session too.
        a.attendi(lambda: False, 4.5)
        with self.relay.blocco:
            self.relay.muto = False
        self.assertTrue(a.attendi(lambda: ("connesso", True) in a.eventi, LIMITE))
        prima = len(self.tc_stacchi(a))
        self.assertTrue(a.attendi(lambda: len(self.tc_stacchi(a)) >= prima + 2, LIMITE))
        self.controlla_in_fila([s for s in self.tc_stacchi(a)][prima:])


if __name__ == "__main__":
    unittest.main()
