"""The edit project of a recording: the cut list read from the switcher's
log, and the FCPXML, Premiere XML, EDL and Resolve project made from it.

The model cases use recording folders written here (empty track files, facts
from registrazione.json); the end-to-end cases record with the real program
and read its files back with ffprobe. Deadlines only guard against hangs."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

QUI = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.abspath(os.path.join(QUI, "..", "..", "script"))
sys.path.insert(0, SCRIPT)

import progetto_registrazione as pr  # noqa: E402
import progetto_da_registratore  # noqa: E402
import lettore_otio  # noqa: E402
import genera_edl  # noqa: E402
import genera_fcpxml  # noqa: E402
import genera_premiere  # noqa: E402

FPS = 25
GIORNO = FPS * 86400


def tc(f):
    return pr.testo_timecode(f, FPS)


def scrivi(percorso, testo):
    with open(percorso, "w", encoding="utf-8", newline="") as f:
        f.write(testo)


def leggi(percorso):
    with open(percorso, encoding="utf-8") as f:
        return f.read()


def registrazione(cartella, tracce, inizio, fine, atem=""):
    os.makedirs(cartella, exist_ok=True)
    doc = {"programma": "Pelagora", "fps": 25, "modo": "1080p25", "canali_audio": 2, "wav": True, "mbit": 36,
           "inizio": tc(inizio), "fine": tc(fine), "atem": atem, "hyperdeck": "", "hyperdeck_record": "",
           "tracce": [{"file": t, "porta": t, "ritardo": 0} for t in tracce]}
    scrivi(os.path.join(cartella, "registrazione.json"), json.dumps(doc, ensure_ascii=False))
    for t in tracce:
        scrivi(os.path.join(cartella, t + ".mov"), "")


def registro_atem(cartella, eventi):
    righe = []
    for e in eventi:
        d = {"ora_host": "2026-01-01T10:00:00.000+00:00"}
        d.update(e)
        righe.append(json.dumps(d, ensure_ascii=False))
    scrivi(os.path.join(cartella, "atem.jsonl"), "\n".join(righe) + "\n")


def stacco(sorgente, t, **altro):
    e = {"evento": "stacco", "me": 0, "sorgente": sorgente, "nome": "Camera %d" % sorgente,
         "nome_breve": "CAM%d" % sorgente, "timecode": tc(t) if t is not None else None,
         "origine_tc": "pacchetto" if t is not None else None}
    e.update(altro)
    return e


def collegato(programma, t, rientro=False):
    return {"evento": "collegato", "rientro": rientro, "programma": programma, "nome": "Camera %d" % programma,
            "nome_breve": "CAM%d" % programma, "timecode": tc(t) if t is not None else None}


def porte_e_nomi(cartella, tracce):
    """Input n is fed by aux n, which carries ATEM source n."""
    porte = {"atem": "127.0.0.1", "ingressi": [{"nome": t, "n": i, "aux": i + 1} for i, t in enumerate(tracce)],
             "non_trovati": []}
    scrivi(os.path.join(cartella, "porte.json"), json.dumps(porte, ensure_ascii=False))
    return {"aux": {str(i + 1): {"sorgente": i + 1, "nome": "Camera %d" % (i + 1)} for i in range(len(tracce))},
            "nomi": {str(i + 1): "Camera %d" % (i + 1) for i in range(len(tracce))}}


def tagli(p):
    return [(s.inizio, s.fine, p.angoli[s.angolo].traccia) for s in p.segmenti]


def con_otio(test, percorso):
    """The file as OpenTimelineIO reads it; the test is skipped, saying why,
    where OpenTimelineIO is not available."""
    try:
        return lettore_otio.leggi(percorso)
    except lettore_otio.Assente as e:
        test.skipTest(str(e))


def _file_di_url(url):
    return urllib.parse.unquote(urllib.parse.urlparse(url).path)


def tagli_edl_otio(test, percorso, t0, cartella):
    """The cut EDL read by OpenTimelineIO: [(start, end, file name)] in
    timeline frames, with each event resolved to its file. An event split
    at midnight joins its other half again."""
    doc = con_otio(test, percorso)
    test.assertEqual([t["tipo"] for t in doc["tracce"]], ["Video"])
    traccia = doc["tracce"][0]
    giorno = GIORNO
    file_di_bobina, tagli_, posto = {}, [], 0
    for v in traccia["voci"]:
        test.assertEqual(v["tipo"], "clip", v)  # no gap: the events tile the timeline
        inizio, durata = v["posto"]
        test.assertEqual(inizio, posto, v)
        posto = inizio + durata
        # Resolved to its file: the name the event gives exists beside the
        # recording, its reel always means that file, and the source frames
        # lie inside the file's timecode span on the frames the timeline shows.
        file = os.path.join(cartella, v["nome"])
        test.assertTrue(os.path.isfile(file), v)
        test.assertEqual(file_di_bobina.setdefault(v["bobina"], v["nome"]), v["nome"], v)
        test.assertTrue(pr.e_bobina(v["bobina"]), v["bobina"])
        test.assertEqual((v["sorgente"][0] - t0) % giorno, inizio, v)
        test.assertEqual(v["sorgente"][1], durata, v)
        if tagli_ and tagli_[-1][2] == v["nome"] and tagli_[-1][1] == inizio:
            tagli_[-1] = (tagli_[-1][0], inizio + durata, v["nome"])
        else:
            tagli_.append((inizio, inizio + durata, v["nome"]))
    test.assertEqual(traccia["inizio"], -t0)
    return tagli_


def marker_edl_otio(test, percorso, t0):
    """The markers EDL read by OpenTimelineIO: [(frame, colour, name,
    duration)] in timeline frames, each on a frame of its own."""
    doc = con_otio(test, percorso)
    traccia = doc["tracce"][0]
    fuori = []
    for v in traccia["voci"]:
        if v["tipo"] != "clip":
            continue
        m = re.fullmatch(r"(.*?) ?\|C:ResolveColor(\w+) \|M:(.*) \|D:(\d+)", v["commenti"][0])
        test.assertIsNotNone(m, v)
        fuori.append((v["posto"][0] - traccia["inizio"] - t0, m.group(2), m.group(3), int(m.group(4))))
    return fuori


def premiere_otio(test, percorso):
    """The Premiere XML read by OpenTimelineIO: the cut of video track 1 as
    [(start, end, file path)], the file of each other video track, and the
    sequence markers as [(frame, colour, name, duration)]."""
    doc = con_otio(test, percorso)
    video = [t for t in doc["tracce"] if t["tipo"] == "Video"]
    tagli_ = [(v["posto"][0], v["posto"][0] + v["posto"][1], _file_di_url(v["file"])) for v in video[0]["voci"]]
    angoli = [[_file_di_url(v["file"]) for v in t["voci"]] for t in video[1:]]
    test.assertFalse(any(t["abilitata"] for t in video[1:]))
    marker = [(m["intervallo"][0], m["metadati"]["fcp_xml"]["comment"][len("colour "):], m["nome"],
               max(1, m["intervallo"][1])) for m in doc["marker"]]
    return tagli_, angoli, marker


class Tiling:
    def assert_tiled(self, p):
        self.assertTrue(p.segmenti)
        self.assertEqual(p.segmenti[0].inizio, 0)
        self.assertEqual(p.segmenti[-1].fine, p.durata)
        for a, b in zip(p.segmenti, p.segmenti[1:]):
            self.assertEqual(a.fine, b.inizio)
            self.assertNotEqual(a.angolo, b.angolo)
        for s in p.segmenti:
            self.assertGreater(s.fine, s.inizio)


class Modello(unittest.TestCase, Tiling):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="progetto ")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.cartella = os.path.join(self.dir, "Show")
        self.tracce = ["CAM A", "CAM B", "CAM C"]

    def leggi(self, inizio=900000, durata=500, eventi=None, marker=None, nomi=True, **k):
        registrazione(self.cartella, self.tracce, inizio, (inizio + durata) % GIORNO)
        n = porte_e_nomi(self.cartella, self.tracce) if nomi else None
        if eventi is not None:
            registro_atem(self.cartella, eventi)
        if marker is not None:
            scrivi(os.path.join(self.cartella, "marker.csv"),
                   "timecode;colour;duration;source;text\r\n" + "".join(r + "\r\n" for r in marker))
        return pr.leggi_progetto(self.cartella, ffprobe=False, nomi=n, chiedi_atem=False, **k)

    def test_cuts_become_segments_on_their_frames(self):
        T0 = 900000
        p = self.leggi(T0, 500, [collegato(1, T0 - 40), stacco(2, T0 + 100), stacco(3, T0 + 250),
                                 stacco(1, T0 + 251), stacco(2, T0 + 499)])
        self.assertEqual(tagli(p), [(0, 100, "CAM A"), (100, 250, "CAM B"), (250, 251, "CAM C"),
                                    (251, 499, "CAM A"), (499, 500, "CAM B")])
        self.assertEqual(p.stacchi, 4)
        self.assertEqual([a.nome for a in p.angoli], ["Camera 1", "Camera 2", "Camera 3"])
        self.assert_tiled(p)

    def test_timeline_edges_and_odd_logs(self):
        T0 = 900000
        casi = [
            # no log at all: the first angle throughout
            ("no log", None, [(0, 500, "CAM A")]),
            # an empty log, a log without a known program
            ("empty", [], [(0, 500, "CAM A")]),
            # cuts before the start set the opening camera; after the end they are ignored
            ("before and after", [stacco(3, T0 - 10), stacco(2, T0 - 5), stacco(1, T0 + 500),
                                  stacco(3, T0 + 900)], [(0, 500, "CAM B")]),
            # a cut exactly on the first frame opens on that camera
            ("on the first frame", [collegato(1, T0 - 3), stacco(3, T0)], [(0, 500, "CAM C")]),
            # a repeated source and a cut to the camera already on air add no edit
            ("repeats", [collegato(2, T0), stacco(2, T0 + 50), stacco(1, T0 + 60), stacco(1, T0 + 70)],
             [(0, 60, "CAM B"), (60, 500, "CAM A")]),
            # a stale time (earlier than the last cut) cannot move an edit back
            ("stale", [collegato(1, T0), stacco(2, T0 + 200), stacco(3, T0 + 150, origine_tc="ultimo"),
                       stacco(1, T0 + 300)], [(0, 200, "CAM A"), (200, 300, "CAM C"), (300, 500, "CAM A")]),
            # a cut while the link was down is placed where the link came back
            ("link lost", [collegato(1, T0), stacco(2, T0 + 100), {"evento": "perso"},
                           stacco(3, None, durante_interruzione=True), collegato(3, T0 + 180, True),
                           stacco(1, T0 + 400)],
             [(0, 100, "CAM A"), (100, 180, "CAM B"), (180, 400, "CAM C"), (400, 500, "CAM A")]),
            # another M/E and unknown events are not the program
            ("other M/E", [collegato(1, T0), dict(stacco(2, T0 + 10), me=1), {"evento": "nuovo", "x": 1}],
             [(0, 500, "CAM A")]),
        ]
        for nome, eventi, atteso in casi:
            with self.subTest(nome):
                if os.path.exists(os.path.join(self.cartella, "atem.jsonl")):
                    os.remove(os.path.join(self.cartella, "atem.jsonl"))
                p = self.leggi(T0, 500, eventi)
                self.assertEqual(tagli(p), atteso)
                self.assert_tiled(p)

    def test_a_source_without_its_own_track_keeps_the_previous_camera(self):
        T0 = 900000
        p = self.leggi(T0, 500, [collegato(1, T0), stacco(2, T0 + 100), stacco(3010, T0 + 200),
                                 stacco(3, T0 + 300)])
        self.assertEqual(tagli(p), [(0, 100, "CAM A"), (100, 300, "CAM B"), (300, 500, "CAM C")])
        self.assertTrue(any("3010" in a for a in p.avvisi), p.avvisi)

    def test_the_switcher_tells_which_camera_each_aux_carries(self):
        sys.path.insert(0, QUI)
        from atem_simulato import AtemSimulato
        sim = AtemSimulato(sorgenti=("Wide", "Close", "Stage & Band", "Crowd"))
        self.addCleanup(sim.chiudi)
        sim.aux = [3, 1, 2, 4]
        T0 = 900000
        registrazione(self.cartella, self.tracce, T0, T0 + 500, atem="127.0.0.1:%d" % sim.porta)
        porte_e_nomi(self.cartella, self.tracce)  # input n fed by aux n
        registro_atem(self.cartella, [collegato(1, T0), stacco(3, T0 + 100), stacco(2, T0 + 200)])
        p = pr.leggi_progetto(self.cartella, ffprobe=False)
        self.assertEqual([(a.traccia, a.nome, a.sorgente) for a in p.angoli],
                         [("CAM A", "Stage & Band", 3), ("CAM B", "Wide", 1), ("CAM C", "Close", 2)])
        self.assertEqual(tagli(p), [(0, 100, "CAM B"), (100, 200, "CAM A"), (200, 500, "CAM C")])

        # A switcher that does not answer: said, and the names in the log still match what they can.
        sim.chiudi()
        p = pr.leggi_progetto(self.cartella, ffprobe=False)
        self.assertTrue(any("did not give its aux routing" in a for a in p.avvisi), p.avvisi)
        self.assertEqual(tagli(p), [(0, 500, "CAM A")])

    def test_names_that_need_escaping_survive_every_writer(self):
        self.cartella = os.path.join(self.dir, "Gala \"Ü\" & <1> 'x'")
        self.tracce = ['Cam "1" & <Ü>', "Cam 2 |;=%"]
        T0 = 900000
        p = self.leggi(T0, 200, [collegato(1, T0), stacco(2, T0 + 50)],
                       marker=["10:00:00:10;Sky;2;page;a & b <c> \"q\" | è \u2028 end"], nomi=False)
        radice = ET.fromstring(genera_fcpxml.fcpxml(p))
        self.assertEqual([a.get("name") for a in radice.iter("asset")], self.tracce)
        self.assertEqual(radice.find(".//event").get("name"), "Gala \"Ü\" & <1> 'x'")
        self.assertEqual(radice.find(".//marker").get("value"), "a & b <c> \"q\" | è \u2028 end")
        self.assertEqual(radice.find(".//media-rep").get("src"),
                         "file://" + urllib.parse.quote(os.path.join(self.cartella, self.tracce[0] + ".mov")))
        radice = ET.fromstring(genera_premiere.xmeml(p))
        self.assertEqual([f.find("name").text for f in radice.iter("file") if f.find("name") is not None],
                         [t + ".mov" for t in self.tracce])
        self.assertEqual(radice.find(".//marker/name").text, "a & b <c> \"q\" | è \u2028 end")
        # The EDL keeps one event per line whatever the names hold.
        testo = genera_edl.edl(p)
        # (no input map: the cut stays on the first camera)
        self.assertEqual([e[1] for e in leggi_edl(testo)], ["CAM1"])
        self.assertIn("* FROM CLIP NAME: Cam \"1\" & <Ü>.mov\n", testo)
        marker = genera_edl.edl_marker(p)
        self.assertIn("a & b <c> \"q\" / è   end |C:ResolveColorSky |M:", marker)
        self.assertEqual(len(marker.splitlines()), 6)

    def test_an_angle_that_starts_before_the_recording_shifts_the_multicam_not_the_cut(self):
        T0 = 900000
        p = self.leggi(T0, 500, [collegato(1, T0), stacco(2, T0 + 100)], marker=["10:00:00:10;Blue;1;page;m"])
        deck = pr.Angolo("Deck", os.path.join(self.dir, "deck.mov"), T0 - 50, 600, "hyperdeck")
        deck.id, deck.larghezza, deck.altezza, deck.canali = "a4", 1280, 720, 2
        p.angoli.append(deck)
        radice = ET.fromstring(genera_fcpxml.fcpxml(p))
        formati = {f.get("id"): (f.get("name"), f.get("width"), f.get("height")) for f in radice.iter("format")}
        self.assertEqual(formati, {"f1": ("FFVideoFormat1080p25", "1920", "1080"),
                                   "f2": ("FFVideoFormat720p25", "1280", "720")})
        self.assertEqual([a.get("format") for a in radice.iter("asset")], ["f1", "f1", "f1", "f2"])
        clip = {a.get("angleID"): a.find("asset-clip") for a in radice.iter("mc-angle")}
        self.assertEqual([fotogrammi_fcpxml(clip[k].get("offset")) for k in ("a1", "a2", "a3", "a4")], [50, 50, 50, 0])
        self.assertEqual(fotogrammi_fcpxml(clip["a4"].get("start")), T0 - 50)
        mc = radice.findall(".//spine/mc-clip")
        self.assertEqual([(fotogrammi_fcpxml(m.get("offset")) - T0, fotogrammi_fcpxml(m.get("start")),
                           fotogrammi_fcpxml(m.get("duration"))) for m in mc], [(0, 50, 100), (100, 150, 400)])
        self.assertEqual(fotogrammi_fcpxml(mc[0].find("marker").get("start")), 60)
        radice = ET.fromstring(genera_premiere.xmeml(p))
        ultima = radice.findall(".//video/track")[-1].find("clipitem")
        self.assertEqual([int(ultima.find(k).text) for k in ("start", "end", "in", "out")], [0, 500, 50, 550])

    def test_an_edl_past_999_events_keeps_counting(self):
        T0 = 900000
        p = self.leggi(T0, 2000, [collegato(1, T0)] + [stacco(2 if k % 2 else 1, T0 + k) for k in range(1, 1002)])
        self.assertEqual(len(p.segmenti), 1002)
        eventi = leggi_edl(genera_edl.edl(p))
        self.assertEqual([e[0] for e in eventi], list(range(1, 1003)))
        self.assertEqual(eventi[-1][4:6], (tc(T0 + 1001), tc(T0 + 2000)))

    def test_a_broken_last_line_is_skipped(self):
        T0 = 900000
        registrazione(self.cartella, self.tracce, T0, T0 + 500)
        registro_atem(self.cartella, [collegato(1, T0), stacco(2, T0 + 100)])
        with open(os.path.join(self.cartella, "atem.jsonl"), "a", encoding="utf-8") as f:
            f.write('{"evento": "stacco", "me": 0, "sorg')
        p = pr.leggi_progetto(self.cartella, ffprobe=False, nomi=porte_e_nomi(self.cartella, self.tracce),
                              chiedi_atem=False)
        self.assertEqual(tagli(p), [(0, 100, "CAM A"), (100, 500, "CAM B")])
        self.assertTrue(any("1 lines of atem.jsonl" in a for a in p.avvisi), p.avvisi)

    def test_across_midnight(self):
        T0 = GIORNO - 100
        p = self.leggi(T0, 300, [collegato(1, T0 - 1), stacco(2, GIORNO - 1), stacco(3, 0), stacco(1, 150)],
                       marker=["23:59:59:24;Red;1;keyboard;last", "00:00:02:00;Green;3;page;after"])
        self.assertEqual(p.durata, 300)
        self.assertEqual(tagli(p), [(0, 99, "CAM A"), (99, 100, "CAM B"), (100, 250, "CAM C"), (250, 300, "CAM A")])
        self.assertEqual([(m.fotogramma, m.colore, m.durata) for m in p.marker], [(99, "Red", 1), (150, "Green", 3)])
        self.assertIn("00:00:00:00 00:00:06:00", genera_edl.edl(p))

    def test_cameras_matched_by_name_without_an_input_map(self):
        T0 = 900000
        self.tracce = ["CAM1", "CAM2", "Wide"]
        p = self.leggi(T0, 500, [collegato(2, T0), stacco(1, T0 + 100), stacco(3, T0 + 200)], nomi=False)
        # CAM1 and CAM2 are the switcher's short names; "Wide" names no source.
        self.assertEqual(tagli(p), [(0, 100, "CAM2"), (100, 500, "CAM1")])

    def test_markers_read_clamped_and_checked(self):
        T0 = 900000
        p = self.leggi(T0, 500, [collegato(1, T0)], marker=[
            "10:00:00:10;Red;25;keyboard;a & b <c> \"q\" 'x' è",
            "10:00:19:24;Purple;50;network;runs past the end",
            "09:59:59:00;Blue;1;page;before the start",
            "10:00:20:00;Blue;1;page;after the end",
            "not a timecode;Blue;1;page;x",
            "10:00:01:00;Orange;0;page;",
        ])
        self.assertEqual([(m.fotogramma, m.colore, m.durata, m.testo) for m in p.marker], [
            (10, "Red", 25, "a & b <c> \"q\" 'x' è"), (25, "Blue", 1, ""), (499, "Purple", 1, "runs past the end")])
        self.assertTrue(any("2 markers fall outside" in a for a in p.avvisi), p.avvisi)
        self.assertTrue(any("1 lines of marker.csv" in a for a in p.avvisi), p.avvisi)

    def test_no_registrazione_json_is_an_error_that_says_so(self):
        os.makedirs(self.cartella)
        with self.assertRaises(pr.ErroreProgetto) as e:
            pr.leggi_progetto(self.cartella, ffprobe=False)
        self.assertIn("registrazione.json", str(e.exception))

    def test_timecode_arithmetic(self):
        self.assertEqual(pr.leggi_timecode("10:00:00:00", 25), 900000)
        self.assertEqual(pr.leggi_timecode("23:59:59:24", 25), GIORNO - 1)
        for cattivo in ("10:00:00:25", "24:00:00:00", "1:2:3", "aa:bb:cc:dd", None, ""):
            self.assertIsNone(pr.leggi_timecode(cattivo, 25), cattivo)
        self.assertEqual(pr.relativo(5, GIORNO - 5, 25), 10)
        self.assertEqual(pr.relativo(GIORNO - 5, 5, 25), -10)
        self.assertEqual(pr.testo_timecode(GIORNO + 26, 25), "00:00:01:01")
        self.assertEqual(genera_fcpxml.tempo(900000, 25), "90000000/2500s")
        self.assertEqual(genera_fcpxml.tempo(0, 25), "0s")

    def test_ffprobe_found_from_the_source_tree(self):
        """Run from the source tree, the builder finds the build's ffprobe,
        else the FFmpeg the build made in ~/.cache/pelagora-build, before the
        PATH's (here: none)."""
        albero = os.path.join(self.dir, "albero")
        os.makedirs(os.path.join(albero, "script"))
        shutil.copy(os.path.join(SCRIPT, "progetto_registrazione.py"), os.path.join(albero, "script"))
        casa = os.path.join(self.dir, "casa")

        def eseguibile(percorso):
            os.makedirs(os.path.dirname(percorso), exist_ok=True)
            scrivi(percorso, "#!/bin/sh\n")
            os.chmod(percorso, 0o755)
            return percorso

        def trovato():
            env = dict(os.environ, HOME=casa, PATH=os.path.join(self.dir, "nessuno"))
            env.pop("FFPROBE", None)
            r = subprocess.run([sys.executable, "-c", "import progetto_registrazione as pr; print(pr.trova_ffprobe())"],
                               cwd=os.path.join(albero, "script"), env=env, capture_output=True, timeout=120)
            return r.stdout.decode().strip()

        self.assertEqual(trovato(), "None")
        vecchia = eseguibile(os.path.join(casa, ".cache", "pelagora-build", "ffmpeg-7.1.4-aaaa", "bin", "ffprobe"))
        nuova = eseguibile(os.path.join(casa, ".cache", "pelagora-build", "ffmpeg-7.1.5-bbbb", "bin", "ffprobe"))
        self.assertEqual(trovato(), nuova)
        os.remove(nuova)
        self.assertEqual(trovato(), vecchia)
        costruita = eseguibile(os.path.join(albero, "build", "ffprobe"))
        self.assertEqual(trovato(), costruita)
        accanto = eseguibile(os.path.join(albero, "ffprobe"))
        self.assertEqual(trovato(), accanto)

    def test_file_urls_and_xml_text(self):
        self.assertEqual(pr.url_file(r"D:\Show 1\CAM 1.mov"), "file:///D:/Show%201/CAM%201.mov")
        self.assertEqual(pr.url_file(r"D:\Show 1\CAM 1.mov", localhost=True),
                         "file://localhost/D%3a/Show%201/CAM%201.mov")
        self.assertEqual(pr.url_file("/rec/a&b è/#1.mov"), "file:///rec/a%26b%20%C3%A8/%231.mov")
        self.assertEqual(pr.url_file("/rec/x.mov", localhost=True), "file://localhost/rec/x.mov")
        self.assertEqual(pr.xml("a&<>\"'\x01è"), "a&amp;&lt;&gt;&quot;&apos;è")

    def test_assignments_text(self):
        nel_mazzo = {"Clip 1.mov", "Gala = 50%.mov", "a.mov"}
        casi = [
            ("", []),
            ("Clip 1.mov", [("Clip 1.mov", "")]),
            # clip names as the page sends them, whatever they hold
            ("Clip 1.mov|Gala = 50%.mov", [("Clip 1.mov", ""), ("Gala = 50%.mov", "")]),
            # percent-encoded entries with an angle name
            ("a.mov=Program|b%7Cc.mov=Wide%3D1|", [("a.mov", "Program"), ("b|c.mov", "Wide=1")]),
            ("Clip%201.mov", [("Clip 1.mov", "")]),
            # a clip that is not there keeps its name, to be reported
            ("gone.mov", [("gone.mov", "")]),
            ("%5B%22x.mov%22%2C%7B%22file%22%3A%22y.mov%22%2C%22nome%22%3A%22HD%22%7D%5D",
             [("x.mov", ""), ("y.mov", "HD")]),
        ]
        for testo, atteso in casi:
            self.assertEqual(pr.leggi_abbinamenti(testo, nel_mazzo.__contains__), atteso, testo)

    def test_reels_are_short_unique_and_safe(self):
        casi = [
            (["CAM1", "Simulated Input (1)", "Simulated Input (2)", "Ångle"], ["CAM1", "CAM2", "CAM3", "CAM4"]),
            # A file name that is a reel keeps it, case and all; the others
            # are numbered by their place, never taking a kept name twice.
            (["Wide", "Cam 1", "CAM2", "Close_1"], ["Wide", "R2_2", "CAM2", "Close_1"]),
            (["Cam 1", "Cam 2", "cam2"], ["CAM1", "R2_2", "cam2"]),
        ]
        for tracce, attese in casi:
            with self.subTest(tracce):
                shutil.rmtree(self.cartella, True)
                self.tracce = tracce
                p = self.leggi(900000, 100, [])
                self.assertEqual([a.bobina for a in p.angoli], attese)
        # A missing track does not renumber the others.
        self.tracce = ["Cam 1", "Cam 2", "Cam 3"]
        registrazione(self.cartella, self.tracce, 900000, 900100)
        os.remove(os.path.join(self.cartella, "Cam 2.mov"))
        p = pr.leggi_progetto(self.cartella, ffprobe=False, chiedi_atem=False)
        self.assertEqual([a.bobina for a in p.angoli], ["CAM1", "CAM3"])

    def test_without_a_cut_log_the_program_track_or_the_first_camera_fills_the_timeline(self):
        T0 = 900000
        casi = [
            ("first camera", ["Cam 1", "Cam 2"], None, "Cam 1", "Cam 1"),
            ("a track named as the program", ["Cam 1", "PGM out", "Cam 2"], None, "PGM out",
             "PGM out (the program track)"),
            # The log of a switcher that never answered: no program known.
            ("a log without a program", ["Cam 1", "Program"], [{"evento": "avvio", "ip": "10.0.0.9"},
                                                              {"evento": "fine"}], "Program",
             "Program (the program track)"),
        ]
        for nome, tracce, eventi, atteso, testo in casi:
            with self.subTest(nome):
                shutil.rmtree(self.cartella, True)
                self.tracce = tracce
                p = self.leggi(T0, 500, eventi, nomi=False)
                self.assertEqual(tagli(p), [(0, 500, atteso)])
                self.assertFalse(p.taglio_vivo)
                self.assertTrue(any(("the timeline holds %s whole" % testo) in a for a in p.avvisi), p.avvisi)
        # With a cut log, the program track is one more angle and shows the
        # sources that have no track of their own.
        shutil.rmtree(self.cartella, True)
        self.tracce = ["Cam 1", "Cam 2", "PGM"]
        p = self.leggi(T0, 500, [collegato(1, T0), stacco(2, T0 + 100), stacco(3010, T0 + 200), stacco(1, T0 + 300)],
                       nomi=False)
        # (no input map: "Cam 1" and "Cam 2" are not the log's CAM1, CAM2 names)
        self.tracce = ["CAM1", "CAM2", "PGM"]
        shutil.rmtree(self.cartella, True)
        p = self.leggi(T0, 500, [collegato(1, T0), stacco(2, T0 + 100), stacco(3010, T0 + 200), stacco(1, T0 + 300)],
                       nomi=False)
        self.assertEqual(tagli(p), [(0, 100, "CAM1"), (100, 200, "CAM2"), (200, 300, "PGM"), (300, 500, "CAM1")])
        self.assertTrue(any("ATEM source 3010 has no ISO track: the program track stands in" in a
                            for a in p.avvisi), p.avvisi)

    def test_resolve_keeps_both_markers_of_one_frame_and_the_edl_reels(self):
        sys.path.insert(0, os.path.join(QUI, "resolve_finto", "Modules"))
        self.addCleanup(sys.path.remove, os.path.join(QUI, "resolve_finto", "Modules"))
        import DaVinciResolveScript as dvr
        import crea_progetto_resolve
        for k in dvr.registro:
            dvr.registro[k] = {} if isinstance(dvr.registro[k], dict) else [] if isinstance(dvr.registro[k], list) \
                else None
        os.environ["RESOLVE_FINTO_LOG"] = os.path.join(self.dir, "resolve.json")
        self.addCleanup(os.environ.pop, "RESOLVE_FINTO_LOG")
        self.tracce = ["Cam 1", "WIDE"]
        T0 = GIORNO - 50
        p = self.leggi(T0, 100, [collegato(1, T0), stacco(2, 10)], marker=[
            "00:00:00:00;Red;1;keyboard;a", "00:00:00:00;Blue;1;network;b"])
        ok, testo = crea_progetto_resolve.crea(p, dvr, 0, False)
        self.assertTrue(ok, testo)
        self.assertEqual([m[:3] for m in dvr.registro["marker"]], [[50, "Red", "a"], [51, "Blue", "b"]])
        self.assertEqual(dvr.registro["marker"][1][3], "from the network, dropped on 24:00:00:00 with another marker")
        # Each clip carries the reel its EDL events name.
        self.assertEqual(dvr.registro["bobine"], {"Cam 1.mov": "CAM1", "WIDE.mov": "WIDE"})
        self.assertEqual({e[1] for e in leggi_edl(genera_edl.edl(p))}, {"CAM1", "WIDE"})

    def test_every_reader_reads_the_project_across_midnight_with_markers_sharing_a_frame(self):
        """23:59:56:00 to 00:00:08:00: cuts on both sides of midnight and one
        shot that runs through it; two markers on one frame (keyboard and
        network) at midnight and two on the last frame. OpenTimelineIO reads
        the EDLs and the Premiere XML back."""
        T0, D = GIORNO - 100, 300
        self.tracce = ["Cam 1", "Cam \"2\" & B", "WIDE"]
        righe = ["23:59:56:10;Red;1;keyboard;first", "00:00:00:00;Green;25;keyboard;midnight",
                 "00:00:00:00;Yellow;1;network;same frame", "00:00:07:24;Blue;1;keyboard;",
                 "00:00:07:24;Cyan;1;network;last too"]
        self.leggi(T0, D, [collegato(1, T0 - 1), stacco(2, T0 + 50), stacco(3, 125), stacco(1, 175)],
                   marker=righe)
        nomi = os.path.join(self.dir, "nomi.json")
        scrivi(nomi, json.dumps(porte_e_nomi(self.cartella, self.tracce)))
        ok, testo = progetto_da_registratore.costruisci(self.cartella, True, nomi=pr.leggi_json(nomi), ffprobe=False,
                                                        resolve=False)
        self.assertTrue(ok, testo)
        base = os.path.join(self.cartella, "progetto", "Show")
        file = [t + ".mov" for t in self.tracce]
        attesi = [(0, 50, file[0]), (50, 225, file[1]), (225, 275, file[2]), (275, 300, file[0])]
        # The EDL: record times run on past midnight; the shot through
        # midnight is two events of one reel, its source wrapping like its file.
        testo_edl = leggi(base + ".edl")
        self.assertIn("002  CAM2     V     C        23:59:58:00 24:00:00:00 23:59:58:00 24:00:00:00\n", testo_edl)
        self.assertIn("003  CAM2     V     C        00:00:00:00 00:00:05:00 24:00:00:00 24:00:05:00\n", testo_edl)
        self.assertEqual(tagli_edl_otio(self, base + ".edl", T0, self.cartella), attesi)
        # The markers EDL: every marker kept, one per frame, the moved ones
        # on the next free frame (or the one before, at the end).
        self.assertEqual(marker_edl_otio(self, base + " markers.edl", T0), [
            (10, "Red", "first", 1), (100, "Green", "midnight", 25), (101, "Yellow", "same frame", 1),
            (298, "Cyan", "last too", 1), (299, "Blue", "Blue", 1)])
        self.assertIn("same frame (dropped on 24:00:00:00 with another marker) |C:ResolveColorYellow",
                      leggi(base + " markers.edl"))
        # Premiere: the same cut, every camera on a track above it, every
        # marker on its own frame.
        tagli_pr, angoli, marker = premiere_otio(self, base + " Premiere.xml")
        self.assertEqual(tagli_pr, [(s, e, os.path.join(self.cartella, f)) for s, e, f in attesi])
        self.assertEqual(angoli, [[os.path.join(self.cartella, f)] for f in file])
        self.assertEqual(marker, [(10, "Red", "first", 1), (100, "Green", "midnight", 25),
                                  (100, "Yellow", "same frame", 1), (299, "Blue", "Blue", 1),
                                  (299, "Cyan", "last too", 1)])


