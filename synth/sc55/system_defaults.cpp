/*
 * Maps each byte of a 112-byte part block in the defaults layout onto the live part settings and
 * controller records, and clamps any defaults byte to what its single-parameter write would
 * accept. Bytes 0..37 feed channel, receive and tone-modify settings; bytes 38..111 feed the two
 * assignable controller numbers and six groups of controller depths. parts() and controllers()
 * each replay one half of every block into fresh state, handing StorePartBlockByte a scratch
 * object for the half they throw away.
 */
#include "synth/sc55/system_defaults.h"

#include <algorithm>

#include "synth/sc55/preset_tables.h"

namespace sc55 {

namespace {

// The six controller groups of a part block in ROM order, as stored.
constexpr int kStoredGroup[6] = {PartControllerRecord::kMod, PartControllerRecord::kBend, PartControllerRecord::kCaf,
                                 PartControllerRecord::kPaf, PartControllerRecord::kCc1, PartControllerRecord::kCc2};

// Bytes 40..111 form six 12-byte groups; offset 3 of each group is skipped, so the other eleven
// bytes fill depths 0..10. For example, b = 57 gives group 1 (kBend), j = 5 and depth index 4.
bool storeControllerByte(PartControllerRecord& r, size_t b, uint8_t v) {
  if (b == 38) {
    r.cc1Number = v;
    return true;
  }
  if (b == 39) {
    r.cc2Number = v;
    return true;
  }
  if (b < 40 || b >= 112) return false;
  const size_t group = (b - 40) / 12, j = (b - 40) % 12;
  if (j == 3) return false;
  r.depths[kStoredGroup[group]][j < 3 ? j : j - 1] = v;
  return true;
}

}  // namespace

bool StorePartBlockByte(PartSettings& settings, PartControllerState& controllers, int part, size_t b, uint8_t v) {
  ChannelControls::Channel& c = settings.parts[part];
  PartMidiReceive& in = settings.receive[part];
  switch (b) {
    case 0: c.pendingBank = c.bank = v; return true;
    case 1: c.program = v; return true;
    // Bytes 2 and 3 are the high and low halves of the receive switches; each write keeps the
    // other half.
    case 2: in.switches = uint16_t((in.switches & 0x00FF) | v << 8); return true;
    case 3: in.switches = uint16_t((in.switches & 0xFF00) | v); return true;
    case 4: in.channel = v; return true;
    case 5: in.mode = v; return true;
    case 6: c.keyShift = v; return true;
    case 7: c.pitchOffsetFine = v; return true;
    case 8: c.level = v; return true;
    case 9: c.pan = v; return true;
    case 10: c.velocityDepth = v; return true;
    case 11: c.velocityOffset = v; return true;
    case 12: c.keyRangeLow = v; return true;
    case 13: c.keyRangeHigh = v; return true;
    case 14: c.chorusSend = v; return true;
    case 15: c.reverbSend = v; return true;
    default: break;
  }
  // Bytes 24 and 25 match none of these ranges and reach storeControllerByte, which returns false
  // for them.
  if (b >= 16 && b <= 23) {
    uint8_t* toneModify[8] = {&c.vibratoRate, &c.vibratoDepth, &c.cutoff, &c.resonance,
                              &c.attack,      &c.decay,        &c.release, &c.vibratoDelay};
    *toneModify[b - 16] = v;
    return true;
  }
  if (b >= 26 && b <= 37) {
    c.scaleTuning[b - 26] = v;
    return true;
  }
  return storeControllerByte(controllers.records[part], b, v);
}

uint8_t LimitDefaultsByte(size_t index, uint8_t v) {
  const uint8_t seven = std::min<uint8_t>(v, 127);
  if (index < defaults::kFirstPartBlock) {
    switch (index) {
      case 0: return std::min<uint8_t>(v, 0x07);  // master tune high byte, 0018h..07E8h
      case 1: return v;
      case 5: return std::clamp<uint8_t>(v, 0x28, 0x58);
      // A zero at index 6 becomes 1, so the stored value is never 0.
      case 6: return v == 0 ? 1 : seven;
      case 40: return std::min<uint8_t>(v, 15);
      case 42:
      case 50:
      case 43:
      case 44:
      case 51: return std::min<uint8_t>(v, 7);
      default:
        // Indices 8..23 raise anything below 33 to 32: 0 becomes 32, and 200 is first limited to
        // 127.
        if (index >= 8 && index <= 23) return seven < 33 ? 32 : seven;
        if (index >= 24 && index <= 39) return std::min<uint8_t>(v, 24);
        return seven;
    }
  }
  // Every index from the first part block on is reduced to its offset within its block; for
  // example, index 72 + 112 + 6 = 190 gives b = 6.
  const size_t b = (index - defaults::kFirstPartBlock) % defaults::kPartBlockSize;
  switch (b) {
    case 2:
    case 3: return v;
    case 4: return std::min<uint8_t>(v, 16);
    case 5: {
      // Only the modes a GS part write can set: poly, assign mode 0..2 and
      // rhythm on map 1 or map 2.
      const uint8_t map = v & 0x70;
      // For example, v = 0xB7 keeps bit 0x80, lowers assign mode 3 to 2 and keeps map 0x30, giving
      // 0xB2; any other map is cleared to 0.
      return uint8_t((v & 0x80) | std::min(v & 0x03, 2) | (map == 0x30 || map == 0x50 ? map : 0));
    }
    case 6: return std::clamp<uint8_t>(v, 0x28, 0x58);
    case 7: return std::clamp<uint8_t>(v, 8, 248);
    case 18: return std::clamp<uint8_t>(v, 14, 80);
    default:
      if (b >= 16 && b <= 23) return std::clamp<uint8_t>(v, 14, 114);
      // The first byte of each 12-byte controller group gets the same range as key shift.
      if (b >= 40 && (b - 40) % 12 == 0) return std::clamp<uint8_t>(v, 0x28, 0x58);  // pitch control
      return seven;
  }
}

PartSettings SystemDefaults::parts(bool nrpn) const {
  PartSettings settings;
  PartControllerState scratch;
  for (int p = 0; p < 16; ++p) {
    const size_t block = defaults::kFirstPartBlock + defaults::kPartBlockSize * size_t(p);
    // Only bytes 0..37 are replayed, so the controller state is filled only in the discarded
    // scratch object.
    for (size_t b = 0; b < 38; ++b) StorePartBlockByte(settings, scratch, p, b, bytes[block + b]);
    // The NRPN switch is set after the stored switches are loaded, so the stored value cannot
    // clear it.
    if (nrpn) settings.receive[p].switches |= rx::kNrpn;
  }
  return settings;
}

PartControllerState SystemDefaults::controllers() const {
  PartControllerState state;
  PartSettings scratch;
  for (int p = 0; p < 16; ++p) {
    // The record starts from its defaults, so depths that no block byte reaches keep their default
    // values.
    state.records[p] = PartControllerRecord{};
    const size_t block = defaults::kFirstPartBlock + defaults::kPartBlockSize * size_t(p);
    for (size_t b = 38; b < 112; ++b) StorePartBlockByte(scratch, state, p, b, bytes[block + b]);
  }
  return state;
}

}  // namespace sc55
