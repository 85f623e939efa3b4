// The recorder's own window end to end: the real program started without
// options on a virtual X display (Xvfb), the window found, read and closed
// through Xlib the way a window manager and an operator would, the recorder
// driven over HTTP on loopback. Screenshots of the display are left in
// finestra/ in the build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "support/macchina_controllata.h"
#include "support/client_http.h"
#include "support/json_valido.h"
#include "support/processo_in_corso.h"
#include "support/registrazioni.h"
#include "support/webkit_nascosto.h"

#if PELAGORA_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// A user folder whose settings put the page on a free port.
struct Casa {
    CasaProva casa;
    int porta = porta_libera();
    std::string destinazione;

    Casa() {
        fs::create_directories(casa.utente());
        // A machine already checked: the window opens on the recorder, not
        // on a first-launch check.
        macchina_gia_controllata(casa.utente());
        std::ofstream(casa.utente() / "impostazioni.json") << "{\"porta\": " << porta << ", \"mbit\": 36}";
        destinazione = (fs::path(casa.casa.percorso) / "dest").string();
        fs::create_directories(destinazione);
    }
    std::map<std::string, std::string> ambiente(const std::string& display) const {
        return {
            {"HOME", casa.casa.percorso}, {"USERPROFILE", ""}, {"DISPLAY", display}, {"WAYLAND_DISPLAY", ""}};
    }
    std::string riga_pagina() const {
        return "Pelagora: the page is http://localhost:" + std::to_string(porta) + "/\n";
    }
    // A generous wait: the machine running the tests may be very busy.
    std::string chiedi(const std::string& bersaglio) const { return corpo_di(get(porta, bersaglio, {}, 60)); }
};

// Polls until `condizione` holds; false after two minutes (a hang guard).
bool attendi(const std::function<bool()>& condizione) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condizione()) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace

// Without a display, without WebKitGTK, or without the window's module
// beside it, the window cannot be shown: the first line says the page goes
// to the browser or the console says why, and the page is served for the
// browser. It is always the same program.
TEST(Finestra, FallsBackToTheBrowserWhenItCannotBeShown) {
    enum class Come { senza_display, senza_webkit, senza_modulo };
    struct Caso {
        const char* nome;
        Come come;
        std::string riga;  // the start of the window's warning
    };
    const Caso casi[] = {
#if PELAGORA_CON_FINESTRA
        {"no display", Come::senza_display,
         "⚠ window: no display (DISPLAY is not set), opening the web browser\n"},
#endif
        {"WebKitGTK hidden", Come::senza_webkit, riga_senza_webkit()},
        {"program copied without its module", Come::senza_modulo,
         "⚠ window: this build has no web view (pelagora-finestra.so is not beside the program), "
         "opening the web browser\n"},
    };
    for (const Caso& caso : casi) {
        SCOPED_TRACE(caso.nome);
        Casa c;
        auto ambiente = c.ambiente("");
        std::string programma = PELAGORA_EXE;
        if (caso.come == Come::senza_webkit) nascondi_webkit(c.casa.casa.percorso, ambiente);
        if (caso.come == Come::senza_modulo) {
            const fs::path solo = fs::path(c.casa.casa.percorso) / "solo";
            fs::create_directories(solo);
            fs::copy_file(PELAGORA_EXE, solo / "pelagora");
            programma = (solo / "pelagora").string();
        }
        ProcessoInCorso p(programma, {}, ambiente);
        ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
        EXPECT_TRUE(p.attendi_testo(caso.riga)) << p.uscita();
        EXPECT_EQ(riga_apertura_di(p.uscita()).rfind("Pelagora: the page opens in the web browser: ", 0), 0u)
            << p.uscita();
        const std::string stato = c.chiedi("/stato");
        EXPECT_EQ(errore_json(stato), "") << stato;
        EXPECT_EQ(valore_json(stato, "fase"), "ferma") << stato;
        EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
        EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
    }
}

