// MIDI bytes from the five input ports into the event queue, and the
// channel messages the render loop hands to the parts.
//
// Each message is stamped with the time its last byte would have arrived
// on a 31250-baud cable, so that notes sent back to back play as far
// apart as the hardware heard them; the render loop applies an event at
// the first block boundary on or after its time.
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>
#include <cstring>

#include "synth/mu2000/driver/part_bytes.h"
#include "synth/mu2000/engine/voice_rom.h"

namespace zar2000 {

namespace {

using namespace ::xg::part_bytes;

// One MIDI byte on the wire, in 1/8000 of a 44.1 kHz sample: 320 us.
constexpr uint64_t kByteUnits = 0x1B900;
// One byte is 112896 units, or 14.112 samples.
constexpr uint64_t kUnitsPerSample = 8000;
// Every event is applied 32 samples after its last byte, less these for
// notes: a note-off goes before a note-on of the same moment, and the
// driver gets the 24 samples back around the note-on.
constexpr int kNoteOffBias = -30;
constexpr int kNoteOnBias = -24;
// For a channel with a drum part, a note-on goes 3 samples earlier still, 27 in all.
constexpr int kDrumNoteOnBias = -3;

constexpr int kBankByte = 0x01, kLsbByte = 0x02, kProgramByte = 0x03, kChannelByte = 0x04, kModeByte = 0x07;
constexpr int kVolume = 0x0B, kPan = 0x0E, kNoteLow = 0x0F, kNoteHigh = 0x10, kBendRange = 0x23;
constexpr int kVelocityLow = 0x6D, kVelocityHigh = 0x6E;
constexpr int kReceiveBend = 0x30, kReceivePressure = 0x31, kReceiveProgram = 0x32, kReceiveControl = 0x33;
constexpr int kReceivePolyPressure = 0x34, kReceiveNotes = 0x35, kReceiveRpn = 0x36, kReceiveNrpn = 0x37;
// The bend byte stores the bend MSB halved, so centre 64 is kept as 32, the value controller 121
// restores.
constexpr int kBendHalfByte = 138, kReceiveBankSelectByte = 139;

// Whether `value` lies in a limit pair; a pair with high below low wraps.
bool within(int value, int low, int high) { return low <= high ? low <= value && value <= high : value >= low || value <= high; }

// Fine tune is a 16-bit value stored at kFineTuneByte in the part record; memcpy reads it
// regardless of alignment.
int16_t fine_tune(const uint8_t* part) {
  int16_t fine;
  std::memcpy(&fine, part + kFineTuneByte, sizeof fine);
  return fine;
}
void set_fine_tune(uint8_t* part, int fine) {
  const int16_t value = int16_t(fine);
  std::memcpy(part + kFineTuneByte, &value, sizeof value);
}

// The controller's own receive switch, or 0 when only the controller
// switch applies.
int receive_switch(int controller, bool nrpn) {
  // Data entry, increment and decrement controllers use the RPN or NRPN receive switch, according
  // to the number type last selected.
  switch (controller) {
    case 1: return 0x38;
    case 6:
    case 38:
    case 96:
    case 97: return nrpn ? kReceiveNrpn : kReceiveRpn;
    case 7: return 0x39;
    case 10: return 0x3A;
    case 11: return 0x3B;
    case 64: return 0x3C;
    case 65: return 0x3D;
    case 66: return 0x3E;
    case 67: return 0x3F;
    default: return 0;
  }
}

}  // namespace

// Real-time bytes and bad ports are dropped without advancing the wire clock. Each other byte
// advances its port's clock by one byte time, starting no earlier than the current sample; for an
// idle port at sample 1000, t = 8,000,000 + 112,896.
void native_engine::midi(uint8_t byte, int port) {
  if (byte >= 0xF8 || port < 0 || port > 4) return;
  const uint64_t t = std::max(wire_time[port], sample_counter * kUnitsPerSample) + kByteUnits;
  wire_time[port] = t;
  midi_port& in = ports[port];
  // F7 queues the body of an open exclusive message, F0 opens one, and a channel status sets
  // running status. Other system bytes change nothing.
  if (byte & 0x80) {
    if (byte == 0xF7) {
      if (in.in_sysex) queue(kSystemExclusive, uint8_t(port), 0, 0, t, in.sysex, in.sysex_length);
      in.in_sysex = 0;
    } else if (byte == 0xF0) {
      in.in_sysex = 1;
      in.sysex_length = 0;
    } else if (byte < 0xF0) {
      in.running_status = byte;
      in.data_count = 0;
      in.in_sysex = 0;
    }
    return;
  }
  if (in.in_sysex) {
    // A body longer than the buffer is abandoned whole.
    if (in.sysex_length < kSysexBodyBytes) {
      in.sysex[in.sysex_length++] = byte;
    } else {
      in.in_sysex = 0;
    }
    return;
  }
  if (!in.running_status) return;
  in.data[in.data_count++] = byte;
  const uint8_t status = in.running_status;
  // Statuses C0-DF take one data byte, and the rest take two.
  const int needed = status >= 0xC0 && status <= 0xDF ? 1 : 2;
  if (in.data_count < needed) return;
  in.data_count = 0;
  // The channel folds in the port: port × 16 + the channel nibble, 0-79 in all.
  const uint8_t channel = uint8_t(port << 4 | (status & 0x0F));
  switch (status >> 4) {
    case 0x8: queue(kNoteOff, channel, in.data[0], 0, t, nullptr, 0); break;
    // A note-on with velocity 0 is queued as a note-off.
    case 0x9: queue(in.data[1] ? kNoteOn : kNoteOff, channel, in.data[0], in.data[1], t, nullptr, 0); break;
    case 0xA: queue(kPolyPressure, channel, in.data[0], in.data[1], t, nullptr, 0); break;
    case 0xB: queue(kControl, channel, in.data[0], in.data[1], t, nullptr, 0); break;
    case 0xC: queue(kProgram, channel, in.data[0], 0, t, nullptr, 0); break;
    case 0xD: queue(kChannelPressure, channel, in.data[0], 0, t, nullptr, 0); break;
    default: queue(kPitchBend, channel, in.data[0], in.data[1], t, nullptr, 0); break;
  }
}

bool native_engine::any_drum_part_on(uint8_t channel) const {
  for (const auto& part : state.parts) {
    if (part[kChannelByte] == channel && part[kModeByte] != 0) return true;
  }
  return false;
}

void native_engine::queue(uint8_t kind, uint8_t channel, uint8_t first, uint8_t second, uint64_t wire_time_units,
                          const uint8_t* body, uint32_t length) {
  // When the ring or the exclusive pool is full, the event is dropped and overflow is set.
  if (event_count >= kEvents || uint64_t(sysex_used) + length > kSysexPoolBytes) {
    overflow = 1;
    return;
  }
  int bias = 0;
  if (kind == kNoteOff) bias = kNoteOffBias;
  if (kind == kNoteOn) bias = kNoteOnBias + (any_drum_part_on(channel) ? kDrumNoteOnBias : 0);
  // Adding 256000 units (32 samples), shifting right by 6 and dividing by 125 is a division by
  // 8000. For example, 8,112,896 units give sample 1046, and a note-on bias of -24 then gives
  // 1022.
  const uint64_t due = ((wire_time_units + 256000) >> 6) / 125;
  // A bias larger than the due time clamps to 0 rather than wrapping.
  const uint64_t time = bias < 0 && due < uint64_t(-bias) ? 0 : due + uint64_t(int64_t(bias));

  event e{time, kind, channel, {first, second}, 0, 0};
  // Exclusive bodies are laid out one after another in the pool, which is reclaimed only when the
  // queue empties.
  if (body && length) {
    std::memcpy(sysex_pool.data() + sysex_used, body, length);
    e.pool_offset = sysex_used;
    e.length = length;
    sysex_used += length;
  }
  // Stable: the new event goes behind every event of the same time.
  uint32_t at = event_count;
  // Walks back from the tail, shifting later events up one slot, so the ring stays sorted by time.
  while (at > 0) {
    const event& before = events[(event_head + at - 1) % kEvents];
    if (before.time <= time) break;
    events[(event_head + at) % kEvents] = before;
    --at;
  }
  events[(event_head + at) % kEvents] = e;
  ++event_count;
}

void native_engine::apply_due_events() {
  while (event_count > 0 && events[event_head].time <= sample_counter) {
    const event e = events[event_head];
    event_head = (event_head + 1) % kEvents;
    --event_count;
    apply_event(e);
    // The pool can be rewound only when no queued event still points into it.
    if (event_count == 0) sysex_used = 0;
  }
}

void native_engine::apply_event(const event& e) {
  if (e.kind == kSystemExclusive) {
    // panel_origin is set only while this message is parsed, and only for messages from port 4.
    yamaha_guard = 0;
    panel_origin = e.channel == 4;
    sysex({sysex_pool.data() + e.pool_offset, e.length});
    panel_origin = 0;
    return;
  }
  // An event that performance_event consumes reaches no part.
  if (performance_mode && e.channel == performance_channel && performance_event(e)) return;
  // Every part assigned to the channel receives the event.
  for (int p = 0; p < kParts; ++p) {
    if (state.parts[p][kChannelByte] == e.channel) apply_part(e, p);
  }
}

void native_engine::apply_part(const event& e, int p) {
  if (p < 0 || p >= kParts) return;
  uint8_t* part = state.parts[p];
  const int first = e.data[0], second = e.data[1];
  switch (e.kind) {
    case kNoteOff: {
      // Only the oldest instance of the note: in multi mode each note-off
      // ends one of several note-ons of the key.
      int32_t oldest = 0;
      bool found = false;
      for (const auto& v : driver.slots) {
        // Finds the smallest serial among the slots sounding this note on this part; every slot
        // with that serial is then released.
        if (v.sounding && v.part == p && v.note == first && (!found || v.serial < oldest)) oldest = v.serial, found = true;
      }
      if (!found) return;
      for (int s = 0; s < ::xg::native_driver::kSlots; ++s) {
        auto& v = driver.slots[s];
        if (!v.sounding || v.part != p || v.note != first || v.serial != oldest) continue;
        if (v.keyed) {
          driver.release_slot(s);
        } else {
          // A slot not yet keyed on is marked to release when its key-on comes.
          v.release_at_key_on = 1;
        }
      }
      return;
    }
    case kNoteOn: {
      // part_mute is a bitmask, with one bit a part.
      if (!part[kReceiveNotes] || ((part_mute >> p) & 1)) return;
      // A pair wraps when high is below low: low 100 and high 20 accept 110 and 10 but reject 50.
      if (!within(first, part[kNoteLow], part[kNoteHigh])) return;
      if (!within(second, part[kVelocityLow], part[kVelocityHigh])) return;
      // On a drum part, the driver decides per note whether the note-on is received.
      if (part[kModeByte] != 0 && !driver.drum_rcv_note_on(p, first)) return;
      // The queue applied the note 24 samples early; the driver times it
      // as if it had come on time.
      driver.now += 24;
      driver.key_offset += 24;
      driver.note_on(p, first, second);
      driver.now -= driver.key_offset;
      driver.key_offset = 0;
      return;
    }
    case kControl: {
      // Bank select MSB and LSB and controllers 120 and up bypass every receive switch.
      if (first == 0 || first == 32 || first >= 120) return control(p, first, second);
      if (!part[kReceiveControl]) return;
      const int own = receive_switch(first, parameter_number[p][2] != 0);
      if (own && !part[own]) return;
      return control(p, first, second);
    }
    case kProgram:
      if (!part[kReceiveProgram]) return;
      // A program change commits the pending bank MSB and LSB to the part along with the program,
      // then reloads the voice.
      selection[p][2] = uint8_t(first);
      part[kBankByte] = selection[p][0];
      part[kLsbByte] = selection[p][1];
      part[kProgramByte] = selection[p][2];
      return select_voice(p);
    case kPitchBend:
      if (!part[kReceiveBend]) return;
      // For example, data bytes 0 and 64 give a bend of 8192 and store 32.
      part[kBendHalfByte] = uint8_t(second >> 1);
      return driver.bend(p, second << 7 | first);
    case kChannelPressure:
      if (!part[kReceivePressure]) return;
      driver.parts[p].channel_pressure = first;
      return driver.refresh_assigned(p);
    case kPolyPressure:
      if (!part[kReceivePolyPressure] || first > 127) return;
      driver.poly_pressure[p][first] = uint8_t(second);
      return driver.refresh_assigned(p);
    default: return;
  }
}

bool native_engine::feeds_insertion(int p) const {
  for (const auto& block : state.insertion) {
    // True when any insertion record names the part, or when the variation is insertion-connected
    // (connection byte 0) on it.
    if (block[0x0C] == p) return true;
  }
  return state.effect[0x5A] == 0 && state.effect[0x5B] == p;
}

int native_engine::part_gain_value(int p) const {
  const int volume = state.parts[p][kVolume], expression = state.parts[p][kExpressionByte], master = state.system[4];
  if (!volume || !expression || !master) return 0;
  // Ranges 0-128: volume 100, expression 127 and master 127 give 101, since (128 × 101) >> 7 = 101
  // and 101 × 128 >> 7 = 101; products below 256 give 1.
  const int g = std::max(((expression + 1) * (volume + 1)) >> 7, 1) * (master + 1);
  return g >= 256 ? g >> 7 : 1;
}

void native_engine::part_gain(int p) {
  const int gain = part_gain_value(p);
  // Byte 141 keeps the computed gain, while the element gain is held at 128 whenever the part
  // feeds an insertion block.
  state.parts[p][141] = uint8_t(gain);
  state.parts[p][kElementGainByte] = uint8_t(feeds_insertion(p) ? 128 : gain);
}

void native_engine::master_volume_changed() {
  for (int p = 0; p < kParts; ++p) {
    part_gain(p);
    driver.apply_cc(p);
  }
}

void native_engine::control(int p, int controller, int value) {
  if (p < 0 || p >= kParts) return;
  uint8_t* part = state.parts[p];
  uint8_t* number = parameter_number[p];
  const uint8_t v = uint8_t(value & 0x7F);
  // Bank select needs both the part's switch and the engine-wide one.
  const bool bank_select = part[kReceiveBankSelectByte] && receive_bank_select;
  // parameter_number holds the MSB, the LSB, the type (0 for RPN, 1 for NRPN) and the last
  // fine-tune MSB.
  const bool rpn = number[2] == 0;
  switch (controller) {
    case 0:
      if (bank_select) selection[p][0] = v;
      break;
    case 1: part[kModulationByte] = v; break;
    case 6: data_entry(p, v, -1); break;
    case 7:
      part[kVolume] = v;
      part_gain(p);
      fx_mixer_refresh();
      break;
    case 10:
      // Pan values 0 and 1 are both stored as 1.
      part[kPan] = v < 2 ? 1 : v;
      fx_mixer_refresh();
      break;
    case 11:
      part[kExpressionByte] = v;
      part_gain(p);
      fx_mixer_refresh();
      break;
    case 32:
      // An LSB is kept only if the voice ROM accepts it with the pending MSB.
      if (bank_select && ::xg::voice_rom(program).lsb_ok(state.mode, state.bank_map_select, selection[p][0], v)) {
        selection[p][1] = v;
      }
      break;
    case 38:
      // Data entry LSB acts only on RPN 0/1, replacing the low 7 bits of fine tune.
      if (rpn && number[0] == 0 && number[1] == 1) set_fine_tune(part, (fine_tune(part) & ~0x7F) | v);
      break;
    case 71: part[0x19] = v; break;
    case 72: part[0x1C] = v; break;
    case 73: part[0x1A] = v; break;
    case 74: part[0x18] = v; break;
    case 75: part[0x1B] = v; break;
    case 76:
      part[0x15] = v;
      driver.set_part_param(p, 0x15, v);
      break;
    case 77: part[0x16] = v; break;
    case 78: part[0x17] = v; break;
    case 91:
      part[0x13] = v;
      fx_mixer_refresh();
      break;
    case 93:
      part[0x12] = v;
      fx_mixer_refresh();
      break;
    case 94:
      part[0x14] = v;
      fx_mixer_refresh();
      break;
    case 96:
    case 97: {
      if (!rpn || number[0] != 0) break;
      const bool up = controller == 96;
      if (number[1] == 0) {
        const int old = part[kBendRange];
        // The range is stored as 64 plus semitones and stays within 64-88; for example, 88
        // incremented stays 88.
        part[kBendRange] = uint8_t(up ? std::clamp(old, 63, 87) + 1 : std::clamp(old, 65, 89) - 1);
      } else if (number[1] == 1) {
        const int msb = number[3];
        // The fine-tune step goes through data_entry, starting from the stored MSB.
        if (up ? msb < 127 : msb > 0) data_entry(p, up ? msb + 1 : msb - 1, -1);
      } else if (number[1] == 2) {
        // Coarse tune is a signed byte, stepped by one and held within ±24.
        part[kCoarseTuneByte] = uint8_t(int8_t(std::clamp(int8_t(part[kCoarseTuneByte]) + (up ? 1 : -1), -24, 24)));
      }
      break;
    }
    case 98:
      number[1] = v;
      number[2] = 1;
      break;
    case 99:
      number[0] = v;
      number[2] = 1;
      break;
    case 100:
      number[1] = v;
      number[2] = 0;
      break;
    case 101:
      number[0] = v;
      number[2] = 0;
      break;
    case 121:
      // Reset-all-controllers also refreshes the gain and the mixer, since expression is part of
      // the part's gain.
      part[kModulationByte] = 0;
      part[kExpressionByte] = 127;
      part[kBendHalfByte] = 32;
      part_gain(p);
      fx_mixer_refresh();
      break;
    default: break;
  }
  // Every controller, handled above or not, is also passed to the driver.
  driver.control(p, controller, v);
}

void native_engine::data_entry(int p, int msb, int) {
  if (msb < 0 || p < 0 || p >= kParts) return;
  uint8_t* part = state.parts[p];
  uint8_t* number = parameter_number[p];
  const uint8_t v = uint8_t(msb & 0x7F);
  if (number[2] == 1) {
    const int mode = part[kModeByte];
    const int note = number[1];
    // Drum NRPN MSBs 0x14-0x1F, except 0x1B, reach drum setups 2-5 for notes 13-91; for example,
    // MSB 0x18 writes record index 0.
    if (number[0] >= 0x14 && number[0] <= 0x1F && number[0] != 0x1B) {
      if (mode < 2 || mode > 5 || note < 13 || note > 91) return;
      // Drum-setup record index of each NRPN MSB 14-1F (1B: none).
      static constexpr int8_t RECORD_INDEX[12] = {11, 12, 13, 14, 0, 1, 2, -1, 4, 5, 6, 7};
      uint8_t* record = state.drum_setups[mode - 2][note - 13];
      record[RECORD_INDEX[number[0] - 0x14]] = v;
      if (number[0] == 0x17) record[15] = v;  // decay 1 and decay 2 together
      return;
    }
    // For NRPN MSB 1, the LSB selects the part byte written; an LSB not in the table is ignored.
    if (number[0] == 0x01) {
      static constexpr uint8_t NRPN_PART_PARAMS[8][2] = {{0x08, 0x15}, {0x09, 0x16}, {0x0A, 0x17}, {0x20, 0x18},
                                                         {0x21, 0x19}, {0x63, 0x1A}, {0x64, 0x1B}, {0x66, 0x1C}};
      for (const auto& entry : NRPN_PART_PARAMS) {
        if (entry[0] != note) continue;
        part[entry[1]] = v;
        driver.set_part_param(p, entry[1], v);
      }
    }
    return;
  }
  if (number[0] != 0) return;
  switch (number[1]) {
    // Values below 24 are stored as 64 + v, and larger ones as 88.
    case 0: part[kBendRange] = uint8_t(v < 24 ? 64 + v : 88); break;
    case 1:
      number[3] = v;
      // An MSB of 64 gives a fine tune of 0, 0 gives -8192, and 127 gives 8064.
      set_fine_tune(part, (v << 7) - 8192);
      break;
    // Values 40-87 map to -24…+23, and those outside clamp to ±24.
    case 2: part[kCoarseTuneByte] = uint8_t(int8_t(v < 40 ? -24 : v < 88 ? v - 64 : 24)); break;
    default: break;
  }
}

void native_engine::select_voice(int p) {
  if (p < 0 || p >= kParts) return;
  uint8_t* part = state.parts[p];
  const int mode = state.mode;
  const int msb = selection[p][0], lsb = selection[p][1], program_number = selection[p][2];
  // In mode 1, a drum bank on a normal part takes setup 2, 3 or 4, whichever is first unused by
  // the other parts, and otherwise setup 5.
  if (mode == 1 && (msb == 126 || msb == 127) && part[kModeByte] == 0) {
    // A drum bank on a normal part takes the first free drum setup.
    int setup_mode = 5;
    for (int candidate = 2; candidate <= 4 && setup_mode == 5; ++candidate) {
      bool used = false;
      for (int other = 0; other < kParts; ++other) used = used || (other != p && state.parts[other][kModeByte] == candidate);
      if (!used) setup_mode = candidate;
    }
    part[kModeByte] = uint8_t(setup_mode);
  }
  const ::xg::voice_rom rom(program);
  if (part[kModeByte] == 0) {
    // A normal part stores the voice ROM's 32-bit offset for the selection.
    const int32_t offset = rom.lookup(mode, state.bank_map_select, msb, lsb, program_number);
    std::memcpy(part + kVoiceOffsetByte, &offset, sizeof offset);
    return;
  }
  int kit;
  if (mode == 1) {
    kit = rom.kit_number(msb == 126 ? 126 : 127, program_number);
    // When the ROM has no kit for the program, a fixed kit is used: 128 for MSB 126, otherwise 36.
    if (kit < 0) kit = msb == 126 ? 128 : 36;
  } else {
    kit = ::xg::voice_rom::tg300b_kit_number(program_number);
  }
  part[kKitByte] = uint8_t(kit);
  // Only setups 2-5 are refilled from the chosen kit.
  if (part[kModeByte] >= 2 && part[kModeByte] <= 5) fill_drum_setup(part[kModeByte] - 2, kit);
}

}  // namespace zar2000