def _trova(nome, variabile):
    v = os.environ.get(variabile)
    return v if v and os.path.exists(v) else shutil.which(nome)


PELAGORA = os.environ.get("PELAGORA_EXE")
FFPROBE = _trova("ffprobe", "FFPROBE")
XMLLINT = shutil.which("xmllint")

# The part of the FCPXML 1.9 document type that these files use: the elements,
# their children in the order the format fixes, and the attributes each one
# may carry with their allowed values. xmllint validates the files against it.
DTD_FCPXML = """
<!ENTITY % time "CDATA">
<!ELEMENT fcpxml (import-options?, resources?, library?)>
<!ATTLIST fcpxml version CDATA #FIXED "1.9">
<!ELEMENT import-options (option*)>
<!ELEMENT option EMPTY>
<!ATTLIST option key CDATA #REQUIRED value CDATA #REQUIRED>
<!ELEMENT resources (format | asset | media)*>
<!ELEMENT format EMPTY>
<!ATTLIST format id ID #REQUIRED name CDATA #IMPLIED frameDuration %time; #IMPLIED
                 fieldOrder CDATA #IMPLIED width CDATA #IMPLIED height CDATA #IMPLIED>
<!ELEMENT asset (media-rep+, metadata?)>
<!ATTLIST asset id ID #REQUIRED name CDATA #IMPLIED start %time; #IMPLIED duration %time; #IMPLIED
                hasVideo (0 | 1) "0" format IDREF #IMPLIED hasAudio (0 | 1) "0"
                audioSources CDATA #IMPLIED audioChannels CDATA #IMPLIED audioRate CDATA #IMPLIED>
<!ELEMENT media-rep (bookmark?)>
<!ATTLIST media-rep kind (original-media | proxy-media) "original-media" src CDATA #REQUIRED>
<!ELEMENT bookmark (#PCDATA)>
<!ELEMENT metadata ANY>
<!ELEMENT media (multicam)>
<!ATTLIST media id ID #REQUIRED name CDATA #IMPLIED>
<!ELEMENT multicam (mc-angle*, metadata?)>
<!ATTLIST multicam format IDREF #REQUIRED tcStart %time; #IMPLIED tcFormat (DF | NDF) #IMPLIED>
<!ELEMENT mc-angle (asset-clip | gap)*>
<!ATTLIST mc-angle name CDATA #IMPLIED angleID CDATA #REQUIRED>
<!ELEMENT gap EMPTY>
<!ELEMENT asset-clip (marker*)>
<!ATTLIST asset-clip ref IDREF #REQUIRED name CDATA #IMPLIED offset %time; #IMPLIED start %time; #IMPLIED
                     duration %time; #IMPLIED audioRole CDATA #IMPLIED>
<!ELEMENT library (event*)>
<!ELEMENT event (project*)>
<!ATTLIST event name CDATA #IMPLIED>
<!ELEMENT project (sequence)>
<!ATTLIST project name CDATA #IMPLIED>
<!ELEMENT sequence (note?, spine, metadata?)>
<!ATTLIST sequence format IDREF #REQUIRED duration %time; #IMPLIED tcStart %time; #IMPLIED
                   tcFormat (DF | NDF) #IMPLIED audioLayout (mono | stereo | surround) #IMPLIED
                   audioRate (32k | 44.1k | 48k | 88.2k | 96k | 176.4k | 192k) #IMPLIED>
<!ELEMENT note (#PCDATA)>
<!ELEMENT spine (mc-clip | gap)*>
<!ELEMENT mc-clip (note?, mc-source*, marker*, metadata?)>
<!ATTLIST mc-clip ref IDREF #REQUIRED name CDATA #IMPLIED offset %time; #IMPLIED start %time; #IMPLIED
                  duration %time; #REQUIRED srcEnable (all | audio | video) "all">
<!ELEMENT mc-source EMPTY>
<!ATTLIST mc-source angleID CDATA #REQUIRED srcEnable (all | audio | video | none) #REQUIRED>
<!ELEMENT marker EMPTY>
<!ATTLIST marker start %time; #REQUIRED duration %time; #IMPLIED value CDATA #REQUIRED
                 completed (0 | 1) #IMPLIED note CDATA #IMPLIED>
"""


