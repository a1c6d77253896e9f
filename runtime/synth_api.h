// The synth host's calls for the front end: module selection, options and
// the panel picture (runtime/synth_host.h says how the host serves them).
// Declared apart from the host so that the units serving them, the module
// rows and options among them, need not include the host.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
namespace mac {

// OFF and the modules of synth/sound_modules.h: 0 "OFF", 1 SC-55,
// 2 SC-88Pro, 3 the CM-64 family, 4 MU2000.
inline constexpr int kSynthModules = 5;

}  // namespace mac

extern "C" {
#endif

// Module selection and state. Indices are those of the module table.
// "OFF", "SC-55", "SC-88PRO", the CM-64 family name, "MU2000" for 0-4;
// "" otherwise.
const char* mac_synth_name(int index);
// 1 for OFF and for a module whose folder exists in the data folder.
int mac_synth_available(int index);
// Asks the synth thread for a module and routes the machine's MIDI to it
// (mac::MachineMidiRoute); anything outside 0-4 is ignored.
void mac_select_synth(int index);
int mac_synth_current(void);  // the module driven, 0 for none
int mac_synth_loading(void);  // the module being loaded, 0 for none
// The message of the last failed load, "" when there is none. A copy that
// stays valid until this thread calls again.
const char* mac_synth_error(void);
int mac_midi_received(void);
// Clamped to -24 ... +24 dB; acts from the next rendered block.
void mac_set_midi_gain_db(int db);

// SoundFonts of the "fluidsynth" folder and CM-32P card images of "cm64",
// by index into lists that change only at a rescan. Names are copies valid
// until this thread calls the same function again; -1 asks for the SC-55's
// own waves or for no card.
int mac_soundfont_count(void);
const char* mac_soundfont_name(int index);
void mac_set_sc55_waves(int index);
int mac_cm64_card_count(void);
const char* mac_cm64_card_name(int index);
void mac_set_cm64_card(int index);
int mac_cm64_card_slot(void);

// Draws the active module's front panel into a width x height RGB565 buffer
// (rows packed). 1: a text panel was drawn; 2: the MU2000 panel was drawn
// into its first 480 x 152 pixels; 0: nothing was drawn. Never waits for the
// synth thread.
int mac_synth_lcd(uint16_t* pixels, int width, int height);

#ifdef __cplusplus
}
#endif
