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
//   documenti  the page against a stand-in recorder whose status document the
//              test writes: a failing track, the last recording's result
//              with its repair, interrupted recordings and their repair, and
//              an old start error; every request the page sends carries the
//              recorder's header.
// Screenshots go to the output folder.
// Usage: node schermi.mjs <pelagora> <output folder> <scene>
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  GUARDIA, verifica, fallito, esito, attesa, portaLibera, preparaCasa, avviaRegistratore,
  attendiRegistratore, chiedi, chiudiRegistratore, nuovoContesto,
} from './banco.mjs';

const [eseguibile, uscita, scena] = process.argv.slice(2);
const SCENE = ['larghezze', 'orologio', 'studio', 'manuale', 'documenti'];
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

// The recorder on its own settings (the page port added) and, optionally,
// a scenario of the simulated card; a browser page on it for `corpo`.
async function conRegistratore(casa, profilo, { impostazioni = {}, scenario = null, dimensioni, telefono = false }, corpo) {
  const porta = await portaLibera();
  fs.writeFileSync(path.join(casa, 'Pelagora', 'impostazioni.json'), JSON.stringify({ porta, ...impostazioni }));
  if (scenario) fs.writeFileSync(path.join(casa, 'Pelagora', 'scheda simulata.json'), JSON.stringify(scenario));
  const p = avviaRegistratore(eseguibile, casa);
  try {
    await attendiRegistratore(porta, p);
    const contesto = await nuovoContesto(profilo, dimensioni, telefono);
    const errori = [];
    const pagina = await apriPagina(contesto, porta, errori);
    await corpo({ pagina, porta, contesto, errori });
    verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
    await contesto.close();
  } finally {
    verifica(await chiudiRegistratore(porta, p) === 0, 'the recorder closes with 0');
  }
}

async function scenaLarghezze(casa, profilo) {
  const destinazione = path.join(casa, 'Shows');
  fs.mkdirSync(destinazione);
  const impostazioni = { cartella: destinazione, mbit: 36 };
  await conRegistratore(casa, profilo, { impostazioni, dimensioni: { width: 1366, height: 768 } }, async ({ pagina, porta, contesto, errori }) => {
    await pagina.waitForFunction(() => [...document.querySelectorAll('.scheda')].every((s) => s.dataset.segnale === 'si'), null, { timeout: GUARDIA });
    await controllaLarghezze(pagina, 'ferma');

    // A field's refusal goes when the operator edits the field again.
    await pagina.fill('#atem', '1.2.3');
    await pagina.press('#atem', 'Enter');
    await pagina.waitForFunction(() => document.querySelector('[data-errore="atem"]').textContent !== '', null, { timeout: GUARDIA });
    await pagina.fill('#atem', '');
    await pagina.press('#atem', 'Enter');
    verifica(await pagina.textContent('[data-errore="atem"]') === '', 'a refused ATEM address: its error goes once the field is emptied');

    // ... and when a setup is loaded.
    await pagina.fill('#nome-setup', 'Plain');
    await pagina.click('#salva-setup');
    await pagina.waitForFunction(() => document.querySelector('#elenco-setup li[data-nome="Plain"]'), null, { timeout: GUARDIA });
    await pagina.fill('#hyperdeck', '300.1.1.1');
    await pagina.press('#hyperdeck', 'Enter');
    await pagina.waitForFunction(() => document.querySelector('[data-errore="hyperdeck"]').textContent !== '', null, { timeout: GUARDIA });
    await pagina.click('#elenco-setup li[data-nome="Plain"] button:text-is("Load")');
    await pagina.waitForFunction(() => document.querySelector('[data-errore="hyperdeck"]').textContent === '', null, { timeout: GUARDIA });
    verifica(true, 'a refused HyperDeck address: its error goes when a setup is loaded');

    // The drive measurement is offered with the destination; the first-launch
    // check is a link away.
    verifica(await pagina.isVisible('#misura-disco'), 'a destination is set: the drive measurement is offered');
    await pagina.click('#misura-disco');
    await pagina.waitForFunction(() => /^Measured: .* writes \d+ MB\/s\.$|could not be measured/.test(document.querySelector('#misura-testo').textContent), null, { timeout: GUARDIA });
    verifica((await pagina.textContent('#misura-testo')).startsWith('Measured: ' + destinazione), 'the measurement\'s result: ' + await pagina.textContent('#misura-testo'));
    await pagina.waitForFunction(() => /writes \d+ MB\/s \(measured\)/.test(document.querySelector('#disco').textContent), null, { timeout: GUARDIA });
    verifica(true, 'the Drive line shows the measured speed: ' + await pagina.textContent('#disco'));
    verifica(await pagina.getAttribute('#primo-avvio', 'href') === '/primo-avvio', 'the first-launch check is reachable from the header');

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
    // (A file stands where its folder would go: the start worker refuses it.)
    fs.writeFileSync(path.join(destinazione, 'Taken'), 'x');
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
  });
}

