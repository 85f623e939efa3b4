#!/usr/bin/env bash
# Proves the Debian package on a fresh Debian 12 with nothing of the source
# tree: makes a minimal Debian 12 root (debootstrap), installs the .deb there
# with apt (which must find every dependency the package declares, and
# installs no recommendation, so there is no WebKitGTK), and runs the
# installed recorder in that root (chroot):
#   - pelagora --elenco lists the simulated ports;
#   - a 3-second console recording of two inputs, whose MOV and WAV files
#     this machine's ffprobe reads back (streams, frames, timecode);
#   - the edit project built from that recording by the installed scripts,
#     which find the installed ffprobe and the system's python3;
#   - the interactive recorder started for its window: its first line says
#     the page goes to the web browser (no WebKitGTK there), it serves
#     "/stato" and its installed page on loopback, records from the page,
#     builds the edit project of that recording with its installed script,
#     and closes on "/esci".
# The base root is made once and cached under ~/.cache/pelagora-build (a
# first run fetches about 45 MB from deb.debian.org: a few minutes; later
# runs take seconds); every run installs into a fresh copy of it.
# Usage: test-deb.sh PACKAGE.deb FFPROBE MACCHINA_CONTROLLATA
# Exits 77 (a skip for ctest) when a root cannot be made here, saying why;
# any failed check exits 1.
set -uo pipefail
deb="${1:?the package}"
ffprobe="${2:?the ffprobe of this machine}"
controllata="${3:?the tool that marks a machine as checked}"
CACHE_ROOT="${PELAGORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pelagora-build}"
MIRROR="${PELAGORA_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

