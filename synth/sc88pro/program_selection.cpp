// How a part gets its sound: program selection through the tone map and
// bank (user tones first) or through a drum map, the four drum-map work
// areas, the two-tone combination with its note counting, switching between
// normal and rhythm mode, and the resets with every part default.
#include <algorithm>

#include "synth/sc88pro/synth.h"

namespace gs88 {

namespace {

// Packs a 32-bit tone pointer entry into a tone identity: the low five bits move to bits 16-20 and
// the high 16 bits become the low half, so entry 0x12340005 gives 0x00051234; the other low bits
// are dropped.
int32_t identityOf(uint32_t entry) { return int32_t((entry & 0x1F) << 16 | entry >> 16); }

}  // namespace

// Copies the tone and its identity into the part's control state; program selection and
// combination switching both change tones through here.
void Synth::setPartTone(int part, const Tone& tone, int32_t id) {
  PartState& s = m_control->part(part);
  s.tone = tone;
  s.toneId = id;
}

void Synth::selectProgram(int part, int program) {
  PartReceiveState& rs = m_receive[size_t(part)];
  // The tone map comes from the forced map when set, else from bank select LSB when nonzero, else
  // from the part's toneMap0; zero at each level means fall through.
  const int m = m_forcedToneMap != 0 ? m_forcedToneMap : rs.bankSelectLsb != 0 ? rs.bankSelectLsb : rs.toneMap0;
  if (rs.rhythmMode != 0) {
    // A rhythm part loads the drum set numbered by the program into its drum-map work area instead
    // of a tone, and nothing else of the part changes.
    if (!loadDrumSet(workAreaOf(part), m, program)) postMessage(FrontPanel::Message::NoDrumSet);
    return;
  }
  PartState& s = m_control->part(part);
  const int b = rs.bankSelectMsb;
  // Before any lookup the second tone-modify row and key-on delay go back to 64, whether or not a
  // tone is found.
  s.params.toneModify[1].fill(64);
  s.params.keyOnDelay[1] = 64;
  rs.lastToneMap = uint8_t(m);
  int map = m, bank = b, number = program;
  bool selected = false;
  // User tones are tried only for banks 64 and 65 outside map 1; selectUserTone may rewrite map,
  // bank and number, and the ROM lookup below is skipped only when it succeeds and leaves map at
  // 0.
  const bool user = m != 1 && (b == 64 || b == 65) && selectUserTone(part, map, bank, number);
  if (!user || map != 0) {
    std::optional<ToneSelection> found = m_sound.resolveTone(map, bank, number, false);
    if (found && found->combination) {
      const std::array<uint8_t, 12>& c = found->combination->c;
      // Bytes 3 to 10 of the 12-byte combination record become params 1 to 8, the switch time and
      // each half's map, bank and program; params[0] = 1 switches the combination on.
      std::copy(c.begin() + 3, c.begin() + 11, rs.combination.params.begin() + 1);
      rs.combination.params[0] = 1;
      activateCombination(part);
      // Tone A can be present even when activateCombination turned the combination off because
      // tone B was not found.
      if (rs.combination.toneA) {
        setPartTone(part, *rs.combination.toneA, rs.combination.toneAId);
        selected = true;
      }
    } else if (found && found->tone) {
      setPartTone(part, *found->tone, identityOf(found->entry));
      // A single tone ends any combination, so later note-ons no longer switch tones.
      rs.combination.active = false;
      rs.combination.params[0] = 0;
      rs.combination.switchedToB = false;
      selected = true;
    }
  }
  // With keepToneWhenMissing set and nothing found, the part keeps its previous tone and its
  // recorded bank and program; otherwise the tone is cleared and the requested bank and program
  // are recorded anyway.
  if (selected || !rs.keepToneWhenMissing) {
    if (!selected) s.tone.reset();
    rs.toneBank = uint8_t(b);
    rs.toneProgram = uint8_t(program);
  }
  if (!selected) postMessage(FrontPanel::Message::NoInstrument);
}

std::optional<Synth::FoundTone> Synth::resolveCombinationHalf(int map, int bank, int program) const {
  // Walks the same three ROM tables as a tone lookup, each input masked to 7 bits: map to slot,
  // slot and bank to row, row and program to a pointer entry.
  const int slot = m_sound.mapToToneSlotTable(map & 0x7F);
  // A slot with bit 7 set or above 5, a row above 150, or an entry whose high 16 bits are all ones
  // or whose bit 7 is set each mean no tone.
  if ((slot & 0x80) || slot > 5) return std::nullopt;
  const int row = m_sound.toneRowTable(slot, bank & 0x7F);
  if (row > 150) return std::nullopt;
  const uint32_t entry = m_sound.tonePointerTable(row, program & 0x7F);
  if (entry >> 16 == 0xFFFF || (entry & 0x80)) return std::nullopt;
  const int32_t id = identityOf(entry);
  return FoundTone{m_sound.toneAt(uint64_t(id)), id};
}

void Synth::activateCombination(int part) {
  CombinationState& c = m_receive[size_t(part)].combination;
  c.active = true;
  c.switchedToB = false;
  // Each half reads three consecutive params from first: map, bank, program. With the reset
  // defaults {0, 0, 0, 3, 0, 1, 3, 0, 1} both halves ask for map 3, bank 0, program 1.
  auto half = [this, &c](int first, std::optional<Tone>& tone, int32_t& id) {
    std::optional<FoundTone> found = resolveCombinationHalf(c.params[size_t(first)], c.params[size_t(first + 1)],
                                                            c.params[size_t(first + 2)]);
    if (found) {
      tone = std::move(found->tone);
      id = found->id;
    } else {
      tone.reset();
      id = 0;
    }
  };
  half(6, c.toneB, c.toneBId);
  half(3, c.toneA, c.toneAId);
  // The combination counts as active only when both halves resolved; the held-note count restarts
  // at zero so the next note-on opens a new group.
  c.active = c.toneA.has_value() && c.toneB.has_value();
  c.heldNotes = 0;
}

void Synth::deactivateCombination(int part) {
  CombinationState& c = m_receive[size_t(part)].combination;
  c.active = false;
  c.params[0] = 0;
  c.switchedToB = false;
}

void Synth::selectFirstTone(int part) {
  CombinationState& c = m_receive[size_t(part)].combination;
  if (c.toneA) setPartTone(part, *c.toneA, c.toneAId);
  c.switchedToB = false;
}

void Synth::combinationNoteOn(int part) {
  CombinationState& c = m_receive[size_t(part)].combination;
  // The first note of a group stamps the start tick; a later note switches once to tone B when the
  // ticks since the stamp, taken modulo 65536, reach params[1]: with params[1] 10 and a start at
  // tick 100, a note at 112 switches, one at 105 does not.
  if (c.heldNotes == 0) {
    c.groupStartTick = m_tickCount;
  } else if (!c.switchedToB && uint16_t(m_tickCount - c.groupStartTick) >= c.params[1] && c.toneB) {
    setPartTone(part, *c.toneB, c.toneBId);
    c.switchedToB = true;
  }
  c.heldNotes = uint8_t(c.heldNotes + 1);
}

void Synth::combinationNoteOff(int part) {
  CombinationState& c = m_receive[size_t(part)].combination;
  if (c.heldNotes == 0) return;
  if (--c.heldNotes == 0) selectFirstTone(part);
}

void Synth::writeCombinationParameter(int part, int index, int value) {
  // Param 64, the switch, accepts only 0 or 1 and param 66 only 0; a rejected value changes
  // nothing. Params are stored at index - 64.
  if ((index == 64 && value > 1) || (index == 66 && value != 0)) return;
  PartReceiveState& rs = m_receive[size_t(part)];
  CombinationState& c = rs.combination;
  c.params[size_t(index - 64)] = uint8_t(value);
  // In rhythm mode the value is stored but not applied.
  if (rs.rhythmMode != 0) return;
  // Switching off drops the combination; switching on, or editing any param while active, resolves
  // both halves again and selects tone A.
  if (index == 64 && value == 0) {
    deactivateCombination(part);
  } else if (index == 64 || c.active) {
    activateCombination(part);
    if (c.toneA) setPartTone(part, *c.toneA, c.toneAId);
  }
}

bool Synth::loadDrumSet(int w, int map, int set) {
  // Set numbers run 0 to 127; a user drum set is tried before the ROM.
  if (set >= 128) return false;
  if (!loadUserDrumSet(w, map, set)) {
    std::optional<DrumSet> found = m_sound.resolveDrumSet(map, set, false);
    if (!found) return false;
    DrumMapWorkArea& area = m_workAreas[size_t(w)];
    area.drumSet = std::move(*found);
    // A ROM drum set starts with every delay send at 0, its play keys kept as loaded, and each
    // note recorded as coming from this map and set at its own key, with no user drum set.
    area.drumSet.delaySend.fill(0);
    area.loadedPlayKeys = area.drumSet.playKey;
    area.toneMap = uint8_t(map);
    area.setNumber = uint8_t(set);
    area.sourceMap.fill(uint8_t(map));
    area.sourceSet.fill(uint8_t(set));
    for (int k = 0; k < 128; ++k) area.sourceKey[size_t(k)] = uint8_t(k);
    area.userDrumSet = -1;
    area.loaded = true;
  }
  // Every rhythm part reading this work area now shows bank 0 and this set as its program, whether
  // the set came from the user or the ROM.
  for (int part = 0; part < kParts; ++part) {
    PartReceiveState& rs = m_receive[size_t(part)];
    if (rs.rhythmMode != 0 && workAreaOf(part) == w) {
      rs.toneBank = 0;
      rs.toneProgram = uint8_t(set);
    }
  }
  return true;
}

void Synth::setDrumMapFlags(int part, int mode) {
  PartReceiveState& rs = m_receive[size_t(part)];
  PartState& s = m_control->part(part);
  rs.rhythmMode = uint8_t(mode);
  // Bits 4-6 of the mode byte carry the drum map: cleared first, then 0x30 for mode 1 or 0x50 for
  // mode 2; any other mode leaves them clear and detaches the part from its work area.
  s.params.modeByte &= uint8_t(~0x70);
  if (mode == 1 || mode == 2) {
    s.drumPart = true;
    // The part points into m_workAreas, so it plays whatever that work area holds, including a set
    // loaded later by another part sharing it.
    s.drumSet = &m_workAreas[size_t(workAreaOf(part))].drumSet;
    s.params.modeByte |= uint8_t(mode == 1 ? 0x30 : 0x50);
  } else {
    s.drumPart = false;
    s.drumSet = nullptr;
  }
}

void Synth::setRhythmMode(int part, int mode) {
  setDrumMapFlags(part, mode);
  PartReceiveState& rs = m_receive[size_t(part)];
  if (mode == 1 || mode == 2) {
    const int w = workAreaOf(part);
    // When another rhythm part already plays from the same work area, this part copies its bank,
    // program and map selectors and returns without loading, leaving the shared drum set as it is.
    for (int other = 0; other < kParts; ++other) {
      const PartReceiveState& o = m_receive[size_t(other)];
      if (other == part || o.rhythmMode == 0 || workAreaOf(other) != w) continue;
      rs.toneBank = o.toneBank;
      rs.toneProgram = o.toneProgram;
      rs.bankSelectLsb = o.bankSelectLsb;
      rs.toneMap0 = o.toneMap0;
      return;
    }
  }
  // Otherwise program 0 is selected: in rhythm mode that loads drum set 0 into the work area, in
  // normal mode it selects tone 0.
  selectProgram(part, 0);
}

void Synth::initializeAll(int kind) {
  resetHalf(1, kind);
  resetHalf(0, kind);
}

void Synth::resetForModule(int module, int kind) {
  if (doubleModule()) {
    resetHalf(module, kind);
  } else {
    resetHalf(1, kind);
    resetHalf(0, kind);
  }
}

void Synth::gsReset() {
  endIdleSkip();
  // With a single module the second half of the parts is reset too, before the first.
  if (!doubleModule()) resetHalf(1, GsReset);
  resetHalf(0, GsReset);
}

void Synth::resetHalf(int module, int kind) {
  endIdleSkip();
  // Module 0 covers parts 0-15 and work areas 0 and 1; module 1 covers parts 16-31 and work areas
  // 2 and 3.
  const int first = 16 * module;
  for (int part = first; part < first + 16; ++part) {
    m_control->allSoundOff(part);
    resetPartControllers(part, true);
  }
  // Both work areas start with set 0 of map 3.
  loadDrumSet(2 * module, 3, 0);
  loadDrumSet(2 * module + 1, 3, 0);
  SystemParams& sys = m_control->system(module);
  sys.masterTune = 0x0400;
  sys.masterVolume = 127;
  sys.masterKeyShift = 64;
  sys.masterPan = 64;
  // Effect parameters are reset on every kind but power-on.
  if (kind != PowerOn) m_effectParameters.resetModule(module);
  for (int part = first; part < first + 16; ++part) writePartDefaults(part, kind);
  // Parts of the other half whose receive port is this module get receive channel 16: for module 0
  // that means parts 16-31, for module 1 parts 0-15.
  const int otherFirst = 16 - first;
  for (int part = otherFirst; part < otherFirst + 16; ++part) {
    if (m_control->receivePortOf(part) == module) m_receive[size_t(part)].receiveChannel = 16;
  }
  // Programs are selected only after the defaults are written, so the reset's rhythm modes and
  // bank selects are what selectProgram reads.
  for (int part = first; part < first + 16; ++part) selectProgram(part, 0);
  // On a single module only the reset of module 0 reports the insertion assignment, so resetting
  // both halves reports once.
  if (kind != PowerOn && (module == 0 || doubleModule())) reportInsertionAssignment();
}

void Synth::writePartDefaults(int part, int kind) {
  // Index 0 of each half, parts 0 and 16, is the rhythm part: its mode byte 0xB1 holds 0x30 in
  // bits 4-6, the same as setDrumMapFlags gives mode 1, and it plays from work area 0 or 2.
  const int index = part & 15;
  PartState& s = m_control->part(part);
  PartParams& p = s.params;
  p = PartParams{};
  p.modeByte = index == 0 ? 0xB1 : 0x81;
  p.keyShift = 64;
  p.pitchOffsetFine = 128;
  p.level = 100;
  p.pan = 64;
  p.velocitySenseDepth = p.velocitySenseOffset = 64;
  p.chorusSend = 0;
  p.reverbSend = 40;
  p.delaySend = 0;
  p.toneModify[0].fill(64);
  p.toneModify[1].fill(64);
  p.scaleTuning.fill(64);
  p.fineTuneHigh = 0;
  p.fineTuneLow = 0;
  for (auto& row : p.sensitivity) row = {64, 64, 64, 64, 0, 0, 0, 64, 0, 0, 0};
  p.sensitivity[size_t(ControlSource::Modulation)][size_t(ControlDestination::Lfo1PitchDepth)] = 10;
  p.sensitivity[size_t(ControlSource::PitchBend)][size_t(ControlDestination::Pitch)] = 66;
  p.eqSwitch = true;
  p.secondLevel = 127;
  p.keyOnDelay = {64, 64};
  p.outputAssign = 0;
  p.insertionAssign = false;

  PartControllerState& c = s.controllers;
  c = PartControllerState{};
  c.pitchBend = 8192;
  c.expression = 127;
  c.fineTune = 8192;
  c.coarseTune = 0;
  s.portamentoOn = false;
  s.mono = false;
  s.heldKeys.reset();

  PartReceiveState& rs = m_receive[size_t(part)];
  rs.receiveSwitches.fill(true);
  // NRPN reception is on only after a GS reset.
  rs.receiveSwitches[size_t(ReceiveSwitch::Nrpn)] = kind == GsReset;
  // Index 0 gets channel 9, indices 1-9 get 0-8 and 10-15 keep their own number, so each half
  // covers channels 0-15 once.
  rs.receiveChannel = uint8_t(index == 0 ? 9 : index <= 9 ? index - 1 : index);
  rs.bankSelectMsb = rs.bankSelectLsb = 0;
  // toneMap0 is set to 3 only at power-on; other resets keep the previous value. GM System On
  // makes the part ignore bank select.
  if (kind == PowerOn) rs.toneMap0 = 3;
  rs.ignoreBankSelect = kind == GmSystemOn;
  rs.ignoreBankSelectLsb = false;
  rs.keepToneWhenMissing = true;
  rs.toneBank = rs.toneProgram = 0;
  rs.rhythmMode = index == 0 ? 1 : 0;
  rs.keyRangeLow = 0;
  rs.keyRangeHigh = 127;
  rs.cc1Controller = 16;
  rs.cc2Controller = 17;
  rs.nrpnSelected = false;
  rs.rpnMsb = rs.rpnLsb = rs.nrpnMsb = rs.nrpnLsb = 127;
  rs.portamentoControlKey = 255;
  rs.drumNoteOffIgnored.reset();
  rs.lastToneMap = 3;
  CombinationState fresh;
  fresh.params = {0, 0, 0, 3, 0, 1, 3, 0, 1};
  rs.combination = std::move(fresh);
  // Receive port is 0 for parts 0-15 and 1 for parts 16-31.
  m_control->receivePort(part) = uint8_t(part < 16 ? 0 : 1);
  if (index == 0) {
    s.drumPart = true;
    s.drumSet = &m_workAreas[size_t(2 * (part >> 4))].drumSet;
  } else {
    s.drumPart = false;
    s.drumSet = nullptr;
  }
}

}  // namespace gs88
