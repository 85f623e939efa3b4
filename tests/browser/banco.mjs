// What the page tests of the interactive recorder share: a home folder of
// their own, the recorder as a child process, a headless Chromium, and the
// tally of checks. No wait depends on the machine's speed: each waits for a
// state, with a generous hang guard.
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const GUARDIA = 240000;

const conto = { passati: 0, falliti: 0 };
export function verifica(condizione, testo) {
  if (condizione) { conto.passati++; console.log('ok   ' + testo); }
  else { conto.falliti++; console.log('FAIL ' + testo); }
}
export function fallito(testo) { verifica(false, testo); }
export function esito() {
  console.log(`${conto.passati} passed, ${conto.falliti} failed`);
  return conto.falliti === 0 ? 0 : 1;
}

export const attesa = (ms) => new Promise((r) => setTimeout(r, ms));

export function portaLibera() {
  return new Promise((risolvi, rifiuta) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => risolvi(p)); });
    s.on('error', rifiuta);
  });
}

// A home folder with the recorder's settings (the page port and whatever
// else is given) and, optionally, the simulated card's scenario.
export function preparaCasa(impostazioni, scenario) {
  const casa = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-pagina-'));
  fs.mkdirSync(path.join(casa, 'Pelagora'));
  fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'), JSON.stringify(impostazioni));
  if (scenario) fs.writeFileSync(path.join(casa, 'Pelagora', 'scheda simulata.json'), JSON.stringify(scenario));
  return casa;
}

// The interactive recorder on a machine already checked, its output kept.
export function avviaRegistratore(eseguibile, casa, ambiente = {}) {
  execFileSync(path.join(path.dirname(eseguibile), 'macchina_controllata'),
    { env: { ...process.env, HOME: casa, USERPROFILE: casa } });
  const figlio = spawn(eseguibile, ['--senza-browser'], {
    env: { ...process.env, HOME: casa, USERPROFILE: casa, DISPLAY: '', WAYLAND_DISPLAY: '', ...ambiente },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let testo = '';
  figlio.stdout.on('data', (d) => { testo += d.toString(); });
  figlio.stderr.on('data', (d) => { testo += d.toString(); });
  const fine = new Promise((r) => figlio.on('exit', (codice) => r(codice)));
  return { figlio, fine, uscita: () => testo };
}

export async function attendiRegistratore(porta, p) {
  const limite = Date.now() + GUARDIA;
  while (Date.now() < limite) {
    if (p.figlio.exitCode !== null) throw new Error('the recorder ended early:\n' + p.uscita());
    try {
      const r = await fetch(`http://127.0.0.1:${porta}/stato`, { headers: { 'X-Registratore': '1' } });
      if (r.ok && (await r.json()).fase) return;
    } catch (e) { /* not listening yet */ }
    await attesa(200);
  }
  throw new Error('the recorder did not answer:\n' + p.uscita());
}

// A route asked as the page asks it, with the page's header.
export async function chiedi(porta, percorso) {
  const r = await fetch(`http://127.0.0.1:${porta}${percorso}`, { headers: { 'X-Registratore': '1' } });
  return r.text();
}

export async function chiudiRegistratore(porta, p) {
  if (p.figlio.exitCode !== null) return p.figlio.exitCode;
  try { await chiedi(porta, '/esci'); } catch (e) { /* already gone */ }
  p.figlio.stdin.end('quit\n');
  const t = setTimeout(() => p.figlio.kill('SIGKILL'), GUARDIA);
  const codice = await p.fine;
  clearTimeout(t);
  return codice;
}

export async function nuovoContesto(profilo, dimensioni, telefono = false) {
  return chromium.launchPersistentContext(profilo, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    viewport: dimensioni,
    deviceScaleFactor: telefono ? 2 : 1,
    isMobile: telefono,
    hasTouch: telefono,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}