salta() { echo "SKIPPED: $*"; exit 77; }
sbaglia() { echo "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || salta "making a Debian root needs root (run the tests as root)"
command -v debootstrap >/dev/null 2>&1 || salta "debootstrap is not installed (tools/install-deps.sh installs it)"
command -v chroot >/dev/null 2>&1 || salta "chroot is not available"
unshare --mount --propagation private true 2>/dev/null || salta "no mount namespace can be made here (unshare)"
[ -f "$deb" ] || sbaglia "no package at $deb: cmake --build build --target pacchetto-deb makes it (tools/build.sh does)"
[ -x "$ffprobe" ] || salta "no ffprobe at $ffprobe"
[ -x "$controllata" ] || sbaglia "no $controllata"
# The package must come from this build: one older than the program would
# prove nothing about it.
programma="$(dirname "$deb")/pelagora"
if [ -f "$programma" ] && [ "$programma" -nt "$deb" ]; then
  sbaglia "the package is older than the program: cmake --build build --target pacchetto-deb"
fi

# The base root, made once: debootstrap's minimal variant of Debian 12 with
# apt's package lists. Runs of other work trees wait for one being made.
base="$CACHE_ROOT/debian12-root"
archivi="$CACHE_ROOT/debian12-archives"
mkdir -p "$CACHE_ROOT" "$archivi/partial"
exec 8>"$CACHE_ROOT/.debian12.lock"
flock 8
if [ ! -f "$base/.complete" ]; then
  echo "making the Debian 12 base root in $base (once)"
  rm -rf "$base"
  inizio=$(date +%s)
  if ! debootstrap --variant=minbase --cache-dir="$archivi" bookworm "$base" "$MIRROR" \
      >"$CACHE_ROOT/debian12-debootstrap.log" 2>&1; then
    tail -n 5 "$CACHE_ROOT/debian12-debootstrap.log"
    rm -rf "$base"
    if grep -qiE "resolv|connect|download|Failed getting release file|unable to fetch" \
        "$CACHE_ROOT/debian12-debootstrap.log"; then
      salta "the Debian mirror $MIRROR cannot be reached: no root can be made"
    fi
    sbaglia "debootstrap failed (see $CACHE_ROOT/debian12-debootstrap.log)"
  fi
  rm -f "$base/var/cache/apt/archives/"*.deb
  touch "$base/.complete"
  echo "base root made in $(( $(date +%s) - inizio )) s"
fi
flock -u 8

lavoro="$(mktemp -d "${TMPDIR:-/tmp}/pelagora-deb-XXXXXX")"
export lavoro base archivi deb ffprobe controllata
# Everything from here runs in a mount namespace of its own, so that the
# mounts of the root go with it whatever happens; the trap unmounts them too.
unshare --mount --propagation private bash -s <<'NELLO_SPAZIO'
set -uo pipefail
sbaglia() { echo "FAILED: $*"; exit 1; }
radice="$lavoro/radice"
montati=()
smonta() {
  local i
  for (( i=${#montati[@]}-1; i>=0; i-- )); do umount -l "${montati[$i]}" 2>/dev/null; done
}
trap 'smonta' EXIT
monta() { mount "$@" && montati+=("${@: -1}"); }

# A fresh root over the cached base: an overlay where the kernel allows one,
# else a copy.
mkdir -p "$radice" "$lavoro/sopra" "$lavoro/lavoro-overlay"
if ! monta -t overlay overlay -o "lowerdir=$base,upperdir=$lavoro/sopra,workdir=$lavoro/lavoro-overlay" "$radice" \
    2>/dev/null; then
  cp -a --reflink=auto "$base/." "$radice/" || sbaglia "the base root cannot be copied"
fi
[ -e "$radice/usr/lib/pelagora" ] && sbaglia "the base root already holds the recorder"
# The program reads /proc (its own folder, the machine); apt and the
# recorder write to /dev/null; the downloaded packages are kept for next time.
monta -t proc proc "$radice/proc" || sbaglia "/proc cannot be mounted in the root"
monta --bind /dev "$radice/dev" || sbaglia "/dev cannot be mounted in the root"
monta --bind "$archivi" "$radice/var/cache/apt/archives" || sbaglia "the package cache cannot be mounted"
cp -L /etc/resolv.conf "$radice/etc/resolv.conf" 2>/dev/null
nel() { chroot "$radice" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
          HOME=/root LANG=C.UTF-8 PELAGORA_SENZA_RICERCA_RETE=1 "$@"; }

# The package, with the dependencies it declares and nothing it recommends.
cp "$deb" "$radice/tmp/pelagora.deb"
installa() {
  nel apt-get install -y -q --no-install-recommends -o Dpkg::Use-Pty=0 /tmp/pelagora.deb \
    >"$lavoro/apt.log" 2>&1
}
# The package cache is shared by the runs of every work tree: one apt at a
# time uses it.
exec 9>"$archivi.lock"
flock 9
if ! installa; then
  # Lists too old for the mirror's packages, or none yet: fetched afresh.
  nel apt-get update -q >"$lavoro/apt-update.log" 2>&1 || {
    tail -n 5 "$lavoro/apt-update.log"
    echo "SKIPPED: the Debian mirror cannot be reached: the package's dependencies cannot be installed"
    exit 77
  }
  installa || { tail -n 20 "$lavoro/apt.log"; sbaglia "apt could not install the package"; }
fi
flock -u 9
echo "installed: $(nel dpkg-query -W -f='${Package} ${Version} ${Status}' pelagora)"
nel dpkg-query -W -f='${Status}' libwebkit2gtk-4.1-0 2>/dev/null | grep -q "install ok installed" &&
  sbaglia "WebKitGTK was installed, though only recommended"
[ -L "$radice/usr/bin/pelagora" ] || sbaglia "no /usr/bin/pelagora"
for f in pelagora ffprobe interfaccia/registratore.html script/progetto_da_registratore.py \
         script/registro_atem.py licences/copyright.txt; do
  [ -e "$radice/usr/lib/pelagora/$f" ] || sbaglia "/usr/lib/pelagora/$f is not installed"
done
[ -f "$radice/usr/share/doc/pelagora/copyright" ] || sbaglia "no copyright file"

# The listing.
nel pelagora --elenco >"$lavoro/elenco.txt" 2>&1 || { cat "$lavoro/elenco.txt"; sbaglia "pelagora --elenco failed"; }
grep -q "(1)" "$lavoro/elenco.txt" || { cat "$lavoro/elenco.txt"; sbaglia "--elenco lists no port"; }
echo "--elenco: $(grep -c "(" "$lavoro/elenco.txt") lines of ports"

# A 3-second console recording of two inputs.
mkdir -p "$radice/tmp/prova"
nel pelagora --porte "(1);(2)" --cartella /tmp/prova/rec --secondi 3 --mbit 36 --porta-marker 0 --forza \
  </dev/null >"$lavoro/registra.txt" 2>&1 || { cat "$lavoro/registra.txt"; sbaglia "the recording failed"; }
rec="$radice/tmp/prova/rec"
mov=("$rec"/*.mov)
wav=("$rec"/*.wav)
[ ${#mov[@]} -eq 2 ] && [ -f "${mov[0]}" ] || { ls -la "$rec"; sbaglia "not two MOV files"; }
[ ${#wav[@]} -eq 2 ] && [ -f "${wav[0]}" ] || { ls -la "$rec"; sbaglia "not two WAV files"; }
for m in "${mov[@]}"; do
  letto="$("$ffprobe" -v error -count_packets -show_entries \
    stream=codec_name,codec_type,width,height,nb_read_packets:stream_tags=timecode -of compact "$m")" ||
    sbaglia "ffprobe cannot read $m"
  echo "$(basename "$m"): $(tr '\n' ' ' <<<"$letto")"
  grep -q "codec_name=dnxhd|codec_type=video|width=1920|height=1080" <<<"$letto" || sbaglia "$m: no DNxHD 1080 video"
  grep -q "codec_type=audio" <<<"$letto" || sbaglia "$m: no audio"
  grep -qE "tag:timecode=[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{2}" <<<"$letto" || sbaglia "$m: no timecode"
  # Every track starts on the same timecode and has the same frames, at
  # least the 75 of 3 s.
  video="$(grep "codec_type=video" <<<"$letto")"
  fotogrammi="$(sed -n 's/.*nb_read_packets=\([0-9]*\).*/\1/p' <<<"$video")"
  timecode="$(sed -n 's/.*tag:timecode=\([0-9:]*\).*/\1/p' <<<"$video")"
  [ "$fotogrammi" -ge 75 ] || sbaglia "$m: $fotogrammi frames, fewer than the 75 of 3 s"
  [ -z "${primo:-}" ] && primo="$fotogrammi $timecode"
  [ "$fotogrammi $timecode" = "$primo" ] || sbaglia "$m: $fotogrammi frames from $timecode, the first track $primo"
done
for w in "${wav[@]}"; do
  "$ffprobe" -v error -show_entries stream=codec_type -of csv=p=0 "$w" | grep audio >/dev/null || sbaglia "$w is no audio"
done

# The edit project of that recording, by the installed scripts.
nel python3 /usr/lib/pelagora/script/progetto_da_registratore.py /tmp/prova/rec --dal-registratore \
  </dev/null >"$lavoro/progetto.txt" 2>&1 || { cat "$lavoro/progetto.txt"; sbaglia "the project script failed"; }
python3 - "$rec" <<'PY' || { cat "$lavoro/progetto.txt"; sbaglia "no edit project"; }
import json, os, sys
rec = sys.argv[1]
with open(os.path.join(rec, "progetto.json"), encoding="utf-8") as f:
    esito = json.load(f)
assert esito.get("ok") is True, esito
made = sorted(os.listdir(os.path.join(rec, "progetto")))
assert any(n.endswith(".fcpxml") for n in made), made
assert any(n.endswith(".edl") for n in made), made
print("project:", ", ".join(made))
PY

# The interactive recorder, asked for its window on a machine without
# WebKitGTK and without a display, on a free port of the loopback it shares
# with this machine.
porta="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$radice/tmp/prova/casa/Pelagora"
printf '{"porta": %s, "mbit": 36}' "$porta" >"$radice/tmp/prova/casa/Pelagora/impostazioni.json"
cp "$controllata" "$radice/tmp/prova/macchina_controllata"
chroot "$radice" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/prova/casa /tmp/prova/macchina_controllata ||
  sbaglia "the machine cannot be marked as checked"
mkfifo "$lavoro/ingresso"
chroot "$radice" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/prova/casa LANG=C.UTF-8 PELAGORA_SENZA_RICERCA_RETE=1 \
  pelagora <"$lavoro/ingresso" >"$lavoro/host.txt" 2>&1 &
host=$!
exec 7>"$lavoro/ingresso"  # its keyboard stays open until the end
python3 - "$porta" "$lavoro/host.txt" "$radice" <<'PY'
import json, os, sys, time, urllib.parse, urllib.request
porta, uscita, radice = sys.argv[1], sys.argv[2], sys.argv[3]
base = "http://127.0.0.1:%s" % porta

def chiedi(percorso):
    return json.loads(urllib.request.urlopen(base + percorso, timeout=60).read())

def attendi(condizione, cosa):
    limite = time.monotonic() + 180  # a hang guard
    while True:
        try:
            stato = chiedi("/stato")
            if condizione(stato):
                return stato
        except OSError:
            pass
        if time.monotonic() > limite:
            sys.exit("FAILED: %s; the recorder said:\n%s" % (cosa, open(uscita).read()))
        time.sleep(0.2)

stato = attendi(lambda s: True, "no answer on /stato")
assert stato["fase"] == "ferma", stato
pagina = urllib.request.urlopen(base + "/", timeout=60).read().decode("utf-8")
assert "registratore.js" in pagina, pagina[:300]
print("/stato: fase", stato["fase"], "; the installed page:", len(pagina), "bytes")

# A recording from the page, and the project the recorder builds from it
# with its installed script, the system's python3 and the installed ffprobe.
os.makedirs(os.path.join(radice, "tmp/prova/pagina"), exist_ok=True)
impostazioni = chiedi("/impostazioni?cartella=" + urllib.parse.quote("/tmp/prova/pagina"))
assert impostazioni.get("errore", "") == "", impostazioni
avvio = chiedi("/rec?armate=0,1&forza=1")
assert avvio.get("ok") is True, avvio
attendi(lambda s: s["fase"] == "registra", "the recording did not start")
time.sleep(2)
assert chiedi("/stop") == {"ok": True}
attendi(lambda s: s["fase"] == "ferma", "the recording did not stop")
cartella = os.path.join(radice, avvio["cartella"].lstrip("/"))
with open(os.path.join(cartella, "registrazione.json"), encoding="utf-8") as f:
    inizio = json.load(f)["inizio"]
# The switcher's cut log of a recording that stayed on camera 1.
with open(os.path.join(cartella, "atem.jsonl"), "w", encoding="utf-8") as f:
    f.write(json.dumps({"ora_host": "2026-01-01T10:00:00.000+00:00", "evento": "collegato", "rientro": False,
                        "programma": 1, "nome": "Camera 1", "nome_breve": "CAM1", "timecode": inizio}) + "\n")
# The project the recorder builds by itself at STOP comes first.
attendi(lambda s: s["progetto_stato"] != 1, "the project built at STOP did not end")
risposta = chiedi("/progetto")
assert risposta == {"ok": True}, risposta
stato = attendi(lambda s: s["progetto_stato"] in (2, 3), "the project was not built")
assert stato["progetto_stato"] == 2, stato["progetto"]
fatti = sorted(os.listdir(os.path.join(cartella, "progetto")))
print("project by the recorder:", stato["progetto"].splitlines()[0], "|", ", ".join(fatti))
assert chiedi("/esci") == {"ok": True}
PY
esito=$?
exec 7>&-
# A failed check leaves it running: it goes at once.
[ "$esito" -eq 0 ] || { kill -9 "$host" 2>/dev/null; wait "$host"; cat "$lavoro/host.txt"; exit 1; }
for _ in $(seq 600); do kill -0 "$host" 2>/dev/null || break; sleep 0.2; done
kill -0 "$host" 2>/dev/null && { kill -9 "$host"; sbaglia "the recorder did not close on /esci"; }
wait "$host"; codice=$?
head -n 3 "$lavoro/host.txt"
[ "$codice" -eq 0 ] || sbaglia "the interactive recorder exited $codice"
# Its first line after the session log's.
sed -n 2p "$lavoro/host.txt" | grep -q "^Pelagora: the page opens in the web browser: WebKitGTK 4.1 cannot be loaded (" ||
  sbaglia "its first line does not say that the page goes to the web browser"
grep -q "^⚠ window: WebKitGTK 4.1 cannot be loaded (.*), opening the web browser$" "$lavoro/host.txt" ||
  sbaglia "no window line"
echo "all checks passed"
NELLO_SPAZIO
codice=$?
rm -rf "$lavoro"
exit $codice
