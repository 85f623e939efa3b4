#!/usr/bin/env bash
# Proves the Windows build under Wine, from this Linux machine:
#   - the Windows test programs (those that need nothing of Linux) pass,
#     among them the identity of our FFmpeg's DNxHD encoder and MOV writer
#     with the unpatched FFmpeg's, on this build's own code paths;
#   - pelagora.exe --elenco lists the simulated ports;
#   - the DeckLink adapter, through COM, lists and records a fake driver's
#     ports (a COM server registered in the test's own prefix) with its
#     timecode, says a source that leaves the recording's format, and says
#     a registered driver whose DLL is missing fails, not that it is absent;
#   - a 5-second console recording of two inputs writes MOV and WAV files
#     that the Linux ffprobe reads with the right streams, frame counts and
#     timecode;
#   - --controlli runs and prints its sections;
#   - --ripara repairs a recording that was killed while writing;
#   - the page server answers "/stato" to a Linux client on loopback, and a
#     recording started from the page lands in the folder it names.
# Every name on the way is accented, spaced or non-Latin: the destinations,
# the recording and track names.
# Usage: test-windows.sh BUILD_WINDOWS_DIR FFPROBE
# Exits 77 (a skip for ctest) when the Windows build or Wine is not there,
# saying why; any failed check exits 1.
set -uo pipefail
out="$(cd "${1:?build folder of the Windows build}" 2>/dev/null && pwd)" || { echo "SKIPPED: no Windows build in $1"; exit 77; }
ffprobe="${2:?the Linux ffprobe}"
exe="$out/Pelagora/pelagora.exe"

salta() { echo "SKIPPED: $*"; exit 77; }
command -v wine >/dev/null 2>&1 || salta "Wine is not installed (tools/install-deps.sh windows installs it)"
[ -f "$exe" ] || salta "no Windows build in $out (tools/build-windows.sh makes it)"
[ -x "$ffprobe" ] || salta "no ffprobe at $ffprobe"

# A Wine prefix of our own beside the build, without the Mono and Gecko
# installers (they would download), quiet.
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# The recorder under test never searches this machine's networks.
export PELAGORA_SENZA_RICERCA_RETE=1
lavoro="$(mktemp -d)"
trap 'rm -rf "$lavoro"; wineserver -k >/dev/null 2>&1 || true' EXIT
if ! timeout 300 wine wineboot -i >"$lavoro/wineboot.log" 2>&1; then
  echo "Wine cannot start here:"; tail -5 "$lavoro/wineboot.log"
  salta "Wine does not start in this environment"
fi
# Z: is Wine's view of the Linux root.
winpath() { echo "Z:$(echo "$1" | tr '/' '\\')"; }
# Wine reads the command line and the environment in the locale's character
# set: UTF-8, so that the names below reach the program as they are.
export LC_ALL=C.UTF-8
# The program's own folder (settings, logs, the simulated card) in the Wine
# user's profile. (Wine sets the profile's path itself: an accented profile
# is proven by the platform tests, which set USERPROFILE in-process.)
utente="$WINEPREFIX/drive_c/users/$(id -un)"
rm -rf "$utente/Pelagora"
mkdir -p "$utente/Pelagora"
# Track names come from the inputs' names: accented and non-Latin ones.
cat >"$utente/Pelagora/scheda simulata.json" <<'JSON'
{"porte": [{"nome": "Palco è (1)", "timecode": "ora"}, {"nome": "日本 ü (2)", "timecode": "ora"}]}
JSON
# A folder whose name was read in another code page ("è" as "Ã¨").
storpiato() { python3 -c 'import sys; print(sys.argv[1].encode("utf-8").decode("latin-1"))' "$1"; }
nessuno_storpiato() {
  local padre nome
  padre="$(dirname "$1")"; nome="$(basename "$1")"
  [ ! -e "$padre/$(storpiato "$nome")" ]
}

# With pipefail, a `grep -q` that stops at its first match can make the
# program before it die of SIGPIPE and fail the check: the greps after a
# pipe read all of it.
falliti=0
# On a loaded machine a program under Wine has been seen to end with SIGKILL
# (code 137) after it had printed its last line, its work done: 137 counts
# as 0 when the log holds the line that ends the work, and is said.
finito() {  # finito CODE LOG LINE-PATTERN
  if [ "$1" -eq 137 ] && grep -q -- "$3" "$2"; then
    echo "note: Wine ended the program with SIGKILL after its work was done ($3)" >&2
    echo 0
  else
    echo "$1"
  fi
}
ok() { echo "ok   $*"; }
ko() { echo "FAIL $*"; falliti=$((falliti + 1)); }

