// The program's HTTP requests and answers as plain text: no sockets here, so
// every rule can be tested (and fuzzed) on bytes in memory.
#pragma once

#include <string>
#include <vector>

class Marcatore;

// The head of a request: up to "\r\n\r\n", or all of it when absent.
std::string testa_richiesta(const std::string& richiesta);

// Whether the request comes from our own page or from a tool: refused when
// the browser says it is cross-site, or gives an Origin other than the one of
// the address it asked ("http://" followed by its Host header). A page on
// another port of this machine or on another machine is another origin.
bool origine_ammessa(const std::string& testa);

// Whether the Host header names this machine: localhost, an IP address
// literal, one of `nomi_macchina`, or the short form of one with ".local".
// A page of another site that reached us by re-pointing its own name at our
// address (DNS rebinding) still sends its own name here. A request without
// Host is accepted.
bool host_ammesso(const std::string& testa, const std::vector<std::string>& nomi_macchina);

// Whether the request bears a browser's marks: fetch-metadata headers
// (Sec-Fetch-Site, -Mode or -Dest), client hints (Sec-CH-UA), Origin,
// Referer, Cookie, Upgrade-Insecure-Requests or a User-Agent beginning
// "Mozilla/" (every browser sends one). Only such requests get the Host check
// and the page-header rule: button boxes and scripts are served by whatever
// name they use, with nothing to add.
bool da_browser(const std::string& testa);

// The header that only the recorder's own pages send, on every request they
// make with a script. Another site's page cannot add it: a cross-origin
// request with a header of its own needs a preflight (OPTIONS), which the
// server refuses; navigations, forms, images, frames, scripts, style sheets
// and prefetches cannot carry headers at all.
constexpr const char* intestazione_pagina = "X-Registratore";
constexpr const char* valore_intestazione_pagina = "1";

// Whether the path is served to a browser without the page's header: the
// pages and the script and style files they load (navigations and tags
// cannot send headers), the status document, and the thumbnails, levels and
// luma measures (the console page shows thumbnails through <img>). None of
// them changes anything. Every other path (markers, settings, recording,
// folders, checks, scripts) needs the header when the request comes from a
// browser.
bool libero_per_browser(const std::string& percorso);

// Whether a browser's request may reach `percorso`: a free path, or one
// carrying the page's header with fetch metadata, if any, saying same-origin.
bool pagina_propria(const std::string& testa, const std::string& percorso);

struct Risposta {
    int stato = 200;
    std::string tipo = "application/json; charset=utf-8";
    std::string corpo;
};

// Whole answer bytes: status line, the four header lines, body.
std::string risposta_http(const Risposta& r);

// Checks and dispatches one request as read from the connection.
Risposta rispondi(const std::string& richiesta, Marcatore& m, const std::vector<std::string>& nomi_macchina);
