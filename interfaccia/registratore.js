// The recorder page: draws everything from the status document "/stato",
// polled a few times a second, and drives the recorder through its JSON
// routes. Every answer that carries "errore" is shown to the operator and
// stays in the message list until dismissed, so no later poll can hide it.
// While a recording runs, everything that could change it is locked, and
// STOP asks for a confirmation.
'use strict';

const FASI = {
  ferma: 'STOPPED',
  partenza: 'STARTING',
  registra: 'RECORDING',
  fine: 'ENDING',
};

// The marker colours, in the recorder's order, with a swatch for each.
const COLORI = [
  ['Blue', '#3d7eff'], ['Cyan', '#00c8e6'], ['Green', '#3fbf5f'], ['Yellow', '#f2d22e'],
  ['Red', '#ff4d4f'], ['Pink', '#f27ec2'], ['Purple', '#a35ee0'], ['Fuchsia', '#e0359a'],
  ['Rose', '#f4a6b8'], ['Lavender', '#bba8f5'], ['Sky', '#8fd3f7'], ['Mint', '#8fe6c2'],
  ['Lemon', '#f2f28c'], ['Sand', '#dcc79e'], ['Cocoa', '#9a6644'], ['Cream', '#f5ecd6'],
];
const COLORE_CSS = Object.fromEntries(COLORI);

const CODEC = {
  '1080p25': [['185', 'DNxHD 185'], ['120', 'DNxHD 120'], ['36', 'DNxHD 36']],
  '2160p25': [['728', 'DNxHR HQ'], ['481', 'DNxHR SQ'], ['149', 'DNxHR LB']],
};

const POLL_MS = 300;            // status poll while the recorder answers
const RIPROVA_MS = 1000;        // retry while it does not
const LIMITE_MS = 5000;         // a request longer than this counts as lost
const MINIATURA_MS = 200;       // at most 5 pictures a second per input
const LIVELLI_MS = 960;         // two level steps of 0.48 s
const STORIA = 64;              // level history kept per input, about 30 s
const TENUTA_PICCO_MS = 2000;   // peak hold on the meters

const $ = (s) => document.querySelector(s);

const stato = {
  doc: null,
  fase: 'ferma',
  collegato: true,
  maiCollegato: true,
  versioneAzione: 0,       // bumped when an answer changes the phase
  impostazioni: {},
  schede: [],              // one per input, by index
  errorePrecedente: '',
  progettoPrecedente: '',
  lavoriFermatiPrecedente: '',
  erroriTracce: new Set(),
  tc: null,                // {frames, quando, corre}
  secondi: null,           // {valore, quando}
  livelliDa: [],           // level values held per input
  livelliVuoti: 0,
  apriChiesta: false,
  cartellaBrowser: '',
  clip: null,              // the last HyperDeck clip listing: {registrazione, cartella, clip}
  rapportoInCorso: false,
};

// ---- requests ---------------------------------------------------------------

function query(parametri) {
  return Object.entries(parametri || {})
    .map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(String(v)))
    .join('&');
}

// A route's JSON answer, or {errore} with a plain reason when the recorder
// could not be reached or answered something that is not JSON.
const CAMBIANO = new Set(['/impostazioni', '/setup', '/rec', '/stop', '/crea']);

async function chiedi(percorso, parametri) {
  const q = query(parametri);
  // A status asked for before a change was answered may show the state
  // before it: polls in flight when such an answer arrives are dropped.
  const cambia = CAMBIANO.has(percorso) && (q !== '' || percorso === '/stop');
  const url = percorso + (q ? '?' + q : '');
  let risposta;
  try {
    risposta = await fetch(url, { cache: 'no-store', headers: { 'X-Registratore': '1' }, signal: AbortSignal.timeout(LIMITE_MS) });
  } catch (e) {
    return { errore: 'the recorder did not answer (' + (e.name === 'TimeoutError' ? 'no answer within 5 s' : 'unreachable') + ')', irraggiungibile: true };
  }
  const testo = await risposta.text().catch(() => '');
  if (cambia) stato.versioneAzione++;
  try {
    return JSON.parse(testo);
  } catch (e) {
    if (risposta.status === 404) return { errore: 'this recorder does not know ' + percorso };
    return { errore: 'unexpected answer from ' + percorso + ' (HTTP ' + risposta.status + ')' };
  }
}