echo "== the Windows test programs"
# Each failed case whole, from its start to its verdict.
casi_falliti() { awk '/^\[ RUN/{caso=""} {caso=caso $0 "\n"} /^\[  FAILED  \].*\(/{printf "%s", caso}' "$1"; }
for t in "$out"/tests/*_test.exe; do
  nome="$(basename "$t" .exe)"
  if timeout 600 wine "$t" >"$lavoro/$nome.log" 2>&1; then
    ok "$nome ($(grep -o '[0-9]* tests\? ran\|\[  PASSED  \] [0-9]* tests\?' "$lavoro/$nome.log" | tail -1))"
    continue
  fi
  # Under Wine on a busy two-core machine a case that spawns a child has
  # failed once and never again, here or there: the failed cases run once
  # more on their own. A fault of ours fails both times; either way the
  # first run's failures are printed.
  filtro="$(sed -n 's/^\[  FAILED  \] \([^ ]*\) (.*/\1/p' "$lavoro/$nome.log" | paste -sd: -)"
  if [ -n "$filtro" ] && timeout 600 wine "$t" --gtest_filter="$filtro" >"$lavoro/$nome.di-nuovo.log" 2>&1; then
    ok "$nome (after $filtro failed once and passed when run again; the first run said:)"
    casi_falliti "$lavoro/$nome.log"
  else
    ko "$nome"
    casi_falliti "$lavoro/$nome.log"
    tail -5 "$lavoro/$nome.log"
    [ -f "$lavoro/$nome.di-nuovo.log" ] && { echo "-- run again:"; casi_falliti "$lavoro/$nome.di-nuovo.log"; }
  fi
done

echo "== the package"
pacchetto="$out/Pelagora"
mancano=""
for f in pelagora.exe ffprobe.exe README.txt "Pelagora User Manual.pdf" interfaccia/registratore.html \
         interfaccia/primo-avvio.html script/registro_atem.py licenses/ffmpeg/COPYING.LGPLv2.1 \
         licenses/ffmpeg/LICENSE.md licenses/ffmpeg/SOURCE.txt licenses/decklink/LICENSE; do
  [ -f "$pacchetto/$f" ] || mancano="$mancano [$f]"
done
# The manual needs Chromium on the build machine; the rest never goes missing.
[ "$mancano" = " [Pelagora User Manual.pdf]" ] && mancano=""
nascosti="$(python3 -c 'import sys, zipfile; print(" ".join(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if "/." in n))' \
  "$out/Pelagora-windows.zip")"
if [ -z "$mancano" ] && [ -z "$nascosti" ]; then
  ok "the package holds the programs, pages, scripts, read-me and licences, and no hidden files"
else
  ko "the package: missing$mancano; hidden: $nascosti"
fi

echo "== --help, -h, /? and --version"
for a in --help -h "/?"; do
  timeout 60 wine "$exe" "$a" </dev/null >"$lavoro/aiuto.log" 2>&1
  codice=$?
  if [ $codice -eq 0 ] && grep -q "^Usage:" "$lavoro/aiuto.log" && grep -q -- "--ripara FOLDER" "$lavoro/aiuto.log"; then
    ok "$a prints the usage (code 0)"
  else
    ko "$a: code $codice"; cat "$lavoro/aiuto.log"
  fi
done
timeout 60 wine "$exe" --version </dev/null >"$lavoro/versione.log" 2>&1
codice=$?
if [ $codice -eq 0 ] && grep -q "^Pelagora [0-9]" "$lavoro/versione.log"; then
  ok "--version: $(tr -d '\r' <"$lavoro/versione.log")"
else
  ko "--version: code $codice"; cat "$lavoro/versione.log"
fi

echo "== pelagora.exe --elenco"
if timeout 120 wine "$exe" --elenco </dev/null >"$lavoro/elenco.log" 2>&1 &&
   grep -q "Palco è (1)" "$lavoro/elenco.log" && grep -q "日本 ü (2)" "$lavoro/elenco.log"; then
  ok "--elenco lists the simulated ports of the profile's card, names intact"
else
  ko "--elenco"; cat "$lavoro/elenco.log"
fi

