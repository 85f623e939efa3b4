// Drives the recorder page of the interactive recorder (pelagora
// --senza-browser, on the simulated card) in the system's headless Chromium,
// as an operator does, and checks what it leaves on disk. One scene per run:
//   desktop   the whole recording at 1920x1080: a refused REC, the folder
//             browser creating a folder, settings, arming inputs 1 and 3,
//             naming a track, REC, a typed and a colour marker, STOP
//   telefono  the same at 390x844, with nothing wider than the screen
//   collegamento  a start that fails after REC shows its reason; the page
//             says "unreachable" while the recorder is down and picks up
//             again when it is back
//   manuale   the user manual beside the program: its PDF, and "/manuale"
//             with and without it
//   progetto  after a recording: the project built at STOP and with PROJECT
//             (a stand-in builder in a stand-in terminal window), HyperDeck
//             clips made by ffmpeg listed and assigned, and the test report
//             previewed and created
// Screenshots of every step go to the output folder. No step depends on how
// fast the machine is: every wait is for a state, with a generous guard.
// Usage: node registratore.mjs <pelagora> <output folder> <ffprobe> <scene>
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { portaLibera, attendiRegistratore, chiudiRegistratore } from './banco.mjs';

// What the recorder's own page adds to every request it makes with a script.
const PROPRIA = { headers: { 'X-Registratore': '1' } };

const [eseguibile, uscita, ffprobe, scena] = process.argv.slice(2);
const SCENE = ['desktop', 'telefono', 'collegamento', 'manuale', 'progetto'];
if (!eseguibile || !uscita || !ffprobe || !SCENE.includes(scena)) {
  console.error('usage: node registratore.mjs <pelagora> <output folder> <ffprobe> <' + SCENE.join('|') + '>');
  process.exit(2);
}
fs.mkdirSync(uscita, { recursive: true });

const GUARDIA = 240000;  // hang guard of every wait for a state (a loaded machine is slow, never wrong)

let passati = 0;
let falliti = 0;
function verifica(condizione, testo) {
  if (condizione) { passati++; console.log('ok   ' + testo); }
  else { falliti++; console.log('FAIL ' + testo); }
}


const attesa = (ms) => new Promise((r) => setTimeout(r, ms));

