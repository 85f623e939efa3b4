#include "repair/ripara_traccia.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/dict.h>
}

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "platform/file_durevoli.h"
#include "platform/percorsi.h"
#include "repair/ripara_cartella.h"
#include "tracks/ffmpeg_proprieta.h"
#include "tracks/file_traccia.h"

namespace fs = std::filesystem;

namespace {

// Audio is counted in sample frames at 48 kHz whatever the stream's time base.
constexpr AVRational base_campioni{1, 48000};

using Scrittura = Uscita;
using Pacchetto = Packet;

SpiaRiparazione spia_ = nullptr;

void spia(const char* passo, const fs::path& file) {
    if (spia_) spia_(passo, file);
}

// Big-endian unsigned integer of `n` bytes.
uint64_t big_endian(const unsigned char* b, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | b[i];
    return v;
}

// Opens a file for reading with its stream information; empty on failure.
Lettura apri_lettura(const fs::path& percorso, bool con_flussi = true) {
    AVFormatContext* c = nullptr;
    if (avformat_open_input(&c, piattaforma::utf8(percorso).c_str(), nullptr, nullptr) < 0) return {};
    Lettura l(c);
    if (con_flussi && avformat_find_stream_info(c, nullptr) < 0) return {};
    return l;
}

// Bytes of one sample frame of every channel; PCM is never counted below 8 bits.
int byte_per_campione(const AVCodecParameters* p) {
    return std::max(p->bits_per_coded_sample, 8) * p->ch_layout.nb_channels / 8;
}

// A file whose top level holds a "moof" was left in fragments: a recording
// that ended normally has its fragments folded under one movie header.
bool mov_frammentato(const fs::path& mov) {
    std::ifstream f(mov, std::ios::binary);
    if (!f) return false;
    uint64_t posizione = 0;
    for (int atomi = 0; atomi < 100000; ++atomi) {
        std::array<unsigned char, 8> testa{};
        if (!f.seekg(static_cast<std::streamoff>(posizione)) ||
            !f.read(reinterpret_cast<char*>(testa.data()), 8))
            return false;
        uint64_t dimensione =
            (uint64_t{testa[0]} << 24) | (uint64_t{testa[1]} << 16) | (uint64_t{testa[2]} << 8) | testa[3];
        if (dimensione == 1) {
            std::array<unsigned char, 8> lunga{};
            if (!f.read(reinterpret_cast<char*>(lunga.data()), 8)) return false;
            dimensione = 0;
            for (unsigned char b : lunga) dimensione = (dimensione << 8) | b;
        }
        if (testa[4] == 'm' && testa[5] == 'o' && testa[6] == 'o' && testa[7] == 'f') return true;
        if (dimensione < 8) return false;
        posizione += dimensione;
    }
    return false;
}

// The WAV demuxer gives the broadcast extension back under generic names,
// and the WAV muxer writes those generic names into a RIFF INFO list while it
// reads the extension from its own: moved back, the repaired WAV carries the
// same chunks and fields as one closed normally.
void chiavi_bext(AVDictionary** metadati) {
    static const char* const coppie[][2] = {{"comment", "description"},
                                            {"encoded_by", "originator"},
                                            {"date", "origination_date"},
                                            {"creation_time", "origination_time"}};
    for (const auto& c : coppie) {
        const AVDictionaryEntry* generica = av_dict_get(*metadati, c[0], nullptr, 0);
        if (!generica) continue;
        if (!av_dict_get(*metadati, c[1], nullptr, 0)) av_dict_set(metadati, c[1], generica->value, 0);
        av_dict_set(metadati, c[0], nullptr, 0);
    }
}

// The reel name of the source's timecode track, or none.
const char* nome_bobina_letto(const AVFormatContext* c) {
    for (unsigned k = 0; k < c->nb_streams; ++k) {
        if (c->streams[k]->codecpar->codec_type != AVMEDIA_TYPE_DATA) continue;
        if (const AVDictionaryEntry* r = av_dict_get(c->streams[k]->metadata, "reel_name", nullptr, 0))
            return r->value;
    }
    return nullptr;
}

}  // namespace

int64_t campioni_completi(std::vector<std::pair<int64_t, int64_t>> pacchetti, int byte_campione) {
    while (!pacchetti.empty() && pacchetti.back().first < int64_t{byte_campione} * pacchetti.back().second)
        pacchetti.pop_back();
    const int64_t b = std::max(byte_campione, 1);
    int64_t totale = 0;
    for (const auto& [dimensione, campioni] : pacchetti) totale += std::min(dimensione / b, campioni);
    return totale;
}

