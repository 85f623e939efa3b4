// The Test report panel: a note for the developers, the preview of what the
// report holds, and the report created and mailed from the recorder.
import { $, messaggio, alCambioComandi, aggiornaComandi } from './comune.js';
import { chiedi } from './rete.js';

let inCorso = false;

alCambioComandi((libero) => {
  for (const el of document.querySelectorAll('#rapporto button, #rapporto textarea')) el.disabled = !libero || inCorso;
});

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
  inCorso = true;
  aggiornaComandi();
  $('#rapporto-errore').textContent = '';
  $('#rapporto-esito').textContent = crea ? 'Creating the report…' : 'Gathering the report…';
  // The report can take a while (the script has 3 minutes): the recorder
  // answers when it is written.
  const r = await chiedi(crea ? '/rapporto/crea' : '/rapporto/anteprima', { nota: $('#rapporto-nota').value }, 200000);
  inCorso = false;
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

export function collegaRapporto() {
  $('#rapporto-anteprima').addEventListener('click', () => rapporto(false));
  $('#rapporto-crea').addEventListener('click', () => rapporto(true));
}
