// Opening a game: a disk image or an m3u list given on the command line,
// dropped on the window or handed over by a second start.
#pragma once

#include <string>

void ui_open_game(const std::string& path);