// ---- messages ---------------------------------------------------------------

function ora() {
  const d = new Date();
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((x) => String(x).padStart(2, '0')).join(':');
}

function messaggio(testo, tipo = 'errore') {
  const elenco = $('#elenco-messaggi');
  const primo = elenco.firstElementChild;
  // The same message again only refreshes its time and count.
  if (primo && primo.dataset.testo === testo) {
    const n = Number(primo.dataset.volte || 1) + 1;
    primo.dataset.volte = n;
    primo.querySelector('.ora').textContent = ora() + (n > 1 ? ' ×' + n : '');
    return;
  }
  const li = document.createElement('li');
  li.dataset.testo = testo;
  li.dataset.tipo = tipo;
  const t = document.createElement('span'); t.className = 'ora'; t.textContent = ora();
  const m = document.createElement('span'); m.className = 'testo'; m.textContent = testo;
  const x = document.createElement('button'); x.type = 'button'; x.className = 'piccolo'; x.textContent = 'Dismiss';
  x.addEventListener('click', () => { li.remove(); aggiornaMessaggi(); });
  li.append(t, m, x);
  elenco.prepend(li);
  aggiornaMessaggi();
}

function aggiornaMessaggi() {
  $('#messaggi').hidden = $('#elenco-messaggi').children.length === 0;
}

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
    stato.livelliDa = [];
    stato.apriChiesta = false;
    caricaSetup();
  }
  aggiornaComandi();
}

// Everything that could change a recording is locked unless the recorder is
// stopped and reachable; markers only while it records.
function aggiornaComandi() {
  const libero = stato.collegato && stato.fase === 'ferma';
  const registra = stato.collegato && stato.fase === 'registra';
  $('#rec').disabled = !libero;
  $('#stop').disabled = !registra;
  $('#rec-forzato').disabled = !libero;
  for (const el of document.querySelectorAll('#impostazioni select, #impostazioni input, #destinazione input, #destinazione button, #setup input, #setup button')) {
    el.disabled = !libero;
  }
  for (const s of stato.schede) {
    for (const el of s.el.querySelectorAll('.piede-scheda button, .piede-scheda input')) el.disabled = !libero;
  }
  for (const el of document.querySelectorAll('#marker button, #marker input')) el.disabled = !registra;
  disegnaProgetto(stato.doc);
  for (const el of document.querySelectorAll('#rapporto button, #rapporto textarea')) el.disabled = !libero || stato.rapportoInCorso;
  if (!libero) chiudiDialogo('#conferma-forza');
  if (!registra) chiudiDialogo('#conferma-stop');
}

function chiudiDialogo(sel) {
  const d = $(sel);
  if (d.open) d.close();
}

// ---- status -----------------------------------------------------------------

async function ciclo() {
  const versione = stato.versioneAzione;
  const doc = await chiedi('/stato');
  if (doc.irraggiungibile) {
    mostraCollegamento(false);
    setTimeout(ciclo, RIPROVA_MS);
    return;
  }
  mostraCollegamento(true);
  // A status asked for before an action changed the phase may be older than
  // that action's answer: the next poll is taken instead.
  if (versione === stato.versioneAzione && doc.fase) disegna(doc);
  setTimeout(ciclo, POLL_MS);
}

