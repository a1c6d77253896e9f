/*
 * Applies channel MIDI events to the sixteen parts' settings and controller records. applyScalar
 * sends program changes and a fixed set of controllers to every part whose receive channel and
 * switches accept them. ChannelControls::applyTo then stores the value on one part, including RPN
 * data entry for bend range and tuning. PartControllerState turns modulation, the two assignable
 * controllers, channel pressure and pitch bend into per-destination contribution rows from stored
 * depths, which writeSettings fills from GS 40 2x writes. ScaledVelocity and SelectPartNoteOn
 * decide whether a note-on sounds on a part, and at what velocity.
 */
#include "synth/sc55/part_settings.h"

#include <algorithm>
#include <cstdlib>

namespace sc55 {

namespace {

bool isControlChange(const MidiDecoder::Event& e) {
  return e.kind == MidiDecoder::kChannel && (e.status & 0xF0) == 0xB0 && e.length == 2;
}

// Maps the 14-bit entry 0..16383 onto -1000..+999, centred on 8192. Entry 8192 gives 0, and entry
// 0 gives -1000.
void recomputeFineTune(ChannelControls::Channel& r) {
  r.fineTune = int16_t((int32_t(r.fineTuneEntry) * 1000 - 8192000) / 8192);
}

}  // namespace

bool ChannelControls::applyTo(Channel& r, const MidiDecoder::Event& e) {
  if (e.kind != MidiDecoder::kChannel) return false;
  if ((e.status & 0xF0) == 0xC0 && e.length == 1) {
    r.program = e.data1;
    return true;
  }
  if (!isControlChange(e)) return false;
  const uint8_t v = e.data2;
  // Data entry acts only when the last selector was an RPN with MSB 0. After an NRPN selection, CC
  // 6 and CC 38 return false.
  const bool rpnSelected = r.rpnMsb == 0 && r.parameterType == 0;
  switch (e.data1) {
    case 7: r.level = v; return true;
    case 11: r.expression = v; return true;
    // Pan values 0 and 1 both store 1.
    case 10: r.pan = v < 2 ? 1 : v; return true;
    case 91: r.reverbSend = v; return true;
    case 93: r.chorusSend = v; return true;
    case 67: r.soft = v > 63; return true;
    case 98: r.nrpnLsb = v; r.parameterType = 1; return true;
    case 99: r.nrpnMsb = v; r.parameterType = 1; return true;
    case 100: r.rpnLsb = v; r.parameterType = 0; return true;
    case 101: r.rpnMsb = v; r.parameterType = 0; return true;
    case 6:
      if (!rpnSelected) return false;
      switch (r.rpnLsb) {
        // Bend range is capped at 24.
        case 0: r.bendSensitivity = std::min<uint8_t>(v, 24); return true;
        case 1:
          // The entry MSB sets bits 7..13 and clears the LSB; for example, value 64 gives entry
          // 8192 and fine tune 0.
          r.fineTuneEntry = uint16_t(v * 128);
          recomputeFineTune(r);
          return true;
        // Values below 40 clamp to -24, 40..88 give v-64, and 89 and above clamp to 24.
        case 2: r.coarseTune = int8_t(v < 40 ? -24 : v < 89 ? v - 64 : 24); return true;
        default: return false;
      }
    case 38:
      if (!rpnSelected) return false;
      switch (r.rpnLsb) {
        case 1:
          // The LSB replaces only the low seven bits, so it keeps the MSB set earlier.
          r.fineTuneEntry = uint16_t((r.fineTuneEntry & 0x3F80) | v);
          recomputeFineTune(r);
          return true;
        case 0:
        // An LSB for bend range or coarse tune is accepted and changes nothing.
        case 2: return true;
        default: return false;
      }
    default: return false;
  }
}

uint16_t rx::switchOfAddress(uint8_t yy) {
  // GS addresses 03h..12h in order.
  static constexpr uint16_t kSwitch[16] = {kPitchBend, kChannelPressure, kProgramChange, kControlChange,
                                           kPolyPressure, kNoteMessage, kRpn, kNrpn,
                                           kModulation, kVolume, kPanpot, kExpression,
                                           kHold1, kPortamento, kSostenuto, kSoft};
  // Returns 0 outside 03h..12h, so a mask test against the result is never true.
  return yy >= 0x03 && yy <= 0x12 ? kSwitch[yy - 3] : 0;
}

PartSettings::PartSettings() {
  for (int p = 0; p < 16; ++p) {
    // Part 0 receives on channel 9, parts 1..9 on channels 0..8, and parts 10..15 on their own
    // number. Part 0 gets mode 0xB0 and the others 0x81.
    receive[p].channel = uint8_t(p == 0 ? 9 : p <= 9 ? p - 1 : p);
    receive[p].mode = p == 0 ? 0xB0 : 0x81;
  }
}

bool PartSettings::applyScalar(const MidiDecoder::Event& e) {
  if (e.kind != MidiDecoder::kChannel) return false;
  const uint8_t channel = e.status & 0x0F;
  // result stays true only when every accepting part applies the event. A false from one part does
  // not stop the remaining parts.
  bool result = true;
  if ((e.status & 0xF0) == 0xC0 && e.length == 1) {
    for (int p = 0; p < 16; ++p)
      if (receives(p, channel, rx::kProgramChange)) result = ChannelControls::applyTo(parts[p], e) && result;
    return result;
  }
  if (!isControlChange(e)) return false;
  const uint8_t n = e.data1;
  uint16_t mask;
  switch (n) {
    // Each controller needs the general control-change switch plus its own switch where it has
    // one. Bank select, reverb and chorus need only the general switch.
    case 7: mask = rx::kControlChange | rx::kVolume; break;
    case 10: mask = rx::kControlChange | rx::kPanpot; break;
    case 11: mask = rx::kControlChange | rx::kExpression; break;
    case 0:
    case 91:
    case 93: mask = rx::kControlChange; break;
    case 98:
    case 99: mask = rx::kControlChange | rx::kNrpn; break;
    case 6:
    case 38:
    case 100:
    case 101: mask = rx::kControlChange | rx::kRpn; break;
    case 67: mask = rx::kControlChange | rx::kSoft; break;
    default: return false;
  }
  for (int p = 0; p < 16; ++p) {
    if (!receives(p, channel, rx::kControlChange)) continue;
    // The parameter kind follows the selector even when its own switch is off.
    if (n == 100 || n == 101) parts[p].parameterType = 0;
    if (n == 98 || n == 99) parts[p].parameterType = 1;
    if ((receive[p].switches & mask) != mask) continue;
    // Bank select is only stored as pending and never passes through applyTo.
    if (n == 0) {
      parts[p].pendingBank = e.data2;
    } else {
      result = ChannelControls::applyTo(parts[p], e) && result;
    }
  }
  return result;
}

// Bipolar destinations start at 64, where their contribution is zero, and the others start at 0.
// Bend's pitch depth starts at 66.
PartControllerRecord PartControllerRecord::neutral() {
  PartControllerRecord r;
  for (auto& group : r.depths)
    for (int k = 0; k < destination::kCount; ++k) group[k] = destination::isBipolar(k) ? 64 : 0;
  r.depths[kBend][destination::kPitch] = 66;
  return r;
}

// For pitch, the result is v times the signed depth, so depth 66 with v 127 gives 254. For other
// bipolar destinations it is half of |d-64| times v, signed by the side of 64 the depth is on. For
// unipolar destinations it is a quarter of d*v, so 127*127 gives 4032.
int16_t ControllerContribution(int k, uint8_t d, uint8_t v) {
  if (k == destination::kPitch) return int16_t(v * (d - 64));
  if (destination::isBipolar(k)) {
    const int magnitude = (std::abs(d - 64) * v) >> 1;
    return int16_t(d < 64 ? -magnitude : magnitude);
  }
  return int16_t((d * v) >> 2);
}

PartControllerRecord::Values BendContributions(const std::array<uint8_t, destination::kCount>& depths,
                                               uint16_t bend) {
  const int e = bend;
  // f is the bend's distance from centre 8192, times 4. Bend 0 is treated as 1, so full down and
  // full up both give 32764.
  const int f = std::abs(std::max(e, 1) - 8192) * 4;
  PartControllerRecord::Values row{};
  for (int k = 0; k < destination::kCount; ++k) {
    const int d = depths[k];
    int value;
    if (destination::isBipolar(k)) {
      // Bipolar rows scale f by |d-64|/256, then by 65046/65536 for pitch or 32512/65536
      // otherwise. The sign flips when the depth side and the bend direction differ. For example,
      // pitch depth 66 with bend 16383 gives 255, then 253.
      const uint32_t product = uint16_t((f * std::abs(d - 64)) >> 8);
      value = int((product * (k == destination::kPitch ? 65046u : 32512u)) >> 16);
      if ((d < 64) != (e < 8192)) value = -value;
    } else {
      const uint32_t product = uint16_t((f * d) >> 8);
      value = int((product * 16257u) >> 16);
      // Unipolar rows are positive while the bend is below centre, and negative from centre
      // upward.
      if (e >= 8192) value = -value;
    }
    row[k] = int16_t(value);
  }
  return row;
}

// Clears expression, the parameter selectors, the fine-tune entry, soft, poly pressure and every
// contribution row. Level, pan and the depths are kept.
void ResetPartControllers(ChannelControls::Channel& r, PartControllerRecord& c) {
  r.expression = 127;
  r.rpnMsb = r.rpnLsb = 127;
  r.nrpnMsb = r.nrpnLsb = 255;
  r.parameterType = 0;
  r.fineTuneEntry = 0;
  r.soft = 0;
  c.polyPressure.fill(0);
  for (auto& row : c.contributions) row.fill(0);
}

bool PartControllerState::receiveControlContributions(const MidiDecoder::Event& e,
                                                      const std::array<PartMidiReceive, 16>& receive) {
  if (!isControlChange(e)) return false;
  const uint8_t channel = e.status & 0x0F, n = e.data1, v = e.data2;
  // A value byte above 127 is ignored but still reported as handled; only a non-control-change
  // returns false.
  if (v > 127) return true;
  auto fill = [&](PartControllerRecord& r, int group, int row) {
    for (int k = 0; k < destination::kCount; ++k)
      r.contributions[row][k] = ControllerContribution(k, r.depths[group][k], v);
  };
  for (int p = 0; p < 16; ++p) {
    const PartMidiReceive& in = receive[p];
    if (in.channel != channel || !(in.switches & rx::kControlChange)) continue;
    PartControllerRecord& r = records[p];
    // CC 1 also needs the modulation switch. Each assignable controller matches any number up to
    // 120, so one CC can fill the modulation row and both assignable rows in the same pass.
    if (n == 1 && (in.switches & rx::kModulation)) fill(r, PartControllerRecord::kMod, PartControllerRecord::kModRow);
    if (n <= 120 && n == r.cc1Number) fill(r, PartControllerRecord::kCc1, PartControllerRecord::kCc1Row);
    if (n <= 120 && n == r.cc2Number) fill(r, PartControllerRecord::kCc2, PartControllerRecord::kCc2Row);
  }
  return true;
}

bool PartControllerState::receivePolyPressure(const MidiDecoder::Event& e,
                                              const std::array<PartMidiReceive, 16>& receive) {
  if (e.kind != MidiDecoder::kChannel || (e.status & 0xF0) != 0xA0 || e.length != 2) return false;
  if (e.data1 > 127 || e.data2 > 127) return true;
  for (int p = 0; p < 16; ++p)
    if (receive[p].channel == (e.status & 0x0F) && (receive[p].switches & rx::kPolyPressure))
      records[p].polyPressure[e.data1] = e.data2;
  return true;
}

bool PartControllerState::receiveChannelPressure(const MidiDecoder::Event& e,
                                                 const std::array<PartMidiReceive, 16>& receive) {
  if (e.kind != MidiDecoder::kChannel || (e.status & 0xF0) != 0xD0 || e.length != 1) return false;
  if (e.data1 > 127) return true;
  for (int p = 0; p < 16; ++p) {
    if (receive[p].channel != (e.status & 0x0F) || !(receive[p].switches & rx::kChannelPressure)) continue;
    PartControllerRecord& r = records[p];
    for (int k = 0; k < destination::kCount; ++k)
      r.contributions[PartControllerRecord::kCafRow][k] =
          ControllerContribution(k, r.depths[PartControllerRecord::kCaf][k], e.data1);
  }
  return true;
}

bool PartControllerState::receivePitchBend(const MidiDecoder::Event& e, const std::array<PartMidiReceive, 16>& receive) {
  if (e.kind != MidiDecoder::kChannel || (e.status & 0xF0) != 0xE0 || e.length != 2) return false;
  if (e.data1 > 127 || e.data2 > 127) return true;
  // Bend is a 14-bit value sent LSB first, with 8192 at centre.
  const uint16_t bend = uint16_t(e.data1 + 128 * e.data2);
  for (int p = 0; p < 16; ++p) {
    if (receive[p].channel != (e.status & 0x0F) || !(receive[p].switches & rx::kPitchBend)) continue;
    PartControllerRecord& r = records[p];
    r.contributions[PartControllerRecord::kBendRow] = BendContributions(r.depths[PartControllerRecord::kBend], bend);
  }
  return true;
}

// Returns 2 for a write too short to carry a value, 1 for an address outside 40 2x or a bad depth
// address, and 0 on success. Depths written before a bad address in the same message stay stored.
int PartControllerState::writeSettings(std::span<const uint8_t> s) {
  if (s.size() < 4) return 2;
  if (s[0] != 0x40 || (s[1] & 0xF0) != 0x20) return 1;
  PartControllerRecord& r = records[s[1] & 0x0F];
  // Groups in address order; the stored order puts PAf first.
  static constexpr int kGroupOfAddress[6] = {PartControllerRecord::kMod, PartControllerRecord::kBend,
                                             PartControllerRecord::kCaf, PartControllerRecord::kPaf,
                                             PartControllerRecord::kCc1, PartControllerRecord::kCc2};
  uint32_t yy = s[2];
  for (size_t i = 3; i < s.size(); ++i) {
    if (yy >= 0x60 || (yy & 0x0F) > 0x0A) return 1;
    const int k = int(yy & 0x0F);
    uint8_t v = s[i];
    // Pitch depths are held to 0x28..0x58.
    if (k == destination::kPitch) v = std::clamp<uint8_t>(v, 0x28, 0x58);
    r.depths[kGroupOfAddress[yy >> 4]][k] = v;
    // Addresses skip 0Bh..0Fh: after destination 0Ah the next byte goes to the next group's 00h,
    // so 0x0A is followed by 0x10.
    yy = k == 0x0A ? (yy & 0xF0) + 0x10 : yy + 1;
  }
  return 0;
}

// Depth 64 passes v through, depth 0 gives 1, and other depths scale v by about depth/64. The
// offset then shifts the result by 2*(offset-64). At or above offset 64 the result caps at 127 and
// is 0 only when the sum is exactly 0; below 64 it stays at least 1. For example, v 100 at depth
// 64 gives 100 with offset 64 and 112 with offset 70.
uint8_t ScaledVelocity(uint8_t v, uint8_t depth, uint8_t offset) {
  const int s = depth == 0 ? 1 : depth == 64 ? v : (v * (depth * 256 + offset)) >> 14;
  const int t = s + 2 * offset - 128;
  if (offset >= 64) return t == 0 ? 0 : uint8_t(std::min(t, 127));
  return s + 2 * offset >= 255 ? 127 : uint8_t(std::max(t, 1));
}

// Codes in the low bits: 0 for invalid input or a depth or offset at 128 or above, 1 for velocity
// 0, 2 for a rhythm key not flagged in its map, 3 for a scaled velocity of 0, 4 for a key outside
// the range, and 5 when the note sounds, with the scaled velocity in bits 32..39.
uint64_t SelectPartNoteOn(uint8_t part, uint8_t key, uint8_t velocity, const PartNoteOnInputs& in) {
  if (part > 15 || key > 127 || velocity > 127) return 0;
  if (velocity == 0) return 1;
  if (in.mode & mode::kRhythm) {
    const uint8_t flags = (in.mode & mode::kMap1) ? in.map1KeyFlags : in.map2KeyFlags;
    if (!(flags & 0x10)) return 2;
  }
  if ((in.velocityDepth | in.velocityOffset) & 0x80) return 0;
  const uint8_t scaled = ScaledVelocity(velocity, in.velocityDepth, in.velocityOffset);
  if (scaled == 0) return 3;
  // Setting the part's bit in ignoreKeyRangeMask skips the key-range test for that part.
  if (!(in.ignoreKeyRangeMask >> part & 1) && (key < in.keyRangeLow || key > in.keyRangeHigh)) return 4;
  return 5 | uint64_t(scaled) << 32;
}

}  // namespace sc55
