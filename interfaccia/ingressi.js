// The input cards: picture, signal, timecode, format, meters, ATEM routing,
// arming and track name, and while recording the track's counters (or its
// failure).
import { $, stato, messaggio, aggiornaComandi, alCambioComandi } from './comune.js';
import { chiedi, richiesta } from './rete.js';
import { applicaImpostazioni } from './impostazioni.js';

const MINIATURA_MS = 200;       // at most 5 pictures a second per input
const LIVELLI_MS = 960;         // two level steps of 0.48 s
const STORIA = 64;              // level history kept per input, about 30 s
const TENUTA_PICCO_MS = 2000;   // peak hold on the meters

const livelli = { da: [], vuoti: 0 };

alCambioComandi((libero) => {
  for (const s of stato.schede) {
    for (const el of s.el.querySelectorAll('.piede-scheda button, .piede-scheda input')) el.disabled = !libero;
  }
});

export function ricominciaLivelli() { livelli.da = []; }

function creaScheda(n) {
  const el = $('#modello-scheda').content.firstElementChild.cloneNode(true);
  const s = {
    n, el,
    img: el.querySelector('img'),
    sopra: el.querySelector('.sopra'),
    visibile: false,
    aperta: false,
    segnale: false,
    porta: '',
    url: '',
    picchi: [{ db: -120, quando: 0 }, { db: -120, quando: 0 }],
    storia: [],
    armata: true,
    nome: '',
  };
  el.dataset.n = String(n);
  el.querySelector('.numero').textContent = String(n + 1);
  el.querySelector('.arma').addEventListener('click', () => {
    s.armata = !s.armata;
    disegnaArmata(s);
    salvaTracce();
  });
  const nome = el.querySelector('.nome-traccia input');
  nome.addEventListener('change', () => {
    const errore = erroreNomeTraccia(nome.value.trim());
    el.querySelector('.errore-traccia').textContent = errore;
    if (errore) return;
    s.nome = nome.value.trim();
    salvaTracce();
  });
  nome.addEventListener('keydown', (e) => { if (e.key === 'Enter') nome.blur(); });
  const ritardo = el.querySelector('.ritardo input');
  ritardo.addEventListener('change', async () => {
    const r = await chiedi('/impostazioni', { ritardo: s.porta, fotogrammi: ritardo.value.trim() || '0' });
    el.querySelector('.errore-traccia').textContent = r.errore ? 'Delay ' + ritardo.value + ': ' + r.errore.trim() : '';
    if (r.impostazioni) applicaImpostazioni(r.impostazioni, true);
  });
  new IntersectionObserver((voci) => { s.visibile = voci[voci.length - 1].isIntersecting; }).observe(el);
  ciclaMiniatura(s);
  return s;
}

function disegnaArmata(s) {
  const b = s.el.querySelector('.arma');
  b.setAttribute('aria-pressed', s.armata ? 'true' : 'false');
  b.textContent = s.armata ? 'ARMED' : 'not armed';
  s.el.dataset.armata = s.armata ? 'si' : 'no';
}

