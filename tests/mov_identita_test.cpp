// The recorder's MOV muxer (our FFmpeg build, which keeps the samples of
// written fragments compactly until the close) writes exactly the files the
// unpatched FFmpeg 7.1.5 writes: every case of tests/support/mov_casi.c
// (less than a fragment, exactly one, several, video only, audio packets of
// varying size, frames of another size, two audio streams, files left as a
// killed process leaves them) has the checksum recorded once with the
// unpatched muxer (tests/dati/mov_impronte.txt, made by
// tools/ffmpeg-patches/record-mov-checksums.sh).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "support/dati.h"
#include "support/mov_casi.h"
#include "tracks/ffmpeg_proprieta.h"

namespace fs = std::filesystem;

namespace {

// case -> md5, from the recorded table.
std::map<std::string, std::string> impronte_registrate() {
    std::map<std::string, std::string> t;
    std::ifstream in(cartella_dati_test() / "mov_impronte.txt");
    std::string riga;
    while (std::getline(in, riga)) {
        if (riga.empty() || riga[0] == '#') continue;
        std::istringstream s(riga);
        std::string caso, md5;
        if (s >> caso >> md5) t[caso] = md5;
    }
    return t;
}

// The video packets FFmpeg reads back from a file (-1 when it cannot open it).
int pacchetti_video(const std::string& file) {
    AVFormatContext* s = nullptr;
    if (avformat_open_input(&s, file.c_str(), nullptr, nullptr) < 0) return -1;
    Lettura l(s);
    if (avformat_find_stream_info(s, nullptr) < 0) return -1;
    const int video = av_find_best_stream(s, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    Packet p(av_packet_alloc());
    int n = 0;
    while (av_read_frame(s, p.get()) >= 0) {
        if (p->stream_index == video) ++n;
        av_packet_unref(p.get());
    }
    return n;
}

TEST(MovIdentity, FilesMatchTheUnpatchedMuxer) {
    const std::map<std::string, std::string> impronte = impronte_registrate();
    ASSERT_FALSE(impronte.empty()) << "checksum table missing in " << cartella_dati_test();
    const fs::path cartella = fs::temp_directory_path() / ("mov_identita_" + std::to_string(getpid()));
    fs::remove_all(cartella);
    fs::create_directories(cartella);
    int numero = 0;
    const char* const* nomi = mov_casi(&numero);
    ASSERT_GT(numero, 0);
    for (int i = 0; i < numero; ++i) {
        const std::string caso = nomi[i];
        SCOPED_TRACE(caso);
        const std::string file = (cartella / (caso + ".mov")).string();
        int fotogrammi = 0, chiuso = 0;
        const int codice = mov_caso_scrivi(caso.c_str(), file.c_str(), &fotogrammi, &chiuso);
        ASSERT_GE(codice, 0) << errore_ffmpeg("mux: ", codice);
        char md5[33] = {};
        ASSERT_EQ(mov_caso_md5(file.c_str(), md5), 0);
        const auto it = impronte.find(caso);
        ASSERT_NE(it, impronte.end()) << "no recorded checksum for " << caso;
        EXPECT_EQ(std::string(md5), it->second);
        // A closed file holds every frame muxed (so the table was not
        // recorded from a broken file).
        if (chiuso) EXPECT_EQ(pacchetti_video(file), fotogrammi);
        fs::remove(file);
    }
    fs::remove_all(cartella);
}

}  // namespace