function disegna(doc) {
  stato.doc = doc;
  mostraFase(doc.fase);
  $('#versione').textContent = doc.versione || '';

  const adesso = performance.now();
  const frames = leggiTc(doc.timecode);
  stato.tc = frames === null ? null : { frames, quando: adesso, corre: doc.fase === 'registra' || doc.tc_dal_segnale };
  const fonte = $('#tc-fonte');
  fonte.dataset.segnale = doc.tc_dal_segnale ? 'si' : 'no';
  fonte.textContent = doc.tc_dal_segnale ? 'timecode from the signal' : (doc.fase === 'registra' ? 'timecode from the computer clock' : 'no timecode on any signal');

  $('#inizio').textContent = doc.inizio && doc.inizio !== '--' ? doc.inizio : '--';
  stato.secondi = typeof doc.secondi === 'number' ? { valore: doc.secondi, quando: adesso } : null;
  if (!stato.secondi && doc.fase === 'ferma') $('#trascorso').textContent = '--:--:--';
  const persi = Number(doc.persi || 0);
  $('#persi').textContent = String(persi);
  $('#persi').dataset.valore = String(persi);
  $('#nmarker').textContent = String(doc.marker || 0);

  const cc = $('#cartella-corrente');
  if (doc.cartella) {
    cc.hidden = false;
    cc.textContent = (doc.fase === 'ferma' ? 'Last recording: ' : 'Recording into: ') + doc.cartella;
  } else cc.hidden = true;

  if (doc.errore && doc.errore !== stato.errorePrecedente) messaggio('The recording did not start: ' + doc.errore);
  stato.errorePrecedente = doc.errore || '';
  if (doc.lavori_fermati && doc.lavori_fermati !== stato.lavoriFermatiPrecedente) messaggio(doc.lavori_fermati, 'info');
  stato.lavoriFermatiPrecedente = doc.lavori_fermati || '';
  if (doc.progetto && doc.progetto !== stato.progettoPrecedente) {
    messaggio('Resolve project: ' + doc.progetto, doc.progetto_stato === 3 ? 'errore' : 'info');
  }
  stato.progettoPrecedente = doc.progetto || '';
  for (const t of doc.tracce || []) {
    const chiave = (doc.cartella || '') + '\n' + t.file + '\n' + t.errore;
    if (t.errore && !stato.erroriTracce.has(chiave)) {
      stato.erroriTracce.add(chiave);
      messaggio('Track ' + t.file + ': ' + t.errore);
    }
  }

  disegnaProgetto(doc);
  disegnaControlli(doc);
  disegnaCarico(doc.carico);
  if (doc.impostazioni) applicaImpostazioni(doc.impostazioni);
  disegnaIngressi(doc);
  disegnaMarker(doc.elenco_marker || []);
  disegnaDisco(doc.disco);
  if (!stato.apriChiesta && (doc.ingressi || []).length === 0) {
    // The inputs open when the operator moves on from the first-launch page;
    // this page being shown means they have.
    stato.apriChiesta = true;
    chiedi('/apri');
  }
}

function leggiTc(testo) {
  const m = /^(\d\d):(\d\d):(\d\d):(\d\d)$/.exec(testo || '');
  if (!m) return null;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 25 + Number(m[4]);
}

function testoTc(f) {
  const giorno = 25 * 86400;
  f = ((f % giorno) + giorno) % giorno;
  const ff = f % 25, s = Math.floor(f / 25);
  return [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60, ff].map((x) => String(x).padStart(2, '0')).join(':');
}

