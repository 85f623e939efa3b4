// Drives the first-launch page of "pelagora --controllo" in the system's
// headless Chromium, on loopback only: the ten steps advance, the verdict
// and the to-do list appear, and "go on to the recorder" leaves the page for
// the recorder's. Screenshots of the running and the finished check are
// saved. The switcher and deck addresses are loopback ones, so no network
// is searched. Usage: node primo_avvio.mjs <pelagora executable> <output folder>
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

// What the recorder's own page adds to every request it makes with a script.
const PROPRIA = { headers: { 'X-Registratore': '1' } };

const [eseguibile, uscita] = process.argv.slice(2);
if (!eseguibile || !uscita) {
  console.error('usage: node primo_avvio.mjs <pelagora> <output folder>');
  process.exit(2);
}
fs.mkdirSync(uscita, { recursive: true });

let passati = 0;
let falliti = 0;
function verifica(condizione, testo) {
  if (condizione) { passati++; console.log('ok   ' + testo); } else { falliti++; console.log('FAIL ' + testo); }
}

function portaLibera() {
  return new Promise((risolvi, rifiuta) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => risolvi(p)); });
    s.on('error', rifiuta);
  });
}

const casa = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-browser-'));
const profilo = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-chromium-'));
const porta = await portaLibera();
fs.mkdirSync(path.join(casa, 'Pelagora'));
fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'),
  JSON.stringify({ porta, atem: '127.0.0.1', hyperdeck: '127.0.0.1' }));

const figlio = spawn(eseguibile, ['--controllo', '--senza-browser'], {
  env: { ...process.env, HOME: casa, USERPROFILE: casa, DISPLAY: '', WAYLAND_DISPLAY: '' },
  stdio: ['pipe', 'pipe', 'pipe'],
});
let testo = '';
figlio.stdout.on('data', (d) => { testo += d.toString(); });
figlio.stderr.on('data', (d) => { testo += d.toString(); });
const fine = new Promise((r) => figlio.on('exit', (codice) => r(codice)));

