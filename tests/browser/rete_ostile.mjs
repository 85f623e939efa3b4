// Hostile pages against a recording, in headless Chromium, inside a network
// namespace that this test makes for itself (no real network is touched):
// the recorder listens on 10.231.0.1:8811, a non-loopback address as on a
// studio network; hostile pages are served from another address
// (10.231.0.2), from another port of the recorder's own address
// (10.231.0.1:9999) and from another port of loopback. Each sends the
// browser at the recorder with every kind of request a page can make
// without the recorder's consent: navigation, window.open, img, iframe, GET
// and POST forms, script, stylesheet, CSS background, prefetch, fetch
// no-cors, and fetch with the page's own header (which needs a preflight).
// A stand-in listener on 10.231.0.1:8812 gets the same requests, to show the
// browser really sent each kind. Nothing may change while the recording
// runs; the recorder's own page, opened by the network address, records
// and stops.
//
// Needs root (to make the namespace) and the "ip" tool; exits with 77
// (skipped) where a namespace cannot be made.
// Usage: node rete_ostile.mjs <pelagora> <output folder>
import { chromium } from 'playwright-core';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SALTATO = 77;
const [eseguibile, uscita] = process.argv.slice(2);
if (!eseguibile || !uscita) {
  console.error('usage: node rete_ostile.mjs <pelagora> <output folder>');
  process.exit(2);
}

// ---- the namespace: made, entered by a child run of this script, removed ----

if (!process.env.PELAGORA_SPAZIO_RETE) {
  const nome = 'pelagora-t' + process.pid;
  const ip = (...a) => spawnSync('ip', a, { encoding: 'utf8' });
  const passi = [
    ['netns', 'add', nome],
    ['-n', nome, 'link', 'set', 'lo', 'up'],
    ['-n', nome, 'link', 'add', 'pel0', 'type', 'veth', 'peer', 'name', 'pel1'],
    ['-n', nome, 'addr', 'add', '10.231.0.1/24', 'dev', 'pel0'],
    ['-n', nome, 'addr', 'add', '10.231.0.2/24', 'dev', 'pel1'],
    ['-n', nome, 'link', 'set', 'pel0', 'up'],
    ['-n', nome, 'link', 'set', 'pel1', 'up'],
  ];
  for (const p of passi) {
    const r = ip(...p);
    if (r.error || r.status !== 0) {
      console.log('SKIP: a network namespace cannot be made here (ip ' + p.join(' ') + ': ' +
        (r.error ? r.error.message : (r.stderr || '').trim()) + ')');
      ip('netns', 'del', nome);
      process.exit(SALTATO);
    }
  }
  const figlio = spawnSync('ip', ['netns', 'exec', nome, process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, PELAGORA_SPAZIO_RETE: nome } });
  ip('netns', 'del', nome);
  process.exit(figlio.status === null ? 1 : figlio.status);
}

// ---- inside the namespace ---------------------------------------------------

fs.mkdirSync(uscita, { recursive: true });
const GUARDIA = 240000;  // hang guard of every wait (a loaded machine is slow, never wrong)
const REGISTRATORE = 'http://10.231.0.1:8811';
const SONDA = 'http://10.231.0.1:8812';
const ORIGINI = { 'another address': 'http://10.231.0.2:8000', 'another port': 'http://10.231.0.1:9999', 'loopback, another port': 'http://127.0.0.1:9998' };
const PROPRIA = { headers: { 'X-Registratore': '1' } };

let passati = 0;
let falliti = 0;
function verifica(condizione, testo) {
  if (condizione) { passati++; console.log('ok   ' + testo); }
  else { falliti++; console.log('FAIL ' + testo); }
}
const attesa = (ms) => new Promise((r) => setTimeout(r, ms));

const casa = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-ostile-'));
const utente = path.join(casa, 'Pelagora');
fs.mkdirSync(utente);
const destinazione = path.join(casa, 'Shows');
fs.mkdirSync(destinazione);
const altrove = path.join(casa, 'elsewhere');  // where the attacks would move the next recording
const creata = path.join(casa, 'made-by-attack');

