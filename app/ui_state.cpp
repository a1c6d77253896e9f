#include "app/ui_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "app/data_folder.h"
#include "app/notice.h"
#include "app/settings.h"
#include "app/ui_model.h"

namespace {

UiState state;

}  // namespace

UiState& ui_state() { return state; }

void ui_set_missing_rom(const char* name) {
  state.missing_rom = name ? name : "";
  if (!name) return;
  state.window_open = true;
  state.rom_files_tried = system_rom_files();
}

std::string system_rom_files() {
  std::string seen;
  for (const char* name : {"iplrom.dat", "cgrom.dat"}) {
    struct stat st;
    seen += name;
    // The change time moves with every write and rename, also where a copy
    // keeps the file's own modification time.
    if (stat((data_dir() + "/" + name).c_str(), &st) == 0)
      seen += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_ctim.tv_sec) + "." +
              std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(st.st_ino);
    seen += "\n";
  }
  return seen;
}

const char* ui_missing_rom() { return state.missing_rom.c_str(); }
void ui_toggle_settings() { state.window_open = !state.window_open; }
bool ui_settings_open() { return state.window_open; }
void ui_set_handheld(bool on) { state.handheld = on; }
bool* ui_show_synth() { return &state.show_synth; }

int ui_rom_count(const char* folder) {
  int count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(data_dir() + "/" + folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind('.', 0) != 0) ++count;
  }
  return count;
}

void ui_pad_mode_changed(int mode) {
  ui_settings().padMode = mode;
  // A failed save's notice comes second, so it is the one shown.
  ui_notice(ui_model::pad_mode_notice(mode));
  ui_save_settings();
}
