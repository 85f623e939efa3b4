// Query parameters of the page server's requests, as plain functions on text
// so that every route can be tested without sockets.
#pragma once

#include <string>

// The value of the first query parameter whose key is exactly `nome` (bytes,
// case-sensitive, not decoded), URL-decoded; empty when absent or without '='.
std::string parametro(const std::string& query, const std::string& nome);

// True when the query has a parameter whose key is exactly `nome`, with '='.
bool parametro_presente(const std::string& query, const std::string& nome);

// '+' becomes a space, "%XY" the byte XY (hex digits as far as they parse,
// none giving 0); a '%' closer than two bytes to the end stays as it is.
std::string decodifica_url(const std::string& testo);
