/*
 * Runs the environment checks, then measures the machine at work: the drive at 1.3 times the
 * required rate, the drive at full speed, and the encoders on two pictures. Each measurement goes
 * through a function that only turns numbers into a level and a text, and `segnala` folds that
 * level into the result. A folder that cannot be created ends the run at once. The drive tests
 * share one test folder, removed before the CPU tests start.
 */
#include <cstdio>
#include <system_error>

#include "checks/prove.h"
#include "platform/percorsi.h"

namespace fs = std::filesystem;

namespace {

// Texts longer than 255 bytes are cut. The values travel as C variable arguments, so a string must
// be passed as a `const char*`.
std::string formatta(const char* formato, auto... valori) {
    char buf[256];
    std::snprintf(buf, sizeof buf, formato, valori...);
    return buf;
}

const char* const scrittura_fallita = "drive: writing to the folder fails";

// Why a drive test failed, beside its verdict, so the operator can act on it.
void motivo(const MisuraDisco& m) {
    if (!m.errore.empty()) informa(m.errore);
}

struct Variante {
    int guadagno;
    const char* nome;
    bool alto_guadagno;
};

}  // namespace

Verdetto verdetto_disco(const MisuraDisco& m) {
    // A lag this large marks a failed test, not a measured time, so it is caught before the
    // figures are printed.
    if (m.ritardo_max_s >= 1e8) return {Esito::rosso, scrittura_fallita};
    const Esito e = m.ritardo_max_s >= 1     ? Esito::rosso
                    : m.ritardo_max_s >= 0.4 ? Esito::giallo
                                             : Esito::verde;
    return {e, formatta("drive: %.1f GB in %.0f s, maximum lag %.0f ms, slowest write %.0f ms",
                        static_cast<double>(m.byte) / 1e9, m.secondi, m.ritardo_max_s * 1000,
                        m.scrittura_max_ms)};
}

Verdetto verdetto_velocita(double byte_s, double richiesti_byte_s) {
    // The level here is yellow at worst. A required 55.6 MB/s needs 72.3 MB/s to be green.
    const double volte = richiesti_byte_s > 0 ? byte_s / richiesti_byte_s : 0;
    return {byte_s < richiesti_byte_s * 1.3 ? Esito::giallo : Esito::verde,
            formatta("drive at full speed: %.0f MB/s, %.1f times the required rate", byte_s / 1e6, volte)};
}

Verdetto verdetto_cpu(const std::string& variante, double fotogrammi_s, double volte, bool alto_guadagno) {
    const char* suffisso = volte < 1     ? " — too slow: it would drop frames"
                           : volte < 1.3 ? " — below the 30% margin"
                                         : "";
    Esito e = volte >= 1.3 ? Esito::verde : volte >= 1 ? Esito::giallo : Esito::rosso;
    // The high-gain picture costs yellow at most, though the text still says it is too slow: 0.9
    // times real time is red only for the clean image.
    if (alto_guadagno && e == Esito::rosso) e = Esito::giallo;
    return {e, formatta("CPU, %s: %.0f frames per second in total, %.2f times real time%s", variante.c_str(),
                        fotogrammi_s, volte, suffisso)};
}

Esito controlli_completi(const std::string& cartella, int tracce, const FormatoTraccia& f, int secondi,
                         const TempiControlli& tempi) {
    std::string errore;
    Esito r = controlli_ambiente(cartella, tracce, f, nullptr, errore);
    if (!errore.empty()) {
        std::printf("⚠ %s\n", errore.c_str());
        return Esito::rosso;
    }

    const double richiesti = flusso_traccia(f) * tracce;
    const fs::path prova = crea_cartella_prova(piattaforma::percorso_utf8(cartella), errore);
    if (prova.empty()) {
        std::printf("⚠ %s\n", errore.c_str());
        return Esito::rosso;
    }
    std::printf("  ...  drive: %d files at %.0f MB/s in total, i.e. the required rate plus 30%%, for %d s\n",
                tracce, richiesti * 1.3 / 1e6, secondi);
    const size_t blocco = blocco_scrittura(f);
    // The extra 30% comes from more writes, not larger ones: at 25 frames per second each file
    // gets 32.5 blocks per second. The byte limit is out of reach, so time ends a test that does
    // not fail.
    const MisuraDisco cadenzata = prova_disco(prova, tracce, blocco, f.fps * 1.3, secondi, UINT64_MAX);
    const Verdetto v = verdetto_disco(cadenzata);
    segnala(r, v.livello, v.testo);
    if (cadenzata.ritardo_max_s >= 1e8) {
        motivo(cadenzata);
    } else {
        // A rate of 0 means no pacing; the run stops at its time or at about 20 GB, whichever
        // comes first.
        const MisuraDisco piena =
            prova_disco(prova, tracce, blocco, 0, tempi.piena_velocita_s, 20000000000ull);
        if (piena.ritardo_max_s >= 1e8) {
            // The paced test went through, so this is most likely the drive
            // filling up: a failure all the same.
            segnala(r, Esito::rosso, scrittura_fallita);
            motivo(piena);
        } else {
            const double velocita = piena.secondi > 0 ? static_cast<double>(piena.byte) / piena.secondi : 0;
            const Verdetto vv = verdetto_velocita(velocita, richiesti);
            segnala(r, vv.livello, vv.testo);
        }
        informa(
            "the short test does not reach beyond the NVMe fast cache: over hours of recording the drive may "
            "slow "
            "down");
    }
    // Only an empty folder can be removed, so anything left inside gives this message; the verdict
    // stays as it is.
    if (const std::string motivo = rimuovi_cartella_prova(prova); !motivo.empty())
        std::printf("⚠ the test folder %s was not deleted: %s\n", prova.c_str(), motivo.c_str());

    const Variante varianti[] = {{2, "clean image", false}, {8, "camera with high gain", true}};
    for (const Variante& va : varianti) {
        std::printf("  ...  CPU: %d simultaneous %s encodes at %dx%d for %g s, %s\n", tracce,
                    nome_codec(f.mbit).c_str(), f.larghezza, f.altezza, tempi.cpu_s, va.nome);
        const double fotogrammi = prova_codifica(tracce, f, tempi.cpu_s, va.guadagno);
        // `fotogrammi` is already a rate summed over the encoders: 150 per second for 4 tracks at
        // 25 is 1.5 times real time.
        const double volte = fotogrammi / (static_cast<double>(tracce) * f.fps);
        const Verdetto vc = verdetto_cpu(va.nome, fotogrammi, volte, va.alto_guadagno);
        segnala(r, vc.livello, vc.testo);
    }
    std::printf("Result: %s\n", etichetta_esito(r));
    return r;
}
