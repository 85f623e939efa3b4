#!/usr/bin/env bash
# Prints the user manual (HTML) to a PDF with the system's headless Chromium.
# Usage: manuale.sh <manual.html> <output.pdf> <stamp file>
# A machine without Chromium, or a print that fails, leaves the build going
# with a warning and without the PDF (the recorder then answers that the
# manual is missing); the stamp is written only when the PDF was made, so the
# next build tries again.
set -uo pipefail
sorgente="$1"; pdf="$2"; timbro="$3"

browser=""
for c in "${CHROMIUM:-}" chromium chromium-browser google-chrome; do
  [ -n "$c" ] && command -v "$c" >/dev/null 2>&1 && { browser="$(command -v "$c")"; break; }
done
if [ -z "$browser" ]; then
  echo "warning: no Chromium found: the user manual PDF is not built" >&2
  exit 0
fi

profilo="$(mktemp -d "${TMPDIR:-/tmp}/pelagora-manuale-XXXXXX")"
provvisorio="$profilo/manuale.pdf"
trap 'rm -rf "$profilo"' EXIT
# A private profile, so that prints of several builds at once do not share one.
timeout 180 "$browser" --headless --no-sandbox --disable-gpu --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync \
  --user-data-dir="$profilo/profilo" --no-pdf-header-footer \
  --print-to-pdf="$provvisorio" "file://$(realpath "$sorgente")" >"$profilo/log" 2>&1
if [ ! -s "$provvisorio" ] || [ "$(head -c 5 "$provvisorio")" != "%PDF-" ]; then
  echo "warning: Chromium could not print the user manual: the PDF is not built" >&2
  tail -n 5 "$profilo/log" >&2
  exit 0
fi
mv -f "$provvisorio" "$pdf"
touch "$timbro"
echo "user manual: $pdf"