echo "== the DeckLink adapter through COM, on a fake driver"
# The fake driver of the Linux tests, made an in-process COM server and
# registered in this prefix as Desktop Video registers its own; its ports
# are scripted by DECKLINK_FINTO. The first port goes into 1080i50 while
# the recording is 1080p25.
finto="$out/decklink_finto/DeckLinkFinto.dll"
iteratore='HKCR\CLSID\{BA6C6F44-6DA5-4DCE-94AA-EE2D1372A676}'
if [ ! -f "$finto" ]; then
  ko "no fake COM driver at $finto"
elif ! timeout 120 wine regsvr32 /s "$(winpath "$finto")" >/dev/null 2>&1; then
  ko "regsvr32 could not register $(winpath "$finto")"
else
  export DECKLINK_FINTO="Fake è (1)|Fake Card|1|1|1885561632|1|1|tc=10:00:00:00,cambio=25:Hi50;Fake 日本 (2)|Fake Card|1|2|1885561632|1|1|tc=10:00:00:00"
  timeout 120 wine "$exe" --elenco </dev/null >"$lavoro/elenco-decklink.log" 2>&1
  if grep -q "^DeckLink driver 11.6 (fake): 2 devices" "$lavoro/elenco-decklink.log" &&
     grep -q "Fake è (1) .*input SDI" "$lavoro/elenco-decklink.log" &&
     grep -q "Fake 日本 (2) .*input HDMI" "$lavoro/elenco-decklink.log"; then
    ok "--elenco lists the fake driver's ports through COM, names intact"
  else
    ko "--elenco on the fake COM driver"; cat "$lavoro/elenco-decklink.log"
  fi
  decklink="$lavoro/DeckLink è"
  timeout 180 wine "$exe" --porte "Fake è (1);Fake 日本 (2)" --secondi 5 --mbit 36 --forza --porta-marker 0 \
    --cartella "$(winpath "$decklink")" </dev/null >"$lavoro/registra-decklink.log" 2>&1
  codice=$(finito $? "$lavoro/registra-decklink.log" "^Fake 日本 (2): received [0-9]* written")
  modo=""
  grep -q "not all tracks reached it" "$lavoro/registra-decklink.log" && modo=incompleta
  if [ $codice -eq 0 ] && python3 "$(dirname "$0")/verifica-registrazione.py" "$ffprobe" "$decklink" 2 $modo &&
     "$ffprobe" -v error -show_entries stream_tags=timecode -of csv=p=0 "$decklink/Fake è (1).mov" 2>/dev/null |
       grep "^10:00:" >/dev/null; then
    ok "a 5-second recording through COM carries the fake card's timecode, read by the Linux ffprobe"
  else
    ko "the recording through COM: code $codice"; cat "$lavoro/registra-decklink.log"
  fi
  if grep -q "⚠ Fake è (1): the source changed to 1080i50; the input is open in 1080p25" "$lavoro/registra-decklink.log" &&
     grep -q "^Fake è (1): .*| SOURCE IN ANOTHER FORMAT: [0-9]* frames, 1 change" "$decklink/rapporto.txt" &&
     ! grep -q "^Fake 日本 (2): .*ANOTHER FORMAT" "$decklink/rapporto.txt"; then
    ok "the source that went into 1080i50 is said at once and counted in the report"
  else
    ko "the format change"; cat "$lavoro/registra-decklink.log" "$decklink/rapporto.txt"
  fi
  unset DECKLINK_FINTO
  timeout 120 wine regsvr32 /u /s "$(winpath "$finto")" >/dev/null 2>&1
fi
# Registered, but its DLL is gone: a driver that fails, not an absent one.
timeout 60 wine reg add "$iteratore\\InprocServer32" /ve /d 'C:\Program Files\Nowhere\DeckLinkAPI.dll' /f \
  >/dev/null 2>&1
timeout 120 wine "$exe" --elenco </dev/null >"$lavoro/elenco-guasto.log" 2>&1
timeout 60 wine reg delete "$iteratore" /f >/dev/null 2>&1
if grep -q "^DeckLink driver installed but failing (CoCreateInstance of the DeckLink iterator: .*(0x8[0-9A-F]*)); the simulated card is used" \
     "$lavoro/elenco-guasto.log"; then
  ok "a registered driver whose DLL is missing is said to fail, with its error"
else
  ko "the failing driver"; cat "$lavoro/elenco-guasto.log"
fi

echo "== a 5-second recording of two inputs into an accented folder"
reg="$lavoro/Serata è bella"
# The lightest DNxHD, and past the checks (this machine's free space is not
# what is tested), as the Linux recording tests do.
timeout 180 wine "$exe" --porte "(1);(2)" --secondi 5 --mbit 36 --forza --cartella "$(winpath "$reg")" \
  </dev/null >"$lavoro/registra.log" 2>&1
