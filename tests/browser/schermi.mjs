// The recorder page at the widths operators use, in the system's headless
// Chromium against the interactive recorder on the simulated card. Scenes:
//   larghezze  REC and STOP inside the screen at 320 to 3840 px, stopped and
//              recording, scrolled or not; nothing wider than the screen; the
//              phone's markers right after the inputs. From the same run, the
//              labels: each input's format, levels that two readers both see,
//              markers that name their colour once and keep their duration,
//              the last recording's result after STOP, a start error that an
//              older page saw but a newer one does not show as new, and a
//              field's refusal that goes when the field is edited.
//   orologio   inputs without timecode: the header says the computer clock.
//   studio     the studio panel against the simulated switcher: search,
//              names, input map and delays measured exactly.
//   manuale    the manual read from a phone: the page serves the PDF.
// Screenshots go to the output folder.
// Usage: node schermi.mjs <pelagora> <output folder> <scene>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  GUARDIA, verifica, fallito, esito, attesa, portaLibera, preparaCasa, avviaRegistratore,
  attendiRegistratore, chiedi, chiudiRegistratore, nuovoContesto,
} from './banco.mjs';

const [eseguibile, uscita, scena] = process.argv.slice(2);
const SCENE = ['larghezze', 'orologio', 'studio', 'manuale'];
if (!eseguibile || !uscita || !SCENE.includes(scena)) {
  console.error('usage: node schermi.mjs <pelagora> <output folder> <' + SCENE.join('|') + '>');
  process.exit(2);
}
fs.mkdirSync(uscita, { recursive: true });

const LARGHEZZE = [[320, 640], [390, 844], [768, 1024], [1024, 768], [1366, 768], [1600, 950], [1920, 1080], [3840, 2160]];

const foto = (pagina, nome, intera = false) => pagina.screenshot({ path: path.join(uscita, nome + '.png'), fullPage: intera });

// Where REC and STOP are, and whether anything reaches past the screen.
function geometria(pagina) {
  return pagina.evaluate(() => {
    const $ = (s) => document.querySelector(s);
    const w = document.documentElement.clientWidth, h = window.innerHeight;
    const dentro = (el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.left >= -0.5 && r.right <= w + 0.5 && r.top >= -0.5 && r.bottom <= h + 0.5;
    };
    const fase = $('#fase').getBoundingClientRect();
    const parola = $('#fase .parola').getBoundingClientRect();
    const r = $('#rec').getBoundingClientRect();
    const s = $('#stop').getBoundingClientRect();
    return {
      rec: dentro($('#rec')), stop: dentro($('#stop')),
      dove: `REC ${Math.round(r.left)}..${Math.round(r.right)}x${Math.round(r.top)}..${Math.round(r.bottom)} STOP ${Math.round(s.left)}..${Math.round(s.right)}x${Math.round(s.top)}..${Math.round(s.bottom)} in ${w}x${h}`,
      pagina: document.documentElement.scrollWidth <= w,
      fuori: [...document.querySelectorAll('body *')].filter((el) => {
        const b = el.getBoundingClientRect();
        return b.width > 0 && b.right > w + 0.5 && !el.closest('[hidden], dialog:not([open])');
      }).slice(0, 4).map((el) => (el.id || el.className || el.tagName) + ' ' + Math.round(el.getBoundingClientRect().right)).join(', '),
      testa: $('#testa').scrollWidth <= $('#testa').clientWidth + 0.5,
      parola: parola.left >= fase.left - 0.5 && parola.right <= fase.right + 0.5,
    };
  });
}

