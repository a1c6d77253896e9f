// Games are not opened yet: the path is only remembered.
#include "app/game.h"

namespace {

std::string pending;

}  // namespace

void ui_open_game(const std::string& path) { pending = path; }