async function scenaOrologio(casa, profilo) {
  const destinazione = path.join(casa, 'Shows');
  fs.mkdirSync(destinazione);
  const scenario = { porte: [{ nome: 'Cam A', timecode: 'nessuno' }, { nome: 'Cam B', timecode: 'nessuno' }] };
  await conRegistratore(casa, profilo, { impostazioni: { cartella: destinazione, mbit: 36 }, scenario, dimensioni: { width: 1366, height: 768 } }, async ({ pagina }) => {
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
  });
}

// A loopback address of its own for the simulated switcher.
function indirizzoStudio() {
  return `127.${1 + (process.pid % 250)}.${1 + (Math.floor(process.pid / 250) % 250)}.77`;
}

async function scenaStudio(casa, profilo) {
  const atem = indirizzoStudio();
  const scenario = {
    atem: { indirizzo: atem, sorgenti: ['Cam 1', 'Cam 2', 'Cam 3'], aux: 4, instradamento: [1, 2, 3, 1] },
    porte: [{ nome: 'Studio 1', da_aux: 1, ritardo_fotogrammi: 0 }, { nome: 'Studio 2', da_aux: 2, ritardo_fotogrammi: 1 },
      { nome: 'Studio 3', da_aux: 3, ritardo_fotogrammi: 3 }, { nome: 'Studio 4', da_aux: 4, ritardo_fotogrammi: 7 }],
  };
  await conRegistratore(casa, profilo, { impostazioni: { mbit: 36, atem }, scenario, dimensioni: { width: 1600, height: 950 } }, async ({ pagina, porta }) => {
    // With only the ATEM set (no HyperDeck) the names are read at open,
    // unasked: the reading ends with the names or the script's error.
    const limite = Date.now() + GUARDIA;
    let letti = {};
    while (Date.now() < limite) {
      letti = JSON.parse(await chiedi(porta, '/nomi'));
      if (!letti.in_corso && (letti.ora || letti.errore)) break;
      await attesa(200);
    }
    verifica(!!(letti.ora || letti.errore), 'the names were read at open with only the ATEM set: ' + (letti.ora || letti.errore));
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
  });
}

async function scenaManuale(casa, profilo) {
  const pdf = path.join(path.dirname(eseguibile), 'Pelagora User Manual.pdf');
  if (!fs.existsSync(pdf)) { console.log('skip the build made no manual (no PDF printer): nothing to serve'); return; }
  await conRegistratore(casa, profilo, { dimensioni: { width: 390, height: 844 }, telefono: true }, async ({ pagina }) => {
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
  });
}