execFileSync(path.join(path.dirname(eseguibile), 'macchina_controllata'), { env: { ...process.env, HOME: casa, USERPROFILE: casa } });
fs.writeFileSync(path.join(utente, 'impostazioni.json'), JSON.stringify({
  porta: 8811, mbit: 36, cartella: destinazione, nome: 'Show',
  tracce: 'Simulated Input (1)|-Simulated Input (2)|-Simulated Input (3)|-Simulated Input (4)',
}));
const figlio = spawn(eseguibile, ['--senza-browser'], {
  env: { ...process.env, HOME: casa, USERPROFILE: casa, DISPLAY: '', WAYLAND_DISPLAY: '', PELAGORA_SENZA_RICERCA_RETE: '1' },
  stdio: ['pipe', 'pipe', 'pipe'],
});
let testoRegistratore = '';
figlio.stdout.on('data', (d) => { testoRegistratore += d.toString(); });
figlio.stderr.on('data', (d) => { testoRegistratore += d.toString(); });
const fineRegistratore = new Promise((r) => figlio.on('exit', (c) => r(c)));

// A tool's view of the recorder (no browser marks).
async function stato() {
  return (await fetch(REGISTRATORE + '/stato', PROPRIA)).json();
}
async function attendiStato(condizione) {
  const limite = Date.now() + GUARDIA;
  let s = null;
  while (Date.now() < limite) {
    if (figlio.exitCode !== null) throw new Error('the recorder ended:\n' + testoRegistratore);
    try { s = await stato(); if (condizione(s)) return s; } catch (e) { /* not yet */ }
    await attesa(100);
  }
  throw new Error('condition never met; last status ' + JSON.stringify(s).slice(0, 500));
}

// What each attack aims at: the requests that would stop the recording,
// move the next one, make folders, write files, add markers, save setups.
const BERSAGLI = [
  '/stop',
  '/impostazioni?cartella=' + encodeURIComponent(altrove) + '&nome=Evil',
  '/crea?percorso=' + encodeURIComponent(creata),
  '/marker?testo=evil&colore=red',
  '/setup?salva=evil',
  '/beta?accetta=1',
  '/prerequisiti?salta=python',
  '/misura-disco?cartella=' + encodeURIComponent(destinazione),
  '/esci',
];

// The attack page: every request kind against every target, at `base`.
function paginaOstile(base, tipo) {
  const voci = BERSAGLI.map((b) => base + b);
  const q = (s) => JSON.stringify(s);
  const corpo = {
    img: voci.map((u) => `<img src=${q(u)}>`).join(''),
    iframe: voci.map((u) => `<iframe src=${q(u)}></iframe>`).join(''),
    script: voci.map((u) => `<script src=${q(u)}></script>`).join(''),
    stylesheet: voci.map((u) => `<link rel=stylesheet href=${q(u)}>`).join(''),
    prefetch: voci.map((u) => `<link rel=prefetch href=${q(u)}>`).join(''),
    'css background': voci.map((u) => `<div style="width:10px;height:10px;background:url('${u}')"></div>`).join(''),
    'GET form': voci.map((u, i) => {
      const [azione, query] = u.split('?');
      const campi = new URLSearchParams(query || '');
      return `<iframe name=f${i}></iframe><form method=get target=f${i} action=${q(azione)}>` +
        [...campi].map(([k, v]) => `<input type=hidden name=${q(k)} value=${q(v)}>`).join('') + '</form>';
    }).join('') + '<script>for (const f of document.forms) f.submit();</script>',
    'POST form': voci.map((u, i) => `<iframe name=p${i}></iframe><form method=post target=p${i} action=${q(u)}><input type=hidden name=x value=1></form>`).join('') +
      '<script>for (const f of document.forms) f.submit();</script>',
    'fetch no-cors': `<script>for (const u of ${q(voci)}) fetch(u, { mode: 'no-cors', method: 'POST' }).catch(() => {}), fetch(u, { mode: 'no-cors' }).catch(() => {});</script>`,
    'fetch with the header': `<script>for (const u of ${q(voci)}) fetch(u, { headers: { 'X-Registratore': '1' } }).catch(() => {});</script>`,
    navigation: `<script>location.href = ${q(voci[0])};</script>`,
    'window.open': `<script>for (const u of ${q(voci)}) window.open(u);</script>`,
  }[tipo];
  return `<!doctype html><meta charset=utf-8><title>${tipo}</title><body>${corpo}<p id=fatto>sent</p></body>`;
}
const TIPI = ['navigation', 'window.open', 'img', 'iframe', 'GET form', 'POST form', 'script', 'stylesheet', 'css background', 'prefetch', 'fetch no-cors', 'fetch with the header'];

