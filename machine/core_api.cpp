// The layout of the API's records, and the x68k_* settings that live outside
// the machine object: the MIDI routing and gain, the synth LCD's auto-off and
// the CM-64 card slot. The functions that act on the machine are in
// machine_api.cpp.
#include "machine/core_api.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

// The line state is a packed record whose byte offsets the CRTC, the video
// controller and any line hook rely on; the machine compares it byte for byte.
static_assert(sizeof(x68k_line_state) == 119);
static_assert(offsetof(x68k_line_state, sp_line) == 24);
static_assert(offsetof(x68k_line_state, bg_cell16) == 44);
static_assert(offsetof(x68k_line_state, line_mode) == 45);
static_assert(offsetof(x68k_line_state, contrast) == 46);
static_assert(offsetof(x68k_line_state, vc) == 47);
static_assert(offsetof(x68k_line_state, crtc) == 53);
static_assert(offsetof(x68k_line_state, sp_regs) == 101);

namespace {

unsigned g_midi_devices = 0;
int g_midi_device = 0;
int g_midi_gain_db = 0;
int g_lcd_auto_off = 1;
int g_cm64_cards = 0;
std::atomic<int> g_cm64_card{-1};

}  // namespace

extern "C" {

void x68k_set_midi_devices(unsigned mask) { g_midi_devices = mask; }

void x68k_set_midi_label(int, const char*) {}

void x68k_set_midi_device(int device) { g_midi_device = device; }

int x68k_midi_device(void) {
  if (g_midi_device == 0) return 0;
  return (g_midi_devices >> (unsigned(g_midi_device) % 32)) & 1 ? g_midi_device : 0;
}

int x68k_midi_gain_db(void) { return g_midi_gain_db; }

void x68k_set_midi_gain_db(int db) { g_midi_gain_db = std::clamp(db, -24, 24); }

void x68k_set_lcd_auto_off(int flag) { g_lcd_auto_off = flag != 0; }

int x68k_lcd_auto_off(void) { return g_lcd_auto_off; }

void x68k_set_cm64_cards(int count, int current) {
  g_cm64_cards = std::max(count, 0);
  g_cm64_card.store(current >= -1 && current < g_cm64_cards ? current : -1);
}

int x68k_cm64_card(void) { return g_cm64_card.load(); }

void x68k_set_cm64_card(int card) {
  if (card >= -1 && card < g_cm64_cards) g_cm64_card.store(card);
}

}  // extern "C"