codice=$(finito $? "$lavoro/registra.log" "^日本 ü (2): received [0-9]* written")
if [ $codice -eq 0 ]; then ok "the recording ended with code 0"; else ko "recording: code $codice"; cat "$lavoro/registra.log"; fi
# A machine too loaded to encode in real time may not bring every track to
# the common end; the recorder says so, and the tracks are held to what
# each wrote.
modo=""
grep -q "not all tracks reached it" "$lavoro/registra.log" && modo=incompleta
if python3 "$(dirname "$0")/verifica-registrazione.py" "$ffprobe" "$reg" 2 $modo; then
  ok "MOV and WAV read by the Linux ffprobe: streams, frame counts, timecode"
else
  ko "the recorded files"; cat "$lavoro/registra.log"
fi
if [ -f "$reg/Palco è (1).mov" ] && [ -f "$reg/日本 ü (2).wav" ] && nessuno_storpiato "$reg" &&
   ! grep -q "NOT RECORDING" "$lavoro/registra.log"; then
  ok "the tracks are named after their inputs, in the folder named, and nowhere else"
else
  ko "names: $(ls "$lavoro" | tr '\n' '|') / $(ls "$reg" | tr '\n' '|')"; cat "$lavoro/registra.log"
fi
# The package's own ffprobe reads the track in the accented folder.
if timeout 120 wine "$pacchetto/ffprobe.exe" -v error -show_entries stream=codec_name -of csv=p=0 \
     "$(winpath "$reg/Palco è (1).mov")" </dev/null 2>&1 | tr -d '\r' | grep -x dnxhd >/dev/null; then
  ok "ffprobe.exe from the package reads the track"
else
  ko "ffprobe.exe could not read $(winpath "$reg/Palco è (1).mov")"
fi
if ls "$utente/Pelagora/logs/"*.log >/dev/null 2>&1; then
  ok "the session logs are in the profile's folder"
else
  ko "no session log in $utente/Pelagora/logs"; ls "$WINEPREFIX/drive_c/users"
fi

echo "== pelagora.exe --controlli"
timeout 600 wine "$exe" --controlli --tracce 1 --secondi-disco 1 --cartella "$(winpath "$lavoro/controlli")" \
  </dev/null >"$lavoro/controlli.log" 2>&1
codice=$?
mancanti=""
for sezione in "Pre-REC checks:" "free space" "drive:" "CPU" "Result:"; do
  grep -q "$sezione" "$lavoro/controlli.log" || mancanti="$mancanti [$sezione]"
done
if [ $codice -le 2 ] && [ -z "$mancanti" ]; then
  ok "--controlli printed its sections (code $codice)"
else
  ko "--controlli: code $codice, missing:$mancanti"; cat "$lavoro/controlli.log"
fi

echo "== --ripara after a recording killed while writing"
uccisa="$lavoro/Uccisa ü 日本"
mkfifo "$lavoro/ingresso"
( exec 3<>"$lavoro/ingresso"; exec wine "$exe" --porte "(1);(2)" --secondi 120 --mbit 36 --forza \
    --cartella "$(winpath "$uccisa")" <&3 >"$lavoro/uccisa.log" 2>&1 ) &
