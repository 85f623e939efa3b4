// How the interactive recorder shows its page: in a window of its own, in
// the web browser, or not at all (a remote or headless machine).
#pragma once

enum class Apertura { finestra = 0, browser = 1, nessuna = 2 };
