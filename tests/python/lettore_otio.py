"""Edit projects read back with OpenTimelineIO, a reader that is not ours.

The tests call `leggi(percorso)`: it runs this file as a program in an
environment made by OpenTimelineIO's own env.sh (found as shared/otio beside
the source tree or a folder above it, or named by $PELAGORA_OTIO), so its
modules never mix with the test's. The program prints what the reader saw as
JSON; `leggi` returns it, or raises `Assente` when OpenTimelineIO is not
there, so that the tests can skip with a clear message.

    lettore_otio.py FILE [ADAPTER]    prints {"tracce": [...], "marker": [...]}

Every time is a whole frame at 25 fps counted as the reader counts it.
"""

import json
import os
import subprocess
import sys

QUI = os.path.dirname(os.path.abspath(__file__))
SORGENTI = os.path.abspath(os.path.join(QUI, "..", ".."))


class Assente(Exception):
    """OpenTimelineIO is not available here; the text says why."""


def cartella_otio():
    if os.environ.get("PELAGORA_OTIO"):
        candidata = os.environ["PELAGORA_OTIO"]
        return candidata if os.path.isfile(os.path.join(candidata, "env.sh")) else None
    d = SORGENTI
    for _ in range(3):
        d = os.path.dirname(d)
        candidata = os.path.join(d, "shared", "otio")
        if os.path.isfile(os.path.join(candidata, "env.sh")):
            return candidata
    return None


_ambiente = None


def ambiente():
    """The environment env.sh makes, or raises Assente."""
    global _ambiente
    if _ambiente is None:
        cartella = cartella_otio()
        if not cartella:
            raise Assente("OpenTimelineIO not found (no shared/otio/env.sh beside the source tree or in "
                          "$PELAGORA_OTIO): the project is not read back by a third-party reader")
        try:
            r = subprocess.run(["bash", "-c", '. "$1" && env -0', "env", os.path.join(cartella, "env.sh")],
                               capture_output=True, timeout=60)
        except (OSError, subprocess.SubprocessError) as e:
            raise Assente("OpenTimelineIO's env.sh cannot be run: %s" % e)
        if r.returncode != 0:
            raise Assente("OpenTimelineIO's env.sh failed: %s" % r.stderr.decode("utf-8", "replace"))
        env = dict(v.split("=", 1) for v in r.stdout.decode("utf-8", "replace").split("\0") if "=" in v)
        prova = subprocess.run([sys.executable, "-c", "import opentimelineio"], env=env, capture_output=True,
                               timeout=120)
        if prova.returncode != 0:
            raise Assente("OpenTimelineIO does not load with %s: %s" % (
                sys.executable, prova.stderr.decode("utf-8", "replace").strip().splitlines()[-1:]))
        _ambiente = env
    return _ambiente


def leggi(percorso, adattatore=None):
    """What OpenTimelineIO reads from an edit file: a dict, or raises
    AssertionError with the reader's own complaint when it refuses it."""
    argomenti = [sys.executable, os.path.abspath(__file__), percorso] + ([adattatore] if adattatore else [])
    r = subprocess.run(argomenti, env=ambiente(), capture_output=True, timeout=300)
    if r.returncode != 0:
        raise AssertionError("OpenTimelineIO refused %s: %s" % (percorso, r.stderr.decode("utf-8", "replace")))
    return json.loads(r.stdout.decode("utf-8"))


# --- the program, run in OpenTimelineIO's environment -------------------------------

def _fotogrammi(t):
    valore = t.rescaled_to(25).value
    assert abs(valore - round(valore)) < 1e-6, valore
    return int(round(valore))


def _intervallo(r):
    return [_fotogrammi(r.start_time), _fotogrammi(r.duration)] if r is not None else None


def _semplice(x):
    """OpenTimelineIO's metadata containers as plain dicts and lists."""
    if hasattr(x, "items"):
        return {str(k): _semplice(v) for k, v in x.items()}
    if not isinstance(x, (str, bytes)) and hasattr(x, "__iter__"):
        return [_semplice(v) for v in x]
    return x if isinstance(x, (str, int, float, bool, type(None))) else str(x)


def _marker(m):
    return {"nome": m.name, "colore": str(m.color), "intervallo": _intervallo(m.marked_range),
            "metadati": _semplice(m.metadata)}


def _principale(argv):
    import opentimelineio as otio

    percorso = argv[0]
    opzioni = {"rate": 25} if percorso.lower().endswith(".edl") else {}
    if len(argv) > 1:
        opzioni["adapter_name"] = argv[1]
    t = otio.adapters.read_from_file(percorso, **opzioni)
    tracce = []
    for traccia in t.tracks:
        voci = []
        for voce in traccia:
            if isinstance(voce, otio.schema.Gap):
                voci.append({"tipo": "gap", "posto": _intervallo(voce.range_in_parent())})
                continue
            if not isinstance(voce, otio.schema.Clip):
                continue
            rif = voce.media_reference
            metadati = _semplice(voce.metadata)
            voci.append({
                "tipo": "clip", "nome": voce.name,
                "posto": _intervallo(voce.range_in_parent()),
                "sorgente": _intervallo(voce.source_range),
                "file": getattr(rif, "target_url", None),
                "disponibile": _intervallo(getattr(rif, "available_range", None)),
                "abilitato": voce.enabled,
                "bobina": (metadati.get("cmx_3600") or {}).get("reel"),
                "commenti": (metadati.get("cmx_3600") or {}).get("comments") or [],
                "marker": [_marker(m) for m in voce.markers],
            })
        tracce.append({"nome": traccia.name, "tipo": str(traccia.kind), "abilitata": traccia.enabled,
                       "inizio": _fotogrammi(traccia.source_range.start_time) if traccia.source_range else 0,
                       "voci": voci})
    inizio = t.global_start_time
    print(json.dumps({"nome": t.name, "inizio": _fotogrammi(inizio) if inizio is not None else None,
                      "durata": _fotogrammi(t.duration()), "tracce": tracce,
                      "marker": [_marker(m) for m in t.tracks.markers]}, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(_principale(sys.argv[1:]))
