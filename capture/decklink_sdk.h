// Between the DeckLink adapter (driver_decklink.cpp, the same on every
// platform) and its platform's loader: where the driver's first objects come
// from and how its strings are given back. The Linux loader
// (driver_decklink_linux.cpp) opens libDeckLinkAPI.so with dlopen and frees
// strings with free(); the Windows loader (windows/driver_decklink.cpp)
// creates the same objects with CoCreateInstance and frees BSTRs. Only these
// files include the SDK's headers (on Windows the header widl makes from the
// SDK's interface definitions, which holds every generation at once).
#pragma once

#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <oleauto.h>

#include "DeckLinkAPI.h"
#else
#include "DeckLinkAPI.h"
#include "DeckLinkAPIVideoInput_v11_4.h"
#include "DeckLinkAPIVideoInput_v11_5_1.h"
#include "DeckLinkAPI_v10_11.h"
#endif
#include "capture/scheda.h"

#ifdef _WIN32
// A string as the driver hands it out: a BSTR the caller frees with
// SysFreeString; a yes or no: a BOOL.
using TestoDeckLink = BSTR;
using FlagDeckLink = BOOL;
#else
// A string as the driver hands it out: a char* of its malloc; a yes or no: a bool.
using TestoDeckLink = const char*;
using FlagDeckLink = bool;
#endif

// Copies a driver string into UTF-8 and gives it back to the driver's
// allocator; null gives the empty text.
std::string prendi_testo_decklink(TestoDeckLink testo);

// The loaded driver. It stays loaded while any object that came from it is
// alive: every wrapper of the adapter holds a shared_ptr to it.
class CaricatoreDeckLink {
  public:
    virtual ~CaricatoreDeckLink() = default;
    // Null when the driver gives none.
    virtual IDeckLinkIterator* crea_iteratore() = 0;
    virtual IDeckLinkAPIInformation* crea_info() = 0;
};

// The seam's driver over a loaded library.
std::unique_ptr<DriverCattura> driver_su_caricatore(std::shared_ptr<CaricatoreDeckLink> caricatore);
