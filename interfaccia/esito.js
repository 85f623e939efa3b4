// What the recorder says about recordings outside the cards: the band under
// the header (the folder being recorded into, or the last recording's
// outcome with its repair), the failing tracks counted in the header, and
// the notice of interrupted recordings found and repaired at open.
import { $, stato, messaggio, elemento, testoDurata } from './comune.js';
import { chiedi } from './rete.js';

const ESITI = { completa: 'complete', errori: 'with failing tracks' };

export function disegnaEsito(doc) {
  const band = $('#esito');
  const inCorso = doc.fase !== 'ferma';
  const u = doc.ultima;
  band.dataset.tipo = inCorso ? 'registra' : (u ? (u.esito === 'completa' && !u.da_riparare ? 'completa' : 'errori') : 'ferma');
  if (inCorso) {
    band.hidden = !doc.cartella && !stato.cartellaRec;
    $('#esito-titolo').textContent = 'Recording into: ' + (doc.cartella || stato.cartellaRec || '');
    $('#esito-dettagli').replaceChildren();
    $('#ripara').hidden = true;
    return;
  }
  if (!u) {
    band.hidden = !doc.cartella;
    $('#esito-titolo').textContent = doc.cartella ? 'Last recording: ' + doc.cartella : '';
    $('#esito-dettagli').replaceChildren();
    $('#ripara').hidden = true;
    return;
  }
  band.hidden = false;
  const tracce = Number(u.tracce || 0);
  const persi = Number(u.persi || 0);
  const esito = u.da_riparare ? 'repair needed' : (ESITI[u.esito] || u.esito);
  $('#esito-titolo').textContent = 'Last recording: ' + u.nome + ' · ' + u.durata + ' · ' + tracce + ' track' + (tracce === 1 ? '' : 's') + ' · ' + esito;
  const righe = [];
  if (persi > 0) righe.push(persi + ' frames lost');
  for (const e of u.errori || []) righe.push(e);
  righe.push('Folder: ' + u.cartella);
  if (doc.progetto) righe.push('Project: ' + doc.progetto);
  $('#esito-dettagli').replaceChildren(...righe.map((t) => elemento('li', '', t)));
  const ripara = $('#ripara');
  ripara.hidden = !u.da_riparare;
  ripara.disabled = !stato.collegato;
  ripara.dataset.cartella = u.cartella;
}

// The header counts the tracks that failed from the second they fail.
export function disegnaAllarme(doc) {
  const falliti = doc.fase !== 'ferma' ? (doc.tracce || []).filter((t) => t.errore).length : 0;
  const a = $('#allarme');
  a.hidden = falliti === 0;
  a.textContent = falliti + ' track' + (falliti === 1 ? '' : 's') + ' failing';
}

const STATI = { trovata: 'found', 'in riparazione': 'repairing…', riparata: 'repaired', 'non riparata': 'NOT repaired' };

export function disegnaInterrotte(doc) {
  const i = doc.interrotte;
  const box = $('#interrotte');
  const elenco = (i && i.elenco) || [];
  box.hidden = elenco.length === 0;
  if (!elenco.length) return;
  $('#interrotte-titolo').textContent = (i.in_corso ? 'Repairing interrupted recordings found in the destination…' : 'Interrupted recordings found in the destination');
  box.dataset.male = elenco.some((x) => x.stato === 'non riparata') ? 'si' : 'no';
  $('#interrotte-elenco').replaceChildren(...elenco.map((x) => {
    const li = elemento('li');
    li.dataset.stato = x.stato;
    li.append(elemento('span', 'cartella', x.cartella), elemento('span', 'stato', STATI[x.stato] || x.stato),
      elemento('span', 'nota', x.esito || ''));
    return li;
  }));
}

async function ripara() {
  const b = $('#ripara');
  b.disabled = true;
  const r = await chiedi('/ripara', { cartella: b.dataset.cartella }, 120000);
  if (r.errore) messaggio('Repair: ' + r.errore);
  else messaggio('Repair started for ' + b.dataset.cartella + '.', 'info');
}

export function collegaEsito() {
  $('#ripara').addEventListener('click', ripara);
}

export function durataUltima(doc) {
  return doc.ultima && typeof doc.ultima.durata_s === 'number' ? testoDurata(doc.ultima.durata_s) : null;
}
