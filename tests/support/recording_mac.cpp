/*
 * Stands in for the mac_* C entry points. Each command call appends a line of its name and
 * arguments to a list that calls() returns, and each query answers from the Answers a test fills
 * through answers(). A test calls reset first, which empties the list, sets the pad mode and
 * restores default answers, then drives the code and compares the recorded lines.
 */
#include "support/recording_mac.h"

#include <algorithm>
#include <sstream>

#include "runtime/emulator.h"
#include "runtime/synth_host.h"

namespace recording_mac {
namespace {

std::vector<std::string> recorded;
int mode = 0;
Answers answered;

template <typename... Args>
void record(const char* name, Args... args) {
  std::ostringstream line;
  line << name;
  ((line << ' ' << args), ...);
  recorded.push_back(line.str());
}

// A null path is recorded as "null", so the line keeps one word per argument.
const char* shown(const char* path) { return path ? path : "null"; }

// A null path is never refused; any other path is refused when it is listed in answers().refused.
bool refused(const char* path) {
  return path && std::find(answered.refused.begin(), answered.refused.end(), path) !=
                     answered.refused.end();
}

// Copies that stay valid until the next call, as the runtime's names do.
const char* name_in(const std::vector<std::string>& names, int index) {
  // Each call overwrites the one thread-local copy, so a returned name stays valid until the next
  // call on the same thread, and an index out of range gives "".
  static thread_local std::string copy;
  copy = index >= 0 && index < static_cast<int>(names.size()) ? names[index] : "";
  return copy.c_str();
}

}  // namespace

void reset(int pad_mode) {
  recorded.clear();
  mode = pad_mode;
  answered = Answers{};
}

void set_pad_mode(int pad_mode) { mode = pad_mode; }

Answers& answers() { return answered; }

// Returns a copy, so calls recorded later do not change a list a test has already taken.
std::vector<std::string> calls() { return recorded; }

}  // namespace recording_mac

using recording_mac::record;
using recording_mac::shown;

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
// Answers with the mode last given to reset or set_pad_mode, and records nothing.
int mac_pad_mode(void) { return recording_mac::mode; }
void mac_pad_set_mapping(const char* text) { record("pad_set_mapping", shown(text)); }
void mac_pad_set_mode(int mode) { record("pad_set_mode", mode); }

void mac_set_layout_jis(int jis) { record("set_layout_jis", jis); }
void mac_set_boot_device(int device) { record("set_boot_device", device); }
void mac_reset(void) { record("reset"); }
void mac_nmi(void) { record("nmi"); }
void mac_set_cpu_mhz(int mhz) { record("set_cpu_mhz", mhz); }
void mac_set_ram_mb(int mb) { record("set_ram_mb", mb); }
void mac_set_fd_wait(int mode) { record("set_fd_wait", mode); }
void mac_set_fd_fast(int on) { record("set_fd_fast", on); }
void mac_set_cpu_nowait(int on) { record("set_cpu_nowait", on); }

int mac_set_fd(int drive, const char* path) {
  // The call is recorded even when the path is refused, and -1 is then returned.
  record("set_fd", drive, shown(path));
  return recording_mac::refused(path) ? -1 : 0;
}
int mac_set_hd(int unit, const char* path) {
  record("set_hd", unit, shown(path));
  return recording_mac::refused(path) ? -1 : 0;
}
int mac_set_scsi(int id, const char* path) {
  record("set_scsi", id, shown(path));
  return recording_mac::refused(path) ? -1 : 0;
}
int mac_launch(const char* fd0, const char* fd1, const char* hd0, const char* scsi0,
               int boot_scsi) {
  // All or nothing: a refused path leaves no command behind.
  for (const char* path : {fd0, fd1, hd0, scsi0})
    if (recording_mac::refused(path)) return -1;
  record("launch", shown(fd0), shown(fd1), shown(hd0), shown(scsi0), boot_scsi);
  return 0;
}

const char* mac_synth_name(int index) {
  static const char* const names[] = {"OFF", "SC-55", "SC-88PRO", "CM-64", "MU2000"};
  return index >= 0 && index < 5 ? names[index] : "";
}
int mac_synth_available(int index) {
  if (index == 0) return 1;
  // Index 0 is always available, and index i from 1 to 4 is available when bit i of synth_folders
  // is set; synth_folders = 0b1000 allows only index 3.
  return index > 0 && index < 5 && (recording_mac::answers().synth_folders >> index & 1) ? 1 : 0;
}
void mac_select_synth(int index) { record("select_synth", index); }
void mac_set_midi_gain_db(int db) { record("set_midi_gain_db", db); }
int mac_soundfont_count(void) { return static_cast<int>(recording_mac::answers().soundfonts.size()); }
const char* mac_soundfont_name(int index) {
  return recording_mac::name_in(recording_mac::answers().soundfonts, index);
}
void mac_set_sc55_waves(int index) { record("set_sc55_waves", index); }
int mac_cm64_card_count(void) { return static_cast<int>(recording_mac::answers().cards.size()); }
const char* mac_cm64_card_name(int index) {
  return recording_mac::name_in(recording_mac::answers().cards, index);
}
void mac_set_cm64_card(int index) { record("set_cm64_card", index); }
int mac_cm64_card_slot(void) { return recording_mac::answers().card_slot ? 1 : 0; }
}
