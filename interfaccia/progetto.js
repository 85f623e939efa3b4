// The Project panel: the edit project of the last recording, built at STOP
// or with PROJECT, and the HyperDeck clips that can be added to it.
import { $, stato, messaggio, alCambioComandi } from './comune.js';
import { chiedi } from './rete.js';

const STATI_PROGETTO = ['none', 'building…', 'built', 'failed'];
let clip = null;  // the last HyperDeck clip listing: {registrazione, cartella, clip}

alCambioComandi(() => disegnaProgetto(stato.doc));

// The project of the last recording: its state, the builder's message, and
// the PROJECT button, offered once a recording exists and none is building.
export function disegnaProgetto(doc) {
  const n = doc ? Number(doc.progetto_stato || 0) : 0;
  const s = $('#progetto-stato');
  s.dataset.stato = String(n);
  s.textContent = STATI_PROGETTO[n] || String(n);
  $('#progetto-testo').textContent = (doc && doc.progetto) || '';
  const libero = stato.collegato && stato.fase === 'ferma';
  const ultima = doc && doc.cartella ? doc.cartella : '';
  $('#progetto-crea').disabled = !libero || !ultima || n === 1;
  $('#progetto-crea').title = ultima ? 'Build the project of ' + ultima : 'Make a recording first';
  $('#clip-elenca').disabled = !libero || !ultima;
  $('#clip-cartella').disabled = !libero;
  const spuntate = document.querySelectorAll('#clip-elenco input:checked').length;
  $('#clip-usa').disabled = !libero || !clip || n === 1;
  $('#clip-usa').textContent = spuntate ? 'Add ' + spuntate + ' ticked clip' + (spuntate > 1 ? 's' : '') + ' to the project' : 'Build the project without HyperDeck clips';
}

async function creaProgetto() {
  const r = await chiedi('/progetto');
  if (r.errore) messaggio('Project: ' + r.errore);
}

function dettagliClip(c) {
  if (c.errore) return c.errore;
  const tc = c.timecode + ' – ' + c.fine + ' (' + Number(c.durata_s).toFixed(1) + ' s)';
  if (!c.proposta) return tc + ': no recording covers this timecode';
  return tc + ': ' + (c.di_questa ? 'matches this recording' : 'matches ' + c.proposta_nome);
}

async function elencaClip() {
  const registrazione = stato.doc && stato.doc.cartella ? stato.doc.cartella : '';
  const cartella = $('#clip-cartella').value.trim();
  $('#clip-errore').textContent = '';
  $('#clip-elenco').replaceChildren();
  clip = null;
  disegnaProgetto(stato.doc);
  const r = await chiedi('/hyperdeck/elenco', { registrazione, cartella }, 130000);
  if (r.errore) {
    $('#clip-errore').textContent = r.errore;
    return;
  }
  clip = { registrazione, cartella, clip: r.clip || [] };
  if (clip.clip.length === 0) $('#clip-errore').textContent = 'No MOV, MP4 or MXF clip in this folder.';
  clip.clip.forEach((c, i) => {
    const li = document.createElement('li');
    li.dataset.questa = c.di_questa ? 'si' : 'no';
    li.dataset.errore = c.errore ? 'si' : 'no';
    const spunta = document.createElement('input');
    spunta.type = 'checkbox';
    spunta.checked = !!c.di_questa;
    spunta.disabled = !!c.errore;
    spunta.dataset.nome = c.nome;
    spunta.id = 'clip-' + i;
    spunta.addEventListener('change', () => disegnaProgetto(stato.doc));
    const nome = document.createElement('label');
    nome.className = 'nome';
    nome.htmlFor = spunta.id;
    nome.textContent = c.nome;
    const dettagli = document.createElement('span');
    dettagli.className = 'dettagli';
    dettagli.textContent = dettagliClip(c);
    li.append(spunta, nome, dettagli);
    $('#clip-elenco').append(li);
  });
  disegnaProgetto(stato.doc);
}

async function usaClip() {
  if (!clip) return;
  const nomi = [...document.querySelectorAll('#clip-elenco input:checked')].map((el) => el.dataset.nome);
  const r = await chiedi('/hyperdeck/usa', {
    registrazione: clip.registrazione,
    cartella: clip.cartella,
    abbinamenti: nomi.join('|'),
  });
  if (r.errore) $('#clip-errore').textContent = r.errore;
  else messaggio('Project being built with ' + (nomi.length ? nomi.length + ' HyperDeck clip' + (nomi.length > 1 ? 's' : '') : 'no HyperDeck clip') + '.', 'info');
}

export function collegaProgetto() {
  $('#progetto-crea').addEventListener('click', creaProgetto);
  $('#clip-elenca').addEventListener('click', elencaClip);
  $('#clip-cartella').addEventListener('keydown', (e) => { if (e.key === 'Enter') elencaClip(); });
  $('#clip-usa').addEventListener('click', usaClip);
}
