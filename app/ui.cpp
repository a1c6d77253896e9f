// For now the interface draws nothing over the picture and the settings stay
// at their defaults: nothing is read from or written to "settings.ini" yet,
// and nothing is pushed into the runtime at launch. The state the shell sets
// is kept so the interface can use it once it is drawn.
#include "app/ui.h"

#include <string>

namespace {

Settings settings;
std::string missing_rom;
bool window_open = false;
bool handheld = false;

}  // namespace

void ui_draw() {}

void ui_picture_rect(int width, int height, int* x, int* y, int* w, int* h) {
  *x = 0;
  *y = 0;
  *w = width;
  *h = height;
}

void ui_set_missing_rom(const char* name) {
  missing_rom = name ? name : "";
  if (name) window_open = true;
}

const char* ui_missing_rom() { return missing_rom.c_str(); }
void ui_toggle_settings() { window_open = !window_open; }
bool ui_settings_open() { return window_open; }
void ui_set_handheld(bool on) { handheld = on; }
void ui_pad_mode_changed(int mode) { settings.padMode = mode; }

Settings& ui_settings() { return settings; }
void ui_load_settings() {}
bool ui_apply_at_launch() { return true; }
