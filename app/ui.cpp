// For now the interface draws nothing over the picture, notices included.
// The state the shell and the other modules set is kept so the interface
// can use it once it is drawn.
#include "app/ui.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace {

constexpr int64_t kNoticeMs = 2500;

std::string notice;
int64_t notice_until_ms = 0;  // steady clock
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
void ui_pad_mode_changed(int mode) {
  ui_settings().padMode = mode;
  ui_save_settings();
  ui_notice(mode == 1 ? "CONTROLLER: KEYBOARD" : "CONTROLLER: JOYSTICK");
}

void ui_notice(const std::string& text) {
  using namespace std::chrono;
  notice = text;
  notice_until_ms =
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + kNoticeMs;
}
