"""A stand-in ATEM switcher on a loopback UDP port, for the tests of the
switcher tools: handshake, state dump, acknowledgements, resends, pings,
program cuts and aux routing, a free-running 25 fps timecode, and hooks to
make the link misbehave (drop or duplicate an outgoing packet, fall silent,
leave out the timecode)."""

import select
import struct
import threading
import time

from atem import ACK, ACKREQ, MASCHERA_ID, RETX, RETXREQ, SYN, analizza, blocchi, blocco, dopo, testata


def nome_fisso(testo, n):
    b = testo.encode("utf-8")[:n]
    return b + b"\0" * (n - len(b))


class Cliente:
    def __init__(self, sessione_server):
        self.sessione = sessione_server
        self.prossimo_id = 1
        self.ultimo_id = 0
        self.in_volo = {}
        self.sentito = time.monotonic()
        self.ultimo_ping = time.monotonic()
        self.dump_inviato = False


class AtemSimulato:
    def __init__(self, sorgenti=("Camera 1", "Camera 2", "Camera 3", "Camera 4"), n_aux=4,
                 versione=(2, 30), porta=0):
        self.sorgenti = list(sorgenti)
        self.n_aux = n_aux
        self.versione = versione
        self.programma = 1
        self.anteprima = 2
        self.aux = [1 + i % len(self.sorgenti) for i in range(n_aux)]
        self.con_tempo = True
        self.pieno = False
        self.perdi = set()      # numbers of outgoing reliable packets never sent the first time
        self.duplica = set()    # numbers of outgoing reliable packets sent twice
        self.inviati = 0        # reliable packets sent so far (counts from 1)
        self.muto_fino = 0.0    # until then nothing is sent nor read
        self.comandi = []       # (name, data) of every command received, in order
        self.inizio = time.monotonic()
        self.clienti = {}
        self.n_sessioni = 0
        self.blocco = threading.RLock()
        import socket
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", porta))
        self.porta = self.sock.getsockname()[1]
        self._fine = False
        self._thread = threading.Thread(target=self._giro, daemon=True)
        self._thread.start()

    def chiudi(self):
        self._fine = True
        self._thread.join(5)
        self.sock.close()

    # -- operator actions ---------------------------------------------------

    def tempo(self):
        fotogrammi = int((time.monotonic() - self.inizio) * 25) + 10 * 3600 * 25
        f = fotogrammi % 25
        s = fotogrammi // 25
        return (s // 3600 % 24, s // 60 % 60, s % 60, f, False)

    def _blocco_tempo(self, tempo):
        h, m, s, f, df = tempo
        return blocco("Time", struct.pack(">BBBBBBxx", h, m, s, f, 0, 1 if df else 0))

    def taglia(self, sorgente):
        """A cut from the switcher's panel; returns the timecode it carries."""
        with self.blocco:
            self.programma = sorgente
            tempo = self.tempo()
            extra = [self._blocco_tempo(tempo)] if self.con_tempo else []
            self._a_tutti(blocco("PrgI", struct.pack(">BxH", 0, sorgente)), *extra)
            return tempo

    def imposta_aux(self, indice, sorgente):
        with self.blocco:
            self.aux[indice] = sorgente
            self._a_tutti(blocco("AuxS", struct.pack(">BxH", indice, sorgente)))

    def silenzio(self):
        """Falls silent until `riprendi`: neither sends nor reads, as if the
        cable were pulled."""
        with self.blocco:
            self.muto_fino = float("inf")

    def riprendi(self):
        with self.blocco:
            self.muto_fino = 0.0

    def n_clienti(self):
        with self.blocco:
            return len(self.clienti)

    # -- protocol -----------------------------------------------------------

    def _muto(self):
        return time.monotonic() < self.muto_fino

    def _manda(self, pacchetto, indirizzo):
        if not self._muto():
            self.sock.sendto(pacchetto, indirizzo)

    def _affidabile(self, indirizzo, c, payload):
        pid = c.prossimo_id
        c.prossimo_id = (c.prossimo_id + 1) & MASCHERA_ID or 1
        pacchetto = testata(ACKREQ, 12 + len(payload), c.sessione, pid=pid) + payload
        c.in_volo[pid] = [pacchetto, time.monotonic(), 0]
        self.inviati += 1
        if self.inviati in self.perdi:
            return
        self._manda(pacchetto, indirizzo)
        if self.inviati in self.duplica:
            self._manda(pacchetto, indirizzo)

    def _a_tutti(self, *lista):
        payload = b"".join(lista)
        for indirizzo, c in list(self.clienti.items()):
            if c.dump_inviato:
                self._affidabile(indirizzo, c, payload)

    def _dump(self):
        maggiore, minore = self.versione
        top = bytearray(20 if (maggiore, minore) < (2, 28) else 24 if minore < 30 else 28)
        top[0] = 1
        top[1] = len(self.sorgenti) + 4 + self.n_aux
        top[3] = self.n_aux
        lista = [blocco("_ver", struct.pack(">HH", maggiore, minore)),
                 blocco("_pin", nome_fisso("ATEM Simulated Studio", 40) + bytes([0, 0, 0, 0])),
                 blocco("_top", bytes(top))]

        def inpr(sorgente, lungo, corto, tipo):
            dati = (struct.pack(">H", sorgente) + nome_fisso(lungo, 20) + nome_fisso(corto, 4)
                    + bytes([0, 0]) + struct.pack(">HH", 1, 0) + bytes([tipo, 0, 1, 1]))
            return blocco("InPr", dati)

        lista.append(inpr(0, "Black", "BLK", 1))
        for i, nome in enumerate(self.sorgenti):
            lista.append(inpr(i + 1, nome, "CAM%d" % (i + 1), 0))
        lista.append(inpr(1000, "Color Bars", "BARS", 2))
        for i in range(self.n_aux):
            lista.append(inpr(8001 + i, "Auxiliary %d" % (i + 1), "AUX%d" % (i + 1), 129))
        lista.append(inpr(10010, "Program", "PGM", 128))
        lista.append(inpr(10011, "Preview", "PVW", 128))
        lista.append(blocco("PrgI", struct.pack(">BxH", 0, self.programma)))
        lista.append(blocco("PrvI", struct.pack(">BxHBxxx", 0, self.anteprima, 0)))
        for i, s in enumerate(self.aux):
            lista.append(blocco("AuxS", struct.pack(">BxH", i, s)))
        if self.con_tempo:
            lista.append(self._blocco_tempo(self.tempo()))
        lista.append(blocco("InCm", bytes([1, 0, 0, 0])))
        pacchetti, corrente = [], b""
        for b in lista:
            if len(corrente) + len(b) > 1388:
                pacchetti.append(corrente)
                corrente = b""
            corrente += b
        pacchetti.append(corrente)
        return pacchetti

    def _ricevuto(self, dati, indirizzo):
        p = analizza(dati)
        if p is None:
            return
        flag, sessione, ack, retx_da, pid, payload = p
        c = self.clienti.get(indirizzo)
        if flag & SYN:
            codice = payload[0] if payload else 0
            if codice == 1:
                if self.pieno:
                    risposta = testata(SYN, 20, sessione) + bytes([3, 0, 0, 0, 0, 0, 0, 0])
                    self._manda(risposta, indirizzo)
                    return
                self.n_sessioni += 1
                n = self.n_sessioni & 0x7FFF
                self.clienti[indirizzo] = Cliente(0x8000 | n)
                risposta = (testata(SYN, 20, sessione, ignoto=struct.unpack(">H", dati[8:10])[0])
                            + bytes([2, 0, n >> 8, n & 0xFF, 0, 0, 0, 0]))
                self._manda(risposta, indirizzo)
            elif codice == 4 and c is not None:
                self._manda(testata(SYN, 20, c.sessione) + bytes([5, 0, 0, 0, 0, 0, 0, 0]), indirizzo)
                del self.clienti[indirizzo]
            return
        if c is None:
            return
        c.sentito = time.monotonic()
        if flag & ACK:
            if not c.dump_inviato:
                c.dump_inviato = True
                for payload_dump in self._dump():
                    self._affidabile(indirizzo, c, payload_dump)
                return
            for i in [i for i in c.in_volo if not dopo(i, ack)]:
                del c.in_volo[i]
        if flag & RETXREQ:
            for i, voce in sorted(c.in_volo.items()):
                if not dopo(retx_da, i):
                    self._rimanda(indirizzo, voce)
        if flag & ACKREQ:
            atteso = (c.ultimo_id + 1) & MASCHERA_ID
            if pid == atteso:
                c.ultimo_id = pid
                self._manda(testata(ACK, 12, c.sessione, ack=pid), indirizzo)
                self._comandi(blocchi(payload))
            elif not dopo(pid, atteso):
                self._manda(testata(ACK, 12, c.sessione, ack=pid), indirizzo)

    def _comandi(self, lista):
        for nome, dati in lista:
            self.comandi.append((nome, dati))
            tempo = [self._blocco_tempo(self.tempo())] if self.con_tempo else []
            if nome == "CPgI" and len(dati) >= 4:
                sorgente = struct.unpack(">H", dati[2:4])[0]
                if sorgente == 0 or 1 <= sorgente <= len(self.sorgenti) or sorgente == 1000:
                    self.programma = sorgente
                    self._a_tutti(blocco("PrgI", struct.pack(">BxH", 0, sorgente)), *tempo)
            elif nome == "CAuS" and len(dati) >= 4:
                indice, sorgente = dati[1], struct.unpack(">H", dati[2:4])[0]
                if indice < self.n_aux and (sorgente == 0 or 1 <= sorgente <= len(self.sorgenti)
                                            or sorgente in (1000, 10010, 10011)):
                    self.aux[indice] = sorgente
                    self._a_tutti(blocco("AuxS", struct.pack(">BxH", indice, sorgente)))
            elif nome == "TiRq" and tempo:
                self._a_tutti(*tempo)

    def _rimanda(self, indirizzo, voce):
        pacchetto = bytearray(voce[0])
        pacchetto[0] |= RETX << 3
        voce[0] = bytes(pacchetto)
        voce[1] = time.monotonic()
        voce[2] += 1
        self._manda(voce[0], indirizzo)

    def _tempi(self):
        ora = time.monotonic()
        for indirizzo, c in list(self.clienti.items()):
            if ora - c.sentito > 4.0 and not self._muto():
                del self.clienti[indirizzo]
                continue
            if not c.dump_inviato:
                continue
            for i, voce in sorted(c.in_volo.items()):
                if ora - voce[1] >= 0.2:
                    if voce[2] >= 10:
                        del c.in_volo[i]
                    else:
                        self._rimanda(indirizzo, voce)
            if ora - c.ultimo_ping >= 0.5:
                c.ultimo_ping = ora
                pid = c.prossimo_id
                c.prossimo_id = (c.prossimo_id + 1) & MASCHERA_ID or 1
                ping = testata(ACKREQ | ACK, 12, c.sessione, pid=pid)
                c.in_volo[pid] = [ping, ora, 0]
                self._manda(ping, indirizzo)

    def _giro(self):
        while not self._fine:
            pronti, _, _ = select.select([self.sock], [], [], 0.02)
            with self.blocco:
                if pronti:
                    try:
                        dati, indirizzo = self.sock.recvfrom(2048)
                    except OSError:
                        continue
                    if not self._muto():
                        self._ricevuto(dati, indirizzo)
                if self._muto():
                    # Silence also resets the sessions' clocks, so that the
                    # switcher does not drop a client the moment it speaks again.
                    for c in self.clienti.values():
                        c.sentito = time.monotonic()
                self._tempi()
