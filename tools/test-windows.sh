#!/usr/bin/env bash
# Proves the Windows build under Wine, from this Linux machine:
#   - the Windows test programs (those that need nothing of Linux) pass;
#   - pelagora.exe --elenco lists the simulated ports;
#   - a 5-second console recording of two inputs writes MOV and WAV files
#     that the Linux ffprobe reads with the right streams, frame counts and
#     timecode;
#   - --controlli runs and prints its sections;
#   - --ripara repairs a recording that was killed while writing;
#   - the page server answers "/stato" to a Linux client on loopback.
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
utente="$WINEPREFIX/drive_c/users/$(id -un)"
rm -rf "$utente/Pelagora"

falliti=0
ok() { echo "ok   $*"; }
ko() { echo "FAIL $*"; falliti=$((falliti + 1)); }

echo "== the Windows test programs"
for t in "$out"/tests/*_test.exe; do
  nome="$(basename "$t" .exe)"
  if timeout 600 wine "$t" >"$lavoro/$nome.log" 2>&1; then
    ok "$nome ($(grep -o '[0-9]* tests\? ran\|\[  PASSED  \] [0-9]* tests\?' "$lavoro/$nome.log" | tail -1))"
  else
    ko "$nome"; tail -30 "$lavoro/$nome.log"
  fi
done

echo "== pelagora.exe --elenco"
if timeout 120 wine "$exe" --elenco </dev/null >"$lavoro/elenco.log" 2>&1 &&
   grep -q "Simulated Input (1)" "$lavoro/elenco.log" && grep -q "Simulated Input (2)" "$lavoro/elenco.log"; then
  ok "--elenco lists the simulated ports"
else
  ko "--elenco"; cat "$lavoro/elenco.log"
fi

echo "== a 5-second recording of two inputs"
reg="$lavoro/registrazione"
# The lightest DNxHD, and past the checks (this machine's free space is not
# what is tested), as the Linux recording tests do.
timeout 180 wine "$exe" --porte "(1);(2)" --secondi 5 --mbit 36 --forza --cartella "$(winpath "$reg")" \
  </dev/null >"$lavoro/registra.log" 2>&1
codice=$?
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
uccisa="$lavoro/uccisa"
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
timeout 300 wine "$exe" --ripara "$(winpath "$uccisa")" </dev/null >"$lavoro/ripara.log" 2>&1
codice=$?
if [ $codice -eq 0 ] && grep -q "tracks repaired: 2" "$lavoro/ripara.log" &&
   [ ! -e "$uccisa/RECORDING IN PROGRESS.txt" ] &&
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
if python3 - "$porta" <<'PY'
import json, sys, time, urllib.request
porta = int(sys.argv[1])
fine = time.time() + 120
while time.time() < fine:
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{porta}/stato", timeout=5) as r:
            stato = json.loads(r.read().decode("utf-8"))
            sys.exit(0 if r.status == 200 and "fase" in stato and "versione" in stato else 1)
    except (OSError, ValueError):
        time.sleep(0.5)
sys.exit(1)
PY
then
  ok "/stato answered on 127.0.0.1:$porta"
else
  ko "/stato"; cat "$lavoro/pagina.log"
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
