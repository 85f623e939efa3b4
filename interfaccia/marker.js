// The Markers panel: a text, a colour and a duration, added at the current
// timecode while recording; the list of the recording's markers.
import { $, stato, messaggio, alCambioComandi } from './comune.js';
import { chiedi } from './rete.js';

// The marker colours, in the recorder's order, with a swatch for each.
const COLORI = [
  ['Blue', '#3d7eff'], ['Cyan', '#00c8e6'], ['Green', '#3fbf5f'], ['Yellow', '#f2d22e'],
  ['Red', '#ff4d4f'], ['Pink', '#f27ec2'], ['Purple', '#a35ee0'], ['Fuchsia', '#e0359a'],
  ['Rose', '#f4a6b8'], ['Lavender', '#bba8f5'], ['Sky', '#8fd3f7'], ['Mint', '#8fe6c2'],
  ['Lemon', '#f2f28c'], ['Sand', '#dcc79e'], ['Cocoa', '#9a6644'], ['Cream', '#f5ecd6'],
];
const COLORE_CSS = Object.fromEntries(COLORI);
const FONTI = { pagina: 'page', page: 'page', tastiera: 'keyboard', keyboard: 'keyboard', rete: 'network', network: 'network' };

alCambioComandi((libero, registra) => {
  for (const el of document.querySelectorAll('#marker button, #marker input')) el.disabled = !registra;
});

function testoDurata(f) {
  f = Number(f || 1);
  return f <= 1 ? '' : f % 25 === 0 ? f / 25 + ' s' : f + ' frames';
}

export function disegnaMarker(elenco) {
  const ol = $('#elenco-marker');
  const chiave = elenco.length + ':' + (elenco.length ? elenco[elenco.length - 1].timecode : '');
  if (ol.dataset.chiave === chiave) return;
  ol.dataset.chiave = chiave;
  ol.replaceChildren(...elenco.map((m) => {
    const li = document.createElement('li');
    const p = document.createElement('span'); p.className = 'punto'; p.style.background = COLORE_CSS[m.colore] || '#888'; p.title = m.colore;
    const tc = document.createElement('span'); tc.className = 'mtc'; tc.textContent = m.timecode;
    const t = document.createElement('span'); t.className = 'mtesto';
    // The colour is named once: as the marker's title when it has no text,
    // beside the text otherwise.
    t.textContent = m.testo || m.colore;
    const dettagli = [];
    if (m.testo) dettagli.push(m.colore);
    const durata = testoDurata(m.durata);
    if (durata) dettagli.push(durata);
    dettagli.push(FONTI[m.fonte] || m.fonte);
    const f = document.createElement('span'); f.className = 'mfonte'; f.textContent = ' ' + dettagli.filter(Boolean).join(', ');
    t.append(f);
    li.append(p, tc, t);
    return li;
  }).reverse());
}

async function aggiungiMarker(colore) {
  const box = $('#testo-marker');
  const testo = box.value;
  const secondi = Number($('#durata-marker').value || 0);
  const durata = Math.max(1, Math.round(secondi * 25));
  const r = await chiedi('/marker', { testo, colore: colore || 'Blue', durata, fonte: 'pagina' });
  if (r.errore) { messaggio('Marker not added: ' + r.errore); return; }
  if (box.value === testo) box.value = '';
  $('#nmarker').textContent = String(r.marker);
}

export function collegaMarker() {
  for (const [nome, css] of COLORI) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = nome;
    b.dataset.colore = nome;
    b.style.background = css;
    b.title = 'Add a ' + nome + ' marker';
    b.addEventListener('click', () => aggiungiMarker(nome));
    $('#colori').append(b);
  }
  $('#aggiungi-marker').addEventListener('click', () => aggiungiMarker('Blue'));
  $('#testo-marker').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); aggiungiMarker('Blue'); } });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'm' && e.key !== 'M') return;
    if (e.ctrlKey || e.altKey || e.metaKey || e.repeat) return;
    const t = e.target;
    if (t && (t.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(t.tagName))) return;
    if (document.querySelector('dialog[open]')) return;
    if (stato.fase !== 'registra') return;
    e.preventDefault();
    aggiungiMarker('Blue');
  });
}
