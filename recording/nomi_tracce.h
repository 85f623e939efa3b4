// How the tracks of a recording are named from their inputs.
#pragma once

#include <string>
#include <vector>

// The text with each of \ / : * ? " < > | replaced by "_", so it can be a file name.
std::string nome_file(const std::string& testo);

// The track names of a recording, in track order: for each input (by its
// base name, already passed through `nome_file`) one name per copy: the base
// itself with fewer than 2 copies, else "<base> copia <c>"; a name already
// taken by an earlier track becomes "<base> (k)" with the first free k from
// 2 on. `ingresso_di` receives, per track, the position of its input. With
// `copie` below 1 there are no tracks.
std::vector<std::string> nomi_tracce(const std::vector<std::string>& basi, int copie,
                                     std::vector<size_t>& ingresso_di);

// The HyperDeck clip name of a recording folder: `nome_file` of its last path
// component. Control characters become "_" as well: a clip name travels
// inside a one-line protocol command and must not be able to add a line.
std::string nome_clip(const std::string& cartella);
