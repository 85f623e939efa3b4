// The recorder page: draws everything from the status document "/stato",
// polled a few times a second, and drives the recorder through its JSON
// routes. Each panel is a module of its own; this one holds the header
// (phase, timecode, counters, REC and STOP), the status loop and the wiring.
// Every answer that carries "errore" is shown to the operator and stays in
// the message list until dismissed, so no later poll can hide it. While a
// recording runs, everything that could change it is locked, and STOP asks
// for a confirmation.
import { $, stato, messaggio, aggiornaMessaggi, aggiornaComandi, chiudiDialogo, leggiTc, testoTc, testoDurata } from './comune.js';
import { chiedi, azioni } from './rete.js';
import { disegnaIngressi, aggiornaPicchi, cicloLivelli, parametriRec, ricominciaLivelli } from './ingressi.js';
import { applicaImpostazioni, caricaSetup, collegaImpostazioni } from './impostazioni.js';
import { disegnaDisco, disegnaMisura, collegaDestinazione, ricominciaSfoglia } from './destinazione.js';
import { disegnaMarker, collegaMarker } from './marker.js';
import { disegnaProgetto, collegaProgetto } from './progetto.js';
import { collegaRapporto } from './rapporto.js';
import { disegnaStudio, collegaStudio } from './studio.js';
import { disegnaEsito, disegnaAllarme, disegnaInterrotte, collegaEsito, durataUltima } from './esito.js';

const FASI = {
  ferma: 'STOPPED',
  partenza: 'STARTING',
  registra: 'RECORDING',
  fine: 'ENDING',
};

const POLL_MS = 300;            // status poll while the recorder answers
const RIPROVA_MS = 1000;        // retry while it does not

let apriChiesta = false;
let errorePrecedente = null;    // the start error last seen, with its time
let lavoriFermatiPrecedente = '';  // what REC last stopped (a check, a drive measurement)
let progettoPrecedente = null;  // null until the first status: an old message is not news

// ---- phase and connection ------------------------------------------------

function mostraFase(fase) {
  if (!FASI[fase]) fase = 'ferma';
  stato.fase = fase;
  const badge = $('#fase');
  badge.dataset.fase = fase;
  badge.querySelector('.parola').textContent = FASI[fase];
  badge.querySelector('.nome').textContent = fase;
  document.body.dataset.fase = fase;
  aggiornaComandi();
}

function mostraCollegamento(si) {
  if (si === stato.collegato) return;
  stato.collegato = si;
  document.body.dataset.collegato = si ? 'si' : 'no';
  const c = $('#collegamento');
  c.dataset.stato = si ? 'si' : 'no';
  c.textContent = si ? 'connected' : 'unreachable';
  $('#irraggiungibile').hidden = si;
  if (si) {
    messaggio('The recorder is reachable again.', 'info');
    ricominciaLivelli();
    ricominciaSfoglia();
    apriChiesta = false;
    caricaSetup();
  }
  aggiornaComandi();
}

// ---- status -----------------------------------------------------------------

async function ciclo() {
  const versione = azioni.versione;
  const doc = await chiedi('/stato');
  if (doc.irraggiungibile) {
    mostraCollegamento(false);
    setTimeout(ciclo, RIPROVA_MS);
    return;
  }
  mostraCollegamento(true);
  // A status asked for before an action changed the phase may be older than
  // that action's answer: the next poll is taken instead.
  if (versione === azioni.versione && doc.fase) disegna(doc);
  setTimeout(ciclo, POLL_MS);
}

// A start error is news only when it is newer than this page, or changed
// while the page watched; an old one is not shown again as if it were new.
function erroreAvvio(doc) {
  const tc = typeof doc.errore_tc === 'number' ? doc.errore_tc : null;
  const chiave = (doc.errore || '') + '\n' + (tc ?? '');
  if (errorePrecedente === null) {
    errorePrecedente = chiave;
    if (doc.errore && tc !== null && tc * 1000 >= stato.aperta - 2000) {
      messaggio('The recording did not start: ' + doc.errore, 'errore', tc * 1000);
    }
    return;
  }
  if (chiave !== errorePrecedente && doc.errore) {
    messaggio('The recording did not start: ' + doc.errore, 'errore', tc !== null ? tc * 1000 : 0);
  }
  errorePrecedente = chiave;
}

