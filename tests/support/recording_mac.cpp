#include "support/recording_mac.h"

#include <sstream>

#include "runtime/emulator.h"

namespace recording_mac {
namespace {

std::vector<std::string> recorded;
int mode = 0;

template <typename... Args>
void record(const char* name, Args... args) {
  std::ostringstream line;
  line << name;
  ((line << ' ' << args), ...);
  recorded.push_back(line.str());
}

}  // namespace

void reset(int pad_mode) {
  recorded.clear();
  mode = pad_mode;
}

void set_pad_mode(int pad_mode) { mode = pad_mode; }

std::vector<std::string> calls() { return recorded; }

}  // namespace recording_mac

using recording_mac::record;

extern "C" {

void mac_hid_key(int usage, int pressed) { record("hid_key", usage, pressed); }
void mac_release_all_keys(void) { record("release_all_keys"); }
void mac_mouse(int dx, int dy, int left, int right) { record("mouse", dx, dy, left, right); }
void mac_pad_button(int pad, int input, int pressed) { record("pad_button", pad, input, pressed); }
void mac_pad_stick(int pad, int stick, float x, float y) { record("pad_stick", pad, stick, x, y); }
void mac_pad_trigger(int pad, int trigger, float value) {
  record("pad_trigger", pad, trigger, value);
}
void mac_pad_release_all(void) { record("pad_release_all"); }
int mac_pad_mode(void) { return recording_mac::mode; }
}
