// The Studio panel: the switcher and HyperDeck addresses, the search of the
// networks for them, the switcher's source names, the map of which aux
// output feeds which input, and the measurement of each input's delay. Each
// tool shows its last result and when this page saw it finish.
import { $, stato, ora, elemento, alCambioComandi } from './comune.js';
import { chiedi } from './rete.js';

// Per tool: whether it ran when last seen, and when it was seen to finish
// ("" for a result that was already there when the page opened).
const visti = { cerca: null, nomi: null, mappa: null, ritardi: null };
let nomiLetti = null;

// A run this page asked for counts as finished at the first status after its
// answer that shows it not running: a quick run may never be seen running.
function traccia(chiave, inCorso) {
  const v = visti[chiave];
  if (v === null) { visti[chiave] = { inCorso, finito: '', chiesto: false }; return visti[chiave]; }
  if ((v.inCorso || v.chiesto) && !inCorso) v.finito = ora();
  if (!inCorso || v.inCorso !== inCorso) v.chiesto = false;
  v.inCorso = inCorso;
  return v;
}

function quando(v, gia) {
  return v.finito ? ' (finished ' + v.finito + ')' : gia;
}

// Why each tool's button is off apart from the phase: its job runs, or it
// needs the ATEM address. Kept from the last status for the lock below.
const occupato = {};

alCambioComandi((libero) => {
  for (const el of document.querySelectorAll('#studio input')) el.disabled = !libero;
  for (const el of document.querySelectorAll('#studio button')) el.disabled = !libero || !!occupato[el.id];
});

function abilita(id, libero, occupatoOra) {
  occupato[id] = occupatoOra;
  $('#' + id).disabled = !libero || occupatoOra;
}

function esito(sel, testo, tipo) {
  const el = $(sel);
  el.textContent = testo;
  el.dataset.tipo = tipo || '';
}