function disegna(doc) {
  stato.doc = doc;
  if (doc.lavori_fermati && doc.lavori_fermati !== lavoriFermatiPrecedente) messaggio(doc.lavori_fermati, 'info');
  lavoriFermatiPrecedente = doc.lavori_fermati || '';
  mostraFase(doc.fase);
  $('#versione').textContent = doc.versione || '';

  const adesso = performance.now();
  const frames = leggiTc(doc.timecode);
  stato.tc = frames === null ? null : { frames, quando: adesso, corre: doc.fase === 'registra' || doc.tc_dal_segnale };
  // The header says where the timecode comes from as the cards do: the
  // signal's only while an input reads it from its signal.
  const fonte = $('#tc-fonte');
  const dalSegnale = !!doc.tc_dal_segnale && (doc.ingressi || []).some((x) => x.tc_dal_segnale);
  fonte.dataset.segnale = dalSegnale ? 'si' : 'no';
  fonte.textContent = dalSegnale ? 'timecode from the signal' : (frames !== null || doc.fase === 'registra' ? 'timecode from the computer clock' : 'no timecode on any signal');

  $('#inizio').textContent = doc.inizio && doc.inizio !== '--' ? doc.inizio : '--';
  stato.secondi = typeof doc.secondi === 'number' ? { valore: doc.secondi, quando: adesso } : null;
  if (!stato.secondi && doc.fase === 'ferma') $('#trascorso').textContent = durataUltima(doc) || '--:--:--';
  const persi = Number(doc.persi || 0);
  $('#persi').textContent = String(persi);
  $('#persi').dataset.valore = String(persi);
  $('#nmarker').textContent = String(doc.marker || 0);

  erroreAvvio(doc);
  if (doc.progetto && doc.progetto !== progettoPrecedente && progettoPrecedente !== null) {
    messaggio('Resolve project: ' + doc.progetto, doc.progetto_stato === 3 ? 'errore' : 'info');
  }
  progettoPrecedente = doc.progetto || '';

  disegnaEsito(doc);
  disegnaAllarme(doc);
  disegnaInterrotte(doc);
  disegnaProgetto(doc);
  disegnaControlli(doc);
  disegnaCarico(doc.carico);
  if (doc.impostazioni) applicaImpostazioni(doc.impostazioni);
  disegnaIngressi(doc);
  disegnaMarker(doc.elenco_marker || []);
  disegnaDisco(doc.disco);
  disegnaMisura(doc);
  disegnaStudio(doc);
  if (!apriChiesta && (doc.ingressi || []).length === 0) {
    // The inputs open when the operator moves on from the first-launch page;
    // this page being shown means they have.
    apriChiesta = true;
    chiedi('/apri');
  }
}

// The timecode runs on between polls at 25 frames a second, for at most a
// second past the last answer: beyond that it stops and greys out, so a
// frozen page never looks alive.
function animazione() {
  const adesso = performance.now();
  const tc = $('#tc');
  if (stato.tc) {
    const passati = adesso - stato.tc.quando;
    const avanti = stato.tc.corre ? Math.min(25, Math.floor(passati / 40)) : 0;
    tc.textContent = testoTc(stato.tc.frames + avanti);
    tc.dataset.fermo = passati > 1500 ? 'si' : 'no';
  } else {
    tc.textContent = '--:--:--:--';
    tc.dataset.fermo = 'no';
  }
  if (stato.secondi) {
    const passati = Math.min(1, (adesso - stato.secondi.quando) / 1000);
    $('#trascorso').textContent = testoDurata(stato.secondi.valore + passati);
  }
  aggiornaPicchi(adesso);
  requestAnimationFrame(animazione);
}