async function controllaLarghezze(pagina, fase) {
  for (const [w, h] of LARGHEZZE) {
    await pagina.setViewportSize({ width: w, height: h });
    await pagina.evaluate(() => window.scrollTo(0, 0));
    await attesa(150);
    let g = await geometria(pagina);
    verifica(g.rec && g.stop, `${w} px, ${fase}: REC and STOP on screen (${g.dove})`);
    verifica(g.pagina && g.testa, `${w} px, ${fase}: the page and its header fit the width ${g.fuori}`);
    verifica(g.parola, `${w} px, ${fase}: the phase word stays inside its badge`);
    await foto(pagina, `schermo-${w}-${fase}`);
    await pagina.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await attesa(150);
    g = await geometria(pagina);
    verifica(g.rec && g.stop, `${w} px, ${fase}: REC and STOP still on screen at the bottom of the page`);
    if (w <= 900) {
      const ordine = await pagina.evaluate(() => {
        const y = (s) => document.querySelector(s).getBoundingClientRect().top;
        const schede = [...document.querySelectorAll('.scheda')];
        const fine = Math.max(...schede.map((x) => x.getBoundingClientRect().bottom));
        return { dopo: y('#marker') >= fine, prima: y('#marker') < y('#destinazione') && y('#marker') < y('#progetto') && y('#marker') < y('#rapporto') };
      });
      verifica(ordine.dopo && ordine.prima, `${w} px: the Markers panel comes right after the inputs`);
      if (w === 390) await foto(pagina, `schermo-${w}-${fase}-intera`, true);
    }
  }
  await pagina.setViewportSize({ width: 1366, height: 768 });
  await pagina.evaluate(() => window.scrollTo(0, 0));
}

async function apriPagina(contesto, porta, errori) {
  const pagina = await contesto.newPage();
  pagina.on('pageerror', (e) => errori.push(e.message));
  await pagina.goto(`http://127.0.0.1:${porta}/registratore`);
  await pagina.waitForFunction(() => document.querySelectorAll('.scheda').length > 0 && document.querySelector('#collegamento').textContent === 'connected', null, { timeout: GUARDIA });
  return pagina;
}

function stato(porta) { return chiedi(porta, '/stato').then((t) => JSON.parse(t)); }

async function attendiFase(pagina, fase) {
  await pagina.waitForFunction((f) => document.querySelector('#fase').dataset.fase === f, fase, { timeout: GUARDIA });
}

