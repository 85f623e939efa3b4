// Child processes on Windows: CreateProcessW with a command line quoted the
// way the C runtime splits it again, anonymous pipes whose child ends are
// the only handles the child inherits (an explicit handle list, so a child
// started meanwhile by another thread never holds our pipes open), and a job
// object per child: stopping the child stops whatever it started too.
#include "platform/processi.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/testo.h"

namespace piattaforma {

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back:
// quotes around it when needed, backslashes doubled only before a quote.
void aggiungi_argomento(std::wstring& riga, const std::wstring& a) {
    if (!riga.empty()) riga += L' ';
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        riga += a;
        return;
    }
    riga += L'"';
    size_t barre = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++barre;
            continue;
        }
        if (c == L'"') riga.append(barre * 2 + 1, L'\\');
        else riga.append(barre, L'\\');
        barre = 0;
        riga += c;
    }
    riga.append(barre * 2, L'\\');
    riga += L'"';
}

// The job objects of the children, by process handle: the header keeps only
// a number per child, so the job is found in a table.
struct Figlio {
    HANDLE processo = nullptr;
    HANDLE lavoro = nullptr;
};

HANDLE apri_nul(bool scrivere) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", scrivere ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       OPEN_EXISTING, 0, nullptr);
}

void chiudi_fd(int& fd) {
    if (fd >= 0) _close(fd);
    fd = -1;
}

}  // namespace

// pid_ holds the process handle (Windows keeps handle values within 32
// bits), codice_ the exit code. The table outlives every static destructor.
namespace {
std::mutex* tabella_m = new std::mutex;
std::vector<Figlio>* tabella = new std::vector<Figlio>;

HANDLE lavoro_di(HANDLE processo, bool togli) {
    std::lock_guard<std::mutex> l(*tabella_m);
    for (size_t i = 0; i < tabella->size(); ++i)
        if ((*tabella)[i].processo == processo) {
            HANDLE j = (*tabella)[i].lavoro;
            if (togli) tabella->erase(tabella->begin() + long(i));
            return j;
        }
    return nullptr;
}
}  // namespace

Processo::~Processo() { libera(); }

Processo::Processo(Processo&& altro) noexcept { *this = std::move(altro); }

Processo& Processo::operator=(Processo&& altro) noexcept {
    if (this != &altro) {
        libera();
        pid_ = altro.pid_;
        fd_ingresso_ = altro.fd_ingresso_;
        fd_uscita_ = altro.fd_uscita_;
        codice_ = altro.codice_;
        altro.pid_ = -1;
        altro.fd_ingresso_ = -1;
        altro.fd_uscita_ = -1;
    }
    return *this;
}

void Processo::libera() {
    chiudi_fd(fd_ingresso_);
    chiudi_fd(fd_uscita_);
    abbandona();
}

static HANDLE maniglia(int pid) { return reinterpret_cast<HANDLE>(intptr_t(pid)); }

