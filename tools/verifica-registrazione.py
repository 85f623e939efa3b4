#!/usr/bin/env python3
"""Checks a recording folder with ffprobe: every track's MOV has a DNxHD
video stream, a PCM audio stream and a timecode track; all tracks have the
same number of frames and the same start timecode; each WAV beside a MOV
holds exactly that many frames of audio. For a finished recording the frame
count is the span from "inizio" to "fine" of registrazione.json, the
timecode is "inizio", and rapporto.txt accounts for every frame; a
recording that said not all its tracks reached the end ("incompleta", a
machine too busy to encode in real time) is held only to what each track
itself wrote, from the common start.
Usage: verifica-registrazione.py FFPROBE FOLDER TRACKS [riparata|incompleta]"""
import glob
import json
import os
import re
import subprocess
import sys


def sonda(ffprobe, file):
    r = subprocess.run([ffprobe, "-v", "error", "-count_packets", "-show_streams", "-of", "json", file],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise RuntimeError(f"{file}: ffprobe failed: {r.stderr.strip()}")
    return json.loads(r.stdout)["streams"]


def quadri(tc, fps):
    h, m, s, f = (int(x) for x in tc.split(":"))
    return ((h * 60 + m) * 60 + s) * fps + f


def main():
    ffprobe, cartella, tracce = sys.argv[1], sys.argv[2], int(sys.argv[3])
    riparata = len(sys.argv) > 4 and sys.argv[4] == "riparata"
    incompleta = len(sys.argv) > 4 and sys.argv[4] == "incompleta"
    errori = []
    mov = sorted(glob.glob(os.path.join(cartella, "*.mov")))
    if len(mov) != tracce:
        print(f"{len(mov)} MOV files in {cartella}, {tracce} expected")
        return 1
    documento = None
    if not riparata:
        with open(os.path.join(cartella, "registrazione.json"), encoding="utf-8") as f:
            documento = json.load(f)
    conteggi, timecode = {}, {}
    for file in mov:
        nome = os.path.basename(file)
        flussi = sonda(ffprobe, file)
        video = [s for s in flussi if s["codec_type"] == "video"]
        audio = [s for s in flussi if s["codec_type"] == "audio"]
        dati = [s for s in flussi if s["codec_type"] == "data"]
        if len(video) != 1 or video[0]["codec_name"] != "dnxhd":
            errori.append(f"{nome}: not one DNxHD video stream")
            continue
        if len(audio) != 1 or not audio[0]["codec_name"].startswith("pcm_"):
            errori.append(f"{nome}: not one PCM audio stream")
        tc = video[0].get("tags", {}).get("timecode") or (dati[0].get("tags", {}).get("timecode") if dati else None)
        if not dati or not tc:
            errori.append(f"{nome}: no timecode track")
        conteggi[nome] = int(video[0]["nb_read_packets"])
        timecode[nome] = tc
        wav = file[:-4] + ".wav"
        if not os.path.exists(wav):
            errori.append(f"{nome}: no WAV beside it")
            continue
        w = sonda(ffprobe, wav)
        if len(w) != 1 or w[0]["codec_type"] != "audio":
            errori.append(f"{nome}: the WAV has not one audio stream")
            continue
        fps_num, fps_den = (int(x) for x in video[0]["r_frame_rate"].split("/"))
        campioni = int(w[0]["duration_ts"])
        attesi = conteggi[nome] * int(w[0]["sample_rate"]) * fps_den // fps_num
        if campioni != attesi:
            errori.append(f"{nome}: WAV of {campioni} samples, {attesi} expected for {conteggi[nome]} frames")
    if len(set(conteggi.values())) > 1 and not incompleta:
        errori.append(f"the tracks differ in frames: {conteggi}")
    if len(set(timecode.values())) > 1:
        errori.append(f"the tracks differ in start timecode: {timecode}")
    if any(n == 0 for n in conteggi.values()):
        errori.append("a track has no frames")
    if documento:
        fps = int(documento["fps"])
        attesi = (quadri(documento["fine"], fps) - quadri(documento["inizio"], fps)) % (fps * 86400)
        for nome, n in conteggi.items():
            if n != attesi and not (incompleta and n < attesi):
                errori.append(f"{nome}: {n} frames, {attesi} from {documento['inizio']} to {documento['fine']}")
            if timecode.get(nome) != documento["inizio"]:
                errori.append(f"{nome}: timecode {timecode.get(nome)}, recording started at {documento['inizio']}")
        with open(os.path.join(cartella, "rapporto.txt"), encoding="utf-8") as f:
            for riga in f:
                m = re.match(r"(.*): received \d+ written (\d+) filled (\d+) black (\d+)", riga)
                if not m:
                    continue
                n = conteggi.get(m.group(1) + ".mov")
                if n is not None and int(m.group(2)) + int(m.group(3)) + int(m.group(4)) != n:
                    errori.append(f"{m.group(1)}: the report accounts for other than {n} frames: {riga.strip()}")
    for e in errori:
        print(e)
    if not errori:
        print(f"{len(mov)} tracks of {next(iter(conteggi.values()))} frames from {next(iter(timecode.values()))}")
    return 1 if errori else 0


if __name__ == "__main__":
    sys.exit(main())