function testoDurata(s) {
  s = Math.max(0, Math.floor(s));
  return [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60].map((x) => String(x).padStart(2, '0')).join(':');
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
  for (const s of stato.schede) aggiornaPicchi(s, adesso);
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

// ---- inputs -----------------------------------------------------------------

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
  const arma = el.querySelector('.arma');
  arma.addEventListener('click', () => {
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

function disegnaIngressi(doc) {
  const ingressi = doc.ingressi || [];
  const contenitore = $('#ingressi');
  if (stato.schede.length !== ingressi.length || stato.schede.some((s, i) => s.porta !== ingressi[i].porta)) {
    for (const s of stato.schede) { s.via = true; s.el.remove(); }
    stato.schede = ingressi.map((x, i) => creaScheda(i));
    for (const s of stato.schede) contenitore.append(s.el);
    stato.livelliDa = [];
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
    el.querySelector('.formato').textContent = x.formato || '';
    el.querySelector('.errore-ingresso').textContent = x.errore || '';
    const atem = [];
    if (x.aux > 0) atem.push('ATEM aux ' + x.aux + (x.sorgente > 0 ? ' ← source ' + x.sorgente + (x.nome_sorgente ? ' “' + x.nome_sorgente + '”' : '') : ''));
    if (x.ritardo > 0) atem.push('delay ' + x.ritardo + ' frame' + (x.ritardo === 1 ? '' : 's'));
    el.querySelector('.atem').textContent = atem.join(' · ');
    const ritardo = el.querySelector('.ritardo input');
    if (document.activeElement !== ritardo) ritardo.value = String(x.ritardo || 0);
    const db = Array.isArray(x.db) ? x.db : [-120, -120];
    db.forEach((v, c) => mostraLivello(s, c, v));
    const traccia = tracce.find((t) => t.porta === x.porta);
    el.dataset.registra = inCorso && traccia ? 'si' : 'no';
    const cont = el.querySelector('.contatori');
    if (traccia && doc.cartella) {
      cont.replaceChildren();
      const parti = [['track', traccia.file], ['written', traccia.scritti], ['filled', traccia.riempiti], ['black', traccia.neri], ['dropped', traccia.persi], ['max queue', traccia.coda_max]];
      parti.forEach(([k, v], j) => {
        const span = document.createElement('span');
        span.textContent = (j ? ' · ' : '') + k + ' ' + v;
        if ((k === 'dropped' || k === 'filled') && v > 0) span.className = 'male';
        cont.append(span);
      });
      if (traccia.errore) {
        const e = document.createElement('span'); e.className = 'male'; e.textContent = ' · ' + traccia.errore; cont.append(e);
      }
    } else cont.replaceChildren();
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

function aggiornaPicchi(s, adesso) {
  s.picchi.forEach((p, c) => {
    const canale = s.el.querySelector(`.canale[data-c="${c}"]`);
    const picco = canale.querySelector('.picco');
    const eta = adesso - p.quando;
    picco.style.left = `calc(${percentuale(p.db)}% - 3px)`;
    picco.style.opacity = p.db <= -60 ? '0' : String(eta < TENUTA_PICCO_MS ? 1 : 0.4);
  });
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
    const r = await fetch('/miniatura?n=' + s.n + '&t=' + Date.now(), { cache: 'no-store', signal: AbortSignal.timeout(LIMITE_MS) });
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
async function cicloLivelli() {
  if (stato.collegato && stato.schede.length) {
    const da = stato.livelliDa.length === stato.schede.length ? Math.min(...stato.livelliDa) : 0;
    const r = await chiedi('/livelli', { da });
    if (Array.isArray(r.ingressi)) {
      let nuovi = 0;
      for (const voce of r.ingressi) {
        const s = stato.schede[voce.n];
        if (!s) continue;
        const tenuti = stato.livelliDa[voce.n] ?? 0;
        const salta = Math.max(0, tenuti - da);
        const valori = (voce.db || []).slice(salta);
        nuovi += valori.length;
        s.storia.push(...valori);
        if (s.storia.length > STORIA) s.storia.splice(0, s.storia.length - STORIA);
        stato.livelliDa[voce.n] = tenuti + valori.length;
        s.campioni = (s.campioni || 0) + valori.length;
        s.el.querySelector('.storia').dataset.campioni = String(s.campioni);
        disegnaStoria(s);
      }
      for (let i = 0; i < stato.schede.length; i++) stato.livelliDa[i] ??= 0;
      // A history that stopped growing for long was restarted (the inputs
      // were reopened): start again from its beginning.
      stato.livelliDa.length = stato.schede.length;
      stato.livelliVuoti = nuovi ? 0 : stato.livelliVuoti + 1;
      if (stato.livelliVuoti >= 10) { stato.livelliDa = []; stato.livelliVuoti = 0; }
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

function leggiTracce() {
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
let tracceInVolo = false;
let tracceDaRifare = false;

async function salvaTracce() {
  if (tracceInVolo) { tracceDaRifare = true; return; }
  tracceInVolo = true;
  let r;
  do {
    tracceDaRifare = false;
    r = await chiedi('/impostazioni', { tracce: testoTracce() });
    if (r.errore) messaggio('Track list not saved: ' + r.errore.trim());
  } while (tracceDaRifare);
  tracceInVolo = false;
  if (r.impostazioni) applicaImpostazioni(r.impostazioni, true);
}

// ---- settings ---------------------------------------------------------------

// Fields show what the recorder holds, except the one the operator is
// editing; `anche` names a field to refresh even while it has the focus (a
// select whose change has just been answered).
function applicaImpostazioni(imp, forza = false, anche = null) {
  const prima = stato.impostazioni;
  stato.impostazioni = imp;
  const mbit = $('#mbit');
  const modo = CODEC[imp.modo] ? imp.modo : '1080p25';
  if (mbit.dataset.modo !== modo) {
    mbit.replaceChildren(...CODEC[modo].map(([v, t]) => new Option(t, v)));
    mbit.dataset.modo = modo;
  }
  for (const el of document.querySelectorAll('[data-campo]')) {
    if (document.activeElement === el && el !== anche) continue;
    const v = imp[el.dataset.campo];
    if (el.type === 'checkbox') el.checked = v === true;
    else el.value = v === undefined || v === null ? '' : String(v);
  }
  $('#porta-pagina').textContent = String(imp.porta || '');
  const cartella = $('#cartella');
  cartella.textContent = imp.cartella || 'not chosen: choose the folder below';
  cartella.dataset.vuota = imp.cartella ? 'no' : 'si';
  $('#setup-corrente').textContent = imp.setup || 'none';
  for (const li of document.querySelectorAll('#elenco-setup li')) li.dataset.corrente = li.dataset.nome === imp.setup ? 'si' : 'no';
  if ((forza || prima.tracce !== imp.tracce) && !tracceInVolo) leggiTracce();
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

// ---- destination -------------------------------------------------------------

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

async function apriCartella(percorso) {
  const mia = ++ultimaCartella;
  const r = await chiedi('/cartelle', { percorso });
  if (mia !== ultimaCartella) return false;
  const err = $('#errore-cartelle');
  if (r.errore || !Array.isArray(r.cartelle)) {
    err.textContent = (percorso ? percorso + ': ' : '') + (r.errore || 'no listing');
    return false;
  }
  err.textContent = '';
  stato.cartellaBrowser = r.percorso;
  $('#percorso').value = r.percorso;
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

// The folder to start from: the destination, else the root of the system.
async function iniziaSfoglia() {
  for (const p of [stato.impostazioni.cartella, '/', 'C:\\']) {
    if (!p) continue;
    const prima = ultimaCartella;
    if (await apriCartella(p)) return;
    // The operator asked for another folder meanwhile: theirs counts.
    if (ultimaCartella !== prima + 1) return;
  }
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
  if (!stato.cartellaBrowser) { $('#errore-cartelle').textContent = 'Open a folder first'; return; }
  const percorso = unisci(stato.cartellaBrowser, nome);
  const r = await chiedi('/crea', { percorso });
  if (r.errore) { $('#errore-cartelle').textContent = r.errore; return; }
  $('#nuova-cartella').value = '';
  await apriCartella(percorso);
}

async function usaCartella() {
  if (!stato.cartellaBrowser) return;
  const r = await chiedi('/impostazioni', { cartella: stato.cartellaBrowser });
  if (r.errore) $('#errore-cartelle').textContent = r.errore;
  if (r.impostazioni) applicaImpostazioni(r.impostazioni, true);
}

function disegnaDisco(d) {
  const el = $('#disco');
  if (!d) return;
  if (!stato.impostazioni.cartella) { el.textContent = '–'; el.dataset.poco = 'no'; return; }
  if (!d.esiste) { el.textContent = 'the folder cannot be reached'; el.dataset.poco = 'si'; return; }
  const velocita = d.mb_s > 0 ? ' · measured ' + Math.round(d.mb_s) + ' MB/s' : ' · speed not measured';
  el.textContent = d.libero_gb.toFixed(1) + ' GB free of ' + d.totale_gb.toFixed(1) + ' GB' + velocita;
  el.dataset.poco = d.libero_gb < 20 ? 'si' : 'no';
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
  $('[data-errore="setup"]').textContent = r.errore || '';
  if (r.impostazioni) applicaImpostazioni(r.impostazioni, true);
  if (Array.isArray(r.elenco)) disegnaSetup(r.elenco);
  return r;
}

function caricaSetup() { return operaSetup({}); }

// ---- project, HyperDeck clips, test report ------------------------------------

const STATI_PROGETTO = ['none', 'building…', 'built', 'failed'];

// The project of the last recording: its state, the builder's message, and
// the PROJECT button, offered once a recording exists and none is building.
function disegnaProgetto(doc) {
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
  $('#clip-usa').disabled = !libero || !stato.clip || n === 1;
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
  stato.clip = null;
  disegnaProgetto(stato.doc);
  const r = await chiedi('/hyperdeck/elenco', { registrazione, cartella });
  if (r.errore) {
    $('#clip-errore').textContent = r.errore;
    return;
  }
  stato.clip = { registrazione, cartella, clip: r.clip || [] };
  if (stato.clip.clip.length === 0) $('#clip-errore').textContent = 'No MOV, MP4 or MXF clip in this folder.';
  for (const c of stato.clip.clip) {
    const li = document.createElement('li');
    li.dataset.questa = c.di_questa ? 'si' : 'no';
    li.dataset.errore = c.errore ? 'si' : 'no';
    const spunta = document.createElement('input');
    spunta.type = 'checkbox';
    spunta.checked = !!c.di_questa;
    spunta.disabled = !!c.errore;
    spunta.dataset.nome = c.nome;
    spunta.id = 'clip-' + stato.clip.clip.indexOf(c);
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
  }
  disegnaProgetto(stato.doc);
}

async function usaClip() {
  if (!stato.clip) return;
  const nomi = [...document.querySelectorAll('#clip-elenco input:checked')].map((el) => el.dataset.nome);
  const r = await chiedi('/hyperdeck/usa', {
    registrazione: stato.clip.registrazione,
    cartella: stato.clip.cartella,
    abbinamenti: nomi.join('|'),
  });
  if (r.errore) $('#clip-errore').textContent = r.errore;
  else messaggio('Project being built with ' + (nomi.length ? nomi.length + ' HyperDeck clip' + (nomi.length > 1 ? 's' : '') : 'no HyperDeck clip') + '.', 'info');
}

function kilobyte(n) {
  return n >= 1048576 ? (n / 1048576).toFixed(1) + ' MB' : Math.max(1, Math.round(n / 1024)) + ' KB';
}

function disegnaRapporto(r) {
  const ul = $('#rapporto-contenuto');
  ul.replaceChildren();
  for (const c of r.contenuto || []) {
    const li = document.createElement('li');
    const v = document.createElement('span'); v.textContent = c.voce;
    const b = document.createElement('span'); b.className = 'byte'; b.textContent = kilobyte(Number(c.byte || 0));
    li.append(v, b);
    ul.append(li);
  }
  for (const m of r.mancanti || []) {
    const li = document.createElement('li');
    li.dataset.mancante = 'si';
    li.textContent = m + ': not found';
    ul.append(li);
  }
}

async function rapporto(crea) {
  stato.rapportoInCorso = true;
  aggiornaComandi();
  $('#rapporto-errore').textContent = '';
  $('#rapporto-esito').textContent = crea ? 'Creating the report…' : 'Gathering the report…';
  // The report can take a while: the recorder answers when it is written.
  const r = await chiediLento(crea ? '/rapporto/crea' : '/rapporto/anteprima', { nota: $('#rapporto-nota').value });
  stato.rapportoInCorso = false;
  aggiornaComandi();
  $('#rapporto-esito').textContent = '';
  if (r.errore) {
    $('#rapporto-errore').textContent = r.errore;
    return;
  }
  disegnaRapporto(r);
  const totale = kilobyte(Number(r.byte_totali || 0));
  if (!crea) {
    $('#rapporto-esito').textContent = (r.contenuto || []).length + ' items, ' + totale + '. Nothing is sent until you mail it.';
    return;
  }
  $('#rapporto-esito').textContent = r.posta
    ? 'Report ' + r.nome + ' created; its folder and a mail to ' + r.indirizzo + ' opened on the recorder\'s computer: attach the report and send it.'
    : 'Report created: ' + r.file + '. Mail it to ' + r.indirizzo + ' with the subject "' + r.oggetto + '".';
  messaggio('Test report created: ' + r.nome, 'info');
}

// Like chiedi, with a time limit that fits the report script's (3 minutes).
async function chiediLento(percorso, parametri) {
  const url = percorso + '?' + query(parametri);
  try {
    const risposta = await fetch(url, { cache: 'no-store', headers: { 'X-Registratore': '1' }, signal: AbortSignal.timeout(200000) });
    const testo = await risposta.text();
    try { return JSON.parse(testo); } catch (e) { return { errore: 'unexpected answer from ' + percorso + ' (HTTP ' + risposta.status + ')' }; }
  } catch (e) {
    return { errore: 'the recorder did not answer' };
  }
}

// ---- markers ----------------------------------------------------------------

function disegnaMarker(elenco) {
  const ol = $('#elenco-marker');
  const chiave = elenco.length + ':' + (elenco.length ? elenco[elenco.length - 1].tc : '');
  if (ol.dataset.chiave === chiave) return;
  ol.dataset.chiave = chiave;
  ol.replaceChildren(...elenco.map((m) => {
    const li = document.createElement('li');
    const p = document.createElement('span'); p.className = 'punto'; p.style.background = COLORE_CSS[m.colore] || '#888'; p.title = m.colore;
    const tc = document.createElement('span'); tc.className = 'mtc'; tc.textContent = m.timecode;
    const t = document.createElement('span'); t.className = 'mtesto';
    t.textContent = (m.testo || m.colore);
    const f = document.createElement('span'); f.className = 'mfonte'; f.textContent = ' ' + m.colore + ', ' + m.fonte;
    t.append(f);
    li.append(p, tc, t);
    return li;
  }).reverse());
}

async function aggiungiMarker(colore) {
  const box = $('#testo-marker');
  const testo = box.value;
  const r = await chiedi('/marker', { testo, colore: colore || 'Blue', fonte: 'pagina' });
  if (r.errore) { messaggio('Marker not added: ' + r.errore); return; }
  if (box.value === testo) box.value = '';
  $('#nmarker').textContent = String(r.marker);
}

// ---- REC and STOP -----------------------------------------------------------

function parametriRec() {
  const p = { armate: stato.schede.filter((s) => s.armata).map((s) => s.n).join(',') };
  for (const s of stato.schede) if (s.armata && s.nome) p['nome' + s.n] = s.nome;
  return p;
}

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
  stato.versioneAzione++;
  mostraFase('partenza');
  const cc = $('#cartella-corrente');
  cc.hidden = false;
  cc.textContent = 'Recording into: ' + r.cartella;
}

async function stop() {
  chiudiDialogo('#conferma-stop');
  const r = await chiedi('/stop');
  if (r.errore) { messaggio('STOP refused: ' + r.errore); return; }
  stato.versioneAzione++;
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
  $('#manuale').addEventListener('click', async () => {
    const r = await chiedi('/manuale');
    if (r.errore) messaggio('Manual: ' + r.errore);
    else messaggio('The manual opened on the recorder\'s computer.', 'info');
  });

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

  for (const el of document.querySelectorAll('[data-campo]')) {
    el.addEventListener('change', () => salvaCampo(el));
    if (el.tagName === 'INPUT' && el.type === 'text') el.addEventListener('keydown', (e) => { if (e.key === 'Enter') el.blur(); });
  }

  $('#sfoglia').addEventListener('toggle', () => { if ($('#sfoglia').open) iniziaSfoglia(); });
  $('#vai').addEventListener('click', () => apriCartella($('#percorso').value.trim()));
  $('#percorso').addEventListener('keydown', (e) => { if (e.key === 'Enter') apriCartella($('#percorso').value.trim()); });
  $('#su').addEventListener('click', () => { if ($('#su').dataset.su) apriCartella($('#su').dataset.su); });
  $('#crea').addEventListener('click', creaCartella);
  $('#nuova-cartella').addEventListener('keydown', (e) => { if (e.key === 'Enter') creaCartella(); });
  $('#usa').addEventListener('click', usaCartella);

  $('#progetto-crea').addEventListener('click', creaProgetto);
  $('#clip-elenca').addEventListener('click', elencaClip);
  $('#clip-cartella').addEventListener('keydown', (e) => { if (e.key === 'Enter') elencaClip(); });
  $('#clip-usa').addEventListener('click', usaClip);
  $('#rapporto-anteprima').addEventListener('click', () => rapporto(false));
  $('#rapporto-crea').addEventListener('click', () => rapporto(true));

  $('#salva-setup').addEventListener('click', async () => {
    const r = await operaSetup({ salva: $('#nome-setup').value });
    if (!r.errore) $('#nome-setup').value = '';
  });
  $('#nome-setup').addEventListener('keydown', (e) => { if (e.key === 'Enter') $('#salva-setup').click(); });
  $('#annulla-cancella').addEventListener('click', () => chiudiDialogo('#conferma-cancella'));
  $('#cancella-davvero').addEventListener('click', () => {
    const nome = $('#conferma-cancella').dataset.nome;
    chiudiDialogo('#conferma-cancella');
    operaSetup({ cancella: nome });
  });
}

collega();
aggiornaComandi();
caricaSetup();
ciclo();
cicloLivelli();
requestAnimationFrame(animazione);
