// A machine without WebKitGTK, for one program run: a folder that the
// dynamic linker searches first (LD_LIBRARY_PATH) holding a file of
// WebKitGTK's library name that is no library, so the library cannot load,
// exactly as where it is not installed. Nothing of the machine changes.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

// Makes the folder under `base` and adds its LD_LIBRARY_PATH to `ambiente`.
inline void nascondi_webkit(const std::filesystem::path& base, std::map<std::string, std::string>& ambiente) {
    const std::filesystem::path cartella = base / "senza-webkit";
    std::filesystem::create_directories(cartella);
    std::ofstream(cartella / "libwebkit2gtk-4.1.so.0") << "hidden by the test: not a library\n";
    ambiente["LD_LIBRARY_PATH"] = cartella.string();
}

// The start of the window's line when WebKitGTK cannot be loaded; a build
// without the window's module says that instead.
inline std::string riga_senza_webkit() {
#if PELAGORA_CON_FINESTRA
    return "⚠ window: WebKitGTK 4.1 cannot be loaded (";
#else
    return "⚠ window: this build has no web view (pelagora-finestra.so is not beside the program)";
#endif
}

// The interactive recorder's line that says where its page shows: the one
// after the session log's first line.
inline std::string riga_apertura_di(const std::string& uscita) {
    const size_t a = uscita.find('\n');
    if (a == std::string::npos) return {};
    const size_t b = uscita.find('\n', a + 1);
    return uscita.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}
