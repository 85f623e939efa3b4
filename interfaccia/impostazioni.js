// The Settings and Setups panels: fields that show what the recorder holds,
// each change sent at once, and the named setups.
import { $, stato, messaggio, aggiornaComandi, alCambioComandi } from './comune.js';
import { chiedi } from './rete.js';
import { leggiTracce, tracce } from './ingressi.js';

const CODEC = {
  '1080p25': [['185', 'DNxHD 185'], ['120', 'DNxHD 120'], ['36', 'DNxHD 36']],
  '2160p25': [['728', 'DNxHR HQ'], ['481', 'DNxHR SQ'], ['149', 'DNxHR LB']],
};

alCambioComandi((libero) => {
  for (const el of document.querySelectorAll('#impostazioni select, #impostazioni input, #setup input, #setup button')) {
    el.disabled = !libero;
  }
});

// A field's refusal stays beside it until the operator edits it again, a
// setup is loaded, or the recorder holds another value for it.
function cancellaErrore(campo) {
  const e = document.querySelector(`[data-errore="${campo}"]`);
  if (e) e.textContent = '';
}

// Fields show what the recorder holds, except the one the operator is
// editing; `anche` names a field to refresh even while it has the focus (a
// select whose change has just been answered).
export function applicaImpostazioni(imp, forza = false, anche = null) {
  const prima = stato.impostazioni;
  stato.impostazioni = imp;
  const mbit = $('#mbit');
  const modo = CODEC[imp.modo] ? imp.modo : '1080p25';
  if (mbit.dataset.modo !== modo) {
    mbit.replaceChildren(...CODEC[modo].map(([v, t]) => new Option(t, v)));
    mbit.dataset.modo = modo;
  }
  for (const el of document.querySelectorAll('[data-campo]')) {
    const campo = el.dataset.campo;
    if (prima[campo] !== undefined && prima[campo] !== imp[campo] && el !== anche) cancellaErrore(campo);
    if (document.activeElement === el && el !== anche) continue;
    const v = imp[campo];
    if (el.type === 'checkbox') el.checked = v === true;
    else el.value = v === undefined || v === null ? '' : String(v);
  }
  $('#porta-pagina').textContent = String(imp.porta || '');
  const cartella = $('#cartella');
  cartella.textContent = imp.cartella || 'not chosen: choose the folder below';
  cartella.dataset.vuota = imp.cartella ? 'no' : 'si';
  $('#setup-corrente').textContent = imp.setup || 'none';
  for (const li of document.querySelectorAll('#elenco-setup li')) li.dataset.corrente = li.dataset.nome === imp.setup ? 'si' : 'no';
  if ((forza || prima.tracce !== imp.tracce) && !tracce.inVolo) leggiTracce();
}

async function salvaCampo(el) {
  const campo = el.dataset.campo;
  const valore = el.type === 'checkbox' ? (el.checked ? 'true' : 'false') : el.value.trim();
  const r = await chiedi('/impostazioni', { [campo]: valore });
  const errore = document.querySelector(`[data-errore="${campo}"]`);
  if (errore) errore.textContent = r.errore ? '“' + valore + '” refused: ' + r.errore.trim() : '';
  else if (r.errore) messaggio(r.errore.trim());
  if (r.impostazioni) applicaImpostazioni(r.impostazioni, true, el);
}

// ---- setups -----------------------------------------------------------------

function disegnaSetup(elenco) {
  $('#elenco-setup').replaceChildren(...elenco.map((nome) => {
    const li = document.createElement('li');
    li.dataset.nome = nome;
    li.dataset.corrente = nome === stato.impostazioni.setup ? 'si' : 'no';
    const n = document.createElement('span'); n.className = 'nome'; n.textContent = nome;
    const carica = document.createElement('button'); carica.type = 'button'; carica.textContent = 'Load';
    carica.addEventListener('click', () => operaSetup({ carica: nome }));
    const cancella = document.createElement('button'); cancella.type = 'button'; cancella.textContent = 'Delete';
    cancella.addEventListener('click', () => {
      $('#setup-da-cancellare').textContent = '“' + nome + '”';
      $('#conferma-cancella').dataset.nome = nome;
      $('#conferma-cancella').showModal();
    });
    li.append(n, carica, cancella);
    return li;
  }));
  aggiornaComandi();
}

async function operaSetup(parametri) {
  const r = await chiedi('/setup', parametri);
  if (parametri.carica !== undefined && !r.errore) {
    for (const e of document.querySelectorAll('[data-errore]')) e.textContent = '';
  }
  $('[data-errore="setup"]').textContent = r.errore || '';
  if (r.impostazioni) applicaImpostazioni(r.impostazioni, true);
  if (Array.isArray(r.elenco)) disegnaSetup(r.elenco);
  return r;
}

export function caricaSetup() { return operaSetup({}); }

export function collegaImpostazioni() {
  for (const el of document.querySelectorAll('[data-campo]')) {
    el.addEventListener('change', () => salvaCampo(el));
    el.addEventListener('input', () => cancellaErrore(el.dataset.campo));
    if (el.tagName === 'INPUT' && el.type === 'text') {
      el.addEventListener('keydown', (e) => { if (e.key === 'Enter') el.blur(); });
      // Leaving the field with the value the recorder holds (an emptied
      // field after a refusal) confirms that value: the refusal is over.
      el.addEventListener('blur', () => {
        const v = stato.impostazioni[el.dataset.campo];
        if (el.value.trim() === (v === undefined || v === null ? '' : String(v))) cancellaErrore(el.dataset.campo);
      });
    }
  }
  $('#salva-setup').addEventListener('click', async () => {
    const r = await operaSetup({ salva: $('#nome-setup').value });
    if (!r.errore) $('#nome-setup').value = '';
  });
  $('#nome-setup').addEventListener('keydown', (e) => { if (e.key === 'Enter') $('#salva-setup').click(); });
  $('#annulla-cancella').addEventListener('click', () => $('#conferma-cancella').close());
  $('#cancella-davvero').addEventListener('click', () => {
    const nome = $('#conferma-cancella').dataset.nome;
    $('#conferma-cancella').close();
    operaSetup({ cancella: nome });
  });
}
