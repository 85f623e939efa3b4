// The page of the console modes (preview and command-line recording), its
// "/stato" documents and the handler that serves the page and the pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Miniature;

// What the page shows of one input.
struct VoceIngresso {
    std::string nome;
    bool segnale = false;
    int32_t tc = -1;  // last timecode seen, -1 when none
};

// The page, the same text on every request.
const std::string& pagina_console();

// The inputs list: one object per input, "tracce" = tracks per input.
std::string elenco_ingressi(const std::vector<VoceIngresso>& ingressi, int tracce, int fps);

// "/stato" of the preview: `timecode` is the clock read now (-1 while it has none).
std::string stato_anteprima(int32_t timecode, const std::vector<VoceIngresso>& ingressi, int fps);

// "/stato" of the recording started from the command line. The tracks whose
// files failed follow the inputs as "errori": [{"file":…,"errore":…}], so a
// page or a script sees a failure the moment it happens.
struct GuastoTraccia {
    std::string file;
    std::string errore;
};
struct StatoConsole {
    int32_t inizio = -1;
    int32_t timecode = -1;
    int copie = 1;
    int64_t persi = 0;
    int32_t marker = 0;
    std::vector<GuastoTraccia> guasti;
};
std::string stato_registrazione(const StatoConsole& s, const std::vector<VoceIngresso>& ingressi, int fps);

// The input number of a picture request: the digits after a leading "n=", or
// the digits at the start of the query (0 when there are none).
int64_t numero_ingresso(const std::string& query);

// The console handler: "/", "/miniatura" and "/misura" of input n among
// `miniature` (one store per input, in the input order).
bool gestore_console(const std::string& percorso, const std::string& query, std::string& corpo,
                     std::string& tipo, const std::vector<Miniature*>& miniature);