async function scenaLarghezze(casa, profilo) {
  const destinazione = path.join(casa, 'Shows');
  fs.mkdirSync(destinazione);
  const porta = await portaLibera();
  fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'), JSON.stringify({ porta, cartella: destinazione, mbit: 36 }));
  const p = avviaRegistratore(eseguibile, casa);
  try {
    await attendiRegistratore(porta, p);
    const contesto = await nuovoContesto(profilo, { width: 1366, height: 768 });
    const errori = [];
    const pagina = await apriPagina(contesto, porta, errori);
    await pagina.waitForFunction(() => [...document.querySelectorAll('.scheda')].every((s) => s.dataset.segnale === 'si'), null, { timeout: GUARDIA });
    await controllaLarghezze(pagina, 'ferma');

    // A field's refusal goes when the operator edits the field again.
    await pagina.fill('#atem', '1.2.3');
    await pagina.press('#atem', 'Enter');
    await pagina.waitForFunction(() => document.querySelector('[data-errore="atem"]').textContent !== '', null, { timeout: GUARDIA });
    await pagina.fill('#atem', '');
    await pagina.press('#atem', 'Enter');
    verifica(await pagina.textContent('[data-errore="atem"]') === '', 'a refused ATEM address: its error goes once the field is emptied');

    // Recording.
    await pagina.fill('#nome-registrazione', 'Wide show');
    await pagina.press('#nome-registrazione', 'Enter');
    await pagina.waitForFunction(() => document.querySelector('#nome-registrazione').value === 'Wide show', null, { timeout: GUARDIA });
    await attesa(500);
    await pagina.click('#rec');
    await attendiFase(pagina, 'registra');
    await controllaLarghezze(pagina, 'registra');
    const formati = await pagina.$$eval('.scheda .formato', (l) => l.map((x) => x.textContent));
    verifica(formati.length === 4 && formati.every((f) => f === 'format 1080p25'), 'every card shows its input\'s format: ' + formati.join(', '));

    // Two readers of the status see the same levels: no read takes the
    // peak away from the other.
    let silenzi = 0;
    for (let i = 0; i < 20; i++) {
      const [a, b] = await Promise.all([stato(porta), stato(porta)]);
      for (const d of [a, b]) if (d.ingressi[0].db[0] < -60) silenzi++;
    }
    verifica(silenzi === 0, `two readers both see the -18 dBFS tone: ${silenzi} of 40 reads silent`);

    // Markers: one without text, one with text, colour and a duration.
    await pagina.click('#aggiungi-marker');
    await pagina.waitForFunction(() => document.querySelectorAll('#elenco-marker li').length === 1, null, { timeout: GUARDIA });
    await pagina.fill('#durata-marker', '2');
    await pagina.fill('#testo-marker', 'Applause');
    await pagina.click('#colori button[data-colore="Red"]');
    await pagina.waitForFunction(() => document.querySelectorAll('#elenco-marker li').length === 2, null, { timeout: GUARDIA });
    const marker = await pagina.$$eval('#elenco-marker .mtesto', (l) => l.map((x) => x.textContent));
    verifica(marker[1] === 'Blue page', 'a marker without text names its colour once: ' + marker[1]);
    verifica(marker[0] === 'Applause Red, page', 'a marker with text: ' + marker[0]);
    await foto(pagina, 'schermo-marker');

    await pagina.click('#stop');
    await pagina.click('#ferma-davvero');
    await attendiFase(pagina, 'ferma');
    const cartella = path.join(destinazione, 'Wide show');
    const righe = fs.readFileSync(path.join(cartella, 'marker.csv'), 'utf8').split(/\r?\n/).filter((r) => r.endsWith(';Applause'));
    verifica(righe.length === 1 && righe[0].split(';')[2] === '50', 'the marker keeps its 2 s duration (50 frames): ' + righe);

    // After STOP: the band shows the last recording, not the recording style.
    await pagina.waitForFunction(() => document.querySelector('#esito').dataset.tipo !== 'registra', null, { timeout: GUARDIA });
    const d = await stato(porta);
    if (d.ultima) {
      await pagina.waitForFunction(() => document.querySelector('#esito-titolo').textContent.includes('Wide show'), null, { timeout: GUARDIA });
      const titolo = await pagina.textContent('#esito-titolo');
      verifica(titolo === `Last recording: Wide show · ${d.ultima.durata} · 4 tracks · complete`, 'the result band: ' + titolo);
      verifica((await pagina.textContent('#esito-dettagli')).includes('Folder: ' + cartella), 'the result band names the folder');
      verifica(await pagina.textContent('#trascorso') !== '--:--:--', 'Elapsed keeps the last recording\'s length: ' + await pagina.textContent('#trascorso'));
    } else {
      console.log('skip the recorder gives no "ultima" yet: the band shows the folder only');
      verifica((await pagina.textContent('#esito-titolo')) === 'Last recording: ' + cartella, 'the band names the last recording\'s folder');
    }
    await foto(pagina, 'schermo-dopo-stop');

    // A start that fails: the open page shows why; a page opened later does
    // not show that old error as new.
    fs.mkdirSync(path.join(destinazione, 'Taken'));
    fs.writeFileSync(path.join(destinazione, 'Taken', 'old.mov'), 'x');
    await chiedi(porta, '/impostazioni?nome=Taken');
    await pagina.click('#rec');
    await pagina.waitForFunction(() => document.querySelector('#elenco-messaggi').textContent.includes('The recording did not start'), null, { timeout: GUARDIA });
    await attendiFase(pagina, 'ferma');
    verifica(true, 'the open page shows the failed start');
    await attesa(3000);
    const nuova = await apriPagina(contesto, porta, errori);
    await attesa(2000);
    verifica(!(await nuova.textContent('#elenco-messaggi')).includes('did not start'), 'a page opened later does not show the old start error');
    await foto(nuova, 'schermo-pagina-nuova');
    verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
    await contesto.close();
  } finally {
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
  }
}

async function scenaOrologio(casa, profilo) {
  const destinazione = path.join(casa, 'Shows');
  fs.mkdirSync(destinazione);
  const porta = await portaLibera();
  fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'), JSON.stringify({ porta, cartella: destinazione, mbit: 36 }));
  fs.writeFileSync(path.join(casa, 'Pelagora', 'scheda simulata.json'),
    JSON.stringify({ porte: [{ nome: 'Cam A', timecode: 'nessuno' }, { nome: 'Cam B', timecode: 'nessuno' }] }));
  const p = avviaRegistratore(eseguibile, casa);
  try {
    await attendiRegistratore(porta, p);
    const contesto = await nuovoContesto(profilo, { width: 1366, height: 768 });
    const errori = [];
    const pagina = await apriPagina(contesto, porta, errori);
    await pagina.click('#rec');
    await attendiFase(pagina, 'registra');
    await pagina.waitForFunction(() => [...document.querySelectorAll('.scheda .tc-tipo')].every((t) => t.textContent === 'clock'), null, { timeout: GUARDIA });
    await attesa(1000);
    const fonte = await pagina.textContent('#tc-fonte');
    verifica(fonte === 'timecode from the computer clock', 'recording on the clock, the header says so: ' + fonte);
    verifica(await pagina.getAttribute('#tc-fonte', 'data-segnale') === 'no', 'and not in the signal\'s green');
    await foto(pagina, 'orologio-registra');
    await pagina.click('#stop');
    await pagina.click('#ferma-davvero');
    await attendiFase(pagina, 'ferma');
    await attesa(1000);
    verifica(await pagina.textContent('#tc-fonte') !== 'timecode from the signal', 'after the recording the header still does not claim the signal');
    verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
    await contesto.close();
  } finally {
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
  }
}