function disegnaCarico(c) {
  if (!c) return;
  const parti = ['CPU ' + Math.round(c.cpu) + '%'];
  if (c.gpu >= 0) parti.push('GPU ' + Math.round(c.gpu) + '%');
  parti.push('RAM ' + Math.round(c.ram) + '%');
  $('#carico').textContent = parti.join(' · ');
}

// ---- pre-REC checks ---------------------------------------------------------

const ROSSO_RIFIUTA = 'a pre-REC check is red: not recording';

function disegnaControlli(doc) {
  const verdetti = Array.isArray(doc.controlli) ? doc.controlli : [];
  const rifiutato = doc.fase === 'ferma' && (doc.errore || '').includes(ROSSO_RIFIUTA);
  const daMostrare = rifiutato || verdetti.some((v) => v.esito !== 'verde');
  const pannello = $('#controlli');
  pannello.hidden = !daMostrare;
  pannello.dataset.rosso = rifiutato ? 'si' : 'no';
  $('#controlli-rosso').hidden = !rifiutato;
  $('#rec-forzato').hidden = !rifiutato;
  const chiave = JSON.stringify(verdetti);
  if (pannello.dataset.chiave === chiave) return;
  pannello.dataset.chiave = chiave;
  for (const ul of [$('#verdetti'), $('#verdetti-forza')]) {
    ul.replaceChildren(...verdetti.map((v) => {
      const li = document.createElement('li');
      const b = document.createElement('span');
      b.className = 'verdetto';
      b.dataset.esito = v.esito;
      b.textContent = { verde: 'ok', giallo: 'warning', rosso: 'red' }[v.esito] || v.esito;
      li.append(b, document.createTextNode(v.testo));
      return li;
    }));
  }
}

// ---- REC and STOP -----------------------------------------------------------

async function rec(forza) {
  if (stato.fase !== 'ferma') return;
  // A track name still being edited counts.
  const attivo = document.activeElement;
  if (attivo && attivo.closest && attivo.closest('.nome-traccia')) attivo.blur();
  const p = parametriRec();
  if (forza) p.forza = '1';
  $('#rec').disabled = true;
  const r = await chiedi('/rec', p);
  if (r.errore) {
    messaggio('REC refused: ' + r.errore);
    aggiornaComandi();
    return;
  }
  // The recorder is "partenza" by the time it answers.
  azioni.versione++;
  stato.cartellaRec = r.cartella;
  mostraFase('partenza');
  if (stato.doc) disegnaEsito({ ...stato.doc, fase: 'partenza', cartella: r.cartella });
}

async function stop() {
  chiudiDialogo('#conferma-stop');
  const r = await chiedi('/stop');
  if (r.errore) { messaggio('STOP refused: ' + r.errore); return; }
  azioni.versione++;
  mostraFase('fine');
}

// ---- wiring -----------------------------------------------------------------

function collega() {
  $('#rec').addEventListener('click', () => rec(false));
  $('#stop').addEventListener('click', () => { if (stato.fase === 'registra') $('#conferma-stop').showModal(); });
  $('#continua').addEventListener('click', () => chiudiDialogo('#conferma-stop'));
  $('#ferma-davvero').addEventListener('click', stop);

  $('#rec-forzato').addEventListener('click', () => {
    $('#capito').checked = false;
    $('#forza-davvero').disabled = true;
    $('#conferma-forza').showModal();
  });
  $('#capito').addEventListener('change', () => { $('#forza-davvero').disabled = !$('#capito').checked; });
  $('#annulla-forza').addEventListener('click', () => chiudiDialogo('#conferma-forza'));
  $('#forza-davvero').addEventListener('click', () => {
    if (!$('#capito').checked) return;
    chiudiDialogo('#conferma-forza');
    rec(true);
  });

  $('#cancella-messaggi').addEventListener('click', () => { $('#elenco-messaggi').replaceChildren(); aggiornaMessaggi(); });

  collegaMarker();
  collegaImpostazioni();
  collegaDestinazione();
  collegaProgetto();
  collegaRapporto();
  collegaStudio();
  collegaEsito();
}

collega();
aggiornaComandi();
caricaSetup();
ciclo();
cicloLivelli();
requestAnimationFrame(animazione);