export function disegnaStudio(doc) {
  const libero = stato.collegato && stato.fase === 'ferma';
  const imp = doc.impostazioni || {};

  // Network search.
  const c = doc.cerca || { in_corso: false, atem: [], hyperdeck: [] };
  const vc = traccia('cerca', !!c.in_corso);
  abilita('studio-cerca', libero, !!c.in_corso);
  if (c.in_corso) esito('#studio-cerca-esito', 'Searching the networks…', 'corso');
  else if (vc.finito || c.atem.length || c.hyperdeck.length) {
    const trovati = c.atem.map((a) => 'ATEM ' + a).concat(c.hyperdeck.map((h) => 'HyperDeck ' + h));
    esito('#studio-cerca-esito', (trovati.length ? 'Found: ' + trovati.join(', ') : 'No ATEM or HyperDeck found on this machine\'s networks') + quando(vc, ''), trovati.length ? 'ok' : '');
  } else esito('#studio-cerca-esito', '', '');

  // Source names.
  const vn = traccia('nomi', !!doc.nomi_in_corso);
  abilita('studio-nomi', libero, !imp.atem || !!doc.nomi_in_corso);
  if (doc.nomi_in_corso) esito('#studio-nomi-esito', 'Reading the names from ' + imp.atem + '…', 'corso');
  else if (doc.nomi_errore) esito('#studio-nomi-esito', 'Names not read: ' + doc.nomi_errore + quando(vn, ''), 'errore');
  else if (doc.nomi_letti) esito('#studio-nomi-esito', doc.aux_atem + ' aux outputs read at ' + doc.nomi_letti, 'ok');
  else esito('#studio-nomi-esito', imp.atem ? 'Names not read yet.' : 'Set the ATEM address first.', '');
  if ((doc.nomi_letti || '') !== nomiLetti) {
    nomiLetti = doc.nomi_letti || '';
    leggiNomi();
  }

  // Input map.
  const m = doc.mappa || { in_corso: false, esito: null };
  const vm = traccia('mappa', !!m.in_corso);
  abilita('studio-mappa', libero, !imp.atem || !!m.in_corso || !!(doc.ritardi && doc.ritardi.in_corso));
  if (m.in_corso) esito('#studio-mappa-esito', 'Mapping: the ATEM aux outputs are being switched…', 'corso');
  else if (m.esito) {
    const ok = m.esito.ok !== false && !m.esito.errore;
    esito('#studio-mappa-esito', (ok ? 'Inputs mapped: each card shows its aux and source' : 'Map failed: ' + (m.esito.errore || 'no result')) + quando(vm, ' (earlier result)'), ok ? 'ok' : 'errore');
  } else esito('#studio-mappa-esito', '', '');

  // Delay measurement.
  const r = doc.ritardi || { in_corso: false, esito: null };
  const vr = traccia('ritardi', !!r.in_corso);
  abilita('studio-ritardi', libero, !imp.atem || !!r.in_corso || !!m.in_corso);
  const tab = $('#studio-ritardi-tabella');
  if (r.in_corso) {
    esito('#studio-ritardi-esito', 'Measuring: the ATEM program is being cut…', 'corso');
  } else if (r.esito) {
    const e = r.esito;
    const testo = (e.errore ? 'Measurement failed: ' + e.errore : 'Delays measured against ' + e.riferimento) +
      (e.atem_rimesso ? '' : ' · the ATEM was NOT confirmed as restored: check its program and aux outputs') + quando(vr, ' (earlier result)');
    esito('#studio-ritardi-esito', testo, e.errore || !e.atem_rimesso ? 'errore' : 'ok');
    const chiave = JSON.stringify(e.porte || []);
    if (tab.dataset.chiave !== chiave) {
      tab.dataset.chiave = chiave;
      tab.replaceChildren(...(e.porte || []).map((p) => {
        const tr = elemento('tr');
        tr.dataset.porta = p.porta;
        tr.append(elemento('td', 'porta', p.porta),
          elemento('td', 'ritardo', p.ritardo >= 0 ? p.ritardo + ' frame' + (p.ritardo === 1 ? '' : 's') : '–'),
          elemento('td', 'nota', p.nota));
        return tr;
      }));
    }
  } else {
    esito('#studio-ritardi-esito', '', '');
    tab.replaceChildren();
    tab.dataset.chiave = '';
  }

  // The HyperDeck's answer when the last recording started.
  const hd = $('#studio-hyperdeck-rec');
  hd.textContent = doc.hyperdeck_record ? 'HyperDeck at the last REC: ' + doc.hyperdeck_record : '';
}

// The aux outputs and the names of the sources on them.
async function leggiNomi() {
  const r = await chiedi('/nomi');
  const ul = $('#studio-nomi-elenco');
  const aux = (r.atem && r.atem.aux) || {};
  ul.replaceChildren(...Object.keys(aux).sort((a, b) => Number(a) - Number(b)).map((k) => {
    const li = elemento('li');
    li.append(elemento('span', 'aux', 'Aux ' + k), elemento('span', 'nome', (aux[k].nome || '?') + ' (source ' + aux[k].sorgente + ')'));
    return li;
  }));
}

async function avvia(chiave, percorso, parametri, sel) {
  const r = await chiedi(percorso, parametri);
  if (!r.errore && visti[chiave]) visti[chiave].chiesto = true;
  if (r.errore) esito(sel, r.errore, 'errore');
  else if (r.riferimento) esito(sel, 'Measuring against ' + r.riferimento + '…', 'corso');
}

export function collegaStudio() {
  $('#studio-cerca').addEventListener('click', () => avvia('cerca', '/cerca', {}, '#studio-cerca-esito'));
  $('#studio-nomi').addEventListener('click', () => avvia('nomi', '/nomi', { leggi: 1 }, '#studio-nomi-esito'));
  $('#studio-mappa').addEventListener('click', () => avvia('mappa', '/mappa-ingressi', { aux: $('#studio-aux').value.trim() }, '#studio-mappa-esito'));
  $('#studio-ritardi').addEventListener('click', () => {
    const porte = (stato.doc && stato.doc.ingressi || []).filter((x) => x.aperta).map((x) => x.n).join(',');
    avvia('ritardi', '/misura-ritardi', { porte }, '#studio-ritardi-esito');
  });
}
