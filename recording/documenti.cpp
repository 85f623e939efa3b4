/*
 * Builds the text of the records by plain concatenation: each function returns a finished string
 * and leaves writing or sending it to its caller. In the JSON outputs free text passes through
 * `stringa_json`, while numbers and fixed words are appended as they are. The functions share no
 * state and can be called in any order; the report line and the status object read the same
 * `Contatori`, the report showing more of them.
 */
#include "recording/documenti.h"

#include <cstdio>

#include "common/json.h"
#include "common/timecode.h"

std::string documento_registrazione(const DatiRegistrazione& d, const std::vector<VoceTraccia>& tracce) {
    std::string j = "{\n  \"programma\": \"Pelagora\",\n  \"fps\": " + std::to_string(d.fps);
    j += ",\n  \"modo\": " + stringa_json(d.modo);
    j += ",\n  \"canali_audio\": " + std::to_string(d.canali_audio);
    j += std::string(",\n  \"wav\": ") + (d.wav ? "true" : "false");
    j += ",\n  \"mbit\": " + std::to_string(d.mbit);
    // The rate written above also turns these two positions into text, so both must have been
    // counted at `d.fps`.
    j += ",\n  \"inizio\": " + stringa_json(testo_timecode(d.inizio, d.fps));
    j += ",\n  \"fine\": " + stringa_json(testo_timecode(d.fine, d.fps));
    j += ",\n  \"atem\": " + stringa_json(d.atem);
    j += ",\n  \"hyperdeck\": " + stringa_json(d.hyperdeck);
    j += ",\n  \"hyperdeck_record\": " + stringa_json(d.hyperdeck_record);
    j += ",\n  \"tracce\": [";
    // The comma goes before each entry except the first, so an empty list still closes as a valid
    // array.
    for (size_t i = 0; i < tracce.size(); ++i) {
        if (i > 0) j += ",";
        j += "\n    {\"file\": " + stringa_json(tracce[i].file) +
             ", \"porta\": " + stringa_json(tracce[i].porta) +
             ", \"ritardo\": " + std::to_string(tracce[i].ritardo) + "}";
    }
    j += "\n  ]\n}\n";
    return j;
}

std::string riga_rapporto(const std::string& nome, const Contatori& c, const std::string& errore) {
    // Only the counters and labels pass through the fixed buffer; the name and the error, of any
    // length, are joined as strings outside it.
    char numeri[400];
    // The casts match `%lld` and `%d` whatever the width of the counters. Dividing by 1000.0 keeps
    // the fraction: 12340 us prints as 12.3 ms.
    std::snprintf(numeri, sizeof numeri,
                  ": received %lld written %lld filled %lld black %lld discarded %lld dropped in queue %lld "
                  "timecode jumps %lld | max queue %d | max delay %.1f ms",
                  static_cast<long long>(c.ricevuti), static_cast<long long>(c.scritti),
                  static_cast<long long>(c.riempiti), static_cast<long long>(c.neri),
                  static_cast<long long>(c.scartati), static_cast<long long>(c.persi),
                  static_cast<long long>(c.salti), static_cast<int>(c.coda_max), c.ritardo_max_us / 1000.0);
    std::string riga = nome + numeri;
    if (c.altro_formato > 0)
        riga += " | SOURCE IN ANOTHER FORMAT: " + std::to_string(c.altro_formato) + " frames, " +
                std::to_string(c.cambi_formato) + (c.cambi_formato == 1 ? " change" : " changes");
    if (!errore.empty()) riga += " | ERROR " + errore;
    return riga + "\n";
}

std::string stato_traccia(const std::string& nome, const std::string& porta, const Contatori& c,
                          const std::string& errore) {
    // `errore` is present even when empty, and no newline or comma follows: the caller joins the
    // objects.
    return "{\"file\":" + stringa_json(nome) + ",\"porta\":" + stringa_json(porta) +
           ",\"scritti\":" + std::to_string(c.scritti) + ",\"riempiti\":" + std::to_string(c.riempiti) +
           ",\"neri\":" + std::to_string(c.neri) + ",\"persi\":" + std::to_string(c.persi) +
           ",\"coda_max\":" + std::to_string(c.coda_max) + ",\"altro_formato\":" + std::to_string(c.altro_formato) +
           ",\"cambi_formato\":" + std::to_string(c.cambi_formato) + ",\"errore\":" + stringa_json(errore) + "}";
}

std::string testo_controlli(const std::vector<std::pair<int, std::string>>& verdetti) {
    static const char* const parole[] = {"verde", "giallo", "rosso"};
    std::string t = "[";
    for (size_t i = 0; i < verdetti.size(); ++i) {
        if (i > 0) t += ",";
        // Clamped so the index stays inside `parole`: -1 gives "verde", 7 gives "rosso".
        const int livello = verdetti[i].first < 0 ? 0 : verdetti[i].first > 2 ? 2 : verdetti[i].first;
        t += std::string("{\"esito\":\"") + parole[livello] +
             "\",\"testo\":" + stringa_json(verdetti[i].second) + "}";
    }
    return t + "]";
}