// A loopback address of its own for the simulated switcher.
function indirizzoStudio() {
  return `127.${1 + (process.pid % 250)}.${1 + (Math.floor(process.pid / 250) % 250)}.77`;
}

async function scenaStudio(casa, profilo) {
  const atem = indirizzoStudio();
  const porta = await portaLibera();
  fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'), JSON.stringify({ porta, mbit: 36, atem }));
  fs.writeFileSync(path.join(casa, 'Pelagora', 'scheda simulata.json'), JSON.stringify({
    atem: { indirizzo: atem, sorgenti: ['Cam 1', 'Cam 2', 'Cam 3'], aux: 4, instradamento: [1, 2, 3, 1] },
    porte: [{ nome: 'Studio 1', da_aux: 1, ritardo_fotogrammi: 0 }, { nome: 'Studio 2', da_aux: 2, ritardo_fotogrammi: 1 },
      { nome: 'Studio 3', da_aux: 3, ritardo_fotogrammi: 3 }, { nome: 'Studio 4', da_aux: 4, ritardo_fotogrammi: 7 }],
  }));
  const p = avviaRegistratore(eseguibile, casa);
  try {
    await attendiRegistratore(porta, p);
    const contesto = await nuovoContesto(profilo, { width: 1600, height: 950 });
    const errori = [];
    const pagina = await apriPagina(contesto, porta, errori);
    await pagina.locator('#studio').scrollIntoViewIfNeeded();

    // The names were read at open with only the ATEM set; a busy machine may
    // run out of the script's 15 s: then they are asked again.
    for (let i = 0; i < 5; i++) {
      await pagina.waitForFunction(() => !document.querySelector('#studio-nomi').disabled || document.querySelector('#studio-nomi-elenco li'), null, { timeout: GUARDIA });
      await pagina.waitForFunction(() => !/Reading/.test(document.querySelector('#studio-nomi-esito').textContent), null, { timeout: GUARDIA });
      if (await pagina.$('#studio-nomi-elenco li')) break;
      await pagina.click('#studio-nomi');
      await attesa(500);
    }
    await pagina.waitForFunction(() => document.querySelectorAll('#studio-nomi-elenco li').length === 4, null, { timeout: GUARDIA });
    const nomi = await pagina.$$eval('#studio-nomi-elenco li', (l) => l.map((x) => x.textContent));
    verifica(nomi[0] === 'Aux 1Cam 1 (source 1)' && nomi[2] === 'Aux 3Cam 3 (source 3)', 'the source names of the aux outputs: ' + nomi.join(' | '));
    verifica(/^4 aux outputs read at \d\d:\d\d:\d\d$/.test(await pagina.textContent('#studio-nomi-esito')), 'with the time they were read');

    // The network search: loopback networks are not searched, so it finds
    // nothing, and says when.
    await pagina.click('#studio-cerca');
    await pagina.waitForFunction(() => /\(finished \d\d:\d\d:\d\d\)$/.test(document.querySelector('#studio-cerca-esito').textContent), null, { timeout: GUARDIA });
    verifica((await pagina.textContent('#studio-cerca-esito')).startsWith('No ATEM or HyperDeck found'), 'the search result: ' + await pagina.textContent('#studio-cerca-esito'));
    await foto(pagina, 'studio-1-nomi-ricerca');

    // The input map.
    await pagina.click('#studio-mappa');
    await pagina.waitForFunction(() => /finished/.test(document.querySelector('#studio-mappa-esito').textContent), null, { timeout: GUARDIA });
    verifica((await pagina.textContent('#studio-mappa-esito')).startsWith('Inputs mapped'), 'the map: ' + await pagina.textContent('#studio-mappa-esito'));
    await pagina.waitForFunction(() => [...document.querySelectorAll('.scheda .atem')].every((x) => x.textContent.startsWith('ATEM aux')), null, { timeout: GUARDIA });
    const atemSchede = await pagina.$$eval('.scheda .atem', (l) => l.map((x) => x.textContent));
    verifica(atemSchede[3] === 'ATEM aux 4 ← source 1 “Cam 1”', 'each card shows its aux and source: ' + atemSchede.join(' | '));
    await foto(pagina, 'studio-2-mappa');

    // The delays, measured exactly.
    await pagina.click('#studio-ritardi');
    await pagina.waitForFunction(() => /finished/.test(document.querySelector('#studio-ritardi-esito').textContent), null, { timeout: GUARDIA });
    const esitoRitardi = await pagina.textContent('#studio-ritardi-esito');
    verifica(esitoRitardi.startsWith('Delays measured against Studio 1'), 'the measurement: ' + esitoRitardi);
    const ritardi = await pagina.$$eval('#studio-ritardi-tabella tr', (l) => l.map((x) => x.querySelector('.porta').textContent + '=' + x.querySelector('.ritardo').textContent));
    verifica(JSON.stringify(ritardi) === JSON.stringify(['Studio 1=0 frames', 'Studio 2=1 frame', 'Studio 3=3 frames', 'Studio 4=7 frames']), 'each input\'s delay: ' + ritardi.join(', '));
    await pagina.waitForFunction(() => document.querySelector('.scheda[data-n="3"] .ritardo input').value === '7', null, { timeout: GUARDIA });
    verifica(true, 'the measured delay is applied to the input');
    await pagina.locator('#studio').scrollIntoViewIfNeeded();
    await foto(pagina, 'studio-3-ritardi');
    await pagina.setViewportSize({ width: 390, height: 844 });
    await pagina.locator('#studio').scrollIntoViewIfNeeded();
    await foto(pagina, 'studio-4-telefono');
    verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
    await contesto.close();
  } finally {
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
  }
}