// A stand-in recorder: the page files from the sources' interfaccia folder,
// "/stato" from `doc`, every other route answered plainly; each request kept.
function registratoreFinto(doc) {
  const cartella = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'interfaccia');
  const richieste = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    richieste.push({ percorso: url.pathname, query: url.search, intestazione: req.headers['x-registratore'] || '' });
    const json = (o) => { res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' }); res.end(JSON.stringify(o)); };
    if (url.pathname === '/' || url.pathname === '/registratore') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(fs.readFileSync(path.join(cartella, 'registratore.html')));
    } else if (/^\/[a-z-]+\.(js|css)$/.test(url.pathname)) {
      res.writeHead(200, { 'content-type': url.pathname.endsWith('.js') ? 'text/javascript' : 'text/css' });
      res.end(fs.readFileSync(path.join(cartella, url.pathname.slice(1))));
    } else if (url.pathname === '/stato') json(doc.attuale);
    else if (url.pathname === '/livelli') json({ ingressi: [] });
    else if (url.pathname === '/setup') json({ errore: '', elenco: [], impostazioni: doc.attuale.impostazioni });
    else if (url.pathname === '/nomi') json({ in_corso: false, ora: '', errore: '', atem: {} });
    else if (url.pathname === '/miniatura') { res.writeHead(404); res.end(); }
    else if (url.pathname === '/cartelle') {
      if (doc.cartelleMute) { req.socket.destroy(); return; }
      json({ percorso: url.searchParams.get('percorso'), su: '/', cartelle: ['Shows'] });
    }
    else json({ ok: true });
  });
  return new Promise((r) => server.listen(0, '127.0.0.1', () => r({ server, richieste, porta: server.address().port })));
}

function documentoFinto(fase) {
  const ingresso = (n, porta) => ({ n, porta, connettore: 'SDI', aperta: true, errore: '', segnale: true, tc: '10:00:00:00', tc_dal_segnale: true,
    formato: '1080p25', db: [-18, -18], aux: 0, sorgente: 0, nome_sorgente: '', ritardo: 0 });
  const traccia = (porta, errore, persi) => ({ porta, file: porta, scritti: 1000, riempiti: 0, neri: 0, persi, coda_max: 3, errore });
  return {
    fase, registra: fase === 'registra', versione: '0.9 beta 4', timecode: '10:00:10:00', tc_dal_segnale: true,
    inizio: '10:00:00:00', cartella: '/rec/Show', persi: 250, controlli: [], hyperdeck_record: '',
    tracce: [traccia('Cam 1', '', 0), traccia('Cam 2', 'write failed: No space left on device', 250)],
    secondi: fase === 'registra' ? 10 : undefined,
    marker: 0, elenco_marker: [], errore: '', progetto: '', progetto_stato: 0, nomi_letti: '', nomi_errore: '', nomi_in_corso: false,
    aux_atem: 0, ritardi: { in_corso: false, esito: null }, mappa: { in_corso: false, esito: null }, cerca: { in_corso: false, atem: [], hyperdeck: [] },
    ingressi: [ingresso(0, 'Cam 1'), ingresso(1, 'Cam 2')], carico: { cpu: 20, gpu: -1, ram: 30 },
    disco: { esiste: true, libero_gb: 0.1, totale_gb: 1000, mb_s: 0 }, misura: { in_corso: false, mb_s: -1, cartella: '' },
    impostazioni: { porta: 8811, cartella: '/rec', nome: '', modo: '1080p25', mbit: 36, audio: 2, resolve: false, atem: '', hyperdeck: '', tracce: '', setup: '' },
  };
}

