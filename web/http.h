// The program's HTTP requests and answers as plain text: no sockets here, so
// every rule can be tested (and fuzzed) on bytes in memory.
#pragma once

#include <string>
#include <vector>

class Marcatore;

// The head of a request: up to "\r\n\r\n", or all of it when absent.
std::string testa_richiesta(const std::string& richiesta);

// Whether the request comes from our own page or from a tool: refused when
// the browser says it is cross-site or gives an origin other than
// http://localhost:<port> or http://127.0.0.1:<port>.
bool origine_ammessa(const std::string& testa);

// Whether the Host header names this machine: localhost, an IP address
// literal, one of `nomi_macchina`, or the short form of one with ".local".
// A page of another site that reached us by re-pointing its own name at our
// address (DNS rebinding) still sends its own name here. A request without
// Host is accepted.
bool host_ammesso(const std::string& testa, const std::vector<std::string>& nomi_macchina);

// Whether the request bears a browser's marks: fetch-metadata headers
// (Sec-Fetch-Site, -Mode or -Dest), Origin, Referer, Upgrade-Insecure-Requests
// or a User-Agent beginning "Mozilla/". Only such requests get the Host
// check: button boxes and scripts are served by whatever name they use.
bool da_browser(const std::string& testa);

struct Risposta {
    int stato = 200;
    std::string tipo = "application/json; charset=utf-8";
    std::string corpo;
};

// Whole answer bytes: status line, the four header lines, body.
std::string risposta_http(const Risposta& r);

// Checks and dispatches one request as read from the connection.
Risposta rispondi(const std::string& richiesta, Marcatore& m, const std::vector<std::string>& nomi_macchina);