const contesto = await chromium.launchPersistentContext(profilo, {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  viewport: { width: 1280, height: 900 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const inizio = Date.now();
  while (!testo.includes('Pelagora: the page is')) {
    if (Date.now() - inizio > 60000) throw new Error('the recorder did not start:\n' + testo);
    await new Promise((r) => setTimeout(r, 100));
  }
  const pagina = await contesto.newPage();
  await pagina.goto(`http://127.0.0.1:${porta}/`);
  verifica(await pagina.title() === 'Pelagora — system check', 'the first-launch page is served at /');
  await pagina.waitForFunction(() => document.querySelectorAll('#passi li').length === 10, null, { timeout: 60000 });
  verifica(true, 'ten steps listed');
  verifica((await pagina.textContent('#perche')) === 'Why: first launch on this machine', 'the reason is shown');
  // Progress: some step is done while the verdict is not there yet.
  await pagina.waitForFunction(() => document.querySelector('#passi li[data-stato="fatto"]'), null, { timeout: 120000 });
  const primo = await pagina.$$eval('#passi li', (l) => l.map((x) => x.dataset.stato));
  verifica(primo[0] === 'fatto', 'step 1 done first: ' + primo.join(', '));
  await pagina.screenshot({ path: path.join(uscita, 'primo-avvio-in-corso.png') });

  // The whole check (the encode test loads the processor): a hang guard of ten minutes.
  await pagina.waitForFunction(() => document.querySelector('#verdetto').dataset.verdetto, null, { timeout: 600000 });
  const verdetto = await pagina.getAttribute('#verdetto', 'data-verdetto');
  verifica(['pronto', 'indicazioni', 'garanzie', 'no'].includes(verdetto), 'a verdict: ' + verdetto);
  const parole = await pagina.textContent('#parole');
  verifica(parole.length > 10 && !parole.includes(verdetto), 'the verdict in words: ' + parole);
  // This machine captures from the simulated card: the verdict says so
  // plainly instead of calling it ready for a live event.
  if (verdetto !== 'no') {
    verifica(parole === 'No capture card: only the simulated card records here.', 'the simulated card is named in the verdict: ' + parole);
    verifica((await pagina.textContent('#sotto')).startsWith('The simulated card is for rehearsals and tests.'), 'and what it is for');
  }
  const voci = await pagina.$$eval('.voce .titolo', (t) => t.map((x) => x.textContent));
  verifica(voci.includes('No capture card: only the simulated card records here'), 'the simulated card is an item of the to-do list');
  const stati = await pagina.$$eval('#passi li', (l) => l.map((x) => x.dataset.stato));
  verifica(stati.every((s) => s === 'fatto'), 'all ten steps done');
  // On a test machine Resolve is missing and no drive was measured: "info" items at least.
  const gruppi = await pagina.$$eval('.gruppo', (g) => g.map((x) => x.dataset.peso));
  verifica(gruppi.includes('info'), 'to-do list grouped by weight: ' + gruppi.join(', '));
  const ordine = ['obbligatorio', 'garanzia', 'consigliato', 'info'];
  verifica(gruppi.every((g, i) => i === 0 || ordine.indexOf(gruppi[i - 1]) < ordine.indexOf(g)), 'groups in order of weight');
  const voce = await pagina.$$eval('.gruppo.info .voce .titolo', (t) => t.map((x) => x.textContent));
  verifica(voce.includes('No drive measured yet'), 'the unmeasured drive is an item: ' + voce.join(' | '));
  verifica((await pagina.$$('.gruppo .voce ol li')).length > 0, 'items show their steps');
  await pagina.waitForFunction(() => document.querySelectorAll('#dischi tr').length > 1, null, { timeout: 30000 });
  verifica(true, 'drives listed with a measure button');
  await pagina.waitForFunction(() => document.querySelector('.prerequisito[data-id="resolve"]'), null, { timeout: 30000 });
  await pagina.click('.prerequisito[data-id="resolve"] .salta');
  await pagina.waitForFunction(() => !document.querySelector('.prerequisito[data-id="resolve"]'), null, { timeout: 30000 });
  verifica(true, 'a skipped prerequisite leaves the list');
  await pagina.screenshot({ path: path.join(uscita, 'primo-avvio-fatto.png'), fullPage: true });
  // On a phone the page fits the screen.
  await pagina.setViewportSize({ width: 390, height: 844 });
  const larga = await pagina.evaluate(() => document.documentElement.scrollWidth);
  verifica(larga <= 390, 'at 390 px the page is no wider than the screen: ' + larga);
  await pagina.screenshot({ path: path.join(uscita, 'primo-avvio-telefono.png'), fullPage: true });
  await pagina.setViewportSize({ width: 1280, height: 900 });

  await pagina.click('#avanti');
  await pagina.waitForFunction(() => document.title !== 'Pelagora — system check', null, { timeout: 30000 });
  verifica(true, 'go on to the recorder leaves the first-launch page: ' + (await pagina.title()));
  const analisi = await (await fetch(`http://127.0.0.1:${porta}/analisi`, PROPRIA)).json();
  verifica(analisi.accettato === true, 'the recorder knows the operator went on');
  await pagina.waitForFunction(() => true);
  const fineApertura = Date.now();
  while (!testo.includes('inputs open in preview') && Date.now() - fineApertura < 60000)
    await new Promise((r) => setTimeout(r, 100));
  verifica(testo.includes('4 inputs open in preview'), 'the inputs open on going on');
  await pagina.screenshot({ path: path.join(uscita, 'primo-avvio-registratore.png') });

  // REC while a check runs its encode test: the check is stopped first; the
  // recorder page's messages say why, the first-launch page that it stopped.
  const chiedi = async (u) => (await fetch(`http://127.0.0.1:${porta}${u}`, PROPRIA)).json();
  verifica((await chiedi('/analisi/avvia')).ok === true, 'the check runs again');
  const limiteCodifica = Date.now() + 300000;
  while (Date.now() < limiteCodifica &&
    !(await chiedi('/analisi')).passi?.some((p) => p.nome === 'DNxHD encoding test' && p.stato === 'in corso'))
    await new Promise((r) => setTimeout(r, 100));
  const destinazione = path.join(casa, 'dest');
  fs.mkdirSync(destinazione);
  await chiedi('/impostazioni?cartella=' + encodeURIComponent(destinazione) + '&nome=Show');
  verifica((await chiedi('/rec?armate=0&forza=1')).ok === true, 'REC while the check runs');
  await pagina.waitForFunction(() => [...document.querySelectorAll('#elenco-messaggi li, #elenco-messaggi > *')]
    .some((m) => m.textContent.includes('REC stopped the system check: run it again after the recording')),
  null, { timeout: 120000 });
  verifica(true, 'the messages say REC stopped the check');
  await pagina.screenshot({ path: path.join(uscita, 'registratore-controllo-fermato.png') });
  const controllo = await contesto.newPage();
  await controllo.goto(`http://127.0.0.1:${porta}/primo-avvio`);
  await controllo.waitForFunction(() => document.querySelector('#parole').textContent === 'The check was stopped before it ended.',
    null, { timeout: 30000 });
  verifica(true, 'the first-launch page says the check was stopped');
  await controllo.screenshot({ path: path.join(uscita, 'primo-avvio-fermato.png') });
  await controllo.close();
  const limiteRec = Date.now() + 120000;
  while (Date.now() < limiteRec && (await chiedi('/stato')).fase !== 'registra') await new Promise((r) => setTimeout(r, 100));
  verifica((await chiedi('/stop')).ok === true, 'stops the recording');
  const limiteStop = Date.now() + 120000;
  while (Date.now() < limiteStop && (await chiedi('/stato')).fase !== 'ferma') await new Promise((r) => setTimeout(r, 100));
  await pagina.close();
  const esci = await (await fetch(`http://127.0.0.1:${porta}/esci`, PROPRIA)).json();
  verifica(esci.ok === true, 'closes from /esci');
  const t = setTimeout(() => figlio.kill('SIGKILL'), 60000);
  verifica(await fine === 0, 'ends with 0');
  clearTimeout(t);
} catch (e) {
  falliti++;
  console.log('FAIL ' + e.message + '\n' + testo);
} finally {
  await contesto.close();
  if (figlio.exitCode === null) figlio.kill('SIGKILL');
  fs.rmSync(casa, { recursive: true, force: true });
  fs.rmSync(profilo, { recursive: true, force: true });
}
console.log(`${passati} passed, ${falliti} failed`);
process.exit(falliti === 0 ? 0 : 1);
