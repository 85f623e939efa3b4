"""A small client of the ATEM switcher's UDP protocol (port 9910), standard
library only, shared by the switcher tools of this folder.

What it does: the session (handshake, acknowledgements, resends, keep-alive,
the state dump up to its end), the state the tools need (version, aux count,
source names, program and preview per M/E, aux routing, last timecode), and
the commands they send (program cut, aux source, timecode request).

It is driven from outside: `ricevi()` when the socket is readable and
`tick()` now and then (resends, handshake retries, silence). Whatever the
switcher sends that we do not understand is noted once on standard error and
otherwise ignored: a newer firmware must never stop a tool.

Events for the caller collect in `eventi` (a list the caller empties):
  ("connesso", rientro)            the dump has ended; rientro is True after a
                                   lost link was re-established
  ("perso",)                       nothing heard for `silenzio` seconds
  ("programma", me, sorgente, precedente, tempo, origine)
                                   the program of M/E `me` changed; tempo is
                                   (h, m, s, f, drop_frame) or None, origine
                                   "pacchetto" (a Time in the same packet),
                                   "ultimo" (the last Time seen), "interruzione" (changed while
                                   the link was down: time unknown) or None
  ("aux", indice, sorgente)        an aux output changed (0-based index)
"""

import os
import random
import selectors
import socket
import struct
import sys
import time

PORTA = 9910

ACKREQ = 0x01
SYN = 0x02
RETX = 0x04
RETXREQ = 0x08
ACK = 0x10

MASCHERA_ID = 0x7FFF


def testata(flag, lunghezza, sessione, ack=0, retx_da=0, ignoto=0, pid=0):
    b0 = (flag << 3) | ((lunghezza >> 8) & 0x07)
    return struct.pack(">BBHHHHH", b0, lunghezza & 0xFF, sessione, ack, retx_da, ignoto, pid)


def analizza(dati):
    """(flag, sessione, ack, retx_da, pid, payload) or None for a packet whose
    declared length is not the datagram's."""
    if len(dati) < 12:
        return None
    flag = dati[0] >> 3
    lunghezza = ((dati[0] << 8) | dati[1]) & 0x07FF
    if lunghezza != len(dati):
        return None
    sessione, ack, retx_da, _ignoto, pid = struct.unpack(">HHHHH", dati[2:12])
    return flag, sessione, ack, retx_da, pid, dati[12:]


def blocco(nome, dati=b""):
    return struct.pack(">HH4s", 8 + len(dati), 0, nome.encode("ascii")) + dati


def blocchi(payload):
    """The command blocks of a payload as (name, data); stops at a length
    below 8 or past the end."""
    fuori = []
    i = 0
    while i + 8 <= len(payload):
        lung = struct.unpack(">H", payload[i:i + 2])[0]
        if lung < 8 or i + lung > len(payload):
            break
        nome = payload[i + 4:i + 8].decode("ascii", errors="replace")
        fuori.append((nome, payload[i + 8:i + lung]))
        i += lung
    return fuori


def dopo(a, b):
    """True when packet id a comes after b in the 15-bit wrapping order."""
    return a != b and ((a - b) & MASCHERA_ID) < 0x4000


def testo_tempo(tempo):
    if tempo is None:
        return None
    h, m, s, f, _df = tempo
    return "%02d:%02d:%02d:%02d" % (h, m, s, f)


def nome_da_byte(b):
    return b.split(b"\0", 1)[0].decode("utf-8", errors="replace")


class ErroreAtem(Exception):
    pass


# Unknown block names said by name; past them, one line says that more came.
BLOCCHI_IGNOTI_DETTI = 20