#if PELAGORA_X11 && PELAGORA_CON_FINESTRA

namespace {

std::string su_path(const std::string& nome) {
    const char* path = std::getenv("PATH");
    std::string resto = path ? path : "";
    size_t inizio = 0;
    while (inizio <= resto.size()) {
        size_t fine = resto.find(':', inizio);
        if (fine == std::string::npos) fine = resto.size();
        const fs::path candidato = fs::path(resto.substr(inizio, fine - inizio)) / nome;
        if (fine > inizio && access(candidato.c_str(), X_OK) == 0) return candidato.string();
        inizio = fine + 1;
    }
    return {};
}

// A virtual X server on a display number of its own choosing, so that tests
// running side by side never meet; its windows are read through Xlib.
class SchermoVirtuale {
  public:
    SchermoVirtuale() {
        const std::string xvfb = su_path("Xvfb");
        if (xvfb.empty()) {
            errore_ = "Xvfb is not installed";
            return;
        }
        server_ = std::make_unique<ProcessoInCorso>(
            xvfb,
            std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
        // It writes the display number on a line of its own, maybe among warnings.
        const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (nome_.empty()) {
            if (!server_->attendi_testo("\x01", 1))  // reads for at most a second
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::istringstream righe(server_->uscita());
            for (std::string riga; std::getline(righe, riga) && righe.good();)
                if (!riga.empty() && riga.find_first_not_of("0123456789") == std::string::npos)
                    nome_ = ":" + riga;
            if (nome_.empty() && std::chrono::steady_clock::now() > limite) {
                errore_ = "Xvfb did not start: " + server_->uscita();
                return;
            }
        }
        // Windows come and go while they are listed: a request about one that
        // is gone fails on its own instead of ending the test program.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        x_ = XOpenDisplay(nome_.c_str());
        if (!x_) errore_ = "the display " + nome_ + " of Xvfb cannot be opened";
    }
    ~SchermoVirtuale() {
        if (x_) XCloseDisplay(x_);
    }
    const std::string& errore() const { return errore_; }
    const std::string& nome() const { return nome_; }

    // The title of a shown top-level window ("" when it has none).
    std::string titolo(Window w) const {
        std::string t;
        Atom tipo;
        int formato;
        unsigned long n, resto;
        unsigned char* dati = nullptr;
        if (XGetWindowProperty(x_, w, XInternAtom(x_, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(x_, "UTF8_STRING", False), &tipo, &formato, &n, &resto,
                               &dati) == Success &&
            dati) {
            t.assign(reinterpret_cast<char*>(dati), n);
            XFree(dati);
        }
        return t;
    }

    // The shown top-level windows with that title (there is no window
    // manager: they are the root's children).
    std::vector<Window> finestre(const std::string& titolo_cercato) const {
        std::vector<Window> trovate;
        Window radice, padre, *figli = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(x_, DefaultRootWindow(x_), &radice, &padre, &figli, &n)) return trovate;
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(x_, figli[i], &a) && a.map_state == IsViewable &&
                titolo(figli[i]) == titolo_cercato)
                trovate.push_back(figli[i]);
        }
        if (figli) XFree(figli);
        return trovate;
    }

    // The operator's close: the window manager's WM_DELETE_WINDOW request.
    void chiudi(Window w) const {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(x_, w, False, NoEventMask, &e);
        XFlush(x_);
    }