pid=$!
for _ in $(seq 240); do grep -q ' 2 s |' "$lavoro/uccisa.log" 2>/dev/null && break; sleep 0.5; done
kill -9 $pid 2>/dev/null; wait $pid 2>/dev/null
if [ -f "$uccisa/RECORDING IN PROGRESS.txt" ] && ls "$uccisa"/*.mov >/dev/null 2>&1; then
  ok "the killed recording left its files and its in-progress note"
else
  ko "the killed recording left no files to repair"; cat "$lavoro/uccisa.log"
fi
# The note's repair hint is pasted into cmd: the folder in double quotes.
if tr -d '\r' <"$uccisa/RECORDING IN PROGRESS.txt" | grep -F -- "--ripara \"$(winpath "$uccisa")\"" >/dev/null; then
  ok "the in-progress note's repair hint quotes the folder for cmd"
else
  ko "the repair hint: $(cat "$uccisa/RECORDING IN PROGRESS.txt")"
fi
timeout 300 wine "$exe" --ripara "$(winpath "$uccisa")" </dev/null >"$lavoro/ripara.log" 2>&1
codice=$(finito $? "$lavoro/ripara.log" "^tracks repaired: 2")
if [ $codice -eq 0 ] && grep -q "tracks repaired: 2" "$lavoro/ripara.log" &&
   [ ! -e "$uccisa/RECORDING IN PROGRESS.txt" ] && nessuno_storpiato "$uccisa" &&
   python3 "$(dirname "$0")/verifica-registrazione.py" "$ffprobe" "$uccisa" 2 riparata; then
  ok "--ripara repaired both tracks, readable by the Linux ffprobe"
else
  ko "--ripara: code $codice"; cat "$lavoro/ripara.log"
fi

echo "== the page server answers a Linux client"
porta=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$utente/Pelagora"
if ! timeout 120 wine "$out/strumenti/macchina_controllata.exe" >/dev/null 2>&1; then
  ko "the machine could not be marked as checked"
fi
printf '{"porta": %d, "mbit": 36}' "$porta" >"$utente/Pelagora/impostazioni.json"
rm -f "$lavoro/ingresso"; mkfifo "$lavoro/ingresso"
( exec 3<>"$lavoro/ingresso"; exec wine "$exe" --senza-browser <&3 >"$lavoro/pagina.log" 2>&1 ) &
pid=$!
exec 4>"$lavoro/ingresso"
destinazione="$lavoro/Eventi/Festa è qui"
pagina_reg="$destinazione/Società è qui"
if python3 - "$porta" "$(winpath "$destinazione")" "Società è qui" >"$lavoro/client.log" 2>&1 <<'PY'
import json, sys, time, urllib.parse, urllib.request
porta, destinazione, nome = int(sys.argv[1]), sys.argv[2], sys.argv[3]

def chiedi(rotta, **query):
    url = f"http://127.0.0.1:{porta}{rotta}"
    if query:
        url += "?" + urllib.parse.urlencode(query, quote_via=urllib.parse.quote)
    with urllib.request.urlopen(url, timeout=30) as r:
        return json.loads(r.read().decode("utf-8"))

def attendi(condizione, limite=120):
    fine = time.time() + limite
    while time.time() < fine:
        try:
            stato = chiedi("/stato")
            if condizione(stato):
                return stato
        except (OSError, ValueError):
            pass
        time.sleep(0.5)
    sys.exit("no answer in time")

stato = attendi(lambda s: "fase" in s and "versione" in s)
print("ok   /stato answered")
# The folder is made from the page, then chosen with the recording's name.
r = chiedi("/crea", percorso=destinazione)
print("/crea:", r)
if "errore" in r:
    sys.exit(1)
r = chiedi("/impostazioni", cartella=destinazione, nome=nome)
if r.get("impostazioni", {}).get("cartella") != destinazione or r.get("errore"):
    sys.exit(f"/impostazioni: {r}")
r = chiedi("/rec", forza="1")
print("/rec:", r)
if not r.get("ok"):
    sys.exit(1)
stato = attendi(lambda s: s.get("fase") == "registra" and s.get("secondi", 0) >= 3)
print("recording in", stato.get("cartella"))
r = chiedi("/stop")
print("/stop:", r)
attendi(lambda s: s.get("fase") == "ferma")
PY
then
  ok "/stato answered on 127.0.0.1:$porta; a recording made, started and stopped from the page"
else
  ko "the page"; cat "$lavoro/client.log" "$lavoro/pagina.log"
fi
if python3 "$(dirname "$0")/verifica-registrazione.py" "$ffprobe" "$pagina_reg" 2 $(
     grep -q "not all tracks reached it" "$lavoro/pagina.log" && echo incompleta) &&
   nessuno_storpiato "$destinazione" && nessuno_storpiato "$pagina_reg"; then
  ok "the page's recording is in the accented folder it named, read by the Linux ffprobe"
else
  ko "the page's recording: $(ls -R "$lavoro/Eventi" | tr '\n' '|')"; cat "$lavoro/pagina.log"
fi
echo quit >&4
for _ in $(seq 60); do kill -0 $pid 2>/dev/null || break; sleep 0.5; done
if kill -0 $pid 2>/dev/null; then
  ko "the recorder did not close on quit"; kill -9 $pid
else
  wait $pid; codice=$?
  if [ $codice -eq 0 ]; then ok "quit closed the recorder (code 0)"; else ko "quit: code $codice"; cat "$lavoro/pagina.log"; fi
fi
exec 4>&-

if [ $falliti -gt 0 ]; then echo "$falliti Windows check(s) failed"; exit 1; fi
echo "every Windows check passed"