size_t fotogrammi_completi(const std::vector<int64_t>& dimensioni) {
    if (dimensioni.empty()) return 0;
    std::map<int64_t, size_t> frequenza;
    for (int64_t d : dimensioni) ++frequenza[d];
    int64_t riferimento = 0;
    size_t massimo = 0;
    for (const auto& [d, n] : frequenza)  // ascending: a tie keeps the smaller size
        if (n > massimo) {
            massimo = n;
            riferimento = d;
        }
    size_t completi = dimensioni.size();
    while (completi > 0 && dimensioni[completi - 1] < riferimento) --completi;
    return completi;
}

Sonda sonda(const fs::path& percorso) {
    Sonda s;
    Lettura l = apri_lettura(percorso);
    Pacchetto p(av_packet_alloc());
    if (!l || !p) return s;
    AVFormatContext* c = l.get();
    const int video = av_find_best_stream(c, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(c, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVDictionaryEntry* tc =
        video >= 0 ? av_dict_get(c->streams[video]->metadata, "timecode", nullptr, 0) : nullptr;
    if (!tc) tc = av_dict_get(c->metadata, "timecode", nullptr, 0);
    if (tc) s.timecode = tc->value;
    if (audio >= 0) {
        s.audio = true;
        s.byte_campione = byte_per_campione(c->streams[audio]->codecpar);
    }
    std::vector<std::pair<int64_t, int64_t>> pacchetti_audio;
    while (av_read_frame(c, p.get()) >= 0) {
        if (p->stream_index == video) {
            s.dimensioni_video.push_back(p->size);
        } else if (p->stream_index == audio) {
            const int64_t campioni =
                p->duration >= 1 ? av_rescale_q(p->duration, c->streams[audio]->time_base, base_campioni)
                                 : p->size / std::max(s.byte_campione, 1);
            pacchetti_audio.emplace_back(p->size, campioni);
        }
        av_packet_unref(p.get());
    }
    s.campioni_audio = campioni_completi(std::move(pacchetti_audio), s.byte_campione);
    s.aperto = true;
    return s;
}

bool riscrivi(const fs::path& sorgente, const fs::path& destinazione, const char* contenitore,
              int64_t limite_fotogrammi, int64_t limite_campioni, std::string& errore) {
    Lettura in = apri_lettura(sorgente);
    if (!in) {
        errore = "cannot open " + piattaforma::utf8(sorgente);
        return false;
    }
    const std::string non_scrivibile = "cannot write " + piattaforma::utf8(destinazione);
    AVFormatContext* grezzo = nullptr;
    if (avformat_alloc_output_context2(&grezzo, nullptr, contenitore, piattaforma::utf8(destinazione).c_str()) < 0 || !grezzo) {
        errore = non_scrivibile;
        return false;
    }
    Scrittura out(grezzo);

    // Per source stream: where it goes (-1: dropped) and what has been kept.
    struct Flusso {
        int uscita = -1;
        bool audio = false;
        int64_t byte_campione = 1;
        int64_t contati = 0;
    };
    std::vector<Flusso> flussi(in->nb_streams);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* is = in->streams[i];
        const AVMediaType tipo = is->codecpar->codec_type;
        if (tipo != AVMEDIA_TYPE_VIDEO && tipo != AVMEDIA_TYPE_AUDIO) continue;
        AVStream* os = avformat_new_stream(out.get(), nullptr);
        if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
            errore = non_scrivibile;
            return false;
        }
        os->codecpar->codec_tag = 0;
        os->time_base = is->time_base;
        os->avg_frame_rate = is->avg_frame_rate;
        av_dict_copy(&os->metadata, is->metadata, 0);
        // The reel name is read from the timecode track, which is not copied:
        // FFmpeg writes the new one from the video stream's "reel_name".
        if (tipo == AVMEDIA_TYPE_VIDEO && !av_dict_get(os->metadata, "reel_name", nullptr, 0))
            if (const char* bobina = nome_bobina_letto(in.get()))
                av_dict_set(&os->metadata, "reel_name", bobina, 0);
        flussi[i].uscita = os->index;
        flussi[i].audio = tipo == AVMEDIA_TYPE_AUDIO;
        flussi[i].byte_campione = std::max(byte_per_campione(is->codecpar), 1);
    }
    av_dict_copy(&out->metadata, in->metadata, 0);

    Dizionario opzioni;
    const bool wav = std::string(contenitore) == "wav";
    if (wav) {
        chiavi_bext(&out->metadata);
        av_dict_set(&opzioni.d, "write_bext", "1", 0);
        av_dict_set(&opzioni.d, "rf64", "auto", 0);
    }
    if (!(out->oformat->flags & AVFMT_NOFILE) &&
        avio_open(&out->pb, piattaforma::utf8(destinazione).c_str(), AVIO_FLAG_WRITE) < 0) {
        errore = non_scrivibile;
        return false;
    }
    if (avformat_write_header(out.get(), &opzioni.d) < 0) {
        errore = non_scrivibile;
        return false;
    }

    Pacchetto p(av_packet_alloc());
    bool riuscito = p != nullptr;
    if (!riuscito) errore = "error writing " + piattaforma::utf8(destinazione);
    while (riuscito && av_read_frame(in.get(), p.get()) >= 0) {
        const int i = p->stream_index;
        if (i < 0 || i >= static_cast<int>(flussi.size()) || flussi[i].uscita < 0) {
            av_packet_unref(p.get());
            continue;
        }
        Flusso& f = flussi[i];
        const AVStream* is = in->streams[i];
        const AVStream* os = out->streams[f.uscita];
        if (f.audio) {
            const int64_t restano = limite_campioni - f.contati;
            int64_t campioni = p->size / f.byte_campione;
            if (restano < 1) {
                av_packet_unref(p.get());
                continue;
            }
            if (restano < campioni) {
                av_shrink_packet(p.get(), static_cast<int>(f.byte_campione * restano));
                p->duration = av_rescale_q(restano, base_campioni, is->time_base);
                campioni = restano;
            }
            f.contati += campioni;
        } else {
            if (f.contati >= limite_fotogrammi) {
                av_packet_unref(p.get());
                continue;
            }
            ++f.contati;
        }
        av_packet_rescale_ts(p.get(), is->time_base, os->time_base);
        p->stream_index = f.uscita;
        p->pos = -1;
        if (av_interleaved_write_frame(out.get(), p.get()) < 0) {
            errore = "error writing " + piattaforma::utf8(destinazione);
            riuscito = false;
        }
        av_packet_unref(p.get());
        spia("scritto", destinazione);
    }
    // The trailer is written even after a failed packet so that what was
    // copied is a readable file; the first error is the one reported.
    if (av_write_trailer(out.get()) < 0 && riuscito) {
        errore = "error closing " + piattaforma::utf8(destinazione);
        riuscito = false;
    }
    if (riuscito && !wav) {
        out.reset();  // closed, so that its movie header can be updated
        std::string e;
        if (!segna_timecode_24_ore(piattaforma::utf8(destinazione), e)) {
            errore = "error closing " + piattaforma::utf8(destinazione);
            riuscito = false;
        }
    }
    return riuscito;
}

