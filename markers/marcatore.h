// The marker service: timecoded notes dropped while a recording runs, written
// at once to the recording's marker.csv, echoed on the console, counted and
// listed for the status documents. The same object carries the program's
// small HTTP server (web/server_http.cpp), through which the page and other
// machines send markers and read the status.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/rete.h"

struct Marker {
    int32_t fotogramma = -1;  // -1: not stored
    std::string colore = "Blue";
    int32_t durata = 1;
    std::string fonte;  // "keyboard", "page" or "network"
    std::string testo;  // valid UTF-8 without control characters or ';'
    // Why the marker was not stored although a recording accepts markers
    // (its row could not be written); empty otherwise.
    std::string errore;
};

// The longest marker text kept, in bytes (cut at a character boundary): a
// note for the editor, never a document. Longer texts are cut, not refused,
// so a button box that sends too much still marks the moment.
constexpr size_t testo_marker_massimo = 500;
// The markers the service keeps in memory and lists in the status: the most
// recent ones. Every marker still reaches marker.csv and the count.
constexpr size_t marker_in_elenco = 100;

// The text as a marker holds it (at most `testo_marker_massimo` bytes): TAB, LF, CR and ';' (which would break the
// rows of marker.csv) become ',', every other control character (which could
// drive the operator's terminal) a space, and ill-formed UTF-8 U+FFFD.
std::string testo_marker(const std::string& testo);

// The canonical colour name of an Italian or English colour word (any case),
// or empty text when the word is not a marker colour.
std::string colore_marker(const std::string& parola);

// The text as a JSON string, quotes included: a backslash before '"' and '\',
// and control bytes as \u00XX so that a document that carries it stays valid.
std::string testo_json_marker(const std::string& testo);

class Marcatore {
  public:
    // Producer of the "/stato" document.
    using Stato = std::function<std::string()>;
    // Handler of every other route: path, query, body out, content type out
    // (preset to JSON); true when it handled the path.
    using Gestore = std::function<bool(const std::string& percorso, const std::string& query,
                                       std::string& corpo, std::string& tipo)>;
    // Current timecode of the recording as a frame count, -1 while it has none.
    using Sorgente = std::function<int32_t()>;

    Marcatore(const std::string& percorso, int fps, Sorgente fotogramma_corrente);
    ~Marcatore();
    Marcatore(const Marcatore&) = delete;
    Marcatore& operator=(const Marcatore&) = delete;

    // Set by the host before `ascolta`.
    Stato stato;
    Gestore gestore;

    // Opens the marker file of a recording (created with its header line)
    // and starts a new list and count.
    void inizia(const std::string& percorso, Sorgente fotogramma_corrente);
    // Closes it; the list and the count stay for the status documents.
    void termina();
    // Whether a marker file is open.
    bool attivo();
    // The marker as stored, or with `fotogramma` -1 when nothing was stored:
    // no file is open, or its row could not be written (then `errore` says
    // why, and the console has been told). Only markers whose row is in the
    // file are listed and counted.
    Marker aggiungi(const std::string& testo, const std::string& parola_colore, int32_t durata,
                    const std::string& fonte);
    // A typed line: an optional colour word, then the text. A line ending
    // in CR LF gives the same marker as one ending in LF.
    Marker da_tastiera(const std::string& riga);
    // The JSON array of the most recent markers (at most `marker_in_elenco`)
    // of the current (or last) recording, oldest first; `conteggio` says how
    // many there are in all.
    std::string elenco_marker();
    // Markers added since the last `inizia`.
    int32_t conteggio() const { return conteggio_.load(); }
    int fps() const { return fps_; }

    // The HTTP server (web/server_http.cpp). `ascolta` is `prendi_porta` and
    // `avvia_server` at once. Taken apart, the port is held (a second copy
    // finds it taken) while nothing answers yet: connections wait in the
    // system's queue until the server starts.
    bool ascolta(int porta, std::string& errore);
    bool prendi_porta(int porta, std::string& errore);
    bool avvia_server(std::string& errore);
    void ferma_server();

    // Called by a route, on the server's thread, for work that may take long
    // (a script): the route has checked the request and copied what the work
    // needs; `lavoro` runs on a thread of its own and its text is the JSON
    // answer, while the server goes on answering everyone else (a STOP most
    // of all). False when too many such answers are already being worked
    // on: the route then answers the refusal itself.
    using Differita = std::function<std::string()>;
    bool differisci(Differita lavoro);
    // The work the last route deferred, taken away (empty when none): for a
    // caller that runs routes without the server and answers on its own.
    Differita prendi_differita() { return std::exchange(differita_, nullptr); }

  private:
    void ciclo_server();

    // The deferred work of the request being answered, and the count of
    // those running (web/server_http.cpp).
    Differita differita_;
    std::atomic<int> differite_in_corso_{0};

    std::string percorso_;
    int fps_ = 25;
    Sorgente fotogramma_corrente_;
    std::deque<Marker> marker_;  // the most recent only
    std::mutex blocco_;
    std::atomic<int32_t> conteggio_{0};
    std::atomic<bool> fermare_{false};
    piattaforma::Presa ascolto_;
    std::thread server_;
    std::vector<std::string> nomi_macchina_;  // names a Host header may give
};

// The "/marker" route: the status (200; 409 while no recording accepts
// markers; 500 when the row could not be written) and the JSON body.
int richiesta_marker(Marcatore& m, const std::string& query, std::string& corpo);