    // The colour at the middle of the window, as 0xRRGGBB (-1 when unreadable).
    long colore_centrale(Window w) const {
        XWindowAttributes a;
        if (!XGetWindowAttributes(x_, w, &a) || a.width < 2 || a.height < 2) return -1;
        XImage* img = XGetImage(x_, w, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
        if (!img) return -1;
        const long pixel = static_cast<long>(XGetPixel(img, 0, 0) & 0xFFFFFF);
        XDestroyImage(img);
        return pixel;
    }

    // A screenshot of the whole display into finestra/ of the build folder,
    // for a person to look at; nothing is judged from it.
    void fotografa(const std::string& nome_file) const {
        const std::string import = su_path("import");
        if (import.empty()) return;
        fs::create_directories("finestra");
        esegui_processo(import, {"-display", nome_, "-window", "root", "finestra/" + nome_file}, {}, {}, 60);
    }

  private:
    std::unique_ptr<ProcessoInCorso> server_;
    std::string errore_;
    std::string nome_;
    Display* x_ = nullptr;
};

#define SCHERMO_O_SALTA(s)                                                         \
    SchermoVirtuale s;                                                             \
    if (!s.errore().empty()) GTEST_SKIP() << "no virtual display: " << s.errore(); \
    static_assert(true)

// The program copied beside a page folder of the test's own, so the window
// shows a page whose behaviour the test knows (the recorder looks for its
// pages beside the executable).
std::string programma_con_pagina(const Casa& c, const std::string& pagina) {
    const fs::path cartella = fs::path(c.casa.casa.percorso) / "programma";
    fs::create_directories(cartella / "interfaccia");
    fs::copy_file(PELAGORA_EXE, cartella / "pelagora");
    fs::copy_file(PELAGORA_MODULO_FINESTRA, cartella / fs::path(PELAGORA_MODULO_FINESTRA).filename());
    std::ofstream(cartella / "interfaccia" / "registratore.html") << pagina;
    return (cartella / "pelagora").string();
}

// The desktop's opener replaced, for one program run, by a stand-in first
// on PATH that notes every address it is given in the file it returns.
fs::path apri_finto(const fs::path& base, std::map<std::string, std::string>& ambiente) {
    const fs::path bin = base / "bin";
    const fs::path nota = base / "aperto.txt";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << nota.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ambiente["PATH"] = bin.string() + ":" + std::getenv("PATH");
    return nota;
}

// A page that shows the host's phase in its title, polling "/stato", on a
// background whose colour the test reads back.
const char* const pagina_fase = R"(<!doctype html>
<meta charset=utf-8><title>Loading</title>
<style>body{background:rgb(0,128,255);color:#fff;font:40px sans-serif;margin:80px}</style>
<h1>Pelagora window test page</h1><p id=fase>...</p>
<script>
function giro() {
  fetch('/stato').then(r => r.json()).then(s => {
    document.title = 'Recorder: ' + s.fase;
    document.getElementById('fase').textContent = 'phase: ' + s.fase;
  }).catch(() => {}).finally(() => setTimeout(giro, 200));
}
giro();
</script>
)";

}  // namespace

