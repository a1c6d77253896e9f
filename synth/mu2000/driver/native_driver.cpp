/*
 * Resolves drum data and dispatches note-ons: part bytes are read from the shared synth state, a
 * part's kit comes from a ROM pointer table and a note's drum record from that kit, and drum setup
 * parameters come from editable setups in modes 2-5, the ROM record or ROM defaults. Note-ons go
 * to the drum path or, with a valid voice offset, to melodic_on.
 */
#include "synth/mu2000/driver/native_driver.h"
#include "synth/mu2000/driver/part_bytes.h"

#include <cstring>

#include "synth/mu2000/engine/synth_state.h"

namespace xg {

namespace {

using namespace part_bytes;

// Program-ROM tables of the drum paths.
constexpr uint32_t kKitPointers = 0x292250;
constexpr uint32_t kKitAddressFirst = 0x200000;
constexpr uint32_t kKitAddressLast = 0x2FFFF0;
constexpr uint32_t kDrumVoices = 0x283DD0;
constexpr uint32_t kDrumDefaults = 0x1F530C;  // drum-setup parameters 0-10

// Part-record bytes past the multi-part parameters.

}  // namespace

native_driver::native_driver() {
  // Key-ons queue here on the synth thread; each entry holds slots no other
  // entry holds, so 128 entries is the most there can be.
  pending_keys.reserve(kPendingCapacity);
}

int native_driver::part_byte(int part, int index) const {
  // Out-of-range parts and missing state read as 0.
  if (!state || part < 0 || part >= kParts) return 0;
  return state->parts[part][index];
}

// The kit byte is signed; negative kits and pointers outside the kit window give 0, meaning none.
uint32_t native_driver::kit_record(int part) const {
  if (!rom || !state) return 0;
  const int kit = int8_t(state->parts[part][kKitByte]);
  if (kit < 0) return 0;
  const uint32_t address = rom32(kKitPointers + 4 * uint32_t(kit));
  if (address < kKitAddressFirst || address > kKitAddressLast) return 0;
  return address;
}

// A kit holds a 16-bit entry per note, 0xFFFF meaning none, each an offset from the drum-voice
// base.
uint32_t native_driver::drum_record(int part, int note) const {
  const uint32_t kit = kit_record(part);
  if (!kit || note < 0 || note > 127) return 0;
  const uint16_t entry = rom16(kit + 2 * uint32_t(note));
  if (entry == 0xFFFF) return 0;
  return kDrumVoices + entry;
}

// Gives -1 outside notes 13-91 or parameters 0-22. A ROM record supplies parameters 2-10, 16-19,
// 21 and 22, others 64; with no record, 0-10 come from ROM defaults and 18 and 19 give 12 and 54.
int native_driver::drum_setup_of(int part, int note, int parameter) const {
  if (note < 13 || note > 91 || parameter < 0 || parameter > 22) return -1;
  const int mode = part_mode(part);
  if (mode >= 2 && mode <= 5) return state->drum_setups[mode - 2][note - 13][parameter];
  if (const uint32_t record = drum_record(part, note)) {
    const bool from_record = (parameter >= 2 && parameter <= 10) || (parameter >= 16 && parameter <= 19) ||
                             parameter == 21 || parameter == 22;
    return from_record ? rom8(record + uint32_t(parameter)) : 64;
  }
  if (parameter <= 10) return rom8(kDrumDefaults + uint32_t(parameter));
  if (parameter == 18) return 12;
  if (parameter == 19) return 54;
  return 64;
}

// Notes outside 13-91 are always received; otherwise parameter 10 decides.
bool native_driver::drum_rcv_note_on(int part, int note) const {
  if (note < 13 || note > 91) return true;
  const int mode = part_mode(part);
  if (mode >= 2 && mode <= 5) return state->drum_setups[mode - 2][note - 13][10] != 0;
  if (const uint32_t record = drum_record(part, note)) return rom8(record + 10) != 0;
  return rom8(kDrumDefaults + 10) != 0;
}

// Nonzero part modes go to the drum path; melodic parts need a stored voice offset inside the
// record window.
bool native_driver::note_on(int part, int note, int velocity) {
  if (!rom || !state || part < 0 || part >= kParts) return false;
  if (part_mode(part) != 0) return drum_on(part, note, velocity);
  int32_t stored = 0;
  std::memcpy(&stored, &state->parts[part][kVoiceOffsetByte], sizeof stored);
  uint32_t offset = uint32_t(stored);
  if (offset < kVoiceRecordsFirst || uint64_t(offset) + 16 >= kVoiceRecordsEnd) offset = 0;
  if (!offset) return false;
  return melodic_on(part, note, velocity, offset, -1);
}

void native_driver::write(int slot, int kind, uint16_t value) { calls.write_word(calls.context, slot, kind, value); }

}  // namespace xg
