// The adapter over Blackmagic's DeckLink driver on Linux: loads
// libDeckLinkAPI.so with a loader of our own (dlopen/dlsym), so a machine
// without Desktop Video gets a clear "absent" text instead of a failed link
// or a message on the raw console, and maps the driver's COM interfaces onto
// the capture seam. This file and its .cpp are the only code that sees the
// SDK's headers.
//
// How the SDK differs from the seam and what the adapter does about it:
// - Linux strings are char* the caller frees with free(); they are copied
//   into UTF-8 std::string and freed at once;
// - every interface is reference counted; the adapter owns one reference per
//   object it holds and releases it in its destructor;
// - result codes are passed on as the driver's own number (Linux's values
//   differ from Windows': E_FAIL is 0x80000008 there), so a refusal shows
//   exactly what the driver said.
// Only the listing side is mapped: names, API version and profile
// attributes. A device offers no input interface through this adapter yet,
// so opening one for capture is refused by the caller as for an output-only
// port.
#pragma once

#include <memory>
#include <string>

#include "capture/scheda.h"

// The library name the loader asks the dynamic linker for.
constexpr const char* libreria_decklink = "libDeckLinkAPI.so";

// The driver, or null with the reason in `errore` when the library does not
// load or lacks the iterator's entry point. `libreria` may be a bare name
// (found through the dynamic linker's search path) or a path.
std::unique_ptr<DriverCattura> apri_driver_decklink(std::string& errore,
                                                    const std::string& libreria = libreria_decklink);