TEST(Finestra, ShowsThePageAndRefusesToCloseWhileRecording) {
    SCHERMO_O_SALTA(schermo);
    Casa c;
    ProcessoInCorso p(programma_con_pagina(c, pagina_fase), {}, c.ambiente(schermo.nome()));
    ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
    EXPECT_EQ(riga_apertura_di(p.uscita()).rfind("Pelagora: the page opens in its own window (WebKitGTK 2.", 0), 0u)
        << p.uscita();

    // The page ran in the window: its title came from "/stato".
    ASSERT_TRUE(attendi([&] { return schermo.finestre("Recorder: ferma").size() == 1; })) << p.uscita();
    const Window w = schermo.finestre("Recorder: ferma")[0];
    EXPECT_TRUE(attendi([&] { return schermo.colore_centrale(w) == 0x0080FF; }))
        << std::hex << schermo.colore_centrale(w);
    schermo.fotografa("pagina.png");
    EXPECT_EQ(p.uscita().find("⚠ window"), std::string::npos) << p.uscita();

    // A recording started over HTTP: the title follows the page.
    EXPECT_EQ(valore_json(c.chiedi("/impostazioni?cartella=" + c.destinazione), "errore"), "");
    ASSERT_EQ(c.chiedi("/rec?armate=0&forza=1").rfind("{\"ok\":true", 0), 0u);
    ASSERT_TRUE(attendi([&] { return schermo.finestre("Recorder: registra").size() == 1; })) << p.uscita();

    // The operator's close is refused with the guard's text in a box.
    schermo.chiudi(w);
    EXPECT_TRUE(p.attendi_testo(
        "⚠ window: not closing: Recording in progress: press STOP before closing the recorder.\n"))
        << p.uscita();
    ASSERT_TRUE(attendi([&] { return schermo.finestre("Pelagora").size() == 1; }));
    schermo.fotografa("chiusura-rifiutata.png");
    EXPECT_EQ(schermo.finestre("Recorder: registra"), std::vector<Window>{w});
    EXPECT_EQ(valore_json(c.chiedi("/stato"), "fase"), "registra");
    schermo.chiudi(schermo.finestre("Pelagora")[0]);  // the box goes, the window stays
    EXPECT_TRUE(attendi([&] { return schermo.finestre("Pelagora").empty(); }));
    EXPECT_EQ(schermo.finestre("Recorder: registra"), std::vector<Window>{w});

    // After the stop the close ends the program.
    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    ASSERT_TRUE(attendi([&] { return schermo.finestre("Recorder: ferma").size() == 1; })) << p.uscita();
    schermo.chiudi(w);
    const RisultatoProcesso r = p.attendi();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("closing\n"), std::string::npos) << r.uscita;
    EXPECT_TRUE(schermo.finestre("Recorder: ferma").empty());
    EXPECT_TRUE(fs::exists(c.casa.utente() / "finestra"));  // the web view keeps its data there
}

// The recorder's own page in its own window at the window's default size:
// REC and STOP are on screen while stopped and while recording. A copy of
// the page folder gets a line of script that writes, into the title, whether
// both buttons lie inside the view and the phase.
TEST(Finestra, TheRecorderPageKeepsRecAndStopOnScreenAtTheDefaultSize) {
    SCHERMO_O_SALTA(schermo);
    Casa c;
    const fs::path cartella = fs::path(c.casa.casa.percorso) / "programma";
    fs::create_directories(cartella);
    fs::copy(fs::path(SOURCE_DIR) / "interfaccia", cartella / "interfaccia", fs::copy_options::recursive);
    fs::copy_file(PELAGORA_EXE, cartella / "pelagora");
    // The window's module goes with the program.
    fs::copy_file(PELAGORA_MODULO_FINESTRA, cartella / fs::path(PELAGORA_MODULO_FINESTRA).filename());
    std::ofstream(cartella / "interfaccia" / "registratore.html", std::ios::app) << R"(<script>
setInterval(() => {
  const w = document.documentElement.clientWidth, h = window.innerHeight;
  const dentro = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return r.width > 0 && r.left >= 0 && r.right <= w && r.top >= 0 && r.bottom <= h;
  };
  document.title = 'Window test: ' + (dentro('rec') && dentro('stop') ? 'REC and STOP on screen' : 'REC or STOP off screen') +
    ', ' + document.body.dataset.fase + ', ' + (document.documentElement.scrollWidth <= w ? 'fits' : 'too wide');
}, 200);
</script>
)";
    ProcessoInCorso p((cartella / "pelagora").string(), {}, c.ambiente(schermo.nome()));
    ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
    const std::string fermo = "Window test: REC and STOP on screen, ferma, fits";
    ASSERT_TRUE(attendi([&] { return schermo.finestre(fermo).size() == 1; }))
        << p.uscita() << "\ntitles: " << schermo.finestre(fermo).size();
    const Window w = schermo.finestre(fermo)[0];
    schermo.fotografa("registratore-fermo.png");

    EXPECT_EQ(valore_json(c.chiedi("/impostazioni?cartella=" + c.destinazione), "errore"), "");
    ASSERT_EQ(c.chiedi("/rec?armate=0&forza=1").rfind("{\"ok\":true", 0), 0u);
    EXPECT_TRUE(attendi([&] {
        return schermo.finestre("Window test: REC and STOP on screen, registra, fits") == std::vector<Window>{w};
    })) << p.uscita();
    schermo.fotografa("registratore-registra.png");
    EXPECT_EQ(c.chiedi("/stop"), "{\"ok\":true}");
    EXPECT_TRUE(attendi([&] { return schermo.finestre(fermo).size() == 1; }));
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
}

