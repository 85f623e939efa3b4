/*
 * Serves the console page and builds the JSON it polls. The page's script asks for /stato about
 * every half second, rebuilds the cards when the list of input names changes, and otherwise only
 * updates them. Each card loads its own thumbnail from /miniatura, one request at a time and at
 * least 200 ms apart, using its position in the list as the number. The input list and the
 * thumbnail stores must therefore be in the same order. The field names written here are the ones
 * the script reads, so both sides have to change together.
 */
#include "web/pagina_console.h"

#include "common/json.h"
#include "common/timecode.h"
#include "web/miniature.h"

namespace {

// The console page: a dark control panel, one card per input. The notice
// line keeps a marker answer for three seconds, so that the operator can read
// it before the next status poll clears the line.
const char* const testo_pagina = R"PAGINA(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Pelagora</title>
<style>
body{margin:0;background:#0d0f12;color:#e6e8eb;font:15px system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
header{position:sticky;top:0;z-index:1;display:flex;flex-wrap:wrap;align-items:center;gap:10px 18px;padding:10px 14px;background:#111418;border-bottom:1px solid #2a2f37}
.num{font-family:ui-monospace,Consolas,"DejaVu Sans Mono",monospace;font-variant-numeric:tabular-nums}
.dim{color:#8a9099}
#rec{padding:3px 9px;border-radius:4px;font-weight:bold;color:#fff;background:#555}
#rec.on{background:#d33}
#tc{font-size:22px}
#comandi{margin-left:auto;display:flex;flex-wrap:wrap;gap:8px}
input,select,button{font:inherit;color:#e6e8eb;background:#0d0f12;border:1px solid #2a2f37;border-radius:4px;padding:5px 8px}
button{cursor:pointer}
#marca{background:#1d4ed8;border-color:#1d4ed8;color:#fff;font-weight:bold}
#avviso{padding:8px 14px;min-height:1.2em}
#griglia{display:grid;grid-template-columns:repeat(auto-fill,minmax(300px,1fr));gap:14px;padding:0 14px 14px}
.scheda{background:#171a1f;border:1px solid #2a2f37;border-radius:6px;overflow:hidden}
.quadro{position:relative;aspect-ratio:16/9;background:#000}
.quadro img{position:absolute;inset:0;width:100%;height:100%;object-fit:cover}
.quadro img.vuota{visibility:hidden}
.scheda.muta img{opacity:.25}
.riga{display:flex;justify-content:space-between;gap:8px;padding:6px 10px}
.ok{color:#2a8}.no{color:#d33}
</style></head><body>
<header>
<span id="rec">REC</span>
<span id="tc" class="num">--:--:--:--</span>
<span><span class="dim">from</span> <span id="inizio" class="num">--</span></span>
<span><span class="dim">dropped</span> <span id="persi" class="num">0</span></span>
<span><span class="dim">marker</span> <span id="nmarker" class="num">0</span></span>
<span id="comandi"><input id="testo" placeholder="marker text" autocomplete="off">
<select id="colore"><option value="blue">blue</option><option value="red">red</option><option value="green">green</option><option value="yellow">yellow</option><option value="cyan">cyan</option><option value="purple">purple</option><option value="pink">pink</option><option value="cream">cream</option></select>
<button id="marca">MARKER</button><button id="mini">thumbnails: on</button></span>
</header>
<div id="avviso" class="dim"></div>
<div id="griglia"></div>
<script>
"use strict";
const $=id=>document.getElementById(id);
let nomi=null,schede=[],accese=true,giro=0,tenuto=0;
function avviso(t,tieni){if(!tieni&&Date.now()<tenuto)return;if(tieni)tenuto=Date.now()+3000;$('avviso').textContent=t;}
function costruisci(ingressi){
giro++;const g=$('griglia');g.textContent='';schede=[];
ingressi.forEach((x,i)=>{const d=document.createElement('div');d.className='scheda';
d.innerHTML='<div class="quadro"><img alt="" class="vuota"></div><div class="riga"><b class="nome"></b><span class="num tc"></span></div><div class="riga"><span class="seg"></span><span class="dim tr"></span></div>';
g.appendChild(d);schede.push(d);ciclo(d.querySelector('img'),i,giro);});
}
function aggiorna(d,x){
d.querySelector('.nome').textContent=x.nome;d.querySelector('.tc').textContent=x.tc;
const s=d.querySelector('.seg');s.textContent=x.segnale?'signal':'NO SIGNAL';s.className='seg '+(x.segnale?'ok':'no');
d.classList.toggle('muta',!x.segnale);d.querySelector('.tr').textContent=x.tracce+(x.tracce==1?' track':' tracks');
}
function ciclo(img,i,g){
if(g!==giro)return;
if(!accese){setTimeout(()=>ciclo(img,i,g),500);return;}
const t0=Date.now();
const poi=()=>{img.onload=img.onerror=null;setTimeout(()=>ciclo(img,i,g),Math.max(0,200-(Date.now()-t0)));};
img.onload=()=>{img.classList.remove('vuota');poi();};
img.onerror=()=>{img.classList.add('vuota');poi();};
img.src='/miniatura?n='+i+'&t='+t0;
}
async function sonda(){
try{
const s=await (await fetch('/stato',{cache:'no-store',headers:{'X-Registratore':'1'}})).json();
$('tc').textContent=s.timecode;$('inizio').textContent=s.inizio;$('persi').textContent=s.persi;$('nmarker').textContent=s.marker;
$('rec').className=s.registra?'on':'';
const g=(s.errori||[]).map(x=>x.file+' NOT RECORDING: '+x.errore).join(' | ');
$('avviso').className=g?'no':'dim';if(g)avviso('\u26a0 '+g,false);else if(s.persi>0)avviso('\u26a0 dropped frames: '+s.persi,false);else avviso('',false);
const n=JSON.stringify(s.ingressi.map(x=>x.nome));
if(n!==nomi){nomi=n;costruisci(s.ingressi);}
s.ingressi.forEach((x,i)=>{if(schede[i])aggiorna(schede[i],x);});
}catch(e){$('rec').className='';avviso('the recorder is not responding',false);}
setTimeout(sonda,500);
}
async function marca(){
try{
const a=await (await fetch('/marker?testo='+encodeURIComponent($('testo').value)+'&colore='+encodeURIComponent($('colore').value),{cache:'no-store',headers:{'X-Registratore':'1'}})).json();
if(a.errore){avviso(a.errore,true);return;}
avviso('marker '+a.marker+' at '+a.timecode,true);$('testo').value='';
}catch(e){avviso('the recorder is not responding',true);}
}
$('marca').onclick=marca;
$('testo').addEventListener('keydown',e=>{if(e.key==='Enter')marca();});
$('mini').onclick=()=>{accese=!accese;$('mini').textContent='thumbnails: '+(accese?'on':'off');};
sonda();
</script>
</body></html>
)PAGINA";

}  // namespace

// The string is built from the literal on the first call, once even if several threads arrive
// together, and the returned reference stays valid until the program's static objects are
// destroyed.
const std::string& pagina_console() {
    static const std::string pagina = testo_pagina;
    return pagina;
}

// Writes one object per input, in the order given, which the page uses as the thumbnail number.
// `tracce` is the same for every input; without inputs the result is "[]".
std::string elenco_ingressi(const std::vector<VoceIngresso>& ingressi, int tracce, int fps) {
    std::string r = "[";
    for (size_t i = 0; i < ingressi.size(); ++i) {
        const VoceIngresso& v = ingressi[i];
        if (i > 0) r += ",";
        // No quotes are added around the name, so stringa_json has to supply them along with the
        // escapes. The timecode is quoted here, and a negative one is written as "--".
        r += "{\"nome\":" + stringa_json(v.nome) + ",\"segnale\":" + (v.segnale ? "true" : "false") +
             ",\"tc\":\"" + (v.tc >= 0 ? testo_timecode(v.tc, fps) : "--") +
             "\",\"tracce\":" + std::to_string(tracce) + "}";
    }
    return r + "]";
}

// The status while nothing is being recorded: counters are zero and a negative timecode shows as
// "--". There is no "errori" field, which the page reads as an empty list.
std::string stato_anteprima(int32_t timecode, const std::vector<VoceIngresso>& ingressi, int fps) {
    return "{\"registra\":false,\"inizio\":\"--\",\"timecode\":\"" +
           (timecode >= 0 ? testo_timecode(timecode, fps) : std::string("--")) +
           "\",\"tracce\":0,\"persi\":0,\"marker\":0,\"ingressi\":" + elenco_ingressi(ingressi, 0, fps) + "}";
}

// The status during a recording, with the same fields as the preview plus "errori". The page shows
// a non-empty error list in preference to the dropped-frame count.
std::string stato_registrazione(const StatoConsole& s, const std::vector<VoceIngresso>& ingressi, int fps) {
    std::string errori = "[";
    for (size_t i = 0; i < s.guasti.size(); ++i) {
        if (i > 0) errori += ",";
        // File names and error texts may hold quotes or backslashes, and Windows paths do, so both
        // go through stringa_json; one unescaped character would make the page's parse of the
        // whole status fail.
        errori += "{\"file\":" + stringa_json(s.guasti[i].file) +
                  ",\"errore\":" + stringa_json(s.guasti[i].errore) + "}";
    }
    errori += "]";
    return "{\"registra\":true,\"inizio\":\"" + testo_timecode(s.inizio, fps) + "\",\"timecode\":\"" +
           testo_timecode(s.timecode, fps) + "\",\"tracce\":" +
           std::to_string(static_cast<int64_t>(s.copie) * static_cast<int64_t>(ingressi.size())) +
           ",\"persi\":" + std::to_string(s.persi) + ",\"marker\":" + std::to_string(s.marker) +
           ",\"ingressi\":" + elenco_ingressi(ingressi, s.copie, fps) + ",\"errori\":" + errori + "}";
}

// Reads the digits after a leading "n=", or at the very start when that is missing, and stops at
// the first other character. The page's "n=3&t=1700" gives 3, the "t" part being there only to
// make each address new. An empty query or one without leading digits gives 0, the first input.
// The parameter is recognised only in first place: "t=5&n=3" gives 0.
int64_t numero_ingresso(const std::string& query) {
    size_t i = query.rfind("n=", 0) == 0 ? 2 : 0;
    int64_t n = 0;
    for (; i < query.size() && query[i] >= '0' && query[i] <= '9'; ++i) {
        n = n * 10 + (query[i] - '0');
        // Tested after each digit, so n is at most INT32_MAX before the next multiplication and
        // cannot overflow 64 bits: 2147483647 passes, 2147483648 gives -1.
        if (n > INT32_MAX) return -1;  // no input has such a number
    }
    return n;
}

// Answers the page, a thumbnail or a luma measure. It returns false for any other path, an
// unusable input number or a missing picture, and then leaves `corpo` and `tipo` as they were, so
// the caller can go on to its own answer.
bool gestore_console(const std::string& percorso, const std::string& query, std::string& corpo,
                     std::string& tipo, const std::vector<Miniature*>& miniature) {
    if (percorso == "/") {
        corpo = pagina_console();
        tipo = "text/html; charset=utf-8";
        return true;
    }
    if (percorso != "/miniatura" && percorso != "/misura") return false;
    const int64_t n = numero_ingresso(query);
    // Covers the -1 of numero_ingresso, numbers past the end and inputs whose store is null. The
    // order matters: the element is read only once the index is known to be in range.
    if (n < 0 || n >= static_cast<int64_t>(miniature.size()) || miniature[n] == nullptr) return false;
    if (percorso == "/misura") {
        // `tipo` keeps the caller's value, and rispondi presets JSON for its handler. An input
        // without a picture still gets an answer here, {"y":null}.
        corpo = miniature[n]->misura_luma();
        return true;
    }
    // May block for up to 300 ms after a pause in requests, while richiesta waits for a picture.
    std::string immagine = miniature[n]->jpeg();
    // An empty body sent as image/jpeg would claim a picture that does not exist. On a failed load
    // the page hides the image and tries again.
    if (immagine.empty()) return false;
    corpo = std::move(immagine);
    tipo = "image/jpeg";
    return true;
}
