// The CM-64 module front: the Roland CM-64, CM-32L or MT-32, whichever the
// ROMs present call for, as the synth host drives it. Everything is called
// on the synth thread except: `lcd` (user-interface thread, under the synth
// host's engine lock), `note_rom`, `forget_roms` and `is_card` (whichever
// thread rescans the data folder), `model_name` and `has_card_slot` (any
// thread). Those are safe to call while the synth thread works. The
// functions drive one default module (cm64_module.h).
#pragma once

#include <cstdint>
#include <vector>

#include "synth/synth_lcd_frame.h"

namespace cm64 {

using Bytes = std::vector<uint8_t>;

// An opaque ROM collection (synth/cm64/front_roms.h).
struct Roms;

Roms* new_roms();
// A null pointer is allowed.
void delete_roms(Roms* roms);
// Offers one file of 1 byte to 1 MiB; true when it is a known ROM or ROM
// piece (kept unless a better or earlier copy is there).
bool add_rom(Roms* roms, Bytes&& bytes);

// Frees the collection, then builds the engine of the model the ROMs call
// for, with the card image (empty: no card). True at once when an engine
// exists; false with a message in `error` otherwise.
bool create(Roms* roms, const Bytes& card, const char*& error);

// Records a ROM the module recognises (or a 1 MiB file of two recognised
// halves) for `stale`, `model_name` and `has_card_slot`; false otherwise.
bool note_rom(const Bytes& bytes);
// Clears what `note_rom` recorded.
void forget_roms();
// True when the bytes decode as a CM-32P card image.
bool is_card(const Bytes& bytes);
// True when the ROMs recorded call for another model than the one built.
bool stale();

// Destroys the engine and everything of it (the panel pictures too); the
// built model becomes none.
void destroy();
// With the CM-64 built, rebuilds it with the same ROMs and this card (empty:
// no card); false, with nothing changed, otherwise or when that fails.
bool set_card(const Bytes& card);

// "CM-64", "CM-32L" or "MT-32": the model built, or before a build the one
// the recorded ROMs call for ("CM-64" when they call for none).
const char* model_name();
// Whether that model has the card slot (the CM-64).
bool has_card_slot();

// One complete MIDI message to both parts.
void midi(const uint8_t* bytes, unsigned length);
// Interleaved 16-bit stereo frames at 48 kHz; silence without an engine.
void render(int16_t* out, int frames);
// Fills the frame with the part panel and green panel colours; false without
// an engine.
bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds);

// Whether an engine is built.
bool ready();
// The front does not count voices: always 0.
int voices_in_use();

}  // namespace cm64