// A home folder of its own: the recorder's settings name the page port, and
// a stand-in for the desktop's "open" notes what it was asked to open.
function preparaCasa() {
  const casa = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-registratore-'));
  fs.mkdirSync(path.join(casa, 'Pelagora'));
  const bin = path.join(casa, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$1" >> "$(dirname "$0")/../aperti.txt"\nexit 0\n', { mode: 0o755 });
  return casa;
}

function scriviPorta(casa, porta) {
  fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'), `{\n  "porta": ${porta}\n}\n`);
}

// The interactive recorder as a child process, its output collected.
function avviaRegistratore(programma, casa, ambiente = {}) {
  // A machine already checked: the recorder page opens at once, without the
  // first-launch system check.
  execFileSync(path.join(path.dirname(eseguibile), 'macchina_controllata'),
    { env: { ...process.env, HOME: casa, USERPROFILE: casa } });
  const figlio = spawn(programma, ['--senza-browser'], {
    env: { ...process.env, HOME: casa, USERPROFILE: casa, PATH: path.join(casa, 'bin') + ':' + process.env.PATH, ...ambiente },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let testo = '';
  figlio.stdout.on('data', (d) => { testo += d.toString(); });
  figlio.stderr.on('data', (d) => { testo += d.toString(); });
  const fine = new Promise((r) => figlio.on('exit', (codice) => r(codice)));
  return { figlio, fine, uscita: () => testo };
}



async function nuovoContesto(profilo, telefono) {
  return chromium.launchPersistentContext(profilo, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: telefono ? { width: 390, height: 844 } : { width: 1920, height: 1080 },
    deviceScaleFactor: telefono ? 2 : 1,
    isMobile: !!telefono,
    hasTouch: !!telefono,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// Every phase the badge shows, in order, recorded by the page itself.
async function registraFasi(pagina) {
  await pagina.evaluate(() => {
    const badge = document.querySelector('#fase');
    window.fasiViste = [badge.dataset.fase];
    new MutationObserver(() => {
      const f = badge.dataset.fase;
      if (window.fasiViste[window.fasiViste.length - 1] !== f) window.fasiViste.push(f);
    }).observe(badge, { attributes: true, attributeFilter: ['data-fase'] });
  });
}

async function foto(pagina, nome, intera = false) {
  await pagina.screenshot({ path: path.join(uscita, nome + '.png') });
  // On a phone the page is long: the whole of it too, to see every part.
  if (intera) await pagina.screenshot({ path: path.join(uscita, nome + '-intera.png'), fullPage: true });
}

function ffprobeFotogrammi(file) {
  const testo = execFileSync(ffprobe, ['-v', 'error', '-select_streams', 'v:0', '-count_packets',
    '-show_entries', 'stream=codec_name,width,height,nb_read_packets', '-of', 'json', file]).toString();
  return JSON.parse(testo).streams[0] || {};
}

// Nothing on the page may reach past the right edge of the screen.
async function larghezzaEccedente(pagina) {
  return pagina.evaluate(() => {
    const w = document.documentElement.clientWidth;
    const fuori = [];
    if (document.documentElement.scrollWidth > w) fuori.push('page ' + document.documentElement.scrollWidth);
    for (const el of document.querySelectorAll('#testa > *, #tc, .scheda, .pannello, #messaggi, button, input, select')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0) continue;
      if (r.right > w + 0.5 || r.left < -0.5) fuori.push((el.id || el.className || el.tagName) + ' ' + Math.round(r.left) + '..' + Math.round(r.right));
    }
    return fuori;
  });
}

// The whole recording as an operator makes it. `prefisso` names the
// screenshots; the recording goes into a new folder `nuova` under the home.
async function sessioneOperatore(pagina, porta, casa, prefisso, telefono) {
  const passo = (n, nome) => `${prefisso}-${String(n).padStart(2, '0')}-${nome}`;
  await pagina.goto(`http://127.0.0.1:${porta}/registratore`);
  verifica(await pagina.title() === 'Pelagora', 'the page loads with its title');
  await pagina.waitForFunction(() => document.querySelectorAll('.scheda').length === 4, null, { timeout: GUARDIA });
  await registraFasi(pagina);
  const porte = await pagina.$$eval('.scheda .porta', (e) => e.map((x) => x.textContent));
  verifica(JSON.stringify(porte) === JSON.stringify([1, 2, 3, 4].map((n) => `Simulated Input (${n})`)), 'one card per simulated input: ' + porte);
  // Pictures are asked for only while a card is on screen: on a phone the
  // operator scrolls to each.
  for (const n of [0, 1, 2, 3]) {
    await pagina.locator(`.scheda[data-n="${n}"]`).scrollIntoViewIfNeeded();
    await pagina.waitForFunction((k) => document.querySelector(`.scheda[data-n="${k}"] img`).naturalWidth === 320, n, { timeout: GUARDIA });
  }
  await pagina.evaluate(() => window.scrollTo(0, 0));
  verifica(true, 'every card shows its live picture');
  await pagina.waitForFunction(() => [...document.querySelectorAll('.scheda')].every((s) => s.dataset.segnale === 'si'), null, { timeout: GUARDIA });
  // Meters: the tone is at -18 dBFS, so every channel settles around it.
  await pagina.waitForFunction(() => [...document.querySelectorAll('.canale .db')].every((d) => /^-\d+\.\d$/.test(d.textContent) && Math.abs(Number(d.textContent) + 18) < 3),
    null, { timeout: GUARDIA });
  verifica(true, 'every meter reads the -18 dBFS tone');
  await foto(pagina, passo(1, 'aperta'));

  // REC without a destination is refused, and the page says why.
  await pagina.click('#rec');
  await pagina.waitForFunction(() => document.querySelector('#elenco-messaggi').textContent.includes('choose the destination'), null, { timeout: GUARDIA });
  verifica(await pagina.isVisible('#messaggi'), 'a refused REC shows "choose the destination"');
  verifica(await pagina.getAttribute('#fase', 'data-fase') === 'ferma', 'the refusal leaves the recorder stopped');
  await foto(pagina, passo(2, 'rec-rifiutato'));

  // Destination: browse to the home folder, into a sub-folder and back up,
  // create a new folder and record into it.
  // The opening folder's listing answers only once the operator has typed
  // a path: what they typed stays in the box, and Enter opens it.
  let rilascia = () => {};
  const trattenuta = new Promise((r) => { rilascia = r; });
  await pagina.route(/\/cartelle\?/, async (richiesta) => { await trattenuta; await richiesta.continue(); }, { times: 1 });
  await pagina.click('#sfoglia summary');
  await pagina.fill('#percorso', casa);
  rilascia();
  await pagina.waitForFunction(() => document.querySelectorAll('#cartelle button').length > 0, null, { timeout: GUARDIA });
  verifica(await pagina.inputValue('#percorso') === casa, 'a listing that answers while the operator types leaves the typed path');
  await pagina.press('#percorso', 'Enter');
  await pagina.waitForFunction(() => [...document.querySelectorAll('#cartelle button')].some((b) => b.textContent === 'Pelagora'), null, { timeout: GUARDIA });
  await pagina.click('#cartelle button:text-is("Pelagora")');
  await pagina.waitForFunction((atteso) => document.querySelector('#percorso').value === atteso, path.join(casa, 'Pelagora'), { timeout: GUARDIA });
  await pagina.click('#su');
  await pagina.waitForFunction((atteso) => document.querySelector('#percorso').value === atteso, casa, { timeout: GUARDIA });
  verifica(true, 'the folder browser goes into a folder and back up');
  const nuova = path.join(casa, 'Evening show');
  await pagina.fill('#nuova-cartella', 'Evening show');
  await pagina.click('#crea');
  await pagina.waitForFunction((atteso) => document.querySelector('#percorso').value === atteso, nuova, { timeout: GUARDIA });
  verifica(fs.statSync(nuova).isDirectory(), 'Create made the new folder and opened it');
  await pagina.click('#usa');
  await pagina.waitForFunction((atteso) => document.querySelector('#cartella').textContent === atteso, nuova, { timeout: GUARDIA });
  await pagina.waitForFunction(() => /GB free of/.test(document.querySelector('#disco').textContent), null, { timeout: GUARDIA });
  verifica(true, 'Record here sets the destination and the drive shows its free space');

  // Settings: a lighter codec, a refused ATEM address shown beside its
  // field, and the recording's name.
  await pagina.selectOption('#mbit', '36');
  await pagina.fill('#atem', '1.2.3');
  await pagina.press('#atem', 'Enter');
  await pagina.waitForFunction(() => document.querySelector('[data-errore="atem"]').textContent.includes('invalid ATEM address'), null, { timeout: GUARDIA });
  verifica(await pagina.inputValue('#atem') === '', 'a refused ATEM address is shown beside its field and not kept');
  await pagina.fill('#nome-registrazione', prefisso === 'telefono' ? 'Show two' : 'Show one');
  await pagina.press('#nome-registrazione', 'Enter');
  const nome = prefisso === 'telefono' ? 'Show two' : 'Show one';

  // Arm inputs 1 and 3 only; name the track of input 3.
  for (const n of [1, 3]) await pagina.click(`.scheda[data-n="${n}"] .arma`);
  await pagina.fill('.scheda[data-n="2"] .nome-traccia input', 'Stage left');
  await pagina.press('.scheda[data-n="2"] .nome-traccia input', 'Enter');
  const armate = await pagina.$$eval('.scheda .arma', (b) => b.map((x) => x.getAttribute('aria-pressed')));
  verifica(JSON.stringify(armate) === JSON.stringify(['true', 'false', 'true', 'false']), 'inputs 1 and 3 armed: ' + armate);
  const impostazioni = async () => (await (await fetch(`http://127.0.0.1:${porta}/impostazioni`, PROPRIA)).json()).impostazioni;
  {
    const limite = Date.now() + GUARDIA;
    let imp = await impostazioni();
    while (Date.now() < limite && !(imp.mbit === 36 && imp.nome === nome && imp.tracce.includes('Simulated Input (3)=Stage left'))) {
      await attesa(200);
      imp = await impostazioni();
    }
    verifica(imp.mbit === 36 && imp.nome === nome, 'codec and recording name reach the settings');
    verifica(imp.tracce === 'Simulated Input (1)|-Simulated Input (2)|Simulated Input (3)=Stage left|-Simulated Input (4)',
      'arming and track names are kept in the settings: ' + imp.tracce);
  }
  if (telefono) {
    const fuori = await larghezzaEccedente(pagina);
    verifica(fuori.length === 0, 'phone: nothing reaches past the screen before recording ' + fuori.join(', '));
  }
  await pagina.evaluate(() => window.scrollTo(0, 0));
  await foto(pagina, passo(3, 'pronta'), telefono);

  // REC.
  await pagina.click('#rec');
  await pagina.waitForFunction(() => document.querySelector('#fase').dataset.fase === 'registra', null, { timeout: GUARDIA });
  verifica(true, 'REC: the badge turns to "registra"');
  verifica(await pagina.textContent('#fase .nome') === 'registra' && await pagina.textContent('#fase .parola') === 'RECORDING', 'the badge reads RECORDING / registra');
  await pagina.waitForFunction(() => /^\d\d:\d\d:\d\d:\d\d$/.test(document.querySelector('#inizio').textContent), null, { timeout: GUARDIA });
  const bloccati = await pagina.evaluate(() => ['#rec', '#mbit', '#atem', '#usa', '#salva-setup', '.scheda .arma', '.scheda .nome-traccia input']
    .filter((s) => ![...document.querySelectorAll(s)].every((e) => e.disabled)));
  verifica(bloccati.length === 0, 'while recording REC, settings, destination, setups and arming are locked ' + bloccati);
  await pagina.waitForFunction(() => ['0', '2'].every((n) => document.querySelector(`.scheda[data-n="${n}"]`).dataset.registra === 'si')
    && ['1', '3'].every((n) => document.querySelector(`.scheda[data-n="${n}"]`).dataset.registra === 'no'), null, { timeout: GUARDIA });
  verifica(true, 'cards 1 and 3 are marked as recording, 2 and 4 are not');
  await pagina.waitForFunction(() => /written [1-9]/.test(document.querySelector('.scheda[data-n="2"] .contatori').textContent), null, { timeout: GUARDIA });
  verifica((await pagina.textContent('.scheda[data-n="2"] .contatori')).includes('track Stage left'), 'card 3 shows its track "Stage left" and its written frames');
  // The meters move: new level steps keep arriving while recording.
  {
    const campioni = () => ['0', '2'].map((n) => Number(document.querySelector(`.scheda[data-n="${n}"] .storia`).dataset.campioni || 0));
    const prima = await pagina.evaluate(`(${campioni})()`);
    await pagina.waitForFunction(`((p) => (${campioni})().every((v, i) => v > p[i]))(${JSON.stringify(prima)})`, null, { timeout: GUARDIA });
    verifica(true, 'the meters move while recording');
  }
  // The recorder keeps a level history of the inputs that record: their
  // cards draw it.
  await pagina.waitForFunction(() => ['0', '2'].every((n) => {
    const c = document.querySelector(`.scheda[data-n="${n}"] .storia`);
    const d = c.getContext('2d').getImageData(c.width - 4, 0, 1, c.height).data;
    for (let i = 3; i < d.length; i += 4) if (d[i] > 0) return true;
    return false;
  }), null, { timeout: GUARDIA });
  verifica(true, 'the level history of "/livelli" is drawn on the recording cards');
  await foto(pagina, passo(4, 'registra'));

  // Two markers: one typed, one from a colour button.
  await pagina.fill('#testo-marker', 'applause');
  await pagina.press('#testo-marker', 'Enter');
  await pagina.waitForFunction(() => document.querySelectorAll('#elenco-marker li').length === 1, null, { timeout: GUARDIA });
  verifica(await pagina.inputValue('#testo-marker') === '', 'a typed marker empties the text box');
  await pagina.click('#colori button[data-colore="Red"]');
  await pagina.waitForFunction(() => document.querySelectorAll('#elenco-marker li').length === 2 && document.querySelector('#nmarker').textContent === '2', null, { timeout: GUARDIA });
  const righe = await pagina.$$eval('#elenco-marker li', (l) => l.map((x) => [x.querySelector('.mtc').textContent, x.querySelector('.punto').title, x.querySelector('.mtesto').firstChild.textContent]));
  verifica(/^\d\d:\d\d:\d\d:\d\d$/.test(righe[0][0]) && righe[0][1] === 'Red' && righe[1][1] === 'Blue' && righe[1][2] === 'applause',
    'the marker list shows both markers, newest first, with timecode, colour and text ' + JSON.stringify(righe));
  await foto(pagina, passo(5, 'marker'), telefono);
  if (telefono) {
    const fuori = await larghezzaEccedente(pagina);
    verifica(fuori.length === 0, 'phone: nothing reaches past the screen while recording ' + fuori.join(', '));
  }

  // STOP asks first; the default is to keep recording.
  await pagina.evaluate(() => window.scrollTo(0, 0));
  await pagina.click('#stop');
  await pagina.waitForSelector('#conferma-stop[open]', { timeout: GUARDIA });
  await foto(pagina, passo(6, 'conferma-stop'));
  await pagina.click('#continua');
  verifica(await pagina.getAttribute('#fase', 'data-fase') === 'registra', '"Keep recording" keeps recording');
  await pagina.click('#stop');
  await pagina.waitForSelector('#conferma-stop[open]', { timeout: GUARDIA });
  await pagina.click('#ferma-davvero');
  await pagina.waitForFunction(() => document.querySelector('#fase').dataset.fase === 'ferma', null, { timeout: GUARDIA });
  verifica(true, 'STOP: the badge returns to "ferma"');
  const fasi = await pagina.evaluate(() => window.fasiViste);
  verifica(JSON.stringify(fasi) === JSON.stringify(['ferma', 'partenza', 'registra', 'fine', 'ferma']), 'the page showed every phase in order: ' + fasi);
  await pagina.waitForFunction(() => !document.querySelector('#rec').disabled, null, { timeout: GUARDIA });
  await foto(pagina, passo(7, 'ferma'));

  // What is on disk.
  const cartella = path.join(nuova, nome);
  const file = fs.readdirSync(cartella).sort();
  const mov = file.filter((f) => f.endsWith('.mov'));
  verifica(JSON.stringify(mov) === JSON.stringify(['Simulated Input (1).mov', 'Stage left.mov']), 'the named track and the other armed input were recorded: ' + mov);
  for (const f of mov) {
    const v = ffprobeFotogrammi(path.join(cartella, f));
    verifica(v.codec_name === 'dnxhd' && v.width === 1920 && v.height === 1080 && Number(v.nb_read_packets) > 0,
      `${f}: DNxHD 1920x1080 with ${v.nb_read_packets} frames`);
    verifica(file.includes(f.replace(/\.mov$/, '.wav')), `${f}: its WAV is beside it`);
  }
  verifica(file.includes('registrazione.json') && file.includes('rapporto.txt'), 'the records of the recording are written');
  const csv = fs.readFileSync(path.join(cartella, 'marker.csv'), 'utf8').split('\r\n');
  verifica(csv.length === 4 && csv[0] === 'timecode;colour;duration;source;text' && /^\d\d:\d\d:\d\d:\d\d;Blue;1;page;applause$/.test(csv[1])
    && /^\d\d:\d\d:\d\d:\d\d;Red;1;page;$/.test(csv[2]) && csv[3] === '', 'marker.csv holds both markers: ' + JSON.stringify(csv));

  if (!telefono) {
    // Named setups: a refused name is shown beside the box; save, load and
    // delete (after a confirmation).
    await pagina.locator('#setup').scrollIntoViewIfNeeded();
    await pagina.fill('#nome-setup', 'bad/name');
    await pagina.click('#salva-setup');
    await pagina.waitForFunction(() => document.querySelector('[data-errore="setup"]').textContent.includes('the setup name cannot contain'), null, { timeout: GUARDIA });
    verifica(true, 'a refused setup name is shown beside the box');
    await pagina.fill('#nome-setup', 'Studio A');
    await pagina.click('#salva-setup');
    await pagina.waitForFunction(() => document.querySelector('#setup-corrente').textContent === 'Studio A'
      && [...document.querySelectorAll('#elenco-setup li')].map((l) => l.dataset.nome).join('|') === 'Studio A', null, { timeout: GUARDIA });
    verifica(await pagina.textContent('[data-errore="setup"]') === '', 'a saved setup is listed and current');
    await pagina.click('#elenco-setup li[data-nome="Studio A"] button:text-is("Load")');
    await pagina.waitForFunction(() => document.querySelector('#setup-corrente').textContent === 'Studio A', null, { timeout: GUARDIA });
    verifica(await pagina.inputValue('#mbit') === '36', 'loading the setup keeps its codec');
    await pagina.click('#elenco-setup li[data-nome="Studio A"] button:text-is("Delete")');
    await pagina.waitForSelector('#conferma-cancella[open]', { timeout: GUARDIA });
    await foto(pagina, passo(8, 'cancella-setup'));
    await pagina.click('#cancella-davvero');
    await pagina.waitForFunction(() => document.querySelectorAll('#elenco-setup li').length === 0 && document.querySelector('#setup-corrente').textContent === 'none', null, { timeout: GUARDIA });
    verifica(true, 'a deleted setup leaves the list and is no longer current');
  }
}

// The program copied beside a script folder of its own: the real clip and
// report scripts, and a stand-in project builder that reports what it found
// once the test lets it go (so the page is seen while it builds). A stand-in
// terminal (first among those the recorder tries) runs it as its "window".
function preparaProgramma(casa) {
  const bin = path.join(casa, 'programma');
  fs.mkdirSync(path.join(bin, 'script'), { recursive: true });
  fs.copyFileSync(eseguibile, path.join(bin, 'pelagora'));
  fs.chmodSync(path.join(bin, 'pelagora'), 0o755);
  fs.symlinkSync(ffprobe, path.join(bin, 'ffprobe'));
  const sorgente = path.join(path.dirname(eseguibile), 'script');
  for (const s of ['clip_hyperdeck.py', 'rapporto_prova.py']) fs.copyFileSync(path.join(sorgente, s), path.join(bin, 'script', s));
  fs.writeFileSync(path.join(bin, 'script', 'progetto_da_registratore.py'), [
    'import json, os, sys, time',
    'cartella = sys.argv[1]',
    'via = os.path.join(' + JSON.stringify(casa) + ', "via")',
    'while not os.path.exists(via): time.sleep(0.05)',
    'os.remove(via)',
    'h = os.path.join(cartella, "hyperdeck.json")',
    'clip = json.load(open(h))["abbinamenti"] if os.path.exists(h) else ""',
    'testo = "FCPXML, Premiere XML and EDL in " + os.path.join(cartella, "Project") + ("; HyperDeck clips: " + clip if clip else "") + "; Resolve is not installed: no Resolve project"',
    'json.dump({"ok": True, "testo": testo}, open(os.path.join(cartella, "progetto.json"), "w"))',
    '',
  ].join('\n'));
  fs.writeFileSync(path.join(casa, 'bin', 'gnome-terminal'),
    '#!/bin/sh\n[ "$1" = --wait ] && [ "$2" = -- ] || exit 7\nshift 2\necho "$@" >> "$(dirname "$0")/../finestre.txt"\nexec "$@"\n', { mode: 0o755 });
  return path.join(bin, 'pelagora');
}

async function attendiFile(file) {
  const limite = Date.now() + GUARDIA;
  while (Date.now() < limite && !fs.existsSync(file)) await attesa(100);
  return fs.existsSync(file);
}

async function scenaProgetto(casa) {
  const programma = preparaProgramma(casa);
  const ffmpeg = path.join(path.dirname(ffprobe), 'ffmpeg');
  const porta = await portaLibera();
  scriviPorta(casa, porta);
  const p = avviaRegistratore(programma, casa, { DISPLAY: ':0' });
  processi.push(p);
  await attendiRegistratore(porta, p);
  contesto = await nuovoContesto(profilo, false);
  const pagina = await contesto.newPage();
  const errori = [];
  pagina.on('pageerror', (e) => errori.push(e.message));
  await pagina.goto(`http://127.0.0.1:${porta}/registratore`);
  await pagina.waitForFunction(() => document.querySelectorAll('.scheda').length === 4, null, { timeout: GUARDIA });
  verifica(await pagina.isDisabled('#progetto-crea'), 'PROJECT is offered only once there is a recording');
  const destinazione = path.join(casa, 'Shows');
  fs.mkdirSync(destinazione);
  await pagina.evaluate((c) => fetch('/impostazioni?cartella=' + encodeURIComponent(c) + '&nome=Gala&mbit=36&resolve=true&tracce=' + encodeURIComponent('Simulated Input (1)|-Simulated Input (2)|-Simulated Input (3)|-Simulated Input (4)'), { headers: { 'X-Registratore': '1' } }), destinazione);
  await pagina.waitForFunction((c) => document.querySelector('#cartella').textContent === c, destinazione, { timeout: GUARDIA });
  await pagina.click('#rec');
  await pagina.waitForFunction(() => document.querySelector('#fase').dataset.fase === 'registra', null, { timeout: GUARDIA });
  const cartella = path.join(destinazione, 'Gala');
  // The switcher's cut log, as the cut-log script would have left it.
  fs.writeFileSync(path.join(cartella, 'atem.jsonl'), '{"tc":"00:00:00:00","sorgente":1}\n');
  verifica(await pagina.isDisabled('#progetto-crea'), 'PROJECT is locked while recording');
  await pagina.click('#stop');
  await pagina.waitForSelector('#conferma-stop[open]', { timeout: GUARDIA });
  await pagina.click('#ferma-davvero');

  // STOP starts the build: the page shows it building until it reports.
  await pagina.waitForFunction(() => document.querySelector('#progetto-stato').dataset.stato === '1', null, { timeout: GUARDIA });
  verifica(await pagina.textContent('#progetto-testo') === 'Resolve project being built in the window that opened; Resolve is launched if it is closed',
    'after STOP the project is being built, and the page says so');
  verifica(await pagina.isDisabled('#progetto-crea'), 'PROJECT is locked while the project is being built');
  await pagina.locator('#progetto').scrollIntoViewIfNeeded();
  await foto(pagina, 'progetto-1-in-corso');
  fs.writeFileSync(path.join(casa, 'via'), '');
  await pagina.waitForFunction(() => document.querySelector('#progetto-stato').dataset.stato === '2', null, { timeout: GUARDIA });
  verifica((await pagina.textContent('#progetto-testo')).startsWith('FCPXML, Premiere XML and EDL in ' + path.join(cartella, 'Project')), 'built: the builder\'s own text is shown');
  verifica(await pagina.textContent('#progetto-stato') === 'built', 'the state reads "built"');
  const finestre = fs.readFileSync(path.join(casa, 'finestre.txt'), 'utf8');
  verifica(finestre.includes('progetto_da_registratore.py ' + cartella + ' --atem --dal-registratore'), 'the builder ran in a terminal window of its own: ' + finestre.trim());
  await foto(pagina, 'progetto-2-fatto');

  // HyperDeck clips: one made at the recording's timecode, one twelve hours later.
  const inizio = JSON.parse(fs.readFileSync(path.join(cartella, 'registrazione.json'), 'utf8')).inizio;
  const [h, m, sec, f] = inizio.split(':').map(Number);
  const altro = [String((h + 12) % 24).padStart(2, '0'), String(m).padStart(2, '0'), String(sec).padStart(2, '0'), String(f).padStart(2, '0')].join(':');
  const deck = path.join(casa, 'HyperDeck SSD 1');
  fs.mkdirSync(deck);
  for (const [nome, tc] of [['Clip A.mov', inizio], ['Clip B.mov', altro]]) {
    execFileSync(ffmpeg, ['-v', 'error', '-f', 'rawvideo', '-pix_fmt', 'uyvy422', '-s', '64x36', '-r', '25', '-i', '/dev/zero',
      '-frames:v', '25', '-c:v', 'rawvideo', '-timecode', tc, '-y', path.join(deck, nome)]);
  }
  await pagina.click('#clip-hyperdeck summary');
  await pagina.fill('#clip-cartella', path.join(casa, 'nowhere'));
  await pagina.click('#clip-elenca');
  await pagina.waitForFunction(() => document.querySelector('#clip-errore').textContent === 'HyperDeck clip folder not found', null, { timeout: GUARDIA });
  verifica(true, 'a clip folder that does not exist is refused beside the box');
  await pagina.fill('#clip-cartella', deck);
  await pagina.press('#clip-cartella', 'Enter');
  await pagina.waitForFunction(() => document.querySelectorAll('#clip-elenco li').length === 2, null, { timeout: GUARDIA });
  const clip = await pagina.$$eval('#clip-elenco li', (l) => l.map((x) => [x.querySelector('.nome').textContent, x.querySelector('input').checked, x.querySelector('.dettagli').textContent]));
  verifica(clip[0][0] === 'Clip A.mov' && clip[0][1] && clip[0][2].startsWith(inizio) && clip[0][2].endsWith('matches this recording'), 'the clip at the recording\'s timecode is proposed: ' + JSON.stringify(clip[0]));
  verifica(clip[1][0] === 'Clip B.mov' && !clip[1][1] && clip[1][2].endsWith('no recording covers this timecode'), 'the other clip is not: ' + JSON.stringify(clip[1]));
  verifica(await pagina.textContent('#clip-usa') === 'Add 1 ticked clip to the project', 'the button counts the ticked clips');
  await foto(pagina, 'progetto-3-clip');
  await pagina.click('#clip-usa');
  await pagina.waitForFunction(() => document.querySelector('#progetto-stato').dataset.stato === '1', null, { timeout: GUARDIA });
  const hyperdeck = fs.readFileSync(path.join(cartella, 'hyperdeck.json'), 'utf8');
  verifica(hyperdeck === '{"cartella": ' + JSON.stringify(deck) + ', "abbinamenti": "Clip A.mov"}\n', 'hyperdeck.json keeps the assignment: ' + hyperdeck.trim());
  fs.writeFileSync(path.join(casa, 'via'), '');
  await pagina.waitForFunction(() => document.querySelector('#progetto-stato').dataset.stato === '2', null, { timeout: GUARDIA });
  verifica((await pagina.textContent('#progetto-testo')).includes('HyperDeck clips: Clip A.mov'), 'the project was built again with the clip');

  // PROJECT again.
  await pagina.click('#progetto-crea');
  await pagina.waitForFunction(() => document.querySelector('#progetto-stato').dataset.stato === '1', null, { timeout: GUARDIA });
  const doppio = await pagina.evaluate(() => fetch('/progetto', { headers: { 'X-Registratore': '1' } }).then((r) => r.text()));
  verifica(doppio === '{"errore":"the project is already being built"}', 'a second build is refused while one runs: ' + doppio);
  fs.writeFileSync(path.join(casa, 'via'), '');
  await pagina.waitForFunction(() => document.querySelector('#progetto-stato').dataset.stato === '2', null, { timeout: GUARDIA });
  verifica(true, 'PROJECT builds it again');

  // The test report with a note.
  await pagina.locator('#rapporto').scrollIntoViewIfNeeded();
  await pagina.fill('#rapporto-nota', 'Three cameras, one HyperDeck; all fine.');
  await pagina.click('#rapporto-anteprima');
  await pagina.waitForFunction(() => document.querySelector('#rapporto-esito').textContent.includes('Nothing is sent'), null, { timeout: GUARDIA });
  const voci = await pagina.$$eval('#rapporto-contenuto li:not([data-mancante]) span:first-child', (l) => l.map((x) => x.textContent));
  for (const v of ['macchina.json', 'registrazione/registrazione.json', 'registrazione/rapporto.txt', 'registrazione/carico.json', 'registrazione/riepilogo.json', 'nota.txt']) {
    verifica(voci.includes(v), 'the preview lists ' + v);
  }
  verifica(voci.some((v) => v.startsWith('logs/Pelagora ')), 'the preview lists the session log');
  await pagina.locator('#rapporto-esito').scrollIntoViewIfNeeded();
  await foto(pagina, 'progetto-4-anteprima');
  await pagina.click('#rapporto-crea');
  await pagina.waitForFunction(() => document.querySelector('#rapporto-esito').textContent.startsWith('Report Pelagora test report'), null, { timeout: GUARDIA });
  const rapporti = path.join(casa, 'Pelagora', 'test reports');
  const archivi = fs.readdirSync(rapporti).filter((n) => n.endsWith('.zip'));
  verifica(archivi.length === 1, 'one archive in "test reports": ' + archivi);
  const contenuto = execFileSync('python3', ['-c', 'import sys, zipfile\nprint("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', path.join(rapporti, archivi[0])]).toString().trim().split('\n');
  const elencate = await pagina.$$eval('#rapporto-contenuto li:not([data-mancante]) span:first-child', (l) => l.map((x) => x.textContent));
  verifica(elencate.length > 0 && elencate.every((v) => contenuto.includes(v)), 'the archive holds what the page listed: ' + contenuto.join(', '));
  const aperti = fs.readFileSync(path.join(casa, 'aperti.txt'), 'utf8').trim().split('\n');
  verifica(aperti.length === 2 && aperti[0] === rapporti && aperti[1].startsWith('mailto:') && aperti[1].includes('?subject=Pelagora%20test%20report%200.9%20beta%204&body=Hi%20Brenvolo%2C%0D%0A'),
    'the report folder and the mail were opened: ' + aperti.join(' | '));
  await pagina.locator('#rapporto-esito').scrollIntoViewIfNeeded();
  await foto(pagina, 'progetto-5-rapporto');
  verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
  verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
}

const casa = preparaCasa();
const profilo = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-chromium-'));
const processi = [];
let contesto = null;
try {
  if (scena === 'desktop' || scena === 'telefono') {
    const porta = await portaLibera();
    scriviPorta(casa, porta);
    const p = avviaRegistratore(eseguibile, casa);
    processi.push(p);
    await attendiRegistratore(porta, p);
    contesto = await nuovoContesto(profilo, scena === 'telefono');
    const pagina = await contesto.newPage();
    const errori = [];
    pagina.on('pageerror', (e) => errori.push(e.message));
    await sessioneOperatore(pagina, porta, casa, scena, scena === 'telefono');
    verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
  } else if (scena === 'collegamento') {
    const porta = await portaLibera();
    scriviPorta(casa, porta);
    let p = avviaRegistratore(eseguibile, casa);
    processi.push(p);
    await attendiRegistratore(porta, p);
    contesto = await nuovoContesto(profilo, false);
    const pagina = await contesto.newPage();
    await pagina.goto(`http://127.0.0.1:${porta}/registratore`);
    await pagina.waitForFunction(() => document.querySelectorAll('.scheda').length === 4, null, { timeout: GUARDIA });
    verifica(await pagina.textContent('#collegamento') === 'connected' && await pagina.isHidden('#irraggiungibile'), 'connected while the recorder runs');

    // A start that fails after REC was accepted (a file stands where its
    // folder would go): the recorder goes back to "ferma" and its reason
    // stays on the page.
    fs.writeFileSync(path.join(casa, 'Blocked'), 'x');
    await pagina.evaluate((c) => fetch('/impostazioni?cartella=' + encodeURIComponent(c) + '&nome=Blocked', { headers: { 'X-Registratore': '1' } }), casa);
    await pagina.waitForFunction((c) => document.querySelector('#cartella').textContent === c, casa, { timeout: GUARDIA });
    await registraFasi(pagina);
    await pagina.click('#rec');
    await pagina.waitForFunction(() => document.querySelector('#elenco-messaggi').textContent.includes('The recording did not start: cannot create the folder'), null, { timeout: GUARDIA });
    await pagina.waitForFunction(() => document.querySelector('#fase').dataset.fase === 'ferma', null, { timeout: GUARDIA });
    const fasi = await pagina.evaluate(() => window.fasiViste);
    verifica(JSON.stringify(fasi) === JSON.stringify(['ferma', 'partenza', 'ferma']), 'a failed start shows "partenza" then "ferma": ' + fasi);
    await foto(pagina, 'collegamento-0-avvio-fallito');
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
    await pagina.waitForFunction(() => document.querySelector('#collegamento').textContent === 'unreachable', null, { timeout: GUARDIA });
    verifica(await pagina.isVisible('#irraggiungibile'), 'the page says the recorder is unreachable');
    verifica(await pagina.isDisabled('#rec'), 'REC is locked while the recorder is unreachable');
    await foto(pagina, 'collegamento-1-irraggiungibile');
    p = avviaRegistratore(eseguibile, casa);
    processi.push(p);
    await attendiRegistratore(porta, p);
    await pagina.waitForFunction(() => document.querySelector('#collegamento').textContent === 'connected', null, { timeout: GUARDIA });
    verifica(await pagina.isHidden('#irraggiungibile'), 'back: the unreachable band is gone');
    await pagina.waitForFunction(() => document.querySelector('#elenco-messaggi').textContent.includes('reachable again'), null, { timeout: GUARDIA });
    await pagina.waitForFunction(() => [...document.querySelectorAll('.scheda img')].every((i) => i.naturalWidth === 320), null, { timeout: GUARDIA });
    verifica(!(await pagina.isDisabled('#rec')), 'back: REC is available again and the pictures are live');
    await foto(pagina, 'collegamento-2-di-nuovo');
    verifica(await chiudiRegistratore(porta, p) === 0, 'the restarted recorder closes with 0');
  } else if (scena === 'progetto') {
    await scenaProgetto(casa);
  } else if (scena === 'manuale') {
    const pdf = path.join(path.dirname(eseguibile), 'Pelagora User Manual.pdf');
    verifica(fs.existsSync(pdf), 'the build placed the manual beside the program');
    const info = execFileSync('pdfinfo', [pdf]).toString();
    const titolo = (/^Title:\s*(.*)$/m.exec(info) || [])[1];
    const pagine = Number((/^Pages:\s*(\d+)$/m.exec(info) || [])[1]);
    verifica(titolo === 'Pelagora User Manual' && pagine >= 5, `pdfinfo: title "${titolo}", ${pagine} pages`);

    // With the manual beside the program, "/manuale" opens it. The desktop
    // opener is only asked within a graphical session: a display name is
    // given, and the stand-in opener above needs no display.
    const porta = await portaLibera();
    scriviPorta(casa, porta);
    const p = avviaRegistratore(eseguibile, casa, { DISPLAY: ':0' });
    processi.push(p);
    await attendiRegistratore(porta, p);
    contesto = await nuovoContesto(profilo, false);
    const pagina = await contesto.newPage();
    await pagina.goto(`http://127.0.0.1:${porta}/registratore`);
    // The page's Manual is the PDF itself, served to whatever browser shows
    // the page; "/manuale" still asks the recorder's desktop to open it,
    // from an opener beside the page server, which answers at once.
    verifica(await pagina.getAttribute('#manuale', 'href') === '/manuale.pdf', 'the Manual link leads to the PDF the recorder serves');
    const servito = await pagina.evaluate(() => fetch('/manuale.pdf', { headers: { 'X-Registratore': '1' } })
      .then(async (r) => r.headers.get('content-type') + ' ' + (await r.arrayBuffer()).byteLength));
    verifica(servito === 'application/pdf ' + fs.statSync(pdf).size, '"/manuale.pdf" serves the manual: ' + servito);
    const risposta = await pagina.evaluate(() => fetch('/manuale', { headers: { 'X-Registratore': '1' } }).then((r) => r.text()));
    verifica(risposta === '{"ok":true}', '"/manuale" answers ' + risposta);
    const apertiOra = () => { try { return fs.readFileSync(path.join(casa, 'aperti.txt'), 'utf8').trim().split('\n'); } catch (e) { return []; } };
    for (const fine = Date.now() + GUARDIA; apertiOra().length < 1 && Date.now() < fine;) await new Promise((r) => setTimeout(r, 100));
    const aperti = apertiOra();
    verifica(aperti.length === 1 && aperti.every((a) => fs.realpathSync(a) === fs.realpathSync(pdf)), 'the desktop was asked to open the PDF: ' + aperti);
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');

    // A copy of the program in a folder without the manual refuses.
    const altrove = path.join(casa, 'senza-manuale');
    fs.mkdirSync(altrove);
    const copia = path.join(altrove, 'pelagora');
    fs.copyFileSync(eseguibile, copia);
    fs.chmodSync(copia, 0o755);
    const porta2 = await portaLibera();
    scriviPorta(casa, porta2);
    const q = avviaRegistratore(copia, casa, { DISPLAY: ':0' });
    processi.push(q);
    await attendiRegistratore(porta2, q);
    await pagina.goto(`http://127.0.0.1:${porta2}/registratore`);
    const senza = await pagina.evaluate(() => fetch('/manuale.pdf', { headers: { 'X-Registratore': '1' } }).then((r) => r.text()));
    verifica(senza === '{"errore":"the manual is missing from the program folder: reinstall the recorder"}', '"/manuale.pdf" without the PDF answers ' + senza);
    const rifiuto = await pagina.evaluate(() => fetch('/manuale', { headers: { 'X-Registratore': '1' } }).then((r) => r.text()));
    verifica(rifiuto === '{"errore":"the manual is missing from the program folder: reinstall the recorder"}', '"/manuale" without the PDF answers ' + rifiuto);
    await foto(pagina, 'manuale-mancante');
    verifica(await chiudiRegistratore(porta2, q) === 0, 'the copy closes with 0');
  }
} catch (e) {
  falliti++;
  console.log('FAIL ' + e.message);
  for (const p of processi) console.log('--- recorder output ---\n' + p.uscita());
} finally {
  if (contesto) await contesto.close();
  for (const p of processi) if (p.figlio.exitCode === null) p.figlio.kill('SIGKILL');
  fs.rmSync(casa, { recursive: true, force: true });
  fs.rmSync(profilo, { recursive: true, force: true });
}
console.log(`${passati} passed, ${falliti} failed`);
process.exit(falliti === 0 ? 0 : 1);