def valida_fcpxml(test, percorso, cartella):
    """The FCPXML checked by xmllint against the document type above (where
    xmllint is installed)."""
    if not XMLLINT:
        return
    dtd = os.path.join(cartella, "fcpxml.dtd")
    scrivi(dtd, DTD_FCPXML)
    # xmllint takes the document type as a URL (a plain path with a space fails).
    v = subprocess.run([XMLLINT, "--noout", "--dtdvalid", pr.url_file(dtd), percorso], capture_output=True,
                       timeout=60)
    test.assertEqual(v.returncode, 0, v.stderr.decode())


def fotogrammi_fcpxml(t):
    """Frames of an FCPXML time; fails the test on a time off the frame grid."""
    if t == "0s":
        return 0
    m = re.fullmatch(r"(\d+)/2500s", t)
    if not m or int(m.group(1)) % 100:
        raise AssertionError("not a whole 25 fps frame: %r" % t)
    return int(m.group(1)) // 100


def leggi_fcpxml(percorso):
    """(T0, D, angles by id, [(record in, out, angle name)], [(frame, value, note, completed)])."""
    radice = ET.parse(percorso).getroot()
    asset = {a.get("id"): a for a in radice.iter("asset")}
    seq = radice.find("library/event/project/sequence")
    t0 = fotogrammi_fcpxml(seq.get("tcStart"))
    tagli_, marker = [], []
    for mc in seq.find("spine"):
        offset = fotogrammi_fcpxml(mc.get("offset"))
        start = fotogrammi_fcpxml(mc.get("start"))
        durata = fotogrammi_fcpxml(mc.get("duration"))
        video = [s.get("angleID") for s in mc.findall("mc-source") if s.get("srcEnable") in ("video", "all")]
        audio = [s.get("angleID") for s in mc.findall("mc-source") if s.get("srcEnable") in ("audio", "all")]
        # One picture and one sound, the sound always the first camera's.
        assert len(video) == 1 and audio == ["a1"], (video, audio)
        tagli_.append((offset - t0, offset - t0 + durata, asset[video[0]].get("name"), start))
        for m in mc.findall("marker"):
            marker.append((offset - t0 + fotogrammi_fcpxml(m.get("start")) - start, m.get("value"), m.get("note"),
                           m.get("completed"), fotogrammi_fcpxml(m.get("duration"))))
    return radice, t0, fotogrammi_fcpxml(seq.get("duration")), tagli_, marker