// A page stuck in a script loop cannot hold the window or the host: the host
// serves on, and the operator's close still ends the program.
TEST(Finestra, AHungPageLeavesTheWindowClosable) {
    SCHERMO_O_SALTA(schermo);
    Casa c;
    // The page hangs when a listener of the test lets it (once its title is
    // shown), and tells it just before.
    const int ascolto = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(ascolto, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ascolto, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t lunghezza = sizeof a;
    ASSERT_EQ(getsockname(ascolto, reinterpret_cast<sockaddr*>(&a), &lunghezza), 0);
    ASSERT_EQ(listen(ascolto, 4), 0);
    const timeval guardia{120, 0};  // accept and read give up after two minutes: a hang guard
    setsockopt(ascolto, SOL_SOCKET, SO_RCVTIMEO, &guardia, sizeof guardia);
    const std::string ascoltatore = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::string pagina =
        "<!doctype html><meta charset=utf-8><title>Hanging page</title>"
        "<body style='background:#400'><script>fetch('" +
        ascoltatore +
        "/via', {mode: 'no-cors'}).then(() => {"
        "navigator.sendBeacon('" +
        ascoltatore + "/appesa', 'x'); for (;;) {} });</script>";
    ProcessoInCorso p(programma_con_pagina(c, pagina), {}, c.ambiente(schermo.nome()));
    ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
    ASSERT_TRUE(attendi([&] { return schermo.finestre("Hanging page").size() == 1; })) << p.uscita();
    const int via = accept(ascolto, nullptr, nullptr);
    ASSERT_GE(via, 0);
    setsockopt(via, SOL_SOCKET, SO_RCVTIMEO, &guardia, sizeof guardia);
    char richiesta[4096];
    ASSERT_GT(read(via, richiesta, sizeof richiesta), 0);
    const std::string risposta = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(write(via, risposta.data(), risposta.size()), static_cast<ssize_t>(risposta.size()));
    close(via);
    const int appesa = accept(ascolto, nullptr, nullptr);  // the page is in its loop
    ASSERT_GE(appesa, 0);
    close(appesa);
    close(ascolto);
    schermo.fotografa("pagina-appesa.png");

    EXPECT_EQ(valore_json(c.chiedi("/stato"), "fase"), "ferma");
    schermo.chiudi(schermo.finestre("Hanging page")[0]);
    const RisultatoProcesso r = p.attendi();
    EXPECT_EQ(r.codice, 0) << r.uscita;
    EXPECT_NE(r.uscita.find("closing\n"), std::string::npos) << r.uscita;
}

// A link that asks for a new window opens in the web browser (a stand-in
// for the desktop's opener notes it); the window keeps its page. The click is
// a real pointer click through XTest (xdotool). The address is never
// reached; its port is one the web view does not block.
TEST(Finestra, ALinkToANewWindowOpensInTheBrowser) {
    SCHERMO_O_SALTA(schermo);
    const std::string xdotool = su_path("xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed: no pointer to click with";
    Casa c;
    auto ambiente = c.ambiente(schermo.nome());
    const fs::path nota = apri_finto(c.casa.casa.percorso, ambiente);
    const char* pagina = R"(<!doctype html><meta charset=utf-8><title>Page with a link</title>
<a href="http://127.0.0.1:58080/elsewhere" target="_blank"
   style="position:fixed;inset:0;background:#050;color:#fff;font:40px sans-serif">a link to a new window</a>)";
    ProcessoInCorso p(programma_con_pagina(c, pagina), {}, ambiente);
    ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
    ASSERT_TRUE(attendi([&] { return schermo.finestre("Page with a link").size() == 1; })) << p.uscita();
    const Window w = schermo.finestre("Page with a link")[0];
    ASSERT_TRUE(attendi([&] { return schermo.colore_centrale(w) == 0x005500; }));

    const RisultatoProcesso clic =
        esegui_processo(xdotool, {"mousemove", "--window", std::to_string(w), "200", "200", "click", "1"},
                        {{"DISPLAY", schermo.nome()}}, {}, 60);
    ASSERT_EQ(clic.codice, 0) << clic.uscita;
    EXPECT_TRUE(attendi([&] { return leggi_file(nota) == "http://127.0.0.1:58080/elsewhere\n"; }))
        << leggi_file(nota) << p.uscita();
    EXPECT_EQ(schermo.finestre("Page with a link"), std::vector<Window>{w});
    EXPECT_EQ(schermo.finestre("").size() + schermo.finestre("Pelagora").size(), 0u);  // no second web view

    // The host's own close ("/esci") takes the window with it.
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
    EXPECT_TRUE(schermo.finestre("Page with a link").empty());
}

// The same program on a machine with a display but without WebKitGTK: its
// first line says the page goes to the web browser, the desktop's opener (a
// stand-in that notes it) gets the address, no window appears, and the
// recorder serves the page as usual.
TEST(Finestra, WithoutWebKitGTKTheSameProgramOpensTheBrowser) {
    SCHERMO_O_SALTA(schermo);
    Casa c;
    auto ambiente = c.ambiente(schermo.nome());
    const fs::path nota = apri_finto(c.casa.casa.percorso, ambiente);
    nascondi_webkit(c.casa.casa.percorso, ambiente);
    ProcessoInCorso p(PELAGORA_EXE, {}, ambiente);
    ASSERT_TRUE(p.attendi_testo(c.riga_pagina())) << p.uscita();
    EXPECT_EQ(riga_apertura_di(p.uscita())
                  .rfind("Pelagora: the page opens in the web browser: WebKitGTK 4.1 cannot be loaded (", 0),
              0u)
        << p.uscita();
    EXPECT_TRUE(p.attendi_testo(", opening the web browser\n")) << p.uscita();
    EXPECT_TRUE(attendi([&] { return leggi_file(nota) == "http://localhost:" + std::to_string(c.porta) + "/\n"; }))
        << leggi_file(nota) << p.uscita();
    EXPECT_EQ(valore_json(c.chiedi("/stato"), "fase"), "ferma");
    schermo.fotografa("senza-webkit.png");
    EXPECT_TRUE(schermo.finestre("Pelagora").empty());
    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");
    EXPECT_EQ(p.attendi().codice, 0) << p.uscita();
}

// A second copy started for the window finds the page port taken: it says so
// on the console and in a box, and ends once the box is dismissed.
TEST(Finestra, ASecondCopyShowsWhyItCannotStart) {
    SCHERMO_O_SALTA(schermo);
    Casa c;
    ProcessoInCorso primo(PELAGORA_EXE, {"--senza-browser"}, c.ambiente(schermo.nome()));
    ASSERT_TRUE(primo.attendi_testo(c.riga_pagina())) << primo.uscita();

    ProcessoInCorso secondo(PELAGORA_EXE, {}, c.ambiente(schermo.nome()));
    EXPECT_TRUE(secondo.attendi_testo("is already in use: is another recorder already open?\n"))
        << secondo.uscita();
    ASSERT_TRUE(attendi([&] { return schermo.finestre("Pelagora").size() == 1; })) << secondo.uscita();
    schermo.fotografa("porta-occupata.png");
    schermo.chiudi(schermo.finestre("Pelagora")[0]);
    EXPECT_EQ(secondo.attendi().codice, 1) << secondo.uscita();

    EXPECT_EQ(c.chiedi("/esci"), "{\"ok\":true}");  // the first copy served on
    EXPECT_EQ(primo.attendi().codice, 0) << primo.uscita();
}

#endif