async function scenaManuale(casa, profilo) {
  const pdf = path.join(path.dirname(eseguibile), 'Pelagora User Manual.pdf');
  if (!fs.existsSync(pdf)) { console.log('skip the build made no manual (no PDF printer): nothing to serve'); return; }
  const porta = await portaLibera();
  fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'), JSON.stringify({ porta }));
  const p = avviaRegistratore(eseguibile, casa);
  try {
    await attendiRegistratore(porta, p);
    const contesto = await nuovoContesto(profilo, { width: 390, height: 844 }, true);
    const errori = [];
    const pagina = await apriPagina(contesto, porta, errori);
    verifica(await pagina.isVisible('#manuale'), 'the phone shows the Manual link');
    const href = await pagina.getAttribute('#manuale', 'href');
    const risposta = await pagina.evaluate(async (h) => {
      const r = await fetch(h);
      const b = new Uint8Array(await r.arrayBuffer());
      return { tipo: r.headers.get('content-type'), byte: b.length, inizio: String.fromCharCode(...b.slice(0, 5)) };
    }, href);
    verifica(risposta.tipo === 'application/pdf' && risposta.inizio === '%PDF-' && risposta.byte === fs.statSync(pdf).size,
      `the phone gets the manual itself: ${risposta.tipo}, ${risposta.byte} bytes`);
    await foto(pagina, 'manuale-telefono');
    verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
    await contesto.close();
  } finally {
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
  }
}

const casa = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-schermi-'));
fs.mkdirSync(path.join(casa, 'Pelagora'));
const profilo = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-chromium-'));
try {
  if (scena === 'larghezze') await scenaLarghezze(casa, profilo);
  else if (scena === 'orologio') await scenaOrologio(casa, profilo);
  else if (scena === 'studio') await scenaStudio(casa, profilo);
  else await scenaManuale(casa, profilo);
} catch (e) {
  fallito(e.stack || e.message);
} finally {
  fs.rmSync(casa, { recursive: true, force: true });
  fs.rmSync(profilo, { recursive: true, force: true });
}
process.exit(esito());
