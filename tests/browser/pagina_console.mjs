// Drives the console page of a running preview and of a running recording in
// the system's headless Chromium, on loopback only, and saves a screenshot of
// each. Usage: node pagina_console.mjs <pelagora executable> <output folder>
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const [eseguibile, uscita] = process.argv.slice(2);
if (!eseguibile || !uscita) {
  console.error('usage: node pagina_console.mjs <pelagora> <output folder>');
  process.exit(2);
}
fs.mkdirSync(uscita, { recursive: true });

let passati = 0;
let falliti = 0;
function verifica(condizione, testo) {
  if (condizione) { passati++; console.log('ok   ' + testo); }
  else { falliti++; console.log('FAIL ' + testo); }
}

function portaLibera() {
  return new Promise((risolvi, rifiuta) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => risolvi(p)); });
    s.on('error', rifiuta);
  });
}

// The recorder as a child process: its output is collected, and `attendi`
// waits for a line that matches.
function avvia(argomenti, casa) {
  const figlio = spawn(eseguibile, argomenti, {
    env: { ...process.env, HOME: casa, USERPROFILE: casa },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let testo = '';
  const ascoltatori = [];
  const leggi = (d) => { testo += d.toString(); ascoltatori.forEach((f) => f()); };
  figlio.stdout.on('data', leggi);
  figlio.stderr.on('data', leggi);
  const fine = new Promise((r) => figlio.on('exit', (codice) => r(codice)));
  return {
    figlio, fine,
    uscita: () => testo,
    attendi: (re, ms = 20000) => new Promise((risolvi, rifiuta) => {
      const t = setTimeout(() => rifiuta(new Error('timed out waiting for ' + re + ' in:\n' + testo)), ms);
      const prova = () => { const m = testo.match(re); if (m) { clearTimeout(t); risolvi(m); } };
      ascoltatori.push(prova);
      prova();
    }),
    ferma: async () => {
      figlio.stdin.write('stop\n');
      const t = setTimeout(() => figlio.kill('SIGKILL'), 20000);
      const codice = await fine;
      clearTimeout(t);
      return codice;
    },
  };
}

const casa = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-browser-'));
const profilo = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-chromium-'));
fs.mkdirSync(path.join(casa, 'Pelagora'));
// Two inputs with time-of-day timecode; the second loses its signal for good
// after two seconds.
fs.writeFileSync(path.join(casa, 'Pelagora', 'scheda simulata.json'), JSON.stringify({
  porte: [
    { nome: 'Simulated Input (1)', timecode: 'ora' },
    { nome: 'Simulated Input (2)', timecode: 'ora', eventi: [{ evento: 'segnale_perso', da: 50, n: 0 }] },
  ],
}));

const contesto = await chromium.launchPersistentContext(profilo, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1100, height: 520 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const processi = [];
try {
  // --- preview -----------------------------------------------------------
  {
    const porta = await portaLibera();
    const p = avvia(['--anteprima', '--porta-marker', String(porta)], casa);
    processi.push(p);
    await p.attendi(/preview of 2 inputs, nothing recorded: http:\/\/localhost:(\d+)\//);
    const pagina = await contesto.newPage();
    const jpeg = [];
    pagina.on('response', (r) => {
      if (r.url().includes('/miniatura?') && r.status() === 200) jpeg.push(r.headers()['content-type']);
    });
    await pagina.goto(`http://127.0.0.1:${porta}/`);
    verifica(await pagina.title() === 'Pelagora', 'preview: title');
    await pagina.waitForFunction(() => document.querySelectorAll('.scheda').length === 2, null, { timeout: 30000 });
    const nomi = await pagina.$$eval('.scheda .nome', (e) => e.map((x) => x.textContent));
    verifica(JSON.stringify(nomi) === JSON.stringify(['Simulated Input (1)', 'Simulated Input (2)']), 'preview: card names ' + nomi);
    await pagina.waitForFunction(() => /^\d\d:\d\d:\d\d:\d\d$/.test(document.querySelector('.scheda .tc').textContent), null, { timeout: 30000 });
    verifica(/^\d\d:\d\d:\d\d:\d\d$/.test(await pagina.textContent('#tc')), 'preview: header timecode');
    verifica(await pagina.getAttribute('#rec', 'class') !== 'on', 'preview: REC badge grey');
    await pagina.waitForFunction(() => document.querySelector('.scheda img').naturalWidth === 320, null, { timeout: 30000 });
    verifica(jpeg.length > 0 && jpeg.every((t) => t === 'image/jpeg'), `preview: ${jpeg.length} thumbnails loaded as JPEG`);
    await pagina.waitForFunction(() => {
      const s = document.querySelectorAll('.scheda')[1];
      return s.querySelector('.seg').textContent === 'NO SIGNAL';
    }, null, { timeout: 30000 });
    const stile = await pagina.$$eval('.scheda', (s) => s.map((x) => [x.querySelector('.seg').textContent,
      getComputedStyle(x.querySelector('.seg')).color, getComputedStyle(x.querySelector('img')).opacity]));
    verifica(stile[0][0] === 'signal' && stile[0][1] === 'rgb(34, 170, 136)' && stile[0][2] === '1', 'preview: input 1 shows signal ' + stile[0]);
    verifica(stile[1][1] === 'rgb(221, 51, 51)' && stile[1][2] === '0.25', 'preview: NO SIGNAL restyles card 2 ' + stile[1]);
    await pagina.click('#marca');
    await pagina.waitForFunction(() => document.querySelector('#avviso').textContent !== '', null, { timeout: 30000 });
    verifica(await pagina.textContent('#avviso') === 'not recording: no marker added', 'preview: refused marker shows the reason');
    await pagina.waitForTimeout(600);
    await pagina.screenshot({ path: path.join(uscita, 'anteprima.png') });
    await pagina.close();
    verifica(await p.ferma() === 0, 'preview: ends with 0 on stop');
  }

  // --- recording ---------------------------------------------------------
  {
    const porta = await portaLibera();
    const cartella = path.join(casa, 'rec');
    const p = avvia(['--porte', 'Input (1)', '--porte', 'Input (2)', '--cartella', cartella, '--mbit', '36',
      '--porta-marker', String(porta), '--forza'], casa);
    processi.push(p);
    await p.attendi(/thumbnail page: http:\/\/localhost:\d+\/; network markers:/, 30000);
    const pagina = await contesto.newPage();
    await pagina.goto(`http://127.0.0.1:${porta}/`);
    await pagina.waitForFunction(() => document.querySelector('#rec').className === 'on', null, { timeout: 30000 });
    verifica(true, 'recording: REC badge red');
    await pagina.waitForFunction(() => document.querySelectorAll('.scheda').length === 2, null, { timeout: 30000 });
    verifica(await pagina.textContent('.scheda .tr') === '1 track', 'recording: track count');
    verifica(/^\d\d:\d\d:\d\d:\d\d$/.test(await pagina.textContent('#inizio')), 'recording: start timecode');
    await pagina.fill('#testo', 'applause');
    await pagina.selectOption('#colore', 'red');
    await pagina.click('#marca');
    await pagina.waitForFunction(() => /^marker 1 at \d\d:\d\d:\d\d:\d\d$/.test(document.querySelector('#avviso').textContent), null, { timeout: 30000 });
    verifica(await pagina.inputValue('#testo') === '', 'recording: text box emptied');
    await pagina.waitForFunction(() => document.querySelector('#nmarker').textContent === '1', null, { timeout: 30000 });
    await pagina.waitForFunction(() => document.querySelector('.scheda img').naturalWidth === 320, null, { timeout: 30000 });
    const righe = fs.readFileSync(path.join(cartella, 'marker.csv'), 'utf8').split('\r\n');
    verifica(righe[0] === 'timecode;colour;duration;source;text', 'recording: marker.csv header');
    verifica(/^\d\d:\d\d:\d\d:\d\d;Red;1;network;applause$/.test(righe[1]) && righe[2] === '' && righe.length === 3,
      'recording: MARKER adds a row ' + JSON.stringify(righe));
    await pagina.waitForTimeout(600);
    await pagina.screenshot({ path: path.join(uscita, 'registrazione.png') });
    await pagina.close();
    verifica(await p.ferma() === 0, 'recording: ends with 0 on stop');
    verifica(/ {2}marker 1 at \d\d:\d\d:\d\d:\d\d, Red "applause"/.test(p.uscita()), 'recording: console echo');
  }
} catch (e) {
  falliti++;
  console.log('FAIL ' + e.message);
} finally {
  await contesto.close();
  for (const p of processi) if (p.figlio.exitCode === null) p.figlio.kill('SIGKILL');
  fs.rmSync(casa, { recursive: true, force: true });
  fs.rmSync(profilo, { recursive: true, force: true });
}
console.log(`${passati} passed, ${falliti} failed`);
process.exit(falliti === 0 ? 0 : 1);