bool intestazione_provvisoria(const fs::path& wav) {
    std::ifstream f(wav, std::ios::binary);
    std::array<unsigned char, 8> testa{};
    if (!f.read(reinterpret_cast<char*>(testa.data()), 8)) return false;
    return testa[4] == 0xFF && testa[5] == 0xFF && testa[6] == 0xFF && testa[7] == 0xFF;
}

std::string riferimento_tempo(const fs::path& wav) {
    Lettura l = apri_lettura(wav, false);
    if (!l) return {};
    const AVDictionaryEntry* e = av_dict_get(l->metadata, "time_reference", nullptr, 0);
    return e ? e->value : std::string();
}

bool mov_senza_fotogrammi(const fs::path& mov) {
    std::error_code ec;
    const uintmax_t dimensione = fs::file_size(mov, ec);
    if (ec) return false;
    if (dimensione == 0) return true;  // killed before even the file type was written
    std::ifstream f(mov, std::ios::binary);
    uint64_t posizione = 0;
    for (int atomi = 0; atomi < 100000 && posizione + 8 <= dimensione; ++atomi) {
        std::array<unsigned char, 8> testa{};
        if (!f.seekg(static_cast<std::streamoff>(posizione)) ||
            !f.read(reinterpret_cast<char*>(testa.data()), 8))
            return false;
        const std::string tipo(reinterpret_cast<const char*>(testa.data()) + 4, 4);
        // Only a MOV that starts as one: anything else is damage, not an
        // empty recording.
        if (atomi == 0 && tipo != "ftyp") return false;
        if (tipo == "mdat" || tipo == "moof") return false;  // media data was begun
        uint64_t lunghezza = big_endian(testa.data(), 4);
        if (lunghezza == 0) return true;  // the last atom runs to the end
        if (lunghezza == 1) {
            std::array<unsigned char, 8> lunga{};
            if (!f.read(reinterpret_cast<char*>(lunga.data()), 8)) return true;  // cut in its header
            lunghezza = big_endian(lunga.data(), 8);
        }
        if (lunghezza < 8) return false;
        posizione += lunghezza;
    }
    // Whatever follows the last whole header is too short to be media data.
    return posizione >= dimensione || dimensione - posizione < 8;
}

