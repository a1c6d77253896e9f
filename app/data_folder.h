// The per-user data folder, where the ROMs, "settings.ini" and the module
// folders live, and the executable's own folder.
#pragma once

#include <string>

// The data folder's path by the rules; creates nothing. Null environment
// values are unset variables.
std::string choose_data_dir(bool handheld, const std::string& exe_dir,
                            const char* xdg_data_home, const char* home);

// Handheld mode keeps its data beside the executable; set before the first
// data_dir call, which fixes the folder.
void data_dir_set_handheld(bool handheld);
// The data folder, chosen and created on the first call.
std::string data_dir();
// The running executable's folder; empty when it cannot be found.
std::string exe_dir();
