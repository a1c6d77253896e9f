// What the interface shows and keeps between frames, apart from its drawing:
// which windows are open, handheld mode, the missing system ROM, whether file
// dialogs can open, and the answers to a pad mode switched on the pad. Main
// thread only.
#pragma once

#include <string>

struct UiState {
  bool window_open = false;  // the settings window
  bool handheld = false;
  bool show_stats = false;
  bool show_synth = false;
  std::string missing_rom;  // empty when none
  // The system ROM files as the last start that found one missing saw
  // them (system_rom_files).
  std::string rom_files_tried;
  // A file dialog failed to open: the system has neither a desktop portal
  // nor zenity, and the files have to be copied by hand.
  bool no_file_dialog = false;
};

UiState& ui_state();

// A non-null name also opens the settings window, and notes the system ROM
// files as the failed start saw them.
void ui_set_missing_rom(const char* name);
// What the data folder holds under the system ROMs' names, each file's
// size, change time and identity: equal texts mean unchanged files.
std::string system_rom_files();
const char* ui_missing_rom();
void ui_toggle_settings();
bool ui_settings_open();
void ui_set_handheld(bool on);
// Whether the synth panel is shown; the handheld menu toggles it.
bool* ui_show_synth();
// The entries of a folder of the data folder whose names do not begin with
// ".", files and folders alike; 0 when it does not exist.
int ui_rom_count(const char* folder);
// The input layer's hook for a pad mode switched with SELECT+START.
void ui_pad_mode_changed(int mode);
