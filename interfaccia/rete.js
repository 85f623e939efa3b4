// Every request a page of the recorder sends goes through here: the header
// X-Registratore tells the recorder it comes from its own page, not from a
// page of another site that the browser happens to show.
export const INTESTAZIONE = { 'X-Registratore': '1' };

export function query(parametri) {
  return Object.entries(parametri || {})
    .map(([k, v]) => encodeURIComponent(k) + '=' + encodeURIComponent(String(v)))
    .join('&');
}

// The plain request: a fetch with the recorder's header, never cached.
export function richiesta(url, limiteMs = 5000) {
  return fetch(url, { cache: 'no-store', headers: INTESTAZIONE, signal: AbortSignal.timeout(limiteMs) });
}

// Bumped whenever an answer may change what the status shows: a status asked
// for before such an answer arrived may show the state before it.
export const azioni = { versione: 0 };
// Routes that change the recorder's state whenever they are asked, and those
// that change it only with a query (without one they only read).
const CAMBIANO = new Set(['/rec', '/stop', '/crea', '/cerca', '/mappa-ingressi', '/misura-ritardi', '/progetto', '/ripara']);
const CAMBIANO_CON_QUERY = new Set(['/impostazioni', '/setup', '/nomi', '/misura-disco']);

// A route's JSON answer, or {errore} with a plain reason when the recorder
// could not be reached or answered something that is not JSON.
export async function chiedi(percorso, parametri, limiteMs = 5000) {
  const q = query(parametri);
  const cambia = CAMBIANO.has(percorso) || (CAMBIANO_CON_QUERY.has(percorso) && q !== '');
  const url = percorso + (q ? '?' + q : '');
  let risposta;
  try {
    risposta = await richiesta(url, limiteMs);
  } catch (e) {
    const perche = e.name === 'TimeoutError' ? 'no answer within ' + Math.round(limiteMs / 1000) + ' s' : 'unreachable';
    return { errore: 'the recorder did not answer (' + perche + ')', irraggiungibile: true };
  }
  const testo = await risposta.text().catch(() => '');
  if (cambia) azioni.versione++;
  try {
    return JSON.parse(testo);
  } catch (e) {
    if (risposta.status === 404) return { errore: 'this recorder does not know ' + percorso };
    if (risposta.status === 403) return { errore: 'the recorder refused this page\'s request (HTTP 403)' };
    return { errore: 'unexpected answer from ' + percorso + ' (HTTP ' + risposta.status + ')' };
  }
}
