// The panel's keys: the scanner that turns key events into presses, chords
// and auto-repeat, and what each of the 29 keys does. Every change of a
// value goes to the engine as an edit and into the working view as an own
// write, so the LCD shows it before the engine's next view does.
#include <algorithm>

#include "synth/sc88pro/front_panel.h"

namespace gs88 {

namespace {

// A press acts once its countdown falls below 20 (3 cycles) and repeats
// once it reaches 0 (22 cycles), every 4th cycle.
constexpr uint8_t kPressCountdown = 22, kArmBelow = 20;
// Counted by tickDelayHold: the check uses the count before its increment, so the delay shows on
// the 24th armed cycle, and keyReleased treats a count of 23 or less as a short tap.
constexpr int kDelayHoldCycles = 22;  // key 0 held longer shows the delay
// Lifetimes in panel cycles for the delay and bank bars and for the " Initializing..." text passed
// to showText.
constexpr int kDelayShownCycles = 30, kBankShownCycles = 30, kInitializingCycles = 38;
// A clamped value is never negative, so -1 as the stop never halts auto-repeat.
constexpr int kNoStop = -1;

// GS part offsets (40 1x gg).
constexpr int kReceiveChannel = 0x02, kKeyShift = 0x16, kLevel = 0x19, kPan = 0x1C, kChorus = 0x21,
              kReverb = 0x22, kDelay = 0x2C, kToneModifyFirst = 0x30;
// GS system offsets (40 xx xx), receive port (00 01 pp) and the resets.
constexpr uint32_t kMasterVolume = 0x0004, kMasterKeyShift = 0x0005, kMasterPan = 0x0006,
                   kReverbLevel = 0x0133, kChorusLevel = 0x013A, kDelayLevel = 0x0158;
// These are full addresses passed to writeParameter as they are, unlike the system offsets above,
// which editSystemItem prefixes with 40 or 50.
constexpr uint32_t kReceivePortBase = 0x000100, kSystemMode = 0x00007F, kGsResetA = 0x40007F,
                   kGsResetB = 0x50007F;

// Unordered: isPair accepts either order. A pair decides both chords and whether a new press joins
// a held key for fast repeat.
constexpr uint8_t kPairs[][2] = {{0, 1},   {1, 4},   {2, 3},   {2, 14},  {4, 5},   {5, 13},  {7, 8},   {7, 16},
                                 {9, 10},  {10, 12}, {11, 12}, {13, 14}, {15, 16}, {17, 18}, {19, 20}, {21, 22},
                                 {22, 23}, {23, 24}, {24, 25}, {25, 26}, {26, 27}, {27, 28}};

// These keys act once per press and never auto-repeat.
bool repeats(int key) { return key != 0 && key != 1 && key != 4 && key != 5 && key != 6 && key != 21 && key != 22; }

}  // namespace

// Parts 0-15 go to 40, 16-31 to 50, with the part number mod 16 in the low nibble of the middle
// byte. For example, part 17, block 10h, offset 19h gives 50 11 19.
uint32_t FrontPanel::partAddress(int part, int block, int offset) {
  return uint32_t(part < 16 ? 0x40 : 0x50) << 16 | uint32_t(block | part % 16) << 8 | uint32_t(offset);
}

uint8_t& FrontPanel::partField(PanelPartRecord& record, int offset) {
  switch (offset) {
    case kReceiveChannel: return record.receiveChannel;
    case kKeyShift: return record.keyShift;
    case kLevel: return record.level;
    case kPan: return record.pan;
    case kChorus: return record.chorusSend;
    case kReverb: return record.reverbSend;
    case kDelay: return record.delaySend;
    // The mask keeps any other offset inside the eight entries. Offsets 30h-37h map to indices
    // 0-7.
    default: return record.toneModify[(offset - kToneModifyFirst) & 7];
  }
}

bool FrontPanel::isPair(int a, int b) const {
  for (const auto& pair : kPairs) {
    if ((pair[0] == a && pair[1] == b) || (pair[0] == b && pair[1] == a)) return true;
  }
  return false;
}

// Reads the raw key state, not the scanner's armed flags. When both keys of a pair are held, plus
// wins.
void FrontPanel::readPowerOnKeys() {
  auto held = [&](PanelKey key) { return m_keys[size_t(key)].pressed; };
  if (held(PanelKey::ReverbMinus) || held(PanelKey::ReverbPlus)) {
    m_menuValues[kMenuInBSelect] = held(PanelKey::ReverbPlus) ? 1 : 0;
  }
  if (held(PanelKey::ChorusMinus) || held(PanelKey::ChorusPlus)) {
    m_menuValues[kMenuOutThru] = held(PanelKey::ChorusPlus) ? 1 : 0;
  }
  if (held(PanelKey::PartMinus)) m_powerOnActive = false;
}

// Runs three passes each cycle after the countdowns drop: arming, auto-repeat, then new press and
// release edges. A press seen this cycle starts at 22 and arms when it reaches 19, three cycles
// later.
void FrontPanel::scanKeys() {
  for (KeyState& k : m_keys) {
    if (k.countdown > 0) --k.countdown;
  }

  // Presses whose first 3 cycles are over act, unless they join a held key
  // of their pair, which then repeats every cycle.
  for (int key = 0; key < kPanelKeys; ++key) {
    KeyState& k = m_keys[size_t(key)];
    if (!k.pending || k.countdown >= kArmBelow) continue;
    k.pending = false;
    k.armed = true;
    // A key that formed a chord at press time arms but does nothing on its own.
    if (k.inChord) continue;
    int held = -1;
    for (int other = kPanelKeys - 1; other >= 0 && held < 0; --other) {
      const KeyState& o = m_keys[size_t(other)];
      if (other != key && o.armed && !o.inChord && isPair(key, other)) held = other;
    }
    // Joining a held key gives no action for the new key. Instead, the held key gets chordPartner
    // and so repeats every cycle rather than every 4th.
    if (held >= 0) {
      k.inChord = true;
      k.partner = uint8_t(held);
      m_keys[size_t(held)].chordPartner = true;
    } else {
      keyPressed(key, false);
    }
  }

  for (int key = 0; key < kPanelKeys; ++key) {
    const KeyState& k = m_keys[size_t(key)];
    // Repeat needs an armed key outside a chord, not halted by stopRepeat, with its countdown run
    // out, and of a repeating kind.
    if (!k.armed || k.inChord || k.repeatStopped || k.countdown != 0 || !repeats(key)) continue;
    if (k.chordPartner || m_cycleCount % 4 == 0) keyPressed(key, true);
  }

  for (int key = 0; key < kPanelKeys; ++key) {
    KeyState& k = m_keys[size_t(key)];
    // Edges are found against lastSeen, so a press and release between two scans are never seen.
    if (k.pressed == k.lastSeen) continue;
    k.lastSeen = k.pressed;
    if (k.pressed) {
      k.pending = true;
      k.armed = k.inChord = k.chordPartner = k.repeatStopped = false;
      k.partner = 255;
      k.countdown = kPressCountdown;
      // Two keys of a pair pressed within 3 cycles form a chord.
      for (int other = kPanelKeys - 1; other >= 0; --other) {
        KeyState& o = m_keys[size_t(other)];
        if (other == key || !o.pending || o.inChord || !isPair(key, other)) continue;
        o.inChord = k.inChord = true;
        o.partner = uint8_t(key);
        k.partner = uint8_t(other);
        chord(other, key);
        break;
      }
      continue;
    }
    const bool wasPending = k.pending, wasInChord = k.inChord;
    // The partner loses its fast repeat as soon as either key of the joined pair is let go.
    if (k.partner != 255) m_keys[k.partner].chordPartner = false;
    k.pending = k.armed = k.inChord = k.chordPartner = k.repeatStopped = false;
    k.partner = 255;
    k.countdown = 0;
    // Chord keys skip both the tap action and keyReleased, so a modifier in a chord never selects
    // tone map 2.
    if (wasInChord) continue;
    // A tap shorter than 3 cycles acts on its release.
    if (wasPending) keyPressed(key, false);
    keyReleased(key);
  }
}

void FrontPanel::tickDelayHold() {
  const KeyState& modifier = m_keys[size_t(PanelKey::Modifier)];
  if (!modifier.armed || modifier.inChord || m_powerOnActive) return;
  // Counts only while the modifier is armed alone. A press of key 0 resets the count in
  // keyPressed.
  if (m_delayHoldCount++ > kDelayHoldCycles && m_overlayMode == 0) m_delayHeld = true;
}

// Checks run in a fixed order: power-on, overlays, utility shortcuts, then the normal action.
// m_lastKey names the key that stopRepeat halts. The used flags stop a later release of the
// modifier or utility key from doing its solo action.
void FrontPanel::keyPressed(int key, bool repeat) {
  if (powerOnShown()) return;
  m_lastKey = key;
  if (key != 0 && armed(PanelKey::Modifier)) m_modifierUsed = true;
  if (key != 22 && armed(PanelKey::Utility)) m_shiftUsed = true;

  // In the menu, keys 1 and 0 move the row, the instrument pair edits the value, and every other
  // key is swallowed.
  if (m_overlayMode == 2) {
    if (key == 1) m_menuRow = std::max(m_menuRow - 1, 0);
    if (key == 0) m_menuRow = std::min(m_menuRow + 1, kMenuRows - 1);
    if (key == 2 || key == 3) editMenuValue(key == 2 ? -1 : 1);
    return;
  }
  // In the question overlay, Mute cancels and All confirms.
  if (m_overlayMode == 1) {
    if (key == 4) m_overlayMode = 0;
    if (key == 5) executeUtility();
    return;
  }
  // Auto-repeats and ALL mode skip these shortcuts and fall through to the normal actions.
  if (armed(PanelKey::Utility) && !repeat && !m_allMode) {
    switch (key) {
      case 2: case 11: case 19: case 20: return;
      case 3: return startUtility(Utility::InitGs);
      case 14: return startUtility(Utility::InitGm);
      case 15: return startUtility(Utility::SetMode1);
      case 16: return startUtility(Utility::SetMode2);
      default: break;
    }
  }

  // From key 7 on, the minus key of each pair is the odd one.
  const int delta = key % 2 == 1 ? -1 : 1;
  switch (key) {
    case 0:
      m_delayHoldCount = 0;
      m_modifierUsed = false;
      break;
    case 1: mapButton(1); break;
    case 2:
    case 3:
      if (!m_allMode) stepInstrument(key == 2 ? -1 : 1);
      break;
    case 4:
      if (m_allMode) {
        m_allMuted = !m_allMuted;
      } else {
        m_partMuted[size_t(selectedPartNumber())] = !m_partMuted[size_t(selectedPartNumber())];
      }
      break;
    case 5: m_allMode = !m_allMode; break;
    case 6: previewNote(true); break;
    case 7:
    case 8: editMidiChannel(delta); break;
    case 9:
    case 10:
      if (m_allMode) {
        editSystemItem(kChorusLevel, &PanelSystemRecord::chorusLevel, delta, 0, 127, kNoStop);
      } else {
        editPartItem(kChorus, delta, 0, 127, kNoStop);
      }
      break;
    case 11:
    case 12:
      if (m_allMode) {
        editSystemItem(kMasterPan, &PanelSystemRecord::masterPan, delta, 1, 127, 64);
      } else {
        editPartItem(kPan, delta, 0, 127, 64);
      }
      break;
    case 13:
    case 14:
      // Within the selected module; the unit's two-module panel flag, which
      // would step over all 32 parts, is never set.
      if (!m_allMode) {
        // The clamp keeps the part in its module: from 15, plus stays at 15.
        const int first = m_selectedPart / 16 * 16;
        m_selectedPart = std::clamp(m_selectedPart + delta, first, first + 15);
      }
      break;
    case 15:
    case 16:
      // While the modifier is armed, the key shift pair edits the delay send instead and keeps the
      // delay shown.
      if (armed(PanelKey::Modifier)) {
        m_delayHeld = true;
        editDelay(delta);
      } else if (m_allMode) {
        // Key shift spans 40-88, that is 64 plus or minus 24, and repeat halts at 64.
        editSystemItem(kMasterKeyShift, &PanelSystemRecord::masterKeyShift, delta, 40, 88, 64);
      } else {
        editPartItem(kKeyShift, delta, 40, 88, 64);
      }
      break;
    case 17:
    case 18:
      if (m_allMode) {
        editSystemItem(kReverbLevel, &PanelSystemRecord::reverbLevel, delta, 0, 127, kNoStop);
      } else {
        editPartItem(kReverb, delta, 0, 127, kNoStop);
      }
      break;
    case 19:
    case 20:
      if (m_allMode) {
        editSystemItem(kMasterVolume, &PanelSystemRecord::masterVolume, delta, 0, 127, kNoStop);
      } else {
        editPartItem(kLevel, delta, 0, 127, kNoStop);
      }
      break;
    case 22: m_shiftUsed = false; break;
    case 23: case 24: case 25: case 26: case 27: case 28:
      // Keys 23/24, 25/26 and 27/28 become stages 1, 2 and 3.
      lowerKey((key - 23) / 2 + 1, delta);
      break;
    default: break;
  }
}

void FrontPanel::keyReleased(int key) {
  if (powerOnShown()) return;
  if (key == 0) {
    // Selects map 2 only for a short tap during which no other key acted.
    if (m_overlayMode == 0 && m_delayHoldCount <= 23 && !m_modifierUsed) mapButton(2);
    m_delayHeld = false;
  } else if (key == 22) {
    // Steps the stage 0, 1, 2, 3 and back to 0.
    if (m_overlayMode == 0 && !m_allMode && !m_shiftUsed) m_selectStage = (m_selectStage + 1) & 3;
  } else if (key == 6) {
    previewNote(false);
  }
}

void FrontPanel::chord(int first, int second) {
  // The question overlay swallows chords. The 0+1 chord toggles the menu even while the menu is
  // open.
  if (powerOnShown() || m_overlayMode == 1) return;
  const int low = std::min(first, second), high = std::max(first, second);
  if (low == 0 && high == 1) {
    m_overlayMode = m_overlayMode == 2 ? 0 : 2;
    return;
  }
  if (m_overlayMode != 0 || armed(PanelKey::Utility)) return;
  // The pairs that show their value as bars, with the item they show.
  static constexpr int kBarChords[][3] = {{2, 3, 7},   {7, 8, 6},   {9, 10, 4},  {11, 12, 2},  {15, 16, 5},
                                          {17, 18, 3}, {19, 20, 1}, {23, 24, 8}, {25, 26, 7}, {27, 28, 7}};
  for (const auto& c : kBarChords) {
    if (c[0] == low && c[1] == high) {
      // The same chord again turns the bars off.
      m_editItem = m_editItem == c[2] ? 0 : c[2];
      return;
    }
  }
  if (low == 4 && high == 5) m_soloMode = !m_soloMode;
  // Swaps module A and B while keeping the part number, so 5 becomes 21 and 21 becomes 5.
  if (low == 5 && high == 13) m_selectedPart = (m_selectedPart + 16) % 32;
}

void FrontPanel::startUtility(Utility utility) {
  m_questionIndex = int(utility);
  m_overlayMode = 1;
}

// Mode 1 and Mode 2 write 0 or 1 to the system mode. The GS reset and GM System On go to the
// module of the selected part.
void FrontPanel::executeUtility() {
  m_overlayMode = 0;
  switch (Utility(m_questionIndex)) {
    case Utility::SetMode1:
    case Utility::SetMode2:
      writeParameter(kSystemMode, Utility(m_questionIndex) == Utility::SetMode2 ? 1 : 0);
      break;
    case Utility::InitGs:
      writeParameter(selectedModule() ? kGsResetB : kGsResetA, 0);
      showText(" Initializing...", kInitializingCycles);
      break;
    case Utility::InitGm: {
      PanelEdit edit;
      edit.kind = 1;
      edit.b3 = selectedModule() ? 1 : 0;
      postEdit(edit);
      showText(" Initializing...", kInitializingCycles);
      break;
    }
  }
}

void FrontPanel::editMenuValue(int delta) {
  const MenuItem& item = kMenuItems[m_menuRow];
  uint8_t& value = m_menuValues[size_t(m_menuRow)];
  // For a row with equal minimum and maximum, the value stays fixed.
  value = uint8_t(std::clamp(value + delta, int(item.minimum), int(item.maximum)));
}

// Longer text is cut at 16 characters and shorter text is padded with spaces. m_text holds no
// terminator.
void FrontPanel::showText(const char* text, int cycles) {
  int i = 0;
  for (; i < 16 && text[i] != '\0'; ++i) m_text[i] = uint8_t(text[i]);
  for (; i < 16; ++i) m_text[i] = ' ';
  m_textTimer = cycles;
}

bool FrontPanel::writeParameter(uint32_t address, uint8_t value) {
  PanelEdit edit;
  edit.kind = 0;
  edit.value = address;
  edit.b0 = value;
  edit.b2 = 1;
  return postEdit(edit);
}

bool FrontPanel::writeToneNumber(int part, int bank, int program) {
  PanelEdit edit;
  edit.kind = 0;
  edit.value = partAddress(part, 0x10, 0x00);
  edit.b0 = uint8_t(bank);
  edit.b1 = uint8_t(program);
  edit.b2 = 2;
  return postEdit(edit);
}

void FrontPanel::reselectTone(int part) {
  const PanelPartRecord& r = m_workingView.parts[part];
  // Rhythm parts are always reselected with bank 0.
  writeToneNumber(part, r.rhythmMode != 0 ? 0 : r.bank, r.program);
}

// The note off takes the note from the menu value at the time it is sent.
void FrontPanel::previewNote(bool on) {
  PanelEdit edit;
  edit.kind = on ? 3 : 4;
  edit.b3 = uint8_t(selectedPartNumber());
  edit.b0 = m_menuValues[kMenuPreviewNote];
  edit.b1 = std::min<uint8_t>(m_menuValues[kMenuPreviewVelocity], 127);
  postEdit(edit);
}

void FrontPanel::editPartItem(int offset, int delta, int minimum, int maximum, int stop) {
  const int part = selectedPartNumber();
  uint8_t& field = partField(m_workingView.parts[part], offset);
  const int value = std::clamp(field + delta, minimum, maximum);
  // The working view changes only when the value moved and the edit was queued. If the ring is
  // full, the field stays as it was and the next press tries again.
  if (value != field && writeParameter(partAddress(part, 0x10, offset), uint8_t(value))) {
    writeOwnValue(field, uint8_t(value));
  }
  // Auto-repeat halts at the centre; passing it needs a new press.
  if (value == stop) stopRepeat();
}

void FrontPanel::editSystemItem(uint32_t address, uint8_t PanelSystemRecord::*member, int delta, int minimum,
                                int maximum, int stop) {
  const bool moduleB = selectedModule();
  // The selected part picks the module for both the working record and the 40 or 50 address
  // prefix.
  uint8_t& field = m_workingView.systems[moduleB ? 1 : 0].*member;
  const int value = std::clamp(field + delta, minimum, maximum);
  if (value != field && writeParameter(uint32_t(moduleB ? 0x50 : 0x40) << 16 | address, uint8_t(value))) {
    writeOwnValue(field, uint8_t(value));
  }
  if (value == stop) stopRepeat();
}

void FrontPanel::editDelay(int delta) {
  if (m_allMode) {
    editSystemItem(kDelayLevel, &PanelSystemRecord::delayLevel, delta, 0, 127, kNoStop);
  } else {
    editPartItem(kDelay, delta, 0, 127, kNoStop);
  }
}

// Mode 2 counts port and channel together: A01..A16, A off, B01..B16, B off.
void FrontPanel::editMidiChannel(int delta) {
  // In ALL mode only m_allChannel changes, and no edit is sent.
  int value = 0;
  if (m_allMode) {
    value = m_allChannel = std::clamp(m_allChannel + delta, 0, 33);
  } else {
    const int part = selectedPartNumber();
    PanelPartRecord& r = m_workingView.parts[part];
    const bool mode2 = m_workingView.systemMode == 1;
    // In mode 2, port 1 channel 3 counts as 20. Stepping up gives 21, which is port 21 / 17 = 1
    // and channel 4.
    const int old = mode2 ? r.receivePort * 17 + r.receiveChannel : r.receiveChannel;
    value = std::clamp(old + delta, 0, mode2 ? 33 : 16);
    if (value != old) {
      const int port = mode2 ? value / 17 : 0;
      // The port is written first, and only when it changes.
      if (mode2 && port != r.receivePort && writeParameter(kReceivePortBase | uint32_t(part), uint8_t(port))) {
        writeOwnValue(r.receivePort, uint8_t(port));
      }
      const int channel = value - port * 17;
      if (writeParameter(partAddress(part, 0x10, kReceiveChannel), uint8_t(channel))) {
        writeOwnValue(r.receiveChannel, uint8_t(channel));
      }
    }
  }
  // Repeat halts on the way up at 16 (the first off) and on the way down at 17, so the boundary
  // between ports needs a new press.
  if ((delta > 0 && value == 16) || (delta < 0 && value == 17)) stopRepeat();
}

void FrontPanel::lowerKey(int stage, int delta) {
  // With no stage, the pairs edit the delay (shown for 30 cycles), the instrument and the bank.
  // ALL mode keeps only the delay.
  if (m_selectStage == 0 || m_allMode) {
    if (stage == 1) {
      editDelay(delta);
      m_delayShownTimer = kDelayShownCycles;
    } else if (!m_allMode) {
      if (stage == 2) stepInstrument(delta);
      if (stage == 3) stepBank(delta);
    }
    return;
  }
  const uint8_t offset = kItems[m_selectStage - 1][stage - 1];
  // A zero entry, such as the filter stage's third item, makes its pair do nothing.
  if (offset != 0) editPartItem(offset, delta, 0, 127, kNoStop);
}

void FrontPanel::mapButton(int map) {
  if (m_allMode) {
    // In ALL mode, pressing the already forced map again clears the forced map to 0.
    const uint8_t forced = m_workingView.forcedToneMap == map ? 0 : uint8_t(map);
    PanelEdit edit;
    edit.kind = 5;
    edit.value = forced;
    if (postEdit(edit)) writeOwnValue(m_workingView.forcedToneMap, forced);
    return;
  }
  const int part = selectedPartNumber();
  PanelPartRecord& r = m_workingView.parts[part];
  const int current = r.toneMap != 0 ? r.toneMap : r.toneMap0;
  // The part's map byte at 40 4x 00 is cleared, then 40 4x 01 gets the new map, and the tone is
  // reselected afterward. For example, current map 1 and map 1 pressed again gives 3.
  if (writeParameter(partAddress(part, 0x40, 0x00), 0)) writeOwnValue(r.toneMap, 0);
  // The same map again goes back to the native map 3.
  const uint8_t number = current == map ? 3 : uint8_t(map);
  if (writeParameter(partAddress(part, 0x40, 0x01), number)) writeOwnValue(r.toneMap0, number);
  reselectTone(part);
}

void FrontPanel::stepInstrument(int delta) {
  const int part = selectedPartNumber();
  PanelPartRecord& r = m_workingView.parts[part];
  const bool lookup = m_workingView.lookupMode != 0;
  if (r.rhythmMode != 0) {
    const int map = currentMap(r);
    int set = r.program + delta;
    // The search moves in the press direction to the next drum set that resolves. Leaving 0-127
    // leaves the part unchanged.
    for (;; set += delta) {
      if (set < 0 || set > 127) return;
      // The user drum sets 64 and 65 exist whatever the ROM holds.
      if (map != 1 && (set == 64 || set == 65) && !lookup) break;
      if (m_sound.resolveDrumSet(map, set, lookup)) break;
    }
    if (writeToneNumber(part, 0, set)) writeOwnValue(r.program, uint8_t(set));
    return;
  }
  // Presses faster than the engine's views step on from the last target.
  ProgramStep& memory = m_programStep;
  // Memory counts only while the view still shows the bank and program it was made from. For
  // example, with the view at 10, two quick presses send 11 and then 12. Once the view shows 12,
  // the base is the view again.
  const bool remembered = memory.part == part && memory.bank == r.bank && memory.program == r.program;
  const int base = remembered ? memory.target : r.program;
  const int program = std::clamp(base + delta, 0, 127);
  if (program == base || !writeToneNumber(part, r.bank, program)) return;
  if (program == r.program) {
    // Stepping back onto the shown program clears the memory.
    memory.part = -1;
  } else {
    memory = {part, r.bank, r.program, program};
  }
}

void FrontPanel::stepBank(int delta) {
  const int part = selectedPartNumber();
  PanelPartRecord& r = m_workingView.parts[part];
  if (r.rhythmMode != 0) return;
  // The bank stays shown even when no bank in the press direction resolves.
  m_bankShownTimer = kBankShownCycles;
  const bool lookup = m_workingView.lookupMode != 0;
  const int map = currentMap(r);
  int bank = r.bank + delta;
  for (;; bank += delta) {
    if (bank < 0 || bank > 127) return;
    // The user tone banks 64 and 65 exist whatever the ROM holds.
    if (map != 1 && (bank == 64 || bank == 65) && !lookup) break;
    const auto found = m_sound.resolveTone(map, bank, r.program, lookup);
    // A bank counts only when it resolves to a tone or a combination for the current program.
    if (found && (found->tone || found->combination)) break;
  }
  if (writeToneNumber(part, bank, r.program)) writeOwnValue(r.bank, uint8_t(bank));
}

}  // namespace gs88
