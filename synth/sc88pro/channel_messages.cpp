// MIDI channel messages: which parts a message reaches, the receive
// switches, notes with key ranges, drum keys and combinations, controllers,
// the channel mode messages and data entry through RPN and NRPN. Every entry
// ends an idle skip first: a message may make sound.
#include <algorithm>

#include "synth/sc88pro/synth.h"

namespace gs88 {

namespace {

// Fans each channel message out to every part whose receive channel and port match, then filters
// it through that part's receive switches before it changes the control layer's part state. Notes
// pass through partNoteOn and partNoteOff, which apply the panel mute, the key range, drum key
// flags and combination counting. Controllers pass through partControlChange, which hands 120 and
// above to channelModeMessage and 6 and 38 to dataEntry. Data entry goes to whichever of RPN or
// NRPN was selected last. setReceiveSwitch resets what a switch governed when the switch is turned
// off. kBendRow is pitch bend's row in the sensitivity table that RPN 0 writes.
constexpr int kBendRow = int(ControlSource::PitchBend);

}  // namespace

// Ports compare only as zero or nonzero: port 3 matches a part on receive port 1.
bool Synth::listens(int part, int channel, int port) const {
  return m_receive[size_t(part)].receiveChannel == channel &&
         m_control->receivePortOf(part) == (port != 0 ? 1 : 0);
}

void Synth::noteOn(int channel, int key, int velocity, int port) {
  endIdleSkip();
  // Velocity 0 counts as a note off, as MIDI allows.
  if (velocity == 0) {
    noteOff(channel, key, port);
    return;
  }
  // Several parts may listen on the same channel and port; each one that does gets the note.
  for (int part = 0; part < kParts; ++part) {
    if (listens(part, channel, port)) partNoteOn(part, key, velocity);
  }
}

void Synth::noteOff(int channel, int key, int port) {
  endIdleSkip();
  for (int part = 0; part < kParts; ++part) {
    if (listens(part, channel, port)) partNoteOff(part, key);
  }
}

void Synth::pitchBend(int channel, int value, int port) {
  endIdleSkip();
  for (int part = 0; part < kParts; ++part) {
    if (listens(part, channel, port) && m_receive[size_t(part)].receives(ReceiveSwitch::PitchBend)) {
      // Kept as the 14-bit bend word; 8192 is the centre the resets write.
      m_control->part(part).controllers.pitchBend = uint16_t(value & 0x3FFF);
    }
  }
}

void Synth::channelPressure(int channel, int value, int port) {
  endIdleSkip();
  for (int part = 0; part < kParts; ++part) {
    if (listens(part, channel, port) && m_receive[size_t(part)].receives(ReceiveSwitch::ChannelPressure)) {
      m_control->part(part).controllers.channelPressure = uint8_t(value);
    }
  }
}

void Synth::polyPressure(int channel, int key, int value, int port) {
  endIdleSkip();
  for (int part = 0; part < kParts; ++part) {
    if (listens(part, channel, port) && m_receive[size_t(part)].receives(ReceiveSwitch::PolyPressure)) {
      PartState& s = m_control->part(part);
      // Setting every destination's flag makes polyPressureTerm compute each term again instead of
      // returning 0.
      s.polyPressureFlags.fill(true);
      s.controllers.polyPressure[size_t(key & 127)] = uint8_t(value);
    }
  }
}

void Synth::programChange(int channel, int program, int port) {
  endIdleSkip();
  for (int part = 0; part < kParts; ++part) {
    if (listens(part, channel, port) && m_receive[size_t(part)].receives(ReceiveSwitch::ProgramChange)) {
      selectProgram(part, program);
    }
  }
}

void Synth::controlChange(int channel, int controller, int value, int port) {
  endIdleSkip();
  for (int part = 0; part < kParts; ++part) {
    if (listens(part, channel, port)) partControlChange(part, controller, value);
  }
}

// Counting applies only to melodic parts in poly mode with an active combination.
bool Synth::combinationCounts(int part) const {
  const PartReceiveState& rs = m_receive[size_t(part)];
  return rs.rhythmMode == 0 && !m_control->part(part).mono && rs.combination.active;
}

void Synth::partNoteOn(int part, int key, int velocity) {
  endIdleSkip();
  PartReceiveState& rs = m_receive[size_t(part)];
  // Bit `part` of the panel mute mask mutes the part; the key range bounds are inclusive.
  if ((m_panelMutedParts >> part & 1) || !rs.receives(ReceiveSwitch::NoteMessage) || key < rs.keyRangeLow ||
      key > rs.keyRangeHigh) {
    return;
  }
  if (rs.rhythmMode != 0) {
    const DrumSet& drums = m_workAreas[size_t(workAreaOf(part))].drumSet;
    const uint8_t flags = drums.flags[size_t(key)];
    // A drum key sounds only when its flag bit 0x10 is set and its tone's upper 16 bits are not
    // 0xFFFF.
    if (!(flags & 0x10) || drums.tones[size_t(key)] >> 16 == 0xFFFF) return;
    // Keys whose flag bit 0 is clear get no note off in partNoteOff; drum notes pass 255 as their
    // source key.
    rs.drumNoteOffIgnored.set(size_t(key), (flags & 0x01) == 0);
    m_control->noteOn(part, key, velocity, 255);
    return;
  }
  // The combination count runs before the tone check, so it counts even when the part has no tone.
  if (combinationCounts(part)) combinationNoteOn(part);
  if (!m_control->part(part).tone) return;
  // The CC 84 key serves one note only: it is passed on and reset to 255.
  const int source = rs.portamentoControlKey;
  rs.portamentoControlKey = 255;
  m_control->noteOn(part, key, velocity, source);
}

void Synth::partNoteOff(int part, int key) {
  endIdleSkip();
  const PartReceiveState& rs = m_receive[size_t(part)];
  if (combinationCounts(part)) combinationNoteOff(part);
  if (rs.rhythmMode != 0 && rs.drumNoteOffIgnored.test(size_t(key & 127))) return;
  m_control->noteOff(part, key);
}

void Synth::partControlChange(int part, int c, int v) {
  endIdleSkip();
  // Channel mode messages bypass the ControlChange receive switch.
  if (c > 119) {
    channelModeMessage(part, c, v);
    return;
  }
  PartReceiveState& rs = m_receive[size_t(part)];
  if (!rs.receives(ReceiveSwitch::ControlChange)) return;
  PartState& s = m_control->part(part);
  PartControllerState& ctl = s.controllers;
  // The assignable controllers are matched before the switch, so a number assigned to cc1 or cc2
  // still takes its usual case below as well.
  if (c == rs.cc1Controller) ctl.cc1 = uint8_t(v);
  if (c == rs.cc2Controller) ctl.cc2 = uint8_t(v);
  auto on = [&rs](ReceiveSwitch sw) { return rs.receives(sw); };
  switch (c) {
    case 0:
      if (!rs.ignoreBankSelect) rs.bankSelectMsb = uint8_t(v);
      break;
    case 1:
      if (on(ReceiveSwitch::Modulation)) ctl.modulation = uint8_t(v);
      break;
    case 5:
      if (on(ReceiveSwitch::Portamento)) ctl.portamentoTime = uint8_t(v);
      break;
    case 6: dataEntry(part, true, v); break;
    case 7:
      if (on(ReceiveSwitch::Volume)) s.params.level = uint8_t(v);
      break;
    case 10:
      // Pan 0 is stored as 1.
      if (on(ReceiveSwitch::Panpot)) s.params.pan = uint8_t(v == 0 ? 1 : v);
      break;
    case 11:
      if (on(ReceiveSwitch::Expression)) ctl.expression = uint8_t(v);
      break;
    case 32:
      if (!rs.ignoreBankSelect && !rs.ignoreBankSelectLsb) rs.bankSelectLsb = uint8_t(v);
      break;
    case 38: dataEntry(part, false, v); break;
    case 64:
      if (on(ReceiveSwitch::Hold1)) {
        ctl.hold = uint8_t(v);
        // Values 0-63 are off and 64-127 on, for every pedal here.
        if (v < 64) {
          m_control->holdOff(part);
        } else {
          m_control->holdOn(part);
        }
      }
      break;
    case 65:
      if (on(ReceiveSwitch::Portamento)) s.portamentoOn = v >= 64;
      break;
    case 66:
      if (on(ReceiveSwitch::Sostenuto)) {
        if (v < 64) {
          m_control->sostenutoOff(part);
        } else {
          m_control->sostenutoOn(part);
        }
      }
      break;
    case 67:
      if (on(ReceiveSwitch::Soft)) ctl.soft = uint8_t(v);
      break;
    // The sound controllers write tone modify row 0 directly, gated only by the ControlChange
    // switch.
    case 71: s.params.toneModify[0][kResonance] = uint8_t(v); break;
    case 72: s.params.toneModify[0][kReleaseTime] = uint8_t(v); break;
    case 73: s.params.toneModify[0][kAttackTime] = uint8_t(v); break;
    case 74: s.params.toneModify[0][kCutoff] = uint8_t(v); break;
    case 84: rs.portamentoControlKey = uint8_t(v); break;
    case 91: s.params.reverbSend = uint8_t(v); break;
    case 93: s.params.chorusSend = uint8_t(v); break;
    case 94: s.params.delaySend = uint8_t(v); break;
    case 98:
    case 99:
      // nrpnSelected changes even when the NRPN switch is off, so the next data entry goes to NRPN
      // with the numbers stored earlier.
      rs.nrpnSelected = true;
      if (on(ReceiveSwitch::Nrpn)) (c == 98 ? rs.nrpnLsb : rs.nrpnMsb) = uint8_t(v);
      break;
    case 100:
    case 101:
      rs.nrpnSelected = false;
      if (on(ReceiveSwitch::Rpn)) (c == 100 ? rs.rpnLsb : rs.rpnMsb) = uint8_t(v);
      break;
    default: break;
  }
}

// The controller reset of 121; `releasePedals` also lets go of hold and
// sostenuto.
void Synth::resetPartControllers(int part, bool releasePedals) {
  if (releasePedals) {
    m_control->holdOff(part);
    m_control->sostenutoOff(part);
  }
  PartControllerState& ctl = m_control->part(part).controllers;
  ctl.pitchBend = 8192;
  ctl.polyPressure.fill(0);
  ctl.expression = 127;
  ctl.hold = 0;
  ctl.soft = 0;
  ctl.modulation = 0;
  ctl.channelPressure = 0;
  ctl.cc1 = 0;
  ctl.cc2 = 0;
  PartReceiveState& rs = m_receive[size_t(part)];
  rs.portamentoControlKey = 255;
  // With every number at 127, data entry does nothing until a new number arrives: rpnDataEntry
  // needs MSB 0 and nrpnDataEntry has no case for 127.
  rs.rpnMsb = rs.rpnLsb = rs.nrpnMsb = rs.nrpnLsb = 127;
}

void Synth::releasePedals(int part) {
  m_control->holdOff(part);
  m_control->sostenutoOff(part);
}

void Synth::resetControllers(int part) { resetPartControllers(part, false); }

// Every case except mono needs value 0; 122 and other numbers fall to the default and are ignored.
void Synth::channelModeMessage(int part, int c, int v) {
  endIdleSkip();
  PartState& s = m_control->part(part);
  bool mono = false;
  switch (c) {
    case 120:
      if (v == 0) m_control->allSoundOff(part);
      return;
    case 121:
      if (v == 0) resetPartControllers(part, true);
      return;
    case 123:
    case 124:
    case 125:
      if (v == 0) m_control->allNotesOff(part);
      return;
    case 126: {
      // Mono accepts a channel count of 0-16, brings back combination tone A and clears bit 0x80
      // of the mode byte, which poly sets.
      if (v > 16) return;
      CombinationState& combination = m_receive[size_t(part)].combination;
      if (combination.active && combination.toneA) setPartTone(part, *combination.toneA, combination.toneAId);
      combination.switchedToB = false;
      s.params.modeByte &= uint8_t(~0x80);
      mono = true;
      break;
    }
    case 127:
      if (v != 0) return;
      s.params.modeByte |= 0x80;
      break;
    default: return;
  }
  // Both mode changes stop the part's notes and forget held keys before the mode flips.
  m_control->allNotesOff(part);
  s.mono = mono;
  s.heldKeys.reset();
}

// The same change as 126 and 127, without their value checks or the combination tone restore.
void Synth::setPolyMode(int part, bool poly) {
  PartState& s = m_control->part(part);
  s.params.modeByte = uint8_t(poly ? s.params.modeByte | 0x80 : s.params.modeByte & ~0x80);
  m_control->allNotesOff(part);
  s.mono = !poly;
  s.heldKeys.reset();
}

// Only the MSB is written; the LSB is left as it is.
void Synth::bankSelect(int part, int value) {
  PartReceiveState& rs = m_receive[size_t(part)];
  if (!rs.ignoreBankSelect) rs.bankSelectMsb = uint8_t(value);
}

// CC 6 arrives with msb true and CC 38 with false.
void Synth::dataEntry(int part, bool msb, int value) {
  if (m_receive[size_t(part)].nrpnSelected) {
    nrpnDataEntry(part, msb, value);
  } else {
    rpnDataEntry(part, msb, value);
  }
}

// Example: word 8192 gives fineTuneHigh 0 and fineTuneLow 0; 8960 gives high 6 and low 0.
void Synth::setFineTuneWord(int part, int word) {
  PartState& s = m_control->part(part);
  const int w = word & 0x3FFF;
  s.params.fineTuneHigh = int8_t((w >> 7) - 64);
  s.params.fineTuneLow = uint8_t(w & 0x7F);
  s.controllers.fineTune = uint16_t(w);
}

void Synth::rpnDataEntry(int part, bool msb, int v) {
  const PartReceiveState& rs = m_receive[size_t(part)];
  // Only RPN MSB 0 is handled; any other value, including the 127 the resets leave, is ignored.
  if (rs.rpnMsb != 0) return;
  PartState& s = m_control->part(part);
  switch (rs.rpnLsb) {
    case 0:
      // A bend range of v is stored as 64 + v; 25 and above are stored as 88.
      if (msb) s.params.sensitivity[kBendRow][int(ControlDestination::Pitch)] = uint8_t(v < 25 ? v + 64 : 88);
      break;
    case 1: {
      const int w = s.controllers.fineTune;
      // Example: fine tune 8192 and a data MSB of 70 give (8192 & 0x7F) | 70 << 7 = 8960; the LSB
      // replaces only the low 7 bits.
      setFineTuneWord(part, msb ? (w & 0x7F) | v << 7 : (w & 0x3F80) | v);
      break;
    }
    case 2:
      // Coarse tune is stored relative to 64 and limited to -24..24.
      if (msb) s.controllers.coarseTune = int8_t(v < 40 ? -24 : v > 88 ? 24 : v - 64);
      break;
    default: break;
  }
}

void Synth::nrpnDataEntry(int part, bool msb, int v) {
  const PartReceiveState& rs = m_receive[size_t(part)];
  const int m = rs.nrpnMsb, l = rs.nrpnLsb;
  const int port = m_control->receivePortOf(part);
  PartState& s = m_control->part(part);
  // NRPN MSB 1 edits tone modify row 0 on the data MSB only; LSBs not listed do nothing.
  if (m == 0x01) {
    if (!msb) return;
    int index = -1;
    switch (l) {
      case 0x08: index = kVibratoRate; break;
      case 0x09: index = kVibratoDepth; break;
      case 0x0A: index = kVibratoDelay; break;
      case 0x20: index = kCutoff; break;
      case 0x21: index = kResonance; break;
      case 0x63: index = kAttackTime; break;
      case 0x64: index = kDecayTime; break;
      case 0x66: index = kReleaseTime; break;
      default: break;
    }
    if (index >= 0) s.params.toneModify[0][size_t(index)] = uint8_t(v);
  } else if (m >= 0x18 && m <= 0x1F) {
    if (msb) drumInstrumentNrpn(part, m, l, v);
  } else if (m == 0x30) {
    if (!msb) return;
    const uint8_t data = uint8_t(v);
    // Only these LSB ranges lead to a GS parameter write; the LSB becomes the low byte of the
    // address, and the part's receive port is passed along.
    if ((l >= 0x30 && l <= 0x37 && l != 0x36) || (l >= 0x40 && l <= 0x5F)) {
      writeGsParameter(0x400100u | uint32_t(l), &data, port);
    } else if (l >= 0x60 && l <= 0x63) {
      writeGsParameter(0x400200u | uint32_t(l - 0x60), &data, port);
    }
  } else if (m == 0x31) {
    const uint8_t data = uint8_t(v);
    if (msb) {
      writeGsParameter(0x400300u | uint32_t(l), &data, port);
    } else if (l == 0) {
      writeGsParameter(0x400301u, &data, port);
    }
  } else if (m == 0x40) {
    // LSB 0-15 picks the part within the port's block of 16, and only values 0 and 1 are taken.
    if (msb && v <= 1 && l <= 15) setPartInsertionAssign(l + 16 * port, v != 0);
  }
}

void Synth::drumInstrumentNrpn(int part, int m, int key, int v) {
  // Drum instrument NRPNs do nothing on melodic parts.
  if (m_receive[size_t(part)].rhythmMode == 0) return;
  const int w = workAreaOf(part);
  DrumMapWorkArea& area = m_workAreas[size_t(w)];
  const size_t k = size_t(key & 127);
  switch (m) {
    case 0x18: {
      // Pitch is relative to the key's base play key: a base of 60 with value 66 gives 62, clamped
      // to 0-127.
      const int base = area.userDrumSet >= 0 ? userDrumPlayKey(area.userDrumSet, key) : area.loadedPlayKeys[k];
      area.drumSet.playKey[k] = uint8_t(std::clamp(base + v - 64, 0, 127));
      break;
    }
    case 0x1A: area.drumSet.level[k] = uint8_t(v); break;
    case 0x1C: area.drumSet.pan[k] = uint8_t(v); break;
    case 0x1D: area.drumSet.reverbSend[k] = uint8_t(v); break;
    case 0x1E: writeDrumInstrumentSend(w, key, false, v); break;
    case 0x1F: writeDrumInstrumentSend(w, key, true, v); break;
    default: break;
  }
}

void Synth::setReceiveSwitch(int part, ReceiveSwitch sw, bool on) {
  PartReceiveState& rs = m_receive[size_t(part)];
  rs.receiveSwitches[size_t(sw)] = on;
  // Turning a switch on only records it. Turning one off sets what it governed back to its
  // default, so no value stays at the last message received. ControlChange off resets like CC 121
  // but leaves pitch bend and both pressures alone, since each has its own switch.
  if (on) return;
  PartState& s = m_control->part(part);
  PartControllerState& ctl = s.controllers;
  switch (sw) {
    case ReceiveSwitch::PitchBend: ctl.pitchBend = 8192; break;
    case ReceiveSwitch::ChannelPressure: ctl.channelPressure = 0; break;
    case ReceiveSwitch::ControlChange:
      m_control->holdOff(part);
      m_control->sostenutoOff(part);
      ctl.modulation = 0;
      ctl.expression = 127;
      ctl.hold = 0;
      ctl.soft = 0;
      ctl.cc1 = 0;
      ctl.cc2 = 0;
      rs.portamentoControlKey = 255;
      rs.rpnMsb = rs.rpnLsb = rs.nrpnMsb = rs.nrpnLsb = 127;
      break;
    case ReceiveSwitch::PolyPressure: ctl.polyPressure.fill(0); break;
    case ReceiveSwitch::NoteMessage: m_control->allSoundOff(part); break;
    case ReceiveSwitch::Rpn: rs.rpnMsb = rs.rpnLsb = 127; break;
    case ReceiveSwitch::Nrpn: rs.nrpnMsb = rs.nrpnLsb = 127; break;
    case ReceiveSwitch::Modulation: ctl.modulation = 0; break;
    case ReceiveSwitch::Expression: ctl.expression = 127; break;
    case ReceiveSwitch::Hold1:
      ctl.hold = 0;
      m_control->holdOff(part);
      break;
    case ReceiveSwitch::Portamento: s.portamentoOn = false; break;
    case ReceiveSwitch::Sostenuto: m_control->sostenutoOff(part); break;
    case ReceiveSwitch::Soft: ctl.soft = 0; break;
    default: break;
  }
}

}  // namespace gs88