def leggi_edl(testo):
    eventi = []
    righe = testo.split("\n")
    for i, riga in enumerate(righe):
        m = re.match(r"^(\d{3,})  (\S{1,8}) +V +C +(\S+) (\S+) (\S+) (\S+)\s*$", riga)
        if m:
            nome = righe[i + 1][len("* FROM CLIP NAME: "):] if righe[i + 1].startswith("* FROM CLIP NAME: ") else ""
            eventi.append((int(m.group(1)), m.group(2), m.group(3), m.group(4), m.group(5), m.group(6), nome))
    return eventi


def ambiente_programma(casa):
    """The program's per-user folder is "Pelagora" in `casa`."""
    ambiente = dict(os.environ, HOME=casa)
    ambiente.pop("USERPROFILE", None)
    return ambiente


def tagli_premiere(percorso):
    """Video track 1 of the Premiere XML as (start, end, file name), and the
    sequence markers as (in, out, name, colour)."""
    radice = ET.parse(percorso).getroot()
    seq = radice.find("sequence")
    nomi = {f.get("id"): f.find("name").text for f in radice.iter("file") if f.find("name") is not None}
    tagli_ = []
    for c in seq.find("media/video/track").findall("clipitem"):
        s, e = int(c.find("start").text), int(c.find("end").text)
        i, o = int(c.find("in").text), int(c.find("out").text)
        assert o - i == e - s, (s, e, i, o)
        tagli_.append((s, e, nomi[c.find("file").get("id")]))
    marker = [(int(m.find("in").text), int(m.find("out").text), m.find("name").text, int(m.find("pproColor").text))
              for m in seq.findall("marker")]
    return tagli_, marker


