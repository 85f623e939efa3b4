// The session log: everything printed in a run is copied, with a time stamp
// in front of every line, into a file of the per-user "logs" folder while it
// still shows on the console.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <string>

// Starts the log. Never fails visibly: without a log the program prints as usual.
void avvia_registro();

// Stops the redirection and waits (briefly) until every byte printed so far
// has reached the console and the log. Called at exit; harmless twice.
void chiudi_registro();

// Deletes the oldest ".log" files of the folder so that at most `tieni` remain.
void pota_registri(const std::filesystem::path& cartella, size_t tieni);

// "Pelagora %Y-%m-%d %H-%M-%S <pid>.log"
std::string nome_registro(std::time_t quando, int pid);