class Atem:
    def __init__(self, indirizzo, porta=PORTA, silenzio=3.0, log=None):
        self.indirizzo = (indirizzo, porta)
        self.silenzio = silenzio
        self.log = log or (lambda testo: print(testo, file=sys.stderr, flush=True))
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setblocking(False)
        self.eventi = []
        # Each kind of oddity the switcher sends is said once: a switcher
        # (or anything answering on its port) that sends endless new block
        # names or bad packets must not fill the console and the session log.
        self._ignoti = set()
        self._detti = set()
        self._azzera_stato()
        self.stato = "fermo"  # fermo, sincronia, dump, connesso, rifiutato
        self.collegato_prima = False

    # -- state ---------------------------------------------------------------

    def _azzera_stato(self):
        self.versione = None
        self.prodotto = ""
        self.n_aux = 0
        self.ingressi = {}  # id: (long name, short name, internal type)
        self.programma = {}
        self.anteprima = {}
        self.aux = {}
        self.ultimo_tempo = None
        self.sessione = 0
        self.ultimo_id = 0
        self.prossimo_id = 1
        self.in_volo = {}  # id: [packet, time sent, tries]
        self.tentativi_syn = 0
        self.ultimo_syn = 0.0
        self.ultimo_sentito = time.monotonic()
        self.dump_in_corso = False

    def fileno(self):
        return self.sock.fileno()

    def nome(self, sorgente):
        voce = self.ingressi.get(sorgente)
        return voce[0] if voce else ""

    def nome_breve(self, sorgente):
        voce = self.ingressi.get(sorgente)
        return voce[1] if voce else ""

    # -- session -------------------------------------------------------------

    def avvia(self):
        """Starts (or restarts) the handshake; the program and aux state seen
        so far is kept so that a re-established link can tell what changed."""
        programma, aux, ingressi = self.programma, self.aux, self.ingressi
        self._azzera_stato()
        self.programma, self.aux, self.ingressi = programma, aux, ingressi
        self.sessione_client = random.randint(1, 0x7FFF)
        self.stato = "sincronia"
        self._invia_syn()

    def _invia_syn(self):
        self.tentativi_syn += 1
        self.ultimo_syn = time.monotonic()
        pacchetto = testata(SYN, 20, self.sessione_client, ignoto=0x003A) + bytes([1, 0, 0, 0, 0, 0, 0, 0])
        self._manda(pacchetto)

    def _manda(self, pacchetto):
        try:
            self.sock.sendto(pacchetto, self.indirizzo)
        except OSError as e:
            # An unreachable address is the same as silence for us.
            self.log("ATEM: send failed: %s" % e)

    def chiudi(self):
        if self.stato in ("dump", "connesso"):
            pacchetto = testata(SYN, 20, self.sessione) + bytes([4, 0, 0, 0, 0, 0, 0, 0])
            self._manda(pacchetto)
        self.stato = "fermo"
        self.sock.close()

    def ricevi(self):
        """Handles every datagram waiting on the socket."""
        while True:
            try:
                dati, _da = self.sock.recvfrom(2048)
            except (BlockingIOError, InterruptedError):
                return
            except OSError as e:
                self.log("ATEM: receive failed: %s" % e)
                return
            self._pacchetto(dati)

    def _pacchetto(self, dati):
        p = analizza(dati)
        if p is None:
            self._una_volta("lunghezza", "ATEM: packet with a wrong length dropped (%d bytes); "
                            "further ones are dropped without a word" % len(dati))
            return
        flag, sessione, ack, retx_da, pid, payload = p
        if self.stato in ("fermo", "rifiutato"):
            return
        self.ultimo_sentito = time.monotonic()
        if flag & SYN:
            if self.stato != "sincronia" or len(payload) < 8:
                return
            codice = payload[0]
            if codice == 2:
                self.sessione = sessione
                self._manda(testata(ACK, 12, sessione))
                self.stato = "dump"
                self.dump_in_corso = True
            elif codice in (3, 4):
                self.stato = "rifiutato"
                self.log("ATEM: connection refused (code %d)" % codice)
            return
        if self.stato == "sincronia":
            return
        self.sessione = sessione
        if flag & ACK:
            for i in [i for i in self.in_volo if not dopo(i, ack)]:
                del self.in_volo[i]
        if flag & RETXREQ:
            ora = time.monotonic()
            for i, voce in sorted(self.in_volo.items()):
                if not dopo(retx_da, i):
                    self._rimanda(voce, ora)
        if flag & ACKREQ:
            atteso = (self.ultimo_id + 1) & MASCHERA_ID
            if pid == atteso:
                self.ultimo_id = pid
                self._manda(testata(ACK, 12, self.sessione, ack=pid))
                if payload:
                    self._blocchi(blocchi(payload))
            elif dopo(pid, atteso):
                # A gap: ask for everything from the first missing packet.
                self._manda(testata(RETXREQ, 12, self.sessione, retx_da=atteso))
            else:
                # Already seen: a resend or a duplicate. Acknowledge, never parse twice.
                self._manda(testata(ACK, 12, self.sessione, ack=pid))

    def _rimanda(self, voce, ora):
        pacchetto = bytearray(voce[0])
        pacchetto[0] |= RETX << 3
        voce[0] = bytes(pacchetto)
        voce[1] = ora
        voce[2] += 1
        self._manda(voce[0])

    def _blocchi(self, lista):
        tempo_qui = None
        for nome, dati in lista:
            if nome == "Time" and len(dati) >= 6:
                h, m, s, f, _x, df = struct.unpack(">BBBBBB", dati[:6])
                tempo_qui = (h, m, s, f, bool(df))
        if tempo_qui is not None:
            self.ultimo_tempo = tempo_qui
        for nome, dati in lista:
            self._blocco(nome, dati, tempo_qui)

    def _blocco(self, nome, dati, tempo_qui):
        if nome == "_ver" and len(dati) >= 4:
            self.versione = struct.unpack(">HH", dati[:4])
        elif nome == "_pin" and len(dati) >= 40:
            self.prodotto = nome_da_byte(dati[:40])
        elif nome == "_top" and len(dati) >= 4:
            self.n_aux = dati[3]
        elif nome == "InPr" and len(dati) >= 33:
            sorgente = struct.unpack(">H", dati[0:2])[0]
            self.ingressi[sorgente] = (nome_da_byte(dati[2:22]), nome_da_byte(dati[22:26]), dati[32])
        elif nome == "PrgI" and len(dati) >= 4:
            me, sorgente = dati[0], struct.unpack(">H", dati[2:4])[0]
            precedente = self.programma.get(me)
            self.programma[me] = sorgente
            if precedente != sorgente and not self.dump_in_corso:
                if tempo_qui is not None:
                    tempo, origine = tempo_qui, "pacchetto"
                elif self.ultimo_tempo is not None:
                    tempo, origine = self.ultimo_tempo, "ultimo"
                else:
                    tempo, origine = None, None
                self.eventi.append(("programma", me, sorgente, precedente, tempo, origine))
            elif precedente != sorgente and precedente is not None and self.collegato_prima:
                # Changed while the link was down: we cannot tell when.
                self.eventi.append(("programma", me, sorgente, precedente, None, "interruzione"))
        elif nome == "PrvI" and len(dati) >= 4:
            self.anteprima[dati[0]] = struct.unpack(">H", dati[2:4])[0]
        elif nome == "AuxS" and len(dati) >= 4:
            indice, sorgente = dati[0], struct.unpack(">H", dati[2:4])[0]
            precedente = self.aux.get(indice)
            self.aux[indice] = sorgente
            if precedente != sorgente and not self.dump_in_corso:
                self.eventi.append(("aux", indice, sorgente))
        elif nome == "InCm":
            if self.dump_in_corso:
                self.dump_in_corso = False
                self.stato = "connesso"
                self.eventi.append(("connesso", self.collegato_prima))
                self.collegato_prima = True
        elif nome in ("Time", "TcLk", "TCCc", "_TlC"):
            pass
        elif nome not in self._ignoti:
            if len(self._ignoti) < BLOCCHI_IGNOTI_DETTI:
                self._ignoti.add(nome)
                self.log("ATEM: block %r not understood, ignored" % nome)
            else:
                self._una_volta("ignoti", "ATEM: more blocks not understood, ignored without a word")

    def _una_volta(self, chiave, testo):
        if chiave not in self._detti:
            self._detti.add(chiave)
            self.log(testo)

    def tick(self):
        """Timers: handshake retries, resends, silence."""
        ora = time.monotonic()
        if self.stato == "sincronia":
            if ora - self.ultimo_syn >= 1.0:
                if self.tentativi_syn >= 10:
                    self.stato = "rifiutato"
                    self.log("ATEM: no answer to the handshake")
                    return
                self._invia_syn()
            return
        if self.stato not in ("dump", "connesso"):
            return
        if ora - self.ultimo_sentito > self.silenzio:
            self.eventi.append(("perso",))
            self.log("ATEM: link lost (nothing heard for %.1f s)" % (ora - self.ultimo_sentito))
            self.avvia()
            return
        for i, voce in sorted(self.in_volo.items()):
            if ora - voce[1] >= 0.1:
                if voce[2] >= 10:
                    del self.in_volo[i]
                    self.log("ATEM: command %d never acknowledged" % i)
                else:
                    self._rimanda(voce, ora)

    # -- commands ------------------------------------------------------------

    def invia(self, *lista):
        """Sends command blocks in one reliable packet; returns its id."""
        payload = b"".join(lista)
        pid = self.prossimo_id
        self.prossimo_id = (self.prossimo_id + 1) & MASCHERA_ID or 1
        pacchetto = testata(ACKREQ, 12 + len(payload), self.sessione, pid=pid) + payload
        self.in_volo[pid] = [pacchetto, time.monotonic(), 0]
        self._manda(pacchetto)
        return pid

    def taglia(self, sorgente, me=0):
        return self.invia(blocco("CPgI", struct.pack(">BxH", me, sorgente)))

    def imposta_aux(self, indice, sorgente):
        return self.invia(blocco("CAuS", struct.pack(">BBH", 1, indice, sorgente)))

    def chiedi_tempo(self):
        return self.invia(blocco("TiRq"))

    # -- blocking helpers for the one-shot tools -------------------------------

    def attendi(self, condizione, limite):
        """Runs the session until condizione() holds or limite seconds pass."""
        sel = selectors.DefaultSelector()
        sel.register(self.sock, selectors.EVENT_READ)
        fine = time.monotonic() + limite
        try:
            while not condizione():
                resto = fine - time.monotonic()
                if resto <= 0 or self.stato == "rifiutato":
                    return False
                if sel.select(min(resto, 0.05)):
                    self.ricevi()
                self.tick()
            return True
        finally:
            sel.close()

    def connetti(self, limite=5.0):
        self.avvia()
        if not self.attendi(lambda: self.stato == "connesso", limite):
            raise ErroreAtem("no ATEM answered at %s:%d" % self.indirizzo
                             if self.versione is None else
                             "the ATEM at %s:%d did not finish sending its state" % self.indirizzo)

    def _finche_confermato(self, invia, confermato, limite):
        """Sends a command and waits for its confirmation, sending it again
        every half second (the commands are idempotent) and across a lost
        link, so that a busy machine or a dropped packet costs time, not the
        command. True when confirmed within `limite` seconds."""
        fine = time.monotonic() + limite
        while True:
            if self.stato == "connesso":
                invia()
            resto = fine - time.monotonic()
            if self.attendi(lambda: self.stato == "connesso" and confermato(), max(0.0, min(0.5, resto))):
                return True
            if resto <= 0.5:
                return False
            if self.stato == "rifiutato":
                self.avvia()

    def aux_a(self, indice, sorgente, limite=1.0):
        """Routes a source to an aux output and waits for the switcher to
        confirm it; True when confirmed."""
        return self._finche_confermato(lambda: self.imposta_aux(indice, sorgente),
                                       lambda: self.aux.get(indice) == sorgente, limite)

    def programma_a(self, sorgente, me=0, limite=1.0):
        return self._finche_confermato(lambda: self.taglia(sorgente, me),
                                       lambda: self.programma.get(me) == sorgente, limite)

    def attendi_inviati(self, limite=1.0):
        return self.attendi(lambda: not self.in_volo, limite)


