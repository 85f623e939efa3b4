// Repair of a recording folder left by an interrupted recording (power cut,
// crash, killed process). Every MOV of the folder is examined with its WAV;
// whatever is not intact is moved into "interrotti" inside the folder and a
// clean copy is written back under its own name. Nothing is ever deleted.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

// The marker files that say a recording in the folder never stopped cleanly.
inline constexpr const char* marcatore_registrazione = "RECORDING IN PROGRESS.txt";
inline constexpr const char* marcatore_registrazione_vecchio = "REGISTRAZIONE IN CORSO.txt";
// Room a recording keeps on its drive for its records, so that a drive that
// fills up during the recording still gets them; given back at the stop.
inline constexpr const char* riserva_registri = "riserva.tmp";

// Repairs every ".mov" of the folder (not recursive) in a stable order.
// Returns the number of tracks repaired (0 when all were intact) or -1 when a
// track was not repaired or failed verification; the marker files are
// removed only when no track failed, so that a failed repair is tried again.
// A track with no frame at all is put aside with its WAV and counts as done.
// In an interrupted folder, tracks of one recording (one start timecode)
// that would end on different frames are all cut to the shortest.
// A file-system error (listing, creating "interrotti", renaming) ends the
// repair at once: -1 with `errore` set to the operation and the system's
// message. `errore` is empty otherwise. `file_spostati`, when given, gets
// the number of files moved into "interrotti", so that a caller only says
// the originals are there when some are.
// The caller holds the folder's lock (platform/blocco_cartella.h): a
// recording that is still writing into the folder must not be repaired.
int ripara_cartella(const std::filesystem::path& cartella, int fps, std::string& errore,
                    int* file_spostati = nullptr);

// Moves the file into "interrotti" beside it, as "name (2).ext", "(3)"... when
// the name is taken, and returns the new path. On a file-system error returns
// an empty path with `errore` set; the file then stays where it was.
std::filesystem::path metti_da_parte(const std::filesystem::path& file, std::string& errore);

// "<operation> <path>: <system message>", the text of a file-system error.
std::string errore_file_system(const char* operazione, const std::filesystem::path& percorso,
                               const std::error_code& codice);
