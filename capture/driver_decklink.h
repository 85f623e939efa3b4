// The adapter over Blackmagic's DeckLink driver: maps the driver's COM
// interfaces (SDK 11.6 headers, third_party/decklink) onto the capture seam,
// so the recorder lists and captures a real card's ports exactly as it does
// the simulated card's. On Linux a loader of our own opens libDeckLinkAPI.so
// with dlopen (driver_decklink_linux.cpp), so a machine without Desktop Video
// gets a clear "absent" text for the session log instead of a failed link; on
// Windows (windows/driver_decklink.cpp) the driver is the COM server Desktop
// Video registers, created with CoCreateInstance, its interfaces from the
// header widl makes of the SDK's interface definitions (third_party/decklink/idl).
// Only this adapter, its loader and decklink_sdk.h see the SDK's headers.
//
// How SDK 11.6 differs from the seam and what the adapter does about it:
// - Linux strings are char* the caller frees with free(), Windows strings
//   BSTRs freed with SysFreeString; they are copied into UTF-8 std::string
//   and freed at once; Windows flags are BOOL, Linux ones bool;
// - every interface is reference counted; the adapter owns one reference per
//   object it holds and releases it in its destructor; a frame's timecodes
//   are released when the callback that lent the frame returns;
// - result codes are passed on as the driver's own number (Linux's values
//   differ from Windows': E_FAIL is 0x80000008 there), so a refusal shows
//   exactly what the driver said;
// - a frame's bytes are on the frame itself (GetBytes): 11.6 has no separate
//   video buffer interface, so the seam's buffer opens and closes access as
//   no-ops around the frame's GetBytes;
// - DoesSupportVideoMode also answers the mode the card would actually
//   capture; the seam asks only yes or no, so that answer is dropped;
// - GetStreamTime takes its time scale last, GetHardwareReferenceTimestamp
//   first; the seam takes it first for both;
// - the seam's callback is called through a COM object of the adapter's,
//   which stops passing calls on once the streams are stopped or the
//   callback removed, and waits for a call in progress: StopStreams and
//   SetCallback(null) return with no callback running.
// Interfaces are asked for by the newest ID the headers know, then older ones
// with the same operations: IDeckLinkInput 11.6, 11.5.1, 11.4;
// IDeckLinkProfileAttributes 11.6, then IDeckLinkAttributes 10.11; the
// callback answers 11.6's and 11.5.1's callback IDs.
#pragma once

#include <memory>
#include <string>

#include "capture/scheda.h"

#ifdef _WIN32
// The driver is a COM server: there is no library name to give; the
// parameter is kept for the same call on both platforms.
constexpr const char* libreria_decklink = "";
#else
// The library name the loader asks the dynamic linker for.
constexpr const char* libreria_decklink = "libDeckLinkAPI.so";
#endif

// The driver, or null with the reason in `errore`. `assente`, when given,
// says whether the driver is simply not installed (Linux: no library found;
// Windows: its iterator's class is not registered) rather than installed and
// failing (a library that does not load or lacks the entry point, a COM
// server that does not start): only then is it "absent". `libreria` (Linux)
// may be a bare name (found through the dynamic linker's search path) or a
// path.
std::unique_ptr<DriverCattura> apri_driver_decklink(std::string& errore,
                                                    const std::string& libreria = libreria_decklink,
                                                    bool* assente = nullptr);