def leggi_argomenti(argv, nomi_valore, nomi_flag=()):
    """A small parser: --name value pairs and bare --flags; unknown
    arguments are errors (the recorder's calls are fixed)."""
    valori = {}
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in nomi_flag:
            valori[a] = True
            i += 1
        elif a in nomi_valore and i + 1 < len(argv):
            valori[a] = argv[i + 1]
            i += 2
        else:
            raise ErroreAtem("unknown argument: %s" % a)
    return valori


def indirizzo_porta(testo):
    """"host" or "host:port"."""
    if testo.count(":") == 1:
        host, porta = testo.split(":")
        return host, int(porta)
    return testo, PORTA


def intervallo_aux(testo):
    """"9-12" or "3" as a list of 1-based aux numbers."""
    if not testo:
        return []
    parti = testo.split("-")
    if len(parti) == 1 and parti[0].isdigit():
        return [int(parti[0])]
    if len(parti) == 2 and parti[0].isdigit() and parti[1].isdigit() and int(parti[0]) <= int(parti[1]):
        return list(range(int(parti[0]), int(parti[1]) + 1))
    if all(p.strip().isdigit() for p in testo.split(",")):
        return [int(p) for p in testo.split(",")]
    raise ErroreAtem("aux range: a number or two joined by a dash, for example 9-12")


if __name__ == "__main__":
    print("a module for the switcher tools; run registro_atem.py, nomi_atem.py, "
          "mappa_porte.py or ritardi_porte.py", file=sys.stderr)
    sys.exit(2)