EsameTraccia esamina_traccia(const fs::path& mov, int fps, std::string& errore_fs) {
    errore_fs.clear();
    EsameTraccia e;
    e.mov = mov;
    e.wav = mov;
    e.wav.replace_extension(".wav");
    // Both formats run at 25 frames per second; a rate outside 1..48000
    // cannot come from them and is taken as 25 rather than divided by.
    e.campioni_fotogramma = (fps >= 1 && fps <= 48000) ? 48000 / fps : 1920;
    std::error_code ec;
    const fs::file_status stato_wav = fs::symlink_status(e.wav, ec);
    e.wav_presente = stato_wav.type() != fs::file_type::not_found;
    if (e.wav_presente && ec) {
        errore_fs = errore_file_system("exists", e.wav, ec);
        return e;
    }

    e.sonda_mov = sonda(mov);
    if (!e.sonda_mov.aperto) {
        e.stato = mov_senza_fotogrammi(mov) ? EsameTraccia::Stato::senza_fotogrammi
                                            : EsameTraccia::Stato::illeggibile;
        return e;
    }
    e.stato = EsameTraccia::Stato::letta;
    const int64_t n = e.campioni_fotogramma;
    e.c = static_cast<int64_t>(fotogrammi_completi(e.sonda_mov.dimensioni_video));
    if (e.wav_presente) e.sonda_wav = sonda(e.wav);
    if (e.sonda_mov.audio) e.c = std::min(e.c, e.sonda_mov.campioni_audio / n);
    if (e.wav_presente && e.sonda_wav.aperto) e.c = std::min(e.c, e.sonda_wav.campioni_audio / n);
    e.frammentato = mov_frammentato(mov);
    return e;
}

fs::path nome_provvisorio(const fs::path& file) {
    fs::path p = file;
    p += suffisso_provvisorio;
    return p;
}

void spia_riparazione(SpiaRiparazione s) { spia_ = s; }