EsitoAvvio Processo::avvia(const AvvioProcesso& avvio, int& errore_os) {
    errore_os = 0;
    libera();
    codice_ = -1;
    if (avvio.argomenti.empty()) {
        errore_os = ERROR_INVALID_PARAMETER;
        return EsitoAvvio::avvio_fallito;
    }
    SECURITY_ATTRIBUTES eredita{sizeof eredita, nullptr, TRUE};
    win::Maniglia in_lettura, in_scrittura, out_lettura, out_scrittura, nul_in, nul_out, nul_err, su_file;
    // `file`: output and errors appended to one file, created when missing.
    if (avvio.uscita == Flusso::file || avvio.errori == Flusso::file) {
        su_file = win::Maniglia(CreateFileW(win::largo(avvio.file_uscita).c_str(), FILE_APPEND_DATA,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, &eredita, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!su_file) {
            errore_os = int(GetLastError());
            return EsitoAvvio::avvio_fallito;
        }
    }
    if (avvio.ingresso == Flusso::pipe) {
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &eredita, 0)) {
            errore_os = int(GetLastError());
            return EsitoAvvio::pipe_fallita;
        }
        in_lettura = win::Maniglia(r);
        in_scrittura = win::Maniglia(w);
        SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0);
    }
    if (avvio.uscita == Flusso::pipe) {
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &eredita, 0)) {
            errore_os = int(GetLastError());
            return EsitoAvvio::pipe_fallita;
        }
        out_lettura = win::Maniglia(r);
        out_scrittura = win::Maniglia(w);
        SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    }

    // The child's three handles; an inherited one must be inheritable, so
    // our own standard handles are duplicated as such.
    std::vector<win::Maniglia> copie;
    auto ereditabile = [&](DWORD quale) -> HANDLE {
        HANDLE h = GetStdHandle(quale);
        if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE d = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &d, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return nullptr;
        copie.emplace_back(d);
        return d;
    };
    HANDLE h_in = nullptr, h_out = nullptr, h_err = nullptr;
    switch (avvio.ingresso) {
        case Flusso::pipe: h_in = in_lettura.get(); break;
        case Flusso::nullo: nul_in = win::Maniglia(apri_nul(false)); h_in = nul_in.get(); break;
        default: h_in = ereditabile(STD_INPUT_HANDLE);
    }
    switch (avvio.uscita) {
        case Flusso::pipe: h_out = out_scrittura.get(); break;
        case Flusso::nullo: nul_out = win::Maniglia(apri_nul(true)); h_out = nul_out.get(); break;
        case Flusso::file: h_out = su_file.get(); break;
        default: h_out = ereditabile(STD_OUTPUT_HANDLE);
    }
    if (avvio.errori == Flusso::pipe && avvio.uscita == Flusso::pipe) h_err = out_scrittura.get();
    else if (avvio.errori == Flusso::file) h_err = su_file.get();
    else if (avvio.errori == Flusso::nullo) {
        nul_err = win::Maniglia(apri_nul(true));
        h_err = nul_err.get();
    } else h_err = ereditabile(STD_ERROR_HANDLE);

    std::vector<HANDLE> lista;
    for (HANDLE h : {h_in, h_out, h_err})
        if (h && std::find(lista.begin(), lista.end(), h) == lista.end()) lista.push_back(h);
    SIZE_T dimensione = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &dimensione);
    std::vector<char> spazio_attributi(dimensione);
    auto* attributi = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(spazio_attributi.data());
    bool con_lista = InitializeProcThreadAttributeList(attributi, 1, 0, &dimensione) &&
                     (lista.empty() || UpdateProcThreadAttribute(attributi, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                                 lista.data(), lista.size() * sizeof(HANDLE),
                                                                 nullptr, nullptr));

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = h_in;
    si.StartupInfo.hStdOutput = h_out;
    si.StartupInfo.hStdError = h_err;
    if (con_lista && !lista.empty()) si.lpAttributeList = attributi;

    std::wstring riga;
    for (const auto& a : avvio.argomenti) aggiungi_argomento(riga, win::largo(a));
    DWORD bandiere = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
    if (si.lpAttributeList) bandiere |= EXTENDED_STARTUPINFO_PRESENT;
    // Its own process group: a Ctrl-C meant for us does not reach the child.
    if (avvio.sessione_propria) bandiere |= CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS;
    PROCESS_INFORMATION pi{};
    // No application name: Windows looks the program up on PATH (adding
    // ".exe") the way a console does.
    const BOOL creato = CreateProcessW(nullptr, riga.data(), nullptr, nullptr, TRUE, bandiere, nullptr, nullptr,
                                       &si.StartupInfo, &pi);
    const DWORD errore = GetLastError();
    if (con_lista) DeleteProcThreadAttributeList(attributi);
    if (!creato) {
        errore_os = int(errore);
        return EsitoAvvio::avvio_fallito;
    }
    // The job is joined while the child is still suspended, so that nothing
    // it starts can escape it.
    HANDLE lavoro = CreateJobObjectW(nullptr, nullptr);
    if (lavoro && !AssignProcessToJobObject(lavoro, pi.hProcess)) {
        CloseHandle(lavoro);
        lavoro = nullptr;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    {
        std::lock_guard<std::mutex> l(*tabella_m);
        tabella->push_back({pi.hProcess, lavoro});
    }
    pid_ = int(reinterpret_cast<intptr_t>(pi.hProcess));
    if (in_scrittura) fd_ingresso_ = _open_osfhandle(reinterpret_cast<intptr_t>(in_scrittura.rilascia()), _O_WRONLY | _O_BINARY);
    if (out_lettura) fd_uscita_ = _open_osfhandle(reinterpret_cast<intptr_t>(out_lettura.rilascia()), _O_RDONLY | _O_BINARY);
    return EsitoAvvio::avviato;
}

void Processo::chiudi_ingresso() { chiudi_fd(fd_ingresso_); }
void Processo::chiudi_uscita() { chiudi_fd(fd_uscita_); }

bool Processo::terminato() {
    if (pid_ <= 0) return true;
    HANDLE h = maniglia(pid_);
    if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return false;
    DWORD codice = 0;
    codice_ = GetExitCodeProcess(h, &codice) ? int(codice) : -1;
    HANDLE lavoro = lavoro_di(h, true);
    if (lavoro) CloseHandle(lavoro);
    CloseHandle(h);
    pid_ = -1;
    return true;
}

bool Processo::attendi(int limite_ms) {
    if (pid_ <= 0) return true;
    WaitForSingleObject(maniglia(pid_), limite_ms < 0 ? 0 : DWORD(limite_ms));
    return terminato();
}

// The whole job goes, the child and whatever it started; the exit code is
// not the child's own, so it reads as -1 as after a kill on Linux.
// A windowless child has no polite stop on Windows (no console to send a
// break to): the caller's grace period passes and termina() ends it.
void Processo::chiedi_fine() {}

void Processo::termina() {
    if (pid_ <= 0) return;
    HANDLE h = maniglia(pid_);
    HANDLE lavoro = lavoro_di(h, true);
    if (lavoro) {
        TerminateJobObject(lavoro, 1);
        CloseHandle(lavoro);
    }
    TerminateProcess(h, 1);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
    codice_ = -1;
    pid_ = -1;
}

// Windows keeps no zombies: closing our handles lets the child run on alone.
void Processo::abbandona() {
    if (pid_ <= 0 || terminato()) return;
    HANDLE h = maniglia(pid_);
    HANDLE lavoro = lavoro_di(h, true);
    if (lavoro) CloseHandle(lavoro);
    CloseHandle(h);
    pid_ = -1;
}

// Pipes cannot be waited on: their content is peeked at every few
// milliseconds. A pipe whose writer is gone counts as ready (the read then
// gives the end).
int attendi_dati(int fd, int limite_ms) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) return -1;
    const auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(limite_ms < 0 ? 0 : limite_ms);
    for (;;) {
        DWORD disponibili = 0;
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &disponibili, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? 1 : -1;
        if (disponibili > 0) return 1;
        if (std::chrono::steady_clock::now() >= limite) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace piattaforma