def tagli_dal_registro(percorso, t0, d):
    """The cut list straight from "atem.jsonl": (start, end, source) over
    [0, d). A program reported at a (re)connection counts as a cut there; a
    time earlier than the last cut takes effect at the last cut."""
    corrente, punti, ultimo = None, [], 0
    with open(percorso, encoding="utf-8") as f:
        for riga in f:
            e = json.loads(riga)
            if e["evento"] == "stacco" and e.get("me") == 0:
                sorgente = e["sorgente"]
            elif e["evento"] == "collegato" and e.get("programma") is not None:
                sorgente = e["programma"]
            else:
                continue
            if not e.get("timecode"):
                if e["evento"] == "collegato" and corrente is None and not punti:
                    corrente = sorgente
                continue
            rel = pr.relativo(pr.leggi_timecode(e["timecode"], FPS), t0, FPS)
            if rel <= 0:
                corrente = sorgente
            elif rel < d:
                ultimo = max(rel, ultimo)
                punti.append((ultimo, sorgente))
    if corrente is None and punti:
        corrente = punti[0][1]
    tagli_, inizio = [], 0
    for rel, sorgente in punti:
        if sorgente != corrente:
            if rel > inizio:
                tagli_.append((inizio, rel, corrente))
                inizio = rel
            corrente = sorgente
    tagli_.append((inizio, d, corrente))
    return tagli_


