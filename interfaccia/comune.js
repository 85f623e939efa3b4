// What every panel of the recorder page shares: the element lookup, the page
// state, the message list and the timecode texts.
export const $ = (s) => document.querySelector(s);

export const stato = {
  doc: null,
  fase: 'ferma',
  collegato: true,
  aperta: Date.now(),      // when this page was opened
  impostazioni: {},
  schede: [],              // one per input, by index
  tc: null,                // {frames, quando, corre}
  secondi: null,           // {valore, quando}
};

export function ora(quando) {
  const d = quando ? new Date(quando) : new Date();
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((x) => String(x).padStart(2, '0')).join(':');
}

// A message stays until dismissed. `quando` (ms since the epoch) is when the
// recorder says it happened; the same message again only refreshes its time
// and count.
export function messaggio(testo, tipo = 'errore', quando = 0) {
  const elenco = $('#elenco-messaggi');
  const primo = elenco.firstElementChild;
  if (primo && primo.dataset.testo === testo) {
    const n = Number(primo.dataset.volte || 1) + 1;
    primo.dataset.volte = n;
    primo.querySelector('.ora').textContent = ora(quando) + (n > 1 ? ' ×' + n : '');
    return;
  }
  const li = document.createElement('li');
  li.dataset.testo = testo;
  li.dataset.tipo = tipo;
  const t = document.createElement('span'); t.className = 'ora'; t.textContent = ora(quando);
  const m = document.createElement('span'); m.className = 'testo'; m.textContent = testo;
  const x = document.createElement('button'); x.type = 'button'; x.className = 'piccolo'; x.textContent = 'Dismiss';
  x.addEventListener('click', () => { li.remove(); aggiornaMessaggi(); });
  li.append(t, m, x);
  elenco.prepend(li);
  aggiornaMessaggi();
}

export function aggiornaMessaggi() {
  $('#messaggi').hidden = $('#elenco-messaggi').children.length === 0;
}

export function leggiTc(testo) {
  const m = /^(\d\d):(\d\d):(\d\d):(\d\d)$/.exec(testo || '');
  if (!m) return null;
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 25 + Number(m[4]);
}

export function testoTc(f) {
  const giorno = 25 * 86400;
  f = ((f % giorno) + giorno) % giorno;
  const ff = f % 25, s = Math.floor(f / 25);
  return [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60, ff].map((x) => String(x).padStart(2, '0')).join(':');
}

export function testoDurata(s) {
  s = Math.max(0, Math.floor(s));
  return [Math.floor(s / 3600), Math.floor(s / 60) % 60, s % 60].map((x) => String(x).padStart(2, '0')).join(':');
}

export function chiudiDialogo(sel) {
  const d = $(sel);
  if (d.open) d.close();
}

// Panels that lock or unlock their controls when the phase or the connection
// changes register here.
const blocchi = [];
export function alCambioComandi(f) { blocchi.push(f); }

// Everything that could change a recording is locked unless the recorder is
// stopped and reachable; markers only while it records.
export function aggiornaComandi() {
  const libero = stato.collegato && stato.fase === 'ferma';
  const registra = stato.collegato && stato.fase === 'registra';
  $('#rec').disabled = !libero;
  $('#stop').disabled = !registra;
  $('#rec-forzato').disabled = !libero;
  for (const f of blocchi) f(libero, registra);
  if (!libero) chiudiDialogo('#conferma-forza');
  if (!registra) chiudiDialogo('#conferma-stop');
}

export function elemento(tag, classe, testo) {
  const e = document.createElement(tag);
  if (classe) e.className = classe;
  if (testo !== undefined) e.textContent = testo;
  return e;
}
