// The window on Linux: a GTK 3 window holding a WebKitGTK (API 4.1) web view.
// Built as a module of its own (pelagora-finestra.so beside the program) that
// the program loads on demand: the program itself never links WebKitGTK, so
// it starts on a machine without it and shows its page in the web browser.
// GTK is used from the one thread that runs the window (or, when the page
// port is taken, the box), never from two: the default main context is that
// thread's loop, and other threads only post to it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <system_error>

#include "platform/linux/vista_web_modulo.h"
#include "platform/vista_web.h"

namespace piattaforma {

namespace {

constexpr int larghezza_iniziale = 1600;
constexpr int altezza_iniziale = 950;

std::string variabile(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

bool c_e_display() { return !variabile("DISPLAY").empty() || !variabile("WAYLAND_DISPLAY").empty(); }

// GTK would otherwise set the process locale from the environment, and with
// it the decimal separator of every number the recorder prints or writes.
bool avvia_gtk(std::string& errore) {
    if (!c_e_display()) {
        errore = "no display (DISPLAY is not set)";
        return false;
    }
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) {
        errore = "the display " + variabile("DISPLAY") + " cannot be opened";
        return false;
    }
    return true;
}

// The program's icon, drawn here so that the window needs no file beside the
// program: a red record dot on the window's dark background.
GdkPixbuf* crea_icona() {
    constexpr int lato = 64;
    GdkPixbuf* icona = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, lato, lato);
    if (!icona) return nullptr;
    const int passo = gdk_pixbuf_get_rowstride(icona);
    guchar* pixel = gdk_pixbuf_get_pixels(icona);
    for (int y = 0; y < lato; ++y) {
        for (int x = 0; x < lato; ++x) {
            guchar* p = pixel + y * passo + x * 4;
            const double dx = x - lato / 2.0 + 0.5, dy = y - lato / 2.0 + 0.5;
            const bool punto = dx * dx + dy * dy <= (lato * 0.3) * (lato * 0.3);
            p[0] = punto ? 220 : 24;
            p[1] = punto ? 40 : 24;
            p[2] = punto ? 40 : 28;
            p[3] = 255;
        }
    }
    return icona;
}

struct Finestra {
    const ParametriVistaWeb* p = nullptr;
    GtkWidget* finestra = nullptr;
    WebKitWebView* vista = nullptr;
    GtkWidget* avviso_aperto = nullptr;  // the guard's box while it shows
    bool pagina_vista = false;           // a load was committed since the (re)start
    bool chiusa_dall_operatore = false;
    std::string errore;  // set when the web view could not start
};

void aggiorna_titolo(WebKitWebView* vista, GParamSpec*, gpointer dati) {
    auto* f = static_cast<Finestra*>(dati);
    const gchar* titolo = webkit_web_view_get_title(vista);
    gtk_window_set_title(GTK_WINDOW(f->finestra), titolo && *titolo ? titolo : f->p->titolo.c_str());
}

void apri_fuori(Finestra* f, const gchar* indirizzo) {
    if (indirizzo && *indirizzo && f->p->apri_esterno) f->p->apri_esterno(indirizzo);
}

// Links and scripts that ask for a new window go to the web browser: the
// recorder never grows a second web view.
gboolean decidi(WebKitWebView*, WebKitPolicyDecision* decisione, WebKitPolicyDecisionType tipo,
                gpointer dati) {
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    WebKitNavigationAction* azione =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decisione));
    apri_fuori(static_cast<Finestra*>(dati),
               webkit_uri_request_get_uri(webkit_navigation_action_get_request(azione)));
    webkit_policy_decision_ignore(decisione);
    return TRUE;
}

GtkWidget* crea_vista(WebKitWebView*, WebKitNavigationAction* azione, gpointer dati) {
    apri_fuori(static_cast<Finestra*>(dati),
               webkit_uri_request_get_uri(webkit_navigation_action_get_request(azione)));
    return nullptr;
}

void caricamento(WebKitWebView*, WebKitLoadEvent evento, gpointer dati) {
    if (evento == WEBKIT_LOAD_COMMITTED) static_cast<Finestra*>(dati)->pagina_vista = true;
}

const char* motivo_fine(WebKitWebProcessTerminationReason motivo) {
    switch (motivo) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "its web process crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "its web process ran out of memory";
        default:
            return "its web process ended";
    }
}

gboolean chiudi_da_fuori(gpointer dati) {
    auto* f = static_cast<Finestra*>(dati);
    if (f->finestra) gtk_widget_destroy(f->finestra);
    return G_SOURCE_REMOVE;
}

// A web process that dies before any page was shown means the web view
// cannot run on this machine: the window goes and the browser takes over. One
// that dies later took a page that worked with it: the page is loaded again.
void processo_finito(WebKitWebView* vista, WebKitWebProcessTerminationReason motivo, gpointer dati) {
    auto* f = static_cast<Finestra*>(dati);
    if (!f->pagina_vista) {
        f->errore = motivo_fine(motivo);
        g_idle_add(chiudi_da_fuori, f);  // not from inside the view's own signal
        return;
    }
    if (f->p->avviso)
        f->p->avviso(std::string("the page stopped (") + motivo_fine(motivo) + "): loading it again");
    f->pagina_vista = false;
    webkit_web_view_load_uri(vista, f->p->indirizzo.c_str());
}

void risposta_avviso(GtkDialog* dialogo, gint, gpointer dati) {
    static_cast<Finestra*>(dati)->avviso_aperto = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialogo));
}