// Track names become file names and entries of the track list, whose
// separators they must not contain.
function erroreNomeTraccia(nome) {
  if (/[\\/:*?"<>|=]/.test(nome)) return 'A track name cannot contain \\ / : * ? " < > | =';
  if (/[\x00-\x1f]/.test(nome)) return 'A track name cannot contain control characters';
  return '';
}

const tracceSegnalate = new Set();

export function disegnaIngressi(doc) {
  const ingressi = doc.ingressi || [];
  const contenitore = $('#ingressi');
  if (stato.schede.length !== ingressi.length || stato.schede.some((s, i) => s.porta !== ingressi[i].porta)) {
    for (const s of stato.schede) { s.via = true; s.el.remove(); }
    stato.schede = ingressi.map((x, i) => creaScheda(i));
    for (const s of stato.schede) contenitore.append(s.el);
    livelli.da = [];
    leggiTracce();
    aggiornaComandi();
  }
  $('#nessun-ingresso').hidden = ingressi.length > 0;
  const tracce = doc.tracce || [];
  const inCorso = doc.fase !== 'ferma';
  ingressi.forEach((x, i) => {
    const s = stato.schede[i];
    const el = s.el;
    s.porta = x.porta;
    s.aperta = !!x.aperta;
    s.segnale = !!x.segnale;
    el.querySelector('.porta').textContent = x.porta;
    el.querySelector('.porta').title = x.porta;
    el.querySelector('.connettore').textContent = x.connettore || '';
    el.dataset.aperta = x.aperta ? 'si' : 'no';
    el.dataset.segnale = x.segnale ? 'si' : 'no';
    el.querySelector('.seg').textContent = !x.aperta ? 'NOT OPEN' : (x.segnale ? 'SIGNAL' : 'NO SIGNAL');
    s.sopra.textContent = !x.aperta ? 'INPUT NOT OPEN' : (!x.segnale ? 'NO SIGNAL' : (s.senzaImmagine ? 'NO PICTURE YET' : ''));
    el.querySelector('.tc').textContent = x.tc;
    el.querySelector('.tc-tipo').textContent = x.tc === '--' ? 'no timecode' : (x.tc_dal_segnale ? 'from the signal' : 'clock');
    el.querySelector('.formato').textContent = x.formato ? 'format ' + x.formato : (x.aperta ? 'format not reported' : '');
    const atem = [];
    if (x.aux > 0) atem.push('ATEM aux ' + x.aux + (x.sorgente > 0 ? ' ← source ' + x.sorgente + (x.nome_sorgente ? ' “' + x.nome_sorgente + '”' : '') : ''));
    if (x.ritardo > 0) atem.push('delay ' + x.ritardo + ' frame' + (x.ritardo === 1 ? '' : 's'));
    el.querySelector('.atem').textContent = atem.join(' · ');
    const ritardo = el.querySelector('.ritardo input');
    if (document.activeElement !== ritardo) ritardo.value = String(x.ritardo || 0);
    const db = Array.isArray(x.db) ? x.db : [-120, -120];
    db.forEach((v, c) => mostraLivello(s, c, v));

    const traccia = tracce.find((t) => t.porta === x.porta);
    const fallita = !!(traccia && traccia.errore);
    el.dataset.registra = inCorso && traccia && !fallita ? 'si' : 'no';
    el.dataset.fallita = inCorso && fallita ? 'si' : 'no';
    const errori = [];
    if (x.errore) errori.push(x.errore);
    // The source left the format the input was opened in: its frames are
    // recorded in the opened one, which is not what the source sends.
    if (x.altro_formato) errori.push('SOURCE IN ANOTHER FORMAT: ' + x.formato + ', recorded as ' + x.formato_aperto);
    el.dataset.altroFormato = x.altro_formato ? 'si' : 'no';
    if (fallita && inCorso) errori.push('TRACK FAILED: ' + traccia.errore + ' · ' + Number(traccia.persi || 0) + ' frames lost');
    el.querySelector('.errore-ingresso').textContent = errori.join(' · ');
    if (fallita) {
      const chiave = (doc.cartella || '') + '\n' + traccia.file + '\n' + traccia.errore;
      if (!tracceSegnalate.has(chiave)) {
        tracceSegnalate.add(chiave);
        messaggio('Track ' + traccia.file + ' failed: ' + traccia.errore);
      }
    }
    const cont = el.querySelector('.contatori');
    cont.replaceChildren();
    if (traccia && doc.cartella) {
      const parti = [['track', traccia.file], ['written', traccia.scritti], ['filled', traccia.riempiti], ['black', traccia.neri], ['dropped', traccia.persi], ['max queue', traccia.coda_max]];
      // Frames written while the source was in another format: only when there are some.
      if (traccia.altro_formato > 0) parti.push(['in another format', traccia.altro_formato]);
      parti.forEach(([k, v], j) => {
        const span = document.createElement('span');
        span.textContent = (j ? ' · ' : '') + k + ' ' + v;
        if ((k === 'dropped' || k === 'filled' || k === 'in another format') && v > 0) span.className = 'male';
        cont.append(span);
      });
    }
  });
}

function percentuale(db) {
  return Math.max(0, Math.min(100, (db + 60) / 60 * 100));
}

function mostraLivello(s, c, db) {
  const canale = s.el.querySelector(`.canale[data-c="${c}"]`);
  if (!canale) return;
  canale.querySelector('.riempi').style.clipPath = `inset(0 ${100 - percentuale(db)}% 0 0)`;
  const adesso = performance.now();
  const p = s.picchi[c];
  if (db >= p.db || adesso - p.quando > TENUTA_PICCO_MS) { p.db = db; p.quando = adesso; }
  canale.querySelector('.db').textContent = p.db <= -119 ? '–∞' : p.db.toFixed(1);
}

export function aggiornaPicchi(adesso) {
  for (const s of stato.schede) {
    s.picchi.forEach((p, c) => {
      const canale = s.el.querySelector(`.canale[data-c="${c}"]`);
      const picco = canale.querySelector('.picco');
      const eta = adesso - p.quando;
      picco.style.left = `calc(${percentuale(p.db)}% - 3px)`;
      picco.style.opacity = p.db <= -60 ? '0' : String(eta < TENUTA_PICCO_MS ? 1 : 0.4);
    });
  }
}

// One picture at a time per input, at most five a second, only while the
// card is on screen, the page is visible and the input is open; a missing
// picture is asked for again a second later.
async function ciclaMiniatura(s) {
  if (s.via) return;
  const pronta = s.visibile && !document.hidden && s.aperta && stato.collegato;
  if (!pronta) { setTimeout(() => ciclaMiniatura(s), 400); return; }
  const inizio = performance.now();
  let attesa = MINIATURA_MS;
  try {
    const r = await richiesta('/miniatura?n=' + s.n + '&t=' + Date.now());
    if (r.ok && (r.headers.get('content-type') || '').startsWith('image/jpeg')) {
      const url = URL.createObjectURL(await r.blob());
      const vecchio = s.url;
      s.img.src = url;
      s.url = url;
      if (vecchio) setTimeout(() => URL.revokeObjectURL(vecchio), 1000);
      s.senzaImmagine = false;
    } else {
      s.senzaImmagine = true;
      attesa = 1000;
    }
  } catch (e) {
    attesa = 1000;
  }
  setTimeout(() => ciclaMiniatura(s), Math.max(0, attesa - (performance.now() - inizio)));
}

// The level history of every input, asked from where the page left off.
export async function cicloLivelli() {
  if (stato.collegato && stato.schede.length) {
    const da = livelli.da.length === stato.schede.length ? Math.min(...livelli.da) : 0;
    const r = await chiedi('/livelli', { da });
    if (Array.isArray(r.ingressi)) {
      let nuovi = 0;
      for (const voce of r.ingressi) {
        const s = stato.schede[voce.n];
        if (!s) continue;
        const tenuti = livelli.da[voce.n] ?? 0;
        const salta = Math.max(0, tenuti - da);
        const valori = (voce.db || []).slice(salta);
        nuovi += valori.length;
        s.storia.push(...valori);
        if (s.storia.length > STORIA) s.storia.splice(0, s.storia.length - STORIA);
        livelli.da[voce.n] = tenuti + valori.length;
        s.campioni = (s.campioni || 0) + valori.length;
        s.el.querySelector('.storia').dataset.campioni = String(s.campioni);
        disegnaStoria(s);
      }
      for (let i = 0; i < stato.schede.length; i++) livelli.da[i] ??= 0;
      // A history that stopped growing for long was restarted (the inputs
      // were reopened): start again from its beginning.
      livelli.da.length = stato.schede.length;
      livelli.vuoti = nuovi ? 0 : livelli.vuoti + 1;
      if (livelli.vuoti >= 10) { livelli.da = []; livelli.vuoti = 0; }
    }
  }
  setTimeout(cicloLivelli, LIVELLI_MS);
}

function disegnaStoria(s) {
  const canvas = s.el.querySelector('.storia');
  const g = canvas.getContext('2d');
  const w = canvas.width, h = canvas.height;
  g.clearRect(0, 0, w, h);
  const passo = w / STORIA;
  s.storia.forEach((db, i) => {
    const p = percentuale(db) / 100;
    g.fillStyle = db > -6 ? '#ff4d4f' : db > -18 ? '#ffb020' : '#2fcf8a';
    const x = w - (s.storia.length - i) * passo;
    g.fillRect(x, h - p * h, Math.max(1, passo - 1), p * h);
  });
}

// ---- track list (arming and names, kept in the settings) ------------------

export function leggiTracce() {
  const testo = stato.impostazioni.tracce || '';
  const voci = testo.split('|').filter((v) => v !== '');
  for (const s of stato.schede) {
    const porta = s.porta || ((stato.doc && stato.doc.ingressi[s.n]) || {}).porta || '';
    s.porta = porta;
    if (voci.length === 0) { s.armata = true; s.nome = ''; }
    else {
      s.armata = false; s.nome = '';
      for (const v of voci) {
        const spenta = v.startsWith('-');
        const corpo = spenta ? v.slice(1) : v;
        const uguale = corpo.indexOf('=');
        const nomePorta = uguale < 0 ? corpo : corpo.slice(0, uguale);
        if (nomePorta !== porta) continue;
        s.nome = uguale < 0 ? '' : corpo.slice(uguale + 1);
        s.armata = !spenta;
      }
    }
    disegnaArmata(s);
    const input = s.el.querySelector('.nome-traccia input');
    if (document.activeElement !== input) input.value = s.nome;
    input.placeholder = porta;
  }
}

function testoTracce() {
  return stato.schede.map((s) => (s.armata ? '' : '-') + s.porta + (s.nome ? '=' + s.nome : '')).join('|');
}

// The cards hold the operator's arming and names; the recorder gets the
// whole list after every change, one request at a time, so that it ends with
// the latest list whatever order the answers come in. While a list is on its
// way the recorder's copy is not read back into the cards.
export const tracce = { inVolo: false, daRifare: false };

async function salvaTracce() {
  if (tracce.inVolo) { tracce.daRifare = true; return; }
  tracce.inVolo = true;
  let r;
  do {
    tracce.daRifare = false;
    r = await chiedi('/impostazioni', { tracce: testoTracce() });
    if (r.errore) messaggio('Track list not saved: ' + r.errore.trim());
  } while (tracce.daRifare);
  tracce.inVolo = false;
  if (r.impostazioni) applicaImpostazioni(r.impostazioni, true);
}

export function parametriRec() {
  const p = { armate: stato.schede.filter((s) => s.armata).map((s) => s.n).join(',') };
  for (const s of stato.schede) if (s.armata && s.nome) p['nome' + s.n] = s.nome;
  return p;
}
