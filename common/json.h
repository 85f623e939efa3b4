// JSON as text: documents are composed by concatenation in a fixed key order
// and read back one key at a time from the raw text. There is no tree.
#pragma once

#include <filesystem>
#include <string>

// The text as a JSON string literal, quotes included. Bytes of 0x80 and
// above pass unchanged, so UTF-8 stays UTF-8.
std::string stringa_json(const std::string& testo);

// The value in fixed-point notation with exactly `decimali` decimals ("%.*f").
std::string numero_json(double valore, unsigned decimali);

// The value of the first occurrence of "chiave" anywhere in the document
// (nesting is ignored): the unescaped content of a string, or the raw text of
// a scalar up to the first ',', '}', CR or LF. Empty when absent.
std::string valore_json(const std::string& documento, const std::string& chiave);

// True when the text is exactly one JSON object (surrounding white space
// allowed): strict syntax, strings without raw control bytes and with valid
// escapes, numbers in JSON form, nesting at most 64 deep. Bytes inside strings
// are not checked as UTF-8. For text from elsewhere that is pasted into a
// document as it is.
bool oggetto_json_valido(const std::string& testo);

// The whole file as bytes; empty when it cannot be opened.
std::string leggi_file(const std::filesystem::path& percorso);

// The text without the UTF-8 byte-order mark that some editors (Windows
// Notepad among them) put at the start of a file; other text unchanged.
std::string senza_bom(const std::string& testo);

// A JSON file as text: leggi_file without a leading byte-order mark.
std::string leggi_json(const std::filesystem::path& percorso);

// Writes the whole content; true only when every byte was written and the
// file closed cleanly. A partly written file is left as it is.
bool scrivi_file(const std::filesystem::path& percorso, const std::string& contenuto);