async function scenaDocumenti(profilo) {
  const doc = { attuale: documentoFinto('registra') };
  doc.attuale.errore = 'an old failure';
  doc.attuale.errore_tc = Date.now() / 1000 - 3600;
  const finto = await registratoreFinto(doc);
  try {
    const contesto = await nuovoContesto(profilo, { width: 1366, height: 768 });
    const errori = [];
    const pagina = await apriPagina(contesto, finto.porta, errori);
    await attendiFase(pagina, 'registra');

    // A failing track: the header counts it, its card says why.
    await pagina.waitForFunction(() => !document.querySelector('#allarme').hidden, null, { timeout: GUARDIA });
    verifica(await pagina.textContent('#allarme') === '1 track failing', 'the header says a track is failing');
    const carta = await pagina.$eval('.scheda[data-n="1"]', (el) => ({ fallita: el.dataset.fallita, registra: el.dataset.registra, testo: el.querySelector('.errore-ingresso').textContent }));
    verifica(carta.fallita === 'si' && carta.registra === 'no', 'the failing track\'s card loses its REC badge');
    verifica(carta.testo === 'TRACK FAILED: write failed: No space left on device · 250 frames lost', 'and shows the reason and the frames lost: ' + carta.testo);
    verifica(await pagina.$eval('.scheda[data-n="0"]', (el) => el.dataset.registra) === 'si', 'the healthy track still shows REC');
    verifica(!(await pagina.textContent('#elenco-messaggi')).includes('an old failure'), 'an hour-old start error is not shown as new');
    await foto(pagina, 'documenti-1-traccia-fallita');

    // A source gone into another format than its input was opened in: its
    // card says so in the error line, at once, and no longer when it is back.
    const cam1 = doc.attuale.ingressi[0];
    Object.assign(cam1, { formato: '1080i50', altro_formato: true, formato_aperto: '1080p25' });
    Object.assign(doc.attuale.tracce[0], { altro_formato: 40, cambi_formato: 1 });
    await pagina.waitForFunction(() => document.querySelector('.scheda[data-n="0"]').dataset.altroFormato === 'si', null, { timeout: GUARDIA });
    const altro = await pagina.$eval('.scheda[data-n="0"]', (el) => ({ errore: el.querySelector('.errore-ingresso').textContent, formato: el.querySelector('.formato').textContent, contatori: el.querySelector('.contatori').textContent }));
    verifica(altro.errore === 'SOURCE IN ANOTHER FORMAT: 1080i50, recorded as 1080p25' && altro.formato === 'format 1080i50' &&
      altro.contatori.endsWith(' · in another format 40'),
      'a source in another format is shown on its card, its frames counted: ' + JSON.stringify(altro));
    await foto(pagina, 'documenti-1-altro-formato');
    Object.assign(cam1, { formato: '1080p25', altro_formato: false, formato_aperto: '1080p25' });
    Object.assign(doc.attuale.tracce[0], { altro_formato: 0, cambi_formato: 0 });
    await pagina.waitForFunction(() => document.querySelector('.scheda[data-n="0"] .errore-ingresso').textContent === '', null, { timeout: GUARDIA });
    verifica(true, 'and no longer once it is back in the opened format');

    // Every width from 320 to 3840 px, 8 px apart, recording with the alarm
    // showing: REC and STOP on screen, nothing wider than the screen.
    const storte = [];
    for (let w = 320; w <= 3840; w += 8) {
      await pagina.setViewportSize({ width: w, height: w < 900 ? 700 : 768 });
      const g = await geometria(pagina);
      if (!(g.rec && g.stop && g.pagina && g.testa && g.parola)) storte.push(w + ' (' + g.dove + ' ' + g.fuori + ')');
    }
    verifica(storte.length === 0, 'at every width from 320 to 3840 px REC and STOP are on screen and the header fits: ' + storte.slice(0, 5).join('; '));
    await pagina.setViewportSize({ width: 1366, height: 768 });

    // After STOP: the result band, its repair, and the interrupted recordings.
    doc.attuale = documentoFinto('ferma');
    doc.attuale.ultima = { cartella: '/rec/Show', nome: 'Show', durata: '00:10:00:00', durata_s: 600, tracce: 2, persi: 250, esito: 'errori',
      errori: ['Cam 2: write failed: No space left on device'], da_riparare: true };
    doc.attuale.progetto = 'Resolve project not requested: use the PROJECT button';
    doc.attuale.interrotte = { in_corso: false, elenco: [
      { cartella: '/rec/Rehearsal', stato: 'riparata', esito: '2 tracks repaired, originals in "interrotti"' },
      { cartella: '/rec/Soundcheck', stato: 'non riparata', esito: 'Cam 1.mov: no complete fragment' }] };
    await attendiFase(pagina, 'ferma');
    await pagina.waitForFunction(() => document.querySelector('#esito-titolo').textContent.startsWith('Last recording: Show'), null, { timeout: GUARDIA });
    verifica(await pagina.textContent('#esito-titolo') === 'Last recording: Show · 00:10:00:00 · 2 tracks · repair needed', 'the result band: ' + await pagina.textContent('#esito-titolo'));
    verifica(await pagina.getAttribute('#esito', 'data-tipo') === 'errori', 'in the outcome\'s style, not the recording\'s');
    const dettagli = await pagina.$$eval('#esito-dettagli li', (l) => l.map((x) => x.textContent));
    verifica(JSON.stringify(dettagli) === JSON.stringify(['250 frames lost', 'Cam 2: write failed: No space left on device', 'Folder: /rec/Show',
      'Project: Resolve project not requested: use the PROJECT button']), 'with the losses, the failures, the folder and the project: ' + dettagli.join(' | '));
    verifica(await pagina.textContent('#trascorso') === '00:10:00', 'Elapsed keeps the last recording\'s length');
    verifica(await pagina.isHidden('#allarme'), 'the failing-track alarm goes with the recording');
    await pagina.waitForFunction(() => document.querySelectorAll('#interrotte-elenco li').length === 2, null, { timeout: GUARDIA });
    const interrotte = await pagina.$$eval('#interrotte-elenco li', (l) => l.map((x) => x.querySelector('.stato').textContent));
    verifica(JSON.stringify(interrotte) === '["repaired","NOT repaired"]', 'the interrupted recordings with their repair: ' + interrotte);
    await foto(pagina, 'documenti-2-esito');
    await pagina.click('#ripara');
    await pagina.waitForFunction(() => document.querySelector('#elenco-messaggi').textContent.includes('Repair started'), null, { timeout: GUARDIA });
    const ripara = finto.richieste.find((r) => r.percorso === '/ripara');
    verifica(ripara && ripara.query === '?cartella=' + encodeURIComponent('/rec/Show'), 'Repair asks the recorder for that folder: ' + (ripara && ripara.query));

    // The folder browser while the recorder does not answer its listings:
    // no "C:\" or any other folder is blamed, nothing is left beside it.
    doc.cartelleMute = true;
    await pagina.click('#sfoglia summary');
    await pagina.waitForFunction(() => document.querySelector('#collegamento').textContent === 'connected', null, { timeout: GUARDIA });
    await attesa(1500);
    verifica(await pagina.textContent('#errore-cartelle') === '', 'an unanswered listing leaves no error beside the browser: ' + await pagina.textContent('#errore-cartelle'));
    const chiesti = finto.richieste.filter((r) => r.percorso === '/cartelle').map((r) => decodeURIComponent(r.query));
    verifica(!chiesti.some((q) => q.includes('C:')), 'and no Windows drive is tried on this machine: ' + chiesti.join(' '));
    doc.cartelleMute = false;
    await pagina.fill('#percorso', '/rec');
    await pagina.click('#vai');
    await pagina.waitForFunction(() => document.querySelectorAll('#cartelle li').length === 1, null, { timeout: GUARDIA });
    verifica(true, 'once answered, the listing shows');

    // A new start error while the page watches is news, with its time.
    doc.attuale.errore = 'the folder already contains MOV files';
    doc.attuale.errore_tc = Date.now() / 1000;
    await pagina.waitForFunction(() => document.querySelector('#elenco-messaggi').textContent.includes('The recording did not start: the folder already contains MOV files'), null, { timeout: GUARDIA });
    verifica(true, 'a new start error is shown');
    await foto(pagina, 'documenti-3-errore');

    const senza = finto.richieste.filter((r) => !/\.(js|css)$/.test(r.percorso) && !['/', '/registratore', '/favicon.ico'].includes(r.percorso) && r.intestazione !== '1');
    verifica(finto.richieste.length > 10 && senza.length === 0, `every request of the page carries X-Registratore: 1 (${finto.richieste.length} requests; without: ${senza.map((r) => r.percorso).join(', ')})`);
    verifica(errori.length === 0, 'no script error on the page ' + errori.join('; '));
    await contesto.close();
  } finally {
    finto.server.close();
  }
}

const casa = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-schermi-'));
fs.mkdirSync(path.join(casa, 'Pelagora'));
const profilo = fs.mkdtempSync(path.join(os.tmpdir(), 'pelagora-chromium-'));
try {
  if (scena === 'larghezze') await scenaLarghezze(casa, profilo);
  else if (scena === 'orologio') await scenaOrologio(casa, profilo);
  else if (scena === 'studio') await scenaStudio(casa, profilo);
  else if (scena === 'documenti') await scenaDocumenti(profilo);
  else await scenaManuale(casa, profilo);
} catch (e) {
  fallito(e.stack || e.message);
} finally {
  fs.rmSync(casa, { recursive: true, force: true });
  fs.rmSync(profilo, { recursive: true, force: true });
}
process.exit(esito());
