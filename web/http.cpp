#include "web/http.h"

#include <cctype>

#include "markers/marcatore.h"

namespace {

const char* const json = "application/json; charset=utf-8";

std::string minuscolo(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The value of a header in the lower-case head, after "\r\n<nome>:" and its
// blanks, up to the end of the line; `trovato` false when absent.
std::string intestazione(const std::string& testa, const std::string& nome, bool& trovato) {
    const size_t p = testa.find("\r\n" + nome + ":");
    trovato = p != std::string::npos;
    if (!trovato) return {};
    size_t inizio = p + nome.size() + 3;
    size_t fine = testa.find("\r\n", inizio);
    if (fine == std::string::npos) fine = testa.size();
    while (inizio < fine && (testa[inizio] == ' ' || testa[inizio] == '\t')) ++inizio;
    while (fine > inizio && (testa[fine - 1] == ' ' || testa[fine - 1] == '\t')) --fine;
    return testa.substr(inizio, fine - inizio);
}

bool ipv4(const std::string& s) {
    int parti = 0;
    size_t i = 0;
    while (i <= s.size()) {
        size_t cifre = 0;
        int valore = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && cifre < 4) {
            valore = valore * 10 + (s[i] - '0');
            ++i;
            ++cifre;
        }
        if (cifre == 0 || cifre > 3 || valore > 255) return false;
        ++parti;
        if (i == s.size()) break;
        if (s[i] != '.') return false;
        ++i;
    }
    return parti == 4;
}

bool ipv6(const std::string& s) {
    if (s.find(':') == std::string::npos) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
}

}  // namespace

std::string testa_richiesta(const std::string& richiesta) {
    const size_t fine = richiesta.find("\r\n\r\n");
    return fine == std::string::npos ? richiesta : richiesta.substr(0, fine);
}

bool origine_ammessa(const std::string& testa) {
    const std::string t = minuscolo(testa);
    bool presente = false;
    const std::string sito = intestazione(t, "sec-fetch-site", presente);
    if (presente && sito == "cross-site") return false;
    const std::string origine = intestazione(t, "origin", presente);
    if (!presente) return true;
    // Same origin only: the scheme and the very name and port the browser
    // asked for. "http://localhost:<any port>" would let any other program's
    // page on this machine drive the recorder.
    bool con_host = false;
    const std::string host = intestazione(t, "host", con_host);
    return con_host && !host.empty() && origine == "http://" + host;
}

bool host_ammesso(const std::string& testa, const std::vector<std::string>& nomi_macchina) {
    bool presente = false;
    std::string host = intestazione(minuscolo(testa), "host", presente);
    if (!presente || host.empty()) return true;
    if (host[0] == '[') {
        const size_t chiusa = host.find(']');
        if (chiusa == std::string::npos) return false;
        const std::string resto = host.substr(chiusa + 1);
        if (!resto.empty() &&
            (resto[0] != ':' || resto.find_first_not_of("0123456789", 1) != std::string::npos))
            return false;
        return ipv6(host.substr(1, chiusa - 1));
    }
    const size_t due_punti = host.find(':');
    if (due_punti != std::string::npos) {
        if (host.find_first_not_of("0123456789", due_punti + 1) != std::string::npos) return false;
        host.resize(due_punti);
    }
    if (!host.empty() && host.back() == '.') host.pop_back();  // the absolute form "name."
    if (host == "localhost" || ipv4(host)) return true;
    for (const std::string& n : nomi_macchina) {
        if (n.empty()) continue;
        // Multicast DNS gives the machine's short name with ".local".
        if (host == n || host == n.substr(0, n.find('.')) + ".local") return true;
    }
    return false;
}

bool da_browser(const std::string& testa) {
    const std::string t = minuscolo(testa);
    // Browsers send fetch metadata only to https and localhost: a page that
    // reached us over plain http under a re-pointed name, or by our network
    // address, sends none, but it still names its page in Referer (unless
    // told not to) and, in every browser, a User-Agent that begins "Mozilla/"
    // (page scripts cannot change it in Chromium and Safari).
    for (const char* nome : {"sec-fetch-site", "sec-fetch-mode", "sec-fetch-dest", "sec-ch-ua", "origin",
                             "referer", "cookie", "upgrade-insecure-requests"}) {
        bool presente = false;
        intestazione(t, nome, presente);
        if (presente) return true;
    }
    bool presente = false;
    return intestazione(t, "user-agent", presente).rfind("mozilla/", 0) == 0;
}

