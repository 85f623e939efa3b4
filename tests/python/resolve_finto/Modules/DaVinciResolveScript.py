"""A stand-in for DaVinci Resolve's scripting module: it answers the calls
the project builder makes, as Resolve 19 does, and writes what it was asked
to do into the JSON file named by RESOLVE_FINTO_LOG when the project is
saved. RESOLVE_FINTO_STATO="chiuso" makes it answer as a Resolve that is not
running."""

import json
import os

registro = {"progetti": [], "impostazioni": {}, "importati": [], "timeline": [], "aggiunti": [], "marker": [],
            "bobine": {}, "avvio_timecode": None}


class Elemento:
    def __init__(self, percorso):
        self.percorso = percorso

    def GetClipProperty(self, chiave=None):
        return self.percorso if chiave == "File Path" else {"File Path": self.percorso}

    def SetClipProperty(self, chiave, valore):
        registro["bobine"][os.path.basename(self.percorso)] = valore
        return True


class ElementoTimeline:
    def __init__(self, durata):
        self.durata = durata

    def GetDuration(self):
        return self.durata


class Timeline:
    def __init__(self, nome):
        self.nome = nome
        self.inizio = 90000  # 01:00:00:00, Resolve's default

    def SetStartTimecode(self, testo):
        registro["avvio_timecode"] = testo
        h, m, s, f = (int(x) for x in testo.split(":"))
        self.inizio = ((h * 60 + m) * 60 + s) * 25 + f
        return True

    def GetStartFrame(self):
        return self.inizio

    def AddMarker(self, fotogramma, colore, nome, nota, durata, dati):
        # As Resolve: one marker per frame, a second one refused.
        if any(m[0] == fotogramma for m in registro["marker"]):
            return False
        registro["marker"].append([fotogramma, colore, nome, nota, durata])
        return True

    def DeleteClips(self, elementi):
        return True


class MediaPool:
    def GetRootFolder(self):
        return "radice"

    def AddSubFolder(self, genitore, nome):
        return nome

    def SetCurrentFolder(self, cartella):
        return True

    def ImportMedia(self, file):
        registro["importati"].extend(file)
        return [Elemento(f) for f in file]

    def CreateEmptyTimeline(self, nome):
        registro["timeline"].append(nome)
        return Timeline(nome)

    def AppendToTimeline(self, voci):
        fuori = []
        for v in voci:
            registro["aggiunti"].append([os.path.basename(v["mediaPoolItem"].percorso), v["startFrame"],
                                         v["endFrame"], v["recordFrame"], v["trackIndex"], v["mediaType"]])
            fuori.append(ElementoTimeline(v["endFrame"] - v["startFrame"]))
        return fuori


class Progetto:
    def SetSetting(self, chiave, valore):
        registro["impostazioni"][chiave] = valore
        return True

    def GetMediaPool(self):
        return MediaPool()

    def SetCurrentTimeline(self, timeline):
        return True


class GestoreProgetti:
    def CreateProject(self, nome):
        registro["progetti"].append(nome)
        return Progetto()

    def SaveProject(self):
        with open(os.environ["RESOLVE_FINTO_LOG"], "w", encoding="utf-8") as f:
            json.dump(registro, f, ensure_ascii=False)
        return True


class Resolve:
    def GetProjectManager(self):
        return GestoreProgetti()


def scriptapp(nome):
    if os.environ.get("RESOLVE_FINTO_STATO") == "chiuso":
        return None
    return Resolve() if nome == "Resolve" else None