@unittest.skipUnless(PELAGORA and FFPROBE, "needs the built program and ffprobe (run through ctest)")
class DaUnaRegistrazione(unittest.TestCase, Tiling):
    """Three cameras recorded by the program, a dozen cuts, markers of three
    colours, in a folder whose name needs escaping everywhere."""

    @classmethod
    def setUpClass(cls):
        cls.casa = tempfile.mkdtemp(prefix="progetto casa ")
        cls.cartella = os.path.join(cls.casa, "rec", "Show \"Ünï\" & <Live> 'n'")
        r = subprocess.run([PELAGORA, "--porte", "(1);(2);(3)", "--cartella", cls.cartella, "--mbit", "36",
                            "--porta-marker", "0", "--forza", "--secondi", "6"],
                           env=ambiente_programma(cls.casa), stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=300)
        cls.uscita_programma = r.stdout.decode("utf-8", "replace") + r.stderr.decode("utf-8", "replace")
        cls.codice = r.returncode

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.casa, True)

    def setUp(self):
        self.assertEqual(self.codice, 0, self.uscita_programma)
        self.reg = pr.leggi_json(os.path.join(self.cartella, "registrazione.json"))
        self.tracce = [t["file"] for t in self.reg["tracce"]]
        self.T0 = pr.leggi_timecode(self.reg["inizio"], FPS)
        # Facts read here, independently of the scripts.
        self.frame = {}
        for t in self.tracce:
            r = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                "stream=nb_read_packets:stream_tags=timecode", "-of", "json",
                                os.path.join(self.cartella, t + ".mov")], capture_output=True, timeout=120)
            d = json.loads(r.stdout)
            self.frame[t] = (pr.leggi_timecode(d["streams"][0]["tags"]["timecode"], FPS),
                             int(d["streams"][0]["nb_read_packets"]))
        self.D = min(n for _, n in self.frame.values())
        self.assertGreaterEqual(self.D, 50)
        for f in ("atem.jsonl", "progetto.json", "hyperdeck.json"):
            if os.path.exists(os.path.join(self.cartella, f)):
                os.remove(os.path.join(self.cartella, f))
        shutil.rmtree(os.path.join(self.cartella, "progetto"), True)
        scrivi(os.path.join(self.cartella, "marker.csv"), "timecode;colour;duration;source;text\r\n")

    def prepara(self):
        """A dozen cuts among the three cameras and a media player, markers
        of three colours; returns the cut list the switcher made."""
        T0, D = self.T0, self.D
        nomi = porte_e_nomi(self.cartella, self.tracce)
        percorso_nomi = os.path.join(self.casa, "nomi.json")
        scrivi(percorso_nomi, json.dumps(nomi))
        fotogrammi = sorted({max(1, D * k // 13) for k in range(1, 13)})
        self.assertEqual(len(fotogrammi), 12)
        sequenza = [2, 3, 1, 3, 2, 1, 2, 3, 1, 2, 3, 1]
        eventi = [collegato(1, (T0 - 30) % GIORNO)]
        for f, s in zip(fotogrammi, sequenza):
            eventi.append(stacco(s, (T0 + f) % GIORNO))
        registro_atem(self.cartella, eventi)
        attesi = []
        confini = [0] + fotogrammi + [D]
        sorgenti = [1] + sequenza
        for k in range(len(sorgenti)):
            attesi.append((confini[k], confini[k + 1], self.tracce[sorgenti[k] - 1]))
        self.marker = [(5, "Red", 1, "Start & <go> \"now\""), (D // 2, "Green", 25, "Applauso è"),
                       (D - 10, "Yellow", 3, "")]
        righe = ["%s;%s;%d;keyboard;%s" % (tc((T0 + f) % GIORNO), c, d, t) for f, c, d, t in self.marker]
        scrivi(os.path.join(self.cartella, "marker.csv"),
               "timecode;colour;duration;source;text\r\n" + "".join(r + "\r\n" for r in righe))
        return attesi, percorso_nomi

    def progetto(self, *argomenti, ambiente=None):
        env = dict(os.environ, FFPROBE=FFPROBE, RESOLVE_SCRIPT_API=os.path.join(self.casa, "no resolve"))
        env.update(ambiente or {})
        r = subprocess.run([sys.executable, os.path.join(SCRIPT, "progetto_da_registratore.py"), self.cartella]
                           + list(argomenti), env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        esito = pr.leggi_json(os.path.join(self.cartella, "progetto.json"))
        return r, esito

    def file_progetto(self, coda):
        # Characters Windows refuses in file names are left out of them.
        self.assertEqual(pr.nome_file_sicuro(os.path.basename(self.cartella)), "Show _Ünï_ & _Live_ 'n'")
        return os.path.join(self.cartella, "progetto", "Show _Ünï_ & _Live_ 'n'" + coda)

    def test_the_three_edit_files_give_the_switchers_cut(self):
        attesi, nomi = self.prepara()
        r, esito = self.progetto("--atem", "--dal-registratore", "--nomi", nomi)
        self.assertIs(esito["ok"], True, esito)
        self.assertEqual(r.returncode, 0, r.stderr)
        testo = esito["testo"]
        self.assertIn(os.path.join(self.cartella, "progetto"), testo)
        # The recorder reads a \u escape as one byte: the text is written in UTF-8 as it is.
        with open(os.path.join(self.cartella, "progetto.json"), "rb") as f:
            grezzo = f.read()
        self.assertIn(os.path.basename(self.cartella).replace('"', '\\"').encode("utf-8"), grezzo)
        self.assertNotIn(b"\\u", grezzo)
        self.assertIn("3 camera angles, 12 cuts, 3 markers", testo)
        self.assertIn("Resolve project not built: DaVinci Resolve is not installed on this computer", testo)
        attesi_nomi = [(s, e, "Camera %d" % (self.tracce.index(t) + 1)) for s, e, t in attesi]

        # FCPXML: well formed, valid against the structure it declares, whole frames.
        fcpxml = self.file_progetto(".fcpxml")
        valida_fcpxml(self, fcpxml, self.casa)
        radice, t0, d, tagli_, marker = leggi_fcpxml(fcpxml)
        self.assertEqual(radice.get("version"), "1.9")
        self.assertEqual((t0, d), (self.T0, self.D))
        for x in radice.iter():
            for k in ("offset", "start", "duration", "tcStart", "frameDuration"):
                if x.get(k) is not None:
                    fotogrammi_fcpxml(x.get(k))
        # One asset per track, starting on the track's timecode, as long as it.
        asset = {a.get("name"): a for a in radice.iter("asset")}
        angoli = {a.get("angleID"): a for a in radice.iter("mc-angle")}
        self.assertEqual(len(asset), 3)
        for i, t in enumerate(self.tracce):
            a = asset["Camera %d" % (i + 1)]
            inizio, n = self.frame[t]
            self.assertEqual(fotogrammi_fcpxml(a.get("start")), inizio)
            self.assertEqual(fotogrammi_fcpxml(a.get("duration")), n)
            rep = a.find("media-rep")
            self.assertEqual(rep.get("src"), pr.url_file(os.path.join(self.cartella, t + ".mov")))
            clip = angoli[a.get("id")].find("asset-clip")
            self.assertEqual(angoli[a.get("id")].get("name"), "Camera %d" % (i + 1))
            self.assertEqual(fotogrammi_fcpxml(clip.get("start")), inizio)
            self.assertEqual(fotogrammi_fcpxml(clip.get("offset")), pr.relativo(inizio, self.T0, FPS))
        self.assertIn("%22%C3%9Cn%C3%AF%22%20%26%20%3CLive%3E", leggi(fcpxml))
        # The cut: edit points on the frames of the log, no gap, no overlap.
        self.assertEqual([(s, e, n) for s, e, n, _ in tagli_], attesi_nomi)
        for s, e, n, start in tagli_:
            self.assertEqual(start, s)  # the multicam's time is the recording's
        self.assertEqual([(f, v, n, c, du) for f, v, n, c, du in marker], [
            (5, "Start & <go> \"now\"", "colour Red", "0", 1), (self.D // 2, "Applauso è", "colour Green", "1", 25),
            (self.D - 10, "Yellow", "colour Yellow", None, 3)])

        # EDL: the same cut, record timecodes from T0, reels named, file names given.
        eventi = leggi_edl(leggi(self.file_progetto(".edl")))
        bobine = {}
        per_edl = []
        for n, bob, si, so, ri, ro, nome in eventi:
            self.assertEqual((si, so), (ri, ro))
            s = pr.relativo(pr.leggi_timecode(ri, FPS), self.T0, FPS)
            e = pr.relativo(pr.leggi_timecode(ro, FPS), self.T0, FPS)
            bobine.setdefault(bob, nome)
            self.assertEqual(bobine[bob], nome)
            per_edl.append((s, e, nome[:-len(".mov")]))
        self.assertEqual([n for n, *_ in eventi], list(range(1, 14)))
        self.assertEqual(per_edl, attesi)

        # Premiere: video track 1 gives the same cut, in/out inside each file.
        radice = ET.parse(self.file_progetto(" Premiere.xml")).getroot()
        self.assertEqual(radice.get("version"), "4")
        seq = radice.find("sequence")
        self.assertEqual(int(seq.find("duration").text), self.D)
        self.assertEqual(int(seq.find("timecode/frame").text), self.T0)
        file_id = {f.get("id"): f.find("name").text for f in radice.iter("file") if f.find("name") is not None}
        tracce_video = seq.findall("media/video/track")
        self.assertEqual(len(tracce_video), 4)
        per_premiere = []
        for c in tracce_video[0].findall("clipitem"):
            s, e = int(c.find("start").text), int(c.find("end").text)
            i, o = int(c.find("in").text), int(c.find("out").text)
            self.assertEqual(o - i, e - s)
            self.assertEqual(i, s)
            nome = file_id[c.find("file").get("id")]
            self.assertLessEqual(o, self.frame[nome[:-4]][1])
            per_premiere.append((s, e, nome[:-4]))
        self.assertEqual(per_premiere, attesi)
        for t in tracce_video[1:]:
            self.assertEqual(t.find("enabled").text, "FALSE")
        self.assertEqual(len(seq.findall("media/audio/track")), 2)
        pm = [(int(m.find("in").text), int(m.find("out").text), m.find("name").text, int(m.find("pproColor").text))
              for m in seq.findall("marker")]
        self.assertEqual(pm, [(5, -1, "Start & <go> \"now\"", 4281740498),
                              (self.D // 2, self.D // 2 + 25, "Applauso è", 4281828977),
                              (self.D - 10, self.D - 7, "Yellow", 4281049552)])
        if XMLLINT:
            for f in (self.file_progetto(" Premiere.xml"),):
                v = subprocess.run([XMLLINT, "--noout", f], capture_output=True, timeout=60)
                self.assertEqual(v.returncode, 0, v.stderr.decode())

        # The markers for Resolve.
        testo = leggi(self.file_progetto(" markers.edl"))
        self.assertIn("%s |C:ResolveColorRed |M:%s |D:1" % ("Start & <go> \"now\"", "Start & <go> \"now\""), testo)
        self.assertIn(" |C:ResolveColorYellow |M:Yellow |D:3", testo)
        self.assertIn("001  001      V     C        %s %s" % (tc(self.T0 + 5), tc(self.T0 + 6)), testo)

    def test_without_a_cut_log_the_first_camera_fills_the_timeline(self):
        # A console that cannot show the folder's name (a Windows code page) changes nothing.
        r, esito = self.progetto("--atem", "--dal-registratore", ambiente={"PYTHONIOENCODING": "ascii"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIs(esito["ok"], True, esito)
        self.assertIn("no live cut (timeline of %s)" % self.tracce[0], esito["testo"])
        self.assertIn("no ATEM cut log (atem.jsonl): the timeline holds %s whole" % self.tracce[0], esito["testo"])
        _, t0, d, tagli_, _ = leggi_fcpxml(self.file_progetto(".fcpxml"))
        self.assertEqual([(s, e) for s, e, _, _ in tagli_], [(0, self.D)])
        self.assertEqual(tagli_[0][2], self.tracce[0])
        eventi = leggi_edl(leggi(self.file_progetto(".edl")))
        self.assertEqual(len(eventi), 1)
        # Three angles are there to cut with all the same.
        radice = ET.parse(self.file_progetto(".fcpxml")).getroot()
        self.assertEqual(len(radice.findall(".//mc-angle")), 3)
        self.assertFalse(os.path.exists(self.file_progetto(" markers.edl")))

    def test_a_recording_without_any_switcher_gives_every_format_with_angles_and_markers(self):
        """No ATEM at all: the three formats all the same, every camera an
        angle, the markers (two of them on one frame) in each, read back by
        OpenTimelineIO and checked against the FCPXML document type."""
        T0, D = self.T0, self.D
        marcati = [(3, "Red", 1, "keyboard", "go"), (D // 2, "Blue", 1, "keyboard", ""),
                   (D // 2, "Rose", 10, "network", "same frame")]
        scrivi(os.path.join(self.cartella, "marker.csv"), "timecode;colour;duration;source;text\r\n" + "".join(
            "%s;%s;%d;%s;%s\r\n" % (tc((T0 + f) % GIORNO), c, du, fo, t) for f, c, du, fo, t in marcati))
        r, esito = self.progetto("--atem", "--dal-registratore")
        self.assertIs(esito["ok"], True, esito)
        self.assertIn("3 camera angles, no live cut (timeline of %s), 3 markers" % self.tracce[0], esito["testo"])
        file = [os.path.join(self.cartella, t + ".mov") for t in self.tracce]
        # FCPXML: valid, three angles, the timeline one camera whole, the markers on it.
        fcpxml = self.file_progetto(".fcpxml")
        valida_fcpxml(self, fcpxml, self.casa)
        radice, t0, d, tagli_, marker = leggi_fcpxml(fcpxml)
        self.assertEqual([a.get("name") for a in radice.iter("mc-angle")], self.tracce)
        self.assertEqual([(s, e, n) for s, e, n, _ in tagli_], [(0, D, self.tracce[0])])
        self.assertEqual([(f, v, n) for f, v, n, _, _ in marker],
                         [(3, "go", "colour Red"), (D // 2, "Blue", "colour Blue"),
                          (D // 2, "same frame", "colour Rose")])
        # EDL, markers EDL and Premiere XML through OpenTimelineIO.
        self.assertEqual(tagli_edl_otio(self, self.file_progetto(".edl"), T0, self.cartella),
                         [(0, D, self.tracce[0] + ".mov")])
        self.assertEqual(marker_edl_otio(self, self.file_progetto(" markers.edl"), T0),
                         [(3, "Red", "go", 1), (D // 2, "Blue", "Blue", 1), (D // 2 + 1, "Rose", "same frame", 10)])
        tagli_pr, angoli, marker_pr = premiere_otio(self, self.file_progetto(" Premiere.xml"))
        self.assertEqual(tagli_pr, [(0, D, file[0])])
        self.assertEqual(angoli, [[f] for f in file])
        self.assertEqual(marker_pr, [(3, "Red", "go", 1), (D // 2, "Blue", "Blue", 1),
                                     (D // 2, "Rose", "same frame", 10)])

    def test_resolve_project_through_its_scripting_module(self):
        attesi, nomi = self.prepara()
        registro = os.path.join(self.casa, "resolve.json")
        modulo = {"RESOLVE_SCRIPT_API": os.path.join(QUI, "resolve_finto"), "RESOLVE_FINTO_LOG": registro,
                  "RESOLVE_EXE": os.path.join(self.casa, "no resolve here")}
        r, esito = self.progetto("--atem", "--nomi", nomi, ambiente=modulo)
        self.assertIs(esito["ok"], True, esito)
        nome = os.path.basename(self.cartella)
        self.assertIn('Resolve project "%s" built: timeline "%s live cut" with 13 clips and 3 markers' % (nome, nome),
                      esito["testo"])
        fatto = pr.leggi_json(registro)
        self.assertEqual(fatto["progetti"], [nome])
        self.assertEqual(fatto["impostazioni"], {"timelineFrameRate": "25"})
        self.assertEqual(fatto["avvio_timecode"], tc(self.T0))
        self.assertEqual(sorted(fatto["importati"]), sorted(os.path.join(self.cartella, t + ".mov") for t in self.tracce))
        video = [v for v in fatto["aggiunti"] if v[5] == 1]
        # Clip frames count from each file's first frame; record frames are absolute.
        self.assertEqual([(v[3] - self.T0, v[3] - self.T0 + v[2] - v[1], v[0][:-4]) for v in video], attesi)
        self.assertEqual([v[1] for v in video], [s for s, _, _ in attesi])
        audio = [v for v in fatto["aggiunti"] if v[5] == 2]
        self.assertEqual(audio, [[self.tracce[0] + ".mov", 0, self.D, self.T0, 1, 2]])
        self.assertEqual([m[:3] + [m[4]] for m in fatto["marker"]], [
            [5, "Red", "Start & <go> \"now\"", 1], [self.D // 2, "Green", "Applauso è", 25],
            [self.D - 10, "Yellow", "Yellow", 3]])

        # A Resolve that does not answer (closed, free edition): the files are there all the same.
        modulo["RESOLVE_FINTO_STATO"] = "chiuso"
        r, esito = self.progetto("--atem", "--nomi", nomi, ambiente=modulo)
        self.assertIs(esito["ok"], True, esito)
        self.assertIn("Resolve project not built: Resolve does not answer scripts: outside scripts need "
                      "DaVinci Resolve Studio", esito["testo"])
        self.assertTrue(os.path.isfile(self.file_progetto(".fcpxml")))

    def test_hyperdeck_clips_are_extra_angles_and_stand_in_for_sources_without_a_track(self):
        nomi = os.path.join(self.casa, "nomi.json")
        scrivi(nomi, json.dumps(porte_e_nomi(self.cartella, self.tracce)))
        T0, D = self.T0, self.D
        # The deck's clip: the program recorded on the same timecode.
        mazzo = os.path.join(self.casa, "deck & clips")
        os.makedirs(mazzo, exist_ok=True)
        shutil.copy(os.path.join(self.cartella, self.tracce[2] + ".mov"), os.path.join(mazzo, "Clip=1|A.mov"))
        scrivi(os.path.join(self.cartella, "hyperdeck.json"),
               '{"cartella": %s, "abbinamenti": "Clip%%3D1%%7CA.mov=Program|missing.mov"}\n' % json.dumps(mazzo))
        registro_atem(self.cartella, [collegato(1, T0 - 30), stacco(3010, T0 + 30), stacco(2, T0 + 60)])
        r, esito = self.progetto("--atem", "--nomi", nomi)
        self.assertIs(esito["ok"], True, esito)
        self.assertIn("3 camera angles + 1 HyperDeck clip, 2 cuts", esito["testo"])
        self.assertIn("HyperDeck clip missing.mov cannot be read", esito["testo"])
        self.assertIn("ATEM source 3010 has no ISO track: the HyperDeck clip stands in", esito["testo"])
        radice, _, _, tagli_, _ = leggi_fcpxml(self.file_progetto(".fcpxml"))
        self.assertEqual([a.get("name") for a in radice.iter("mc-angle")],
                         ["Camera 1", "Camera 2", "Camera 3", "Program"])
        self.assertEqual([(s, e, n) for s, e, n, _ in tagli_], [(0, 30, "Camera 1"), (30, 60, "Program"),
                                                                 (60, D, "Camera 2")])
        rep = [a.find("media-rep").get("src") for a in radice.iter("asset")]
        self.assertEqual(rep[3], pr.url_file(os.path.join(mazzo, "Clip=1|A.mov")))
        eventi = leggi_edl(leggi(self.file_progetto(".edl")))
        self.assertEqual([(e[1], e[6]) for e in eventi], [("CAM1", self.tracce[0] + ".mov"), ("HD1", "Clip=1|A.mov"),
                                                          ("CAM2", self.tracce[1] + ".mov")])
        seq = ET.parse(self.file_progetto(" Premiere.xml")).getroot().find("sequence")
        self.assertEqual(len(seq.findall("media/video/track")), 5)

    def test_each_writer_runs_on_its_own_and_writes_what_the_builder_writes(self):
        _, nomi = self.prepara()
        r, esito = self.progetto("--atem", "--nomi", nomi)
        self.assertIs(esito["ok"], True, esito)
        env = dict(os.environ, FFPROBE=FFPROBE, RESOLVE_SCRIPT_API=os.path.join(self.casa, "no resolve"))
        for script, coda in (("genera_fcpxml.py", ".fcpxml"), ("genera_premiere.py", " Premiere.xml"),
                             ("genera_edl.py", ".edl")):
            with self.subTest(script):
                uscita = os.path.join(self.casa, "solo" + coda)
                r = subprocess.run([sys.executable, os.path.join(SCRIPT, script), self.cartella, "--nomi", nomi,
                                    "--uscita", uscita], env=env, capture_output=True, timeout=300)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                ultima = r.stdout.decode("utf-8").strip().split("\n")[-1]
                self.assertEqual(json.loads(ultima), {"ok": True, "file": uscita})
                self.assertEqual(leggi(uscita), leggi(self.file_progetto(coda)))
        r = subprocess.run([sys.executable, os.path.join(SCRIPT, "crea_progetto_resolve.py"), self.cartella],
                           env=env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1)
        esito = json.loads(r.stdout.decode("utf-8").strip().split("\n")[-1])
        self.assertIs(esito["ok"], False)
        self.assertIn("DaVinci Resolve is not installed on this computer (no scripting module in ", esito["testo"])
        r = subprocess.run([sys.executable, os.path.join(SCRIPT, "genera_fcpxml.py"), os.path.join(self.casa, "none")],
                           env=env, capture_output=True, timeout=300)
        self.assertEqual(r.returncode, 1)
        self.assertIn("no registrazione.json in", json.loads(r.stdout)["errore"])

    def test_a_folder_it_cannot_read_reports_why(self):
        os.rename(os.path.join(self.cartella, "registrazione.json"), os.path.join(self.casa, "r.json"))
        try:
            r, esito = self.progetto("--atem", "--dal-registratore")
        finally:
            os.rename(os.path.join(self.casa, "r.json"), os.path.join(self.cartella, "registrazione.json"))
        self.assertIs(esito["ok"], False)
        self.assertIn("Project not built: no registrazione.json", esito["testo"])
        self.assertNotEqual(r.returncode, 0)


if __name__ == "__main__":
    unittest.main()