bool libero_per_browser(const std::string& percorso) {
    // Pages, pictures, the status and the manual: what a link or an address
    // typed in a browser may show; none of them changes anything.
    static const char* const liberi[] = {"/",          "/registratore", "/primo-avvio", "/stato",
                                         "/miniatura", "/livelli",      "/misura",      "/manuale.pdf"};
    for (const char* l : liberi)
        if (percorso == l) return true;
    // "/<name>.js" and "/<name>.css": the files the pages load.
    if (percorso.size() < 2 || percorso[0] != '/' || percorso.find('/', 1) != std::string::npos) return false;
    const auto finisce = [&](const std::string& fine) {
        return percorso.size() > fine.size() + 1 &&
               percorso.compare(percorso.size() - fine.size(), fine.size(), fine) == 0;
    };
    return finisce(".js") || finisce(".css");
}

bool pagina_propria(const std::string& testa, const std::string& percorso) {
    if (libero_per_browser(percorso)) return true;
    const std::string t = minuscolo(testa);
    bool presente = false;
    if (intestazione(t, minuscolo(intestazione_pagina), presente) != valore_intestazione_pagina || !presente)
        return false;
    const std::string sito = intestazione(t, "sec-fetch-site", presente);
    return !presente || sito == "same-origin";
}

std::string risposta_http(const Risposta& r) {
    return "HTTP/1.1 " + std::to_string(r.stato) + (r.stato == 200 ? " OK" : " Error") +
           "\r\nContent-Type: " + r.tipo +
           "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
           std::to_string(r.corpo.size()) + "\r\n\r\n" + r.corpo;
}

Risposta rispondi(const std::string& richiesta, Marcatore& m, const std::vector<std::string>& nomi_macchina) {
    Risposta r;
    const std::string testa = testa_richiesta(richiesta);
    const auto rifiuta = [&r] {
        r.stato = 403;
        r.corpo = "{\"errore\":\"requests from other websites are refused\"}";
        return r;
    };
    // Only a browser can be turned against us by a name re-pointed at our
    // address; button boxes and scripts reach us by any name they like.
    const bool browser = da_browser(testa);
    if (!origine_ammessa(testa) || (browser && !host_ammesso(testa, nomi_macchina))) return rifiuta();
    const std::string linea = richiesta.substr(0, richiesta.find("\r\n"));
    const size_t primo = linea.find(' ');
    const size_t ultimo = linea.rfind(' ');
    if (primo == std::string::npos || primo >= ultimo) {
        r.stato = 400;
        r.corpo = "{\"errore\":\"malformed request\"}";
        return r;
    }
    // A preflight is how another site asks to send the page's header: never
    // granted, and never taken for the request it announces.
    if (minuscolo(linea.substr(0, primo)) == "options") return rifiuta();
    const std::string bersaglio = linea.substr(primo + 1, ultimo - primo - 1);
    const size_t domanda = bersaglio.find('?');
    const std::string percorso = bersaglio.substr(0, domanda);
    const std::string query = domanda == std::string::npos ? std::string() : bersaglio.substr(domanda + 1);
    if (browser && !pagina_propria(testa, percorso)) return rifiuta();

    if (percorso == "/marker") {
        r.stato = richiesta_marker(m, query, r.corpo);
        return r;
    }
    if (percorso == "/stato") {
        r.corpo = m.stato ? m.stato() : "{}";
        return r;
    }
    if (m.gestore) {
        std::string corpo;
        std::string tipo = json;
        if (m.gestore(percorso, query, corpo, tipo)) {
            r.corpo = std::move(corpo);
            r.tipo = std::move(tipo);
            return r;
        }
    }
    r.stato = 404;
    r.corpo = "{\"errore\":\"page not found\"}";
    return r;
}