namespace {

// Removes what a rewrite left behind when its result is not used.
void togli(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

// Puts the original aside and the verified replacement in its place. Until
// the original has moved a failure drops the replacement; after it, the
// replacement stays for the next repair to put in place.
bool sostituisci(const fs::path& file, int& spostati, std::string& errore_fs) {
    const fs::path nuovo = nome_provvisorio(file);
    // On the disk before it takes the name: a power cut must not leave an
    // empty file where the track was.
    if (!piattaforma::sincronizza_file(nuovo)) {
        errore_fs = errore_file_system("fsync", nuovo, std::error_code(errno, std::generic_category()));
        togli(nuovo);
        return false;
    }
    if (metti_da_parte(file, errore_fs).empty()) {
        togli(nuovo);  // the file is still in its place, untouched
        return false;
    }
    ++spostati;
    spia("da parte", file);
    if (!piattaforma::sostituisci_file(nuovo, file)) {
        errore_fs = errore_file_system("rename", nuovo, std::error_code(errno, std::generic_category())) +
                    " (to " + piattaforma::utf8(file) + ")";
        return false;
    }
    return true;
}

}  // namespace

int ripara_traccia(const EsameTraccia& e, int64_t limite, int& spostati, std::string& errore_fs) {
    errore_fs.clear();
    const std::string nome = piattaforma::utf8(e.mov.filename());
    const char* n_ = nome.c_str();
    const int64_t n = e.campioni_fotogramma;

    if (e.stato == EsameTraccia::Stato::illeggibile) {
        std::printf("%s: unreadable, left as it is\n", n_);
        return traccia_fallita;
    }
    if (e.stato == EsameTraccia::Stato::senza_fotogrammi) {
        // Nothing to repair and nothing to keep in the folder: the files go
        // aside so the folder no longer counts as interrupted.
        if (metti_da_parte(e.mov, errore_fs).empty()) return traccia_fallita;
        ++spostati;
        if (e.wav_presente) {
            if (metti_da_parte(e.wav, errore_fs).empty()) return traccia_fallita;
            ++spostati;
        }
        std::printf("%s: no frame at all, put aside%s in the \"interrotti\" folder\n", n_,
                    e.wav_presente ? " with its WAV" : "");
        return traccia_da_parte;
    }

    const Sonda& prima = e.sonda_mov;
    const Sonda& wav_prima = e.sonda_wav;
    const size_t pacchetti = prima.dimensioni_video.size();
    const int64_t c = limite >= 0 ? std::min(e.c, limite) : e.c;
    const int64_t t = n * c;

    const bool rifare_mov =
        e.frammentato || c < static_cast<int64_t>(pacchetti) || (prima.audio && prima.campioni_audio != t);
    const bool rifare_wav =
        e.wav_presente && (wav_prima.campioni_audio != t || intestazione_provvisoria(e.wav));
    if (!rifare_mov && !rifare_wav) {
        std::printf("%s: intact, %zu frames\n", n_, pacchetti);
        return traccia_intatta;
    }
    if (c == 0) {
        std::printf("%s: no complete frame, left as it is\n", n_);
        return traccia_fallita;
    }
    const std::string riferimento = e.wav_presente ? riferimento_tempo(e.wav) : std::string();

    // The replacements are written and checked beside the files; the files
    // themselves are not touched until both are known to be good.
    const fs::path mov_nuovo = nome_provvisorio(e.mov);
    const fs::path wav_nuovo = nome_provvisorio(e.wav);
    const auto lascia = [&] {
        togli(mov_nuovo);
        togli(wav_nuovo);
    };
    std::string errore;
    if (rifare_mov) {
        if (!riscrivi(e.mov, mov_nuovo, "mov", c, t, errore)) {
            lascia();
            std::printf("%s: %s\n", n_, errore.c_str());
            return traccia_fallita;
        }
        std::printf("%s: MOV from %zu video frames and %lld audio frames to %d%s\n", n_, pacchetti,
                    static_cast<long long>(prima.campioni_audio / n), static_cast<int>(c),
                    e.frammentato ? ", fragmented MOV rewritten as standard MOV" : "");
    }
    if (rifare_wav) {
        if (!riscrivi(e.wav, wav_nuovo, "wav", 0, t, errore)) {
            lascia();
            std::printf("%s: %s\n", n_, errore.c_str());
            return traccia_fallita;
        }
        std::printf("%s: WAV from %lld audio frames to %d, header rewritten\n", n_,
                    static_cast<long long>(wav_prima.campioni_audio / n), static_cast<int>(c));
    }

    // Read the track back as it will be: the same frame count everywhere,
    // the timecode and the time reference kept, the WAV header final.
    const fs::path mov_finale = rifare_mov ? mov_nuovo : e.mov;
    const fs::path wav_finale = rifare_wav ? wav_nuovo : e.wav;
    std::string dettagli;
    const Sonda dopo = sonda(mov_finale);
    if (static_cast<int64_t>(dopo.dimensioni_video.size()) != c ||
        static_cast<int64_t>(fotogrammi_completi(dopo.dimensioni_video)) != c)
        dettagli += " MOV with " + std::to_string(dopo.dimensioni_video.size()) + " frames;";
    if (dopo.timecode != prima.timecode)
        dettagli += " MOV timecode " + dopo.timecode + " instead of " + prima.timecode + ";";
    if (prima.audio && dopo.campioni_audio != t)
        dettagli += " MOV audio " + std::to_string(dopo.campioni_audio) + ";";
    if (e.wav_presente) {
        const Sonda wav_dopo = sonda(wav_finale);
        if (wav_dopo.campioni_audio != t)
            dettagli += " WAV with " + std::to_string(wav_dopo.campioni_audio) + " samples;";
        if (riferimento_tempo(wav_finale) != riferimento) dettagli += " time_reference lost;";
        if (intestazione_provvisoria(wav_finale)) dettagli += " WAV header still a placeholder;";
    }
    if (!dettagli.empty()) {
        lascia();
        std::printf("%s: ⚠ VERIFICATION FAILED:%s\n", n_, dettagli.c_str());
        return traccia_fallita;
    }
    // The MOV first: stopped between the two, the next repair finds it
    // intact at C frames and cuts the WAV to it again.
    if (rifare_mov && !sostituisci(e.mov, spostati, errore_fs)) {
        togli(wav_nuovo);
        return traccia_fallita;
    }
    if (rifare_wav && !sostituisci(e.wav, spostati, errore_fs)) return traccia_fallita;
    std::printf("%s: verified\n", n_);
    return traccia_riparata;
}

int ripara_traccia(const fs::path& mov, int fps, std::string& errore_fs) {
    const EsameTraccia e = esamina_traccia(mov, fps, errore_fs);
    if (!errore_fs.empty()) return traccia_fallita;
    int spostati = 0;
    return ripara_traccia(e, -1, spostati, errore_fs);
}
