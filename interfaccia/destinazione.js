// The Destination panel: the folder, the recording's name, the drive (free
// space and measured speed, with the measurement offered right there) and
// the folder browser.
import { $, stato, alCambioComandi } from './comune.js';
import { chiedi } from './rete.js';
import { applicaImpostazioni } from './impostazioni.js';

alCambioComandi((libero) => {
  for (const el of document.querySelectorAll('#destinazione input, #destinazione button')) el.disabled = !libero;
  disegnaMisura(stato.doc);
});

export function disegnaDisco(d) {
  const el = $('#disco');
  if (!d) return;
  if (!stato.impostazioni.cartella) { el.textContent = '–'; el.dataset.poco = 'no'; return; }
  if (!d.esiste) { el.textContent = 'the folder cannot be reached'; el.dataset.poco = 'si'; return; }
  const velocita = d.mb_s > 0 ? ' · writes ' + Math.round(d.mb_s) + ' MB/s (measured)' : ' · speed not measured';
  el.textContent = d.libero_gb.toFixed(1) + ' GB free of ' + d.totale_gb.toFixed(1) + ' GB' + velocita;
  el.dataset.poco = d.libero_gb < 20 ? 'si' : 'no';
}

// The drive measurement writes for a few seconds into the destination: it is
// offered once a destination is chosen, and never while recording.
export function disegnaMisura(doc) {
  const b = $('#misura-disco');
  const testo = $('#misura-testo');
  const cartella = stato.impostazioni.cartella || '';
  const m = (doc && doc.misura) || {};
  const libero = stato.collegato && stato.fase === 'ferma';
  b.hidden = !cartella;
  b.disabled = !libero || !!m.in_corso;
  if (m.in_corso) testo.textContent = 'Measuring ' + (m.cartella || 'the drive') + '…';
  else if (m.cartella) testo.textContent = m.mb_s > 0 ? 'Measured: ' + m.cartella + ' writes ' + Math.round(m.mb_s) + ' MB/s.' : m.cartella + ' could not be measured.';
  else testo.textContent = cartella && !(doc && doc.disco && doc.disco.mb_s > 0) ? 'Measure the drive before a show: the pre-REC check needs its speed.' : '';
}

async function misuraDisco() {
  const cartella = stato.impostazioni.cartella;
  if (!cartella) return;
  $('#misura-disco').disabled = true;
  const r = await chiedi('/misura-disco', { cartella });
  if (r.errore) $('#misura-testo').textContent = r.errore;
}

function separatore(p) {
  return p.includes('\\') && !p.includes('/') ? '\\' : '/';
}

function unisci(p, nome) {
  const sep = separatore(p);
  return p.endsWith(sep) ? p + nome : p + sep + nome;
}

// Only the listing asked for last is shown: an earlier one that answers
// later (the opening folder while the operator already typed another) is
// dropped.
let ultimaCartella = 0;
let cartellaBrowser = '';
// The operator typed into the path box and has not asked for it yet: no
// listing overwrites what they typed (the opening folder's may answer while
// they type).
let digitato = false;

// True when listed; false with the reason shown; null when the recorder did
// not answer (the unreachable band says so, nothing is left beside the box).
async function apriCartella(percorso, dallOperatore = true) {
  if (dallOperatore) digitato = false;
  const mia = ++ultimaCartella;
  const r = await chiedi('/cartelle', { percorso });
  if (mia !== ultimaCartella) return false;
  const err = $('#errore-cartelle');
  if (r.irraggiungibile) { err.textContent = ''; return null; }
  if (r.errore || !Array.isArray(r.cartelle)) {
    err.textContent = (percorso ? percorso + ': ' : '') + (r.errore || 'no listing');
    return false;
  }
  err.textContent = '';
  cartellaBrowser = r.percorso;
  if (!digitato) $('#percorso').value = r.percorso;
  $('#su').dataset.su = r.su || '';
  $('#su').hidden = !r.su;
  $('#cartelle').replaceChildren(...r.cartelle.map((nome) => {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = nome;
    b.disabled = stato.fase !== 'ferma' || !stato.collegato;
    b.addEventListener('click', () => apriCartella(unisci(r.percorso, nome)));
    li.append(b);
    return li;
  }));
  return true;
}

// The folder to start from: the destination, else the root of the system
// ("/" on Linux; "C:\" only where "/" is not a folder).
async function iniziaSfoglia() {
  for (const p of [stato.impostazioni.cartella, '/', 'C:\\']) {
    if (!p) continue;
    const prima = ultimaCartella;
    const esito = await apriCartella(p, false);
    if (esito !== false) return;
    // The operator asked for another folder meanwhile: theirs counts.
    if (ultimaCartella !== prima + 1) return;
  }
}

export function ricominciaSfoglia() {
  $('#errore-cartelle').textContent = '';
  if ($('#sfoglia').open && !cartellaBrowser) iniziaSfoglia();
}

function erroreNomeCartella(nome) {
  if (!nome) return 'Type the name of the new folder';
  if (nome === '.' || nome === '..') return 'That name is not a folder name';
  if (/[\\/:*?"<>|\x00-\x1f]/.test(nome)) return 'A folder name cannot contain \\ / : * ? " < > |';
  return '';
}

async function creaCartella() {
  const nome = $('#nuova-cartella').value.trim();
  const errore = erroreNomeCartella(nome);
  if (errore) { $('#errore-cartelle').textContent = errore; return; }
  if (!cartellaBrowser) { $('#errore-cartelle').textContent = 'Open a folder first'; return; }
  const percorso = unisci(cartellaBrowser, nome);
  const r = await chiedi('/crea', { percorso });
  if (r.errore) { $('#errore-cartelle').textContent = r.errore; return; }
  $('#nuova-cartella').value = '';
  await apriCartella(percorso);
}

async function usaCartella() {
  if (!cartellaBrowser) return;
  const r = await chiedi('/impostazioni', { cartella: cartellaBrowser });
  if (r.errore) $('#errore-cartelle').textContent = r.errore;
  if (r.impostazioni) applicaImpostazioni(r.impostazioni, true);
  disegnaMisura(stato.doc);
}

export function collegaDestinazione() {
  $('#sfoglia').addEventListener('toggle', () => { if ($('#sfoglia').open) iniziaSfoglia(); });
  $('#vai').addEventListener('click', () => apriCartella($('#percorso').value.trim()));
  $('#percorso').addEventListener('input', () => { digitato = true; });
  $('#percorso').addEventListener('keydown', (e) => { if (e.key === 'Enter') apriCartella($('#percorso').value.trim()); });
  $('#su').addEventListener('click', () => { if ($('#su').dataset.su) apriCartella($('#su').dataset.su); });
  $('#crea').addEventListener('click', creaCartella);
  $('#nuova-cartella').addEventListener('keydown', (e) => { if (e.key === 'Enter') creaCartella(); });
  $('#usa').addEventListener('click', usaCartella);
  $('#misura-disco').addEventListener('click', misuraDisco);
}