// The operator's close: refused, with the reason in a box, while the guard
// gives one. The box does not block the loop: the page keeps updating and the
// program can still close the window.
gboolean richiesta_chiusura(GtkWidget*, GdkEvent*, gpointer dati) {
    auto* f = static_cast<Finestra*>(dati);
    const std::string motivo = f->p->chiusura ? f->p->chiusura() : std::string();
    if (motivo.empty()) {
        f->chiusa_dall_operatore = true;
        gtk_widget_destroy(f->finestra);
        return TRUE;
    }
    if (f->p->avviso) f->p->avviso("not closing: " + motivo);
    if (f->avviso_aperto) {
        gtk_window_present(GTK_WINDOW(f->avviso_aperto));
        return TRUE;
    }
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(f->finestra), GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", motivo.c_str());
    gtk_window_set_title(GTK_WINDOW(box), f->p->titolo.c_str());
    g_signal_connect(box, "response", G_CALLBACK(risposta_avviso), f);
    f->avviso_aperto = box;
    gtk_widget_show_all(box);
    return TRUE;
}

void distrutta(GtkWidget*, gpointer dati) {
    auto* f = static_cast<Finestra*>(dati);
    f->finestra = nullptr;
    f->vista = nullptr;
    f->avviso_aperto = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
}

void colora_sfondo(GtkWidget* finestra) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(24, 24, 28); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(finestra), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

WebKitWebView* crea_vista_web(Finestra& f) {
    std::error_code ec;
    std::filesystem::create_directories(f.p->cartella_dati,
                                        ec);  // without it the view keeps nothing: no harm
    const std::string dati = (f.p->cartella_dati / "dati").string();
    const std::string cache = (f.p->cartella_dati / "cache").string();
    WebKitWebsiteDataManager* gestore = webkit_website_data_manager_new(
        "base-data-directory", dati.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* contesto = webkit_web_context_new_with_website_data_manager(gestore);
    g_object_unref(gestore);
    auto* vista = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(contesto));
    g_object_unref(contesto);

    g_signal_connect(vista, "notify::title", G_CALLBACK(aggiorna_titolo), &f);
    g_signal_connect(vista, "decide-policy", G_CALLBACK(decidi), &f);
    g_signal_connect(vista, "create", G_CALLBACK(crea_vista), &f);
    g_signal_connect(vista, "load-changed", G_CALLBACK(caricamento), &f);
    g_signal_connect(vista, "web-process-terminated", G_CALLBACK(processo_finito), &f);
    return vista;
}

}  // namespace

EsitoVistaWeb esegui_vista_web_gtk(const ParametriVistaWeb& p, ComandoVistaWeb& comando, std::string& errore) {
    if (!avvia_gtk(errore)) return EsitoVistaWeb::fallita;

    Finestra f;
    f.p = &p;
    f.finestra = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(f.finestra), p.titolo.c_str());
    gtk_window_set_default_size(GTK_WINDOW(f.finestra), larghezza_iniziale, altezza_iniziale);
    colora_sfondo(f.finestra);
    if (GdkPixbuf* icona = crea_icona()) {
        gtk_window_set_icon(GTK_WINDOW(f.finestra), icona);
        g_object_unref(icona);
    }
    g_signal_connect(f.finestra, "delete-event", G_CALLBACK(richiesta_chiusura), &f);
    g_signal_connect(f.finestra, "destroy", G_CALLBACK(distrutta), &f);

    // From here other threads may close the window; the posted close runs on
    // this loop, where the record lives until the loop ends.
    if (!comando.collega([&f] { g_idle_add(chiudi_da_fuori, &f); })) {
        comando.collega({});
        gtk_widget_destroy(f.finestra);
        while (gtk_events_pending()) gtk_main_iteration();
        return EsitoVistaWeb::chiusa_dal_programma;
    }
    f.vista = crea_vista_web(f);
    gtk_container_add(GTK_CONTAINER(f.finestra), GTK_WIDGET(f.vista));
    gtk_window_maximize(GTK_WINDOW(f.finestra));
    gtk_widget_show_all(f.finestra);
    webkit_web_view_load_uri(f.vista, p.indirizzo.c_str());

    gtk_main();

    // No close may be posted any more: the record is about to go. Closes
    // posted before this and not yet run find the window gone.
    comando.collega({});
    while (gtk_events_pending()) gtk_main_iteration();
    if (!f.errore.empty()) {
        errore = "the web view failed to start: " + f.errore;
        return EsitoVistaWeb::fallita;
    }
    return f.chiusa_dall_operatore ? EsitoVistaWeb::chiusa_dall_operatore
                                   : EsitoVistaWeb::chiusa_dal_programma;
}

bool mostra_avviso_gtk(const std::string& titolo, const std::string& testo) {
    std::string errore;
    if (!avvia_gtk(errore)) return false;
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK,
                                            "%s", testo.c_str());
    gtk_window_set_title(GTK_WINDOW(box), titolo.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
    return true;
}

}  // namespace piattaforma

// The module's entry points, looked up by name by the program.
extern "C" __attribute__((visibility("default"))) const piattaforma::ModuloVistaWeb* pelagora_vista_web() {
    static std::string versione = std::to_string(webkit_get_major_version()) + "." +
                                  std::to_string(webkit_get_minor_version()) + "." +
                                  std::to_string(webkit_get_micro_version());
    static const piattaforma::ModuloVistaWeb modulo{piattaforma::versione_modulo_vista_web, versione.c_str(),
                                                    piattaforma::esegui_vista_web_gtk,
                                                    piattaforma::mostra_avviso_gtk};
    return &modulo;
}