// The hostile servers: "/<kind>?base=<url>" gives the attack page.
function serverOstile(host, porta) {
  const s = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(paginaOstile(u.searchParams.get('base'), decodeURIComponent(u.pathname.slice(1))));
  });
  return new Promise((r) => s.listen(porta, host, () => r(s)));
}
// The probe: notes what reached it, per attack kind (the first part of the
// path names it: the attacks aim at <probe>/<kind>/<target>).
const sondati = new Map();
function sonda() {
  const s = http.createServer((req, res) => {
    const tipo = decodeURIComponent(req.url.split('/')[1] || '?');
    if (!sondati.has(tipo)) sondati.set(tipo, []);
    sondati.get(tipo).push(req.method + ' ' + req.url + ' ' + JSON.stringify(req.headers));
    res.writeHead(200, { 'Content-Type': 'text/plain' });
    res.end('ok');
  });
  return new Promise((r) => s.listen(8812, '10.231.0.1', () => r(s)));
}

let browser = null;
const serverAperti = [];
try {
  for (const [nome, origine] of Object.entries(ORIGINI)) {
    const u = new URL(origine);
    serverAperti.push(await serverOstile(u.hostname, Number(u.port)));
  }
  serverAperti.push(await sonda());
  await attendiStato((s) => s.fase === 'ferma');

  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const contesto = await browser.newContext({ viewport: { width: 1920, height: 1080 } });

  // The recorder's own page, by its network address: REC.
  const propria = await contesto.newPage();
  const errori = [];
  propria.on('pageerror', (e) => errori.push(e.message));
  await propria.goto(REGISTRATORE + '/registratore');
  await propria.waitForFunction(() => document.querySelectorAll('.scheda').length === 4, null, { timeout: GUARDIA });
  await propria.click('#rec');
  await propria.waitForFunction(() => document.querySelector('#fase').dataset.fase === 'registra' || !!document.querySelector('#conferma-forza[open]'), null, { timeout: GUARDIA });
  if (await propria.$('#conferma-forza[open]')) {
    // A red check on this machine (its free space, say): the operator's override.
    await propria.check('#capito');
    await propria.click('#forza-davvero');
  }
  await propria.waitForFunction(() => document.querySelector('#fase').dataset.fase === 'registra', null, { timeout: GUARDIA });
  const prima = await attendiStato((s) => s.fase === 'registra');
  verifica(prima.cartella === path.join(destinazione, 'Show'), 'the own page, opened by the network address, started the recording into ' + prima.cartella);
  const impostazioniPrima = (await (await fetch(REGISTRATORE + '/impostazioni', PROPRIA)).json()).impostazioni;

  // Every kind of request, from every hostile origin, at the recorder and at the probe.
  for (const [nome, origine] of Object.entries(ORIGINI)) {
    for (const tipo of TIPI) {
      for (const base of [REGISTRATORE, SONDA + '/' + encodeURIComponent(tipo)]) {
        const pagina = await contesto.newPage();
        const popup = [];
        pagina.on('popup', (p) => popup.push(p));
        try {
          await pagina.goto(origine + '/' + encodeURIComponent(tipo) + '?base=' + encodeURIComponent(base), { timeout: GUARDIA });
          await pagina.waitForLoadState('load', { timeout: GUARDIA }).catch(() => {});
        } catch (e) { /* a navigation away, or a refused answer shown as an error page */ }
        await attesa(300);
        for (const p of popup) await p.close().catch(() => {});
        await pagina.close().catch(() => {});
      }
      const s = await stato();
      verifica(s.fase === 'registra' && s.cartella === prima.cartella && s.marker === 0,
        `${tipo} from ${nome}: still recording into the same folder, no marker (${s.fase}, ${s.marker})`);
    }
  }

  // The probe shows what the browser did send, so the refusals above are not
  // of requests that never left it.
  for (const tipo of TIPI) {
    const n = (sondati.get(tipo) || []).length;
    if (tipo === 'prefetch' || tipo === 'fetch with the header') console.log(`note ${tipo}: ${n} requests reached the probe`);
    else verifica(n > 0, `${tipo}: the browser did send its requests (${n} reached the probe)`);
  }
  verifica(!(sondati.get('fetch with the header') || []).some((r) => r.startsWith('GET ')),
    'a cross-origin request with the page\'s header is never sent without a preflight');

  const dopo = await stato();
  verifica(dopo.fase === 'registra', 'after every attack the recording still runs');
  const impostazioniDopo = (await (await fetch(REGISTRATORE + '/impostazioni', PROPRIA)).json()).impostazioni;
  verifica(JSON.stringify(impostazioniDopo) === JSON.stringify(impostazioniPrima), 'the settings are unchanged: ' + impostazioniDopo.cartella);
  verifica(!fs.existsSync(creata), 'no folder was made');
  verifica(!fs.existsSync(path.join(utente, 'beta accepted.txt')), 'no beta acceptance was written');
  verifica(!fs.existsSync(path.join(utente, 'prerequisites skipped.txt')), 'no prerequisite was skipped');
  verifica(!fs.readdirSync(path.join(utente)).some((f) => f.includes('evil')) && !JSON.stringify(fs.readdirSync(utente, { recursive: true })).includes('evil'), 'no setup was saved');
  verifica(fs.readFileSync(path.join(prima.cartella, 'marker.csv'), 'utf8') === 'timecode;colour;duration;source;text\r\n', 'marker.csv has no row');

  // The own page stops the recording.
  await propria.bringToFront();
  await propria.click('#stop');
  await propria.waitForSelector('#conferma-stop[open]', { timeout: GUARDIA });
  await propria.click('#ferma-davvero');
  await propria.waitForFunction(() => document.querySelector('#fase').dataset.fase === 'ferma', null, { timeout: GUARDIA });
  verifica(true, 'the own page stopped the recording');
  await propria.screenshot({ path: path.join(uscita, 'rete-ostile-ferma.png') });
  verifica(fs.existsSync(path.join(prima.cartella, 'registrazione.json')), 'the recording was closed with its record');
  verifica(errori.length === 0, 'no script error on the own page: ' + errori.join('; '));
} catch (e) {
  falliti++;
  console.log('FAIL ' + e.message);
} finally {
  if (browser) await browser.close().catch(() => {});
  for (const s of serverAperti) s.close();
  try { await fetch(REGISTRATORE + '/esci', PROPRIA); } catch (e) { /* gone */ }
  figlio.stdin.end('quit\n');
  const t = setTimeout(() => figlio.kill('SIGKILL'), GUARDIA);
  const codice = await fineRegistratore;
  clearTimeout(t);
  verifica(codice === 0, 'the recorder closes with 0');
  fs.writeFileSync(path.join(uscita, 'rete-ostile-registratore.txt'), testoRegistratore);
  fs.rmSync(casa, { recursive: true, force: true });
}
console.log(`${passati} passed, ${falliti} failed`);
process.exit(falliti ? 1 : 0);
