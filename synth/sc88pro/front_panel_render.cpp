// The panel's picture: the eight text fields, the overlays that take over
// the INSTRUMENT field (text, scrolling message, menu, question), the dot
// area (display data, value bars or level meters) and the indicators.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "synth/sc88pro/front_panel.h"

namespace gs88 {

namespace {

// Engine times of the power-on texts, in frames.
constexpr uint64_t kPowerOnLit = 4800, kPowerOnMode = 5760, kPowerOnComputerSwitch = 32320,
                   kPowerOnInBSelect = 58560, kPowerOnOutThru = 85440, kPowerOnInMode = 109920;

// s3 writes this code in the sign position when the value equals the centre 64; it goes into the
// text field as is.
constexpr uint8_t kCentreGlyph = 0x11;  // the key-shift field's "no shift" mark

using Dots = uint8_t[16][16];

// Copies characters until the width is reached or the text ends, then pads with spaces. No
// terminator is written, so the field needs only width bytes. Longer text is cut off: fill(f,
// "ALL", 3) gives 'A','L','L', and fill(f, "", 3) gives three spaces.
void fill(uint8_t* field, const char* text, int width = 16) {
  int i = 0;
  for (; i < width && text[i] != '\0'; ++i) field[i] = uint8_t(text[i]);
  for (; i < width; ++i) field[i] = ' ';
}

// Gives a space only while the whole value is below the unit, so zeros inside a number stay. For 7
// at unit 10 the result is ' '. For 105 at unit 10 it is 105 / 10 % 10, which is '0'.
char digitOrSpace(int value, int unit) { return value < unit ? ' ' : char('0' + value / unit % 10); }

// A value as three characters, leading zeros as spaces.
void x3(uint8_t* field, int value) {
  // The units digit is always written, so 0 shows as "  0", 5 as "  5" and 100 as "100". A value
  // of 1000 or more loses its thousands digit to the % 10.
  field[0] = uint8_t(digitOrSpace(value, 100));
  field[1] = uint8_t(digitOrSpace(value, 10));
  field[2] = uint8_t('0' + value % 10);
}

// A sign and the distance from a centre value (key shift, tone modify).
void s3(uint8_t* field, int value) {
  // Traced: 64 gives the centre mark, ' ', '0'. 52 is 12 below the centre, so it shows "-12". 70
  // is 6 above, so it shows "+ 6".
  if (value == 64) {
    field[0] = kCentreGlyph;
    field[1] = ' ';
    field[2] = '0';
    return;
  }
  const int distance = value < 64 ? 64 - value : value - 64;
  field[0] = value < 64 ? '-' : '+';
  field[1] = uint8_t(digitOrSpace(distance, 10));
  field[2] = uint8_t('0' + distance % 10);
}

// 0 gives the literal "Rnd" and 64 gives "  0". Other values give a side letter and the distance
// from 64: 40 shows "L24" and 127 shows "R63".
void pan3(uint8_t* field, int value) {
  if (value == 0) return fill(field, "Rnd", 3);
  if (value == 64) return fill(field, "  0", 3);
  const int distance = value < 64 ? 64 - value : value - 64;
  field[0] = value < 64 ? 'L' : 'R';
  field[1] = uint8_t(digitOrSpace(distance, 10));
  field[2] = uint8_t('0' + distance % 10);
}

// "A" or "B", then "--" for off or the channel counted from 1.
void channel3(uint8_t* field, bool portB, int channel) {
  // Channel 16 shows as "--". Channels 0..15 show as 01..16, so port B with channel 9 gives "B10".
  field[0] = portB ? 'B' : 'A';
  if (channel == 16) {
    field[1] = field[2] = '-';
  } else {
    field[1] = uint8_t('0' + (channel + 1) / 10);
    field[2] = uint8_t('0' + (channel + 1) % 10);
  }
}

// Rows outside the area (a key shift beyond the GS range) are not drawn.
void dot(Dots& dots, int row, int column) {
  // Only the row is checked; the caller must keep the column in 0..15.
  if (row >= 0 && row < 16) dots[row][column] = 1;
}

// Lights the column from top down to row 15, which is the bottom. A negative top is clamped to 0,
// and a top of 16 or more lights nothing.
void bar(Dots& dots, int column, int top) {
  for (int row = std::max(top, 0); row < 16; ++row) dots[row][column] = 1;
}

}  // namespace

// Clears the text, dots and indicators first, so no previous frame survives. During power-on the
// early return leaves only what renderPowerOn sets.
void FrontPanel::render(LcdState& lcd) {
  lcd.lit = 0;
  std::memset(lcd.text, ' ', sizeof lcd.text);
  std::memset(lcd.userChars, 0, sizeof lcd.userChars);
  lcd.indicators = 0;
  if (m_powerOnActive) return renderPowerOn(lcd);

  lcd.lit = 1;
  if (m_allMode) {
    renderAllFields(lcd);
  } else {
    renderNormalFields(lcd);
  }
  // While an item is being edited, its field is blanked for 12 of every 36 cycles (remainders
  // 24..35). m_editItem must be 0..8; row 0 is never used. Items 5 and 8 both blank the key-shift
  // field, because the delay send is shown there too.
  if (m_editItem != 0 && m_cycleCount % 36 > 23) {
    static constexpr int kBlinking[9][2] = {{0, 0},
                                            {kLevelField, 3},
                                            {kPanField, 3},
                                            {kReverbField, 3},
                                            {kChorusField, 3},
                                            {kKeyShiftField, 3},
                                            {kMidiChannelField, 3},
                                            {kInstrumentField, 16},
                                            {kKeyShiftField, 3}};
    std::memset(lcd.text + kBlinking[m_editItem][0], ' ', size_t(kBlinking[m_editItem][1]));
  }
  // The overlays are applied in order and later ones win: the timed text, then the message, then a
  // menu item or a question. renderMessage scrolls over whatever the field already holds.
  uint8_t* instrument = lcd.text + kInstrumentField;
  if (m_textTimer > 0) std::memcpy(instrument, m_text, 16);
  if (m_messageShown) renderMessage(instrument);
  if (m_overlayMode == 2) {
    renderMenuItem(instrument, m_menuRow);
  } else if (m_overlayMode == 1) {
    fill(instrument, kQuestions[m_questionIndex]);
  }

  // The display-data page wins while its timer runs. Otherwise bars are drawn during an edit, and
  // level meters when idle.
  Dots dots{};
  if (m_displayDataTimer >= 1) {
    drawDisplayPage(dots);
  } else if (m_editItem != 0) {
    drawBars(dots);
  } else {
    drawMeter(dots);
  }
  // Mode 2 shows the whole area inverted.
  for (int row = 0; row < 16; ++row) {
    for (int column = 0; column < 16; ++column) {
      if (dots[row][column] != m_workingView.systemMode) {
        lcd.userChars[column / 5 * 2 + (row > 7 ? 1 : 0)][row % 8] |= uint8_t(1 << (4 - column % 5));
      }
    }
  }
  // This is computed last, after the text and dot state it depends on.
  lcd.indicators = indicators();
}

// The power-on steps are compared in rising order of m_cycleTime, and each later step replaces the
// one before. Before kPowerOnLit the display stays dark. Until kPowerOnMode it is lit but blank.
// Then come a message chosen by system mode, a fixed text, and three menu items in turn.
void FrontPanel::renderPowerOn(LcdState& lcd) const {
  const uint64_t t = m_cycleTime;
  if (t < kPowerOnLit) return;
  lcd.lit = 1;
  uint8_t* instrument = lcd.text + kInstrumentField;
  if (t < kPowerOnMode) return;
  if (t < kPowerOnComputerSwitch) {
    fill(instrument, kMessageTexts[m_workingView.systemMode == 1 ? 4 : 3]);
  } else if (t < kPowerOnInBSelect) {
    fill(instrument, "COMPUTER SW:MIDI");
  } else if (t < kPowerOnOutThru) {
    renderMenuItem(instrument, kMenuInBSelect);
  } else if (t < kPowerOnInMode) {
    renderMenuItem(instrument, kMenuOutThru);
  } else {
    renderMenuItem(instrument, kMenuInMode);
  }
}

// The part field comes from m_selectedPart 0..31: above 15 means port B, and the number within the
// port is shown from 1, so 20 gives "B05". A select stage replaces the instrument text. The
// key-shift field shows the delay send while the delay timer runs or delay is held.
void FrontPanel::renderNormalFields(LcdState& lcd) const {
  const PanelPartRecord& r = m_workingView.parts[selectedPartNumber()];
  uint8_t* text = lcd.text;
  text[kPartField] = m_selectedPart > 15 ? 'B' : 'A';
  text[kPartField + 1] = uint8_t('0' + (m_selectedPart % 16 + 1) / 10);
  text[kPartField + 2] = uint8_t('0' + (m_selectedPart % 16 + 1) % 10);
  if (m_selectStage != 0) {
    renderSelectStage(text + kInstrumentField);
  } else {
    renderInstrument(text + kInstrumentField);
  }
  x3(text + kLevelField, r.level);
  pan3(text + kPanField, r.pan);
  x3(text + kChorusField, r.chorusSend);
  x3(text + kReverbField, r.reverbSend);
  if (m_delayShownTimer > 0 || m_delayHeld) {
    x3(text + kKeyShiftField, r.delaySend);
  } else {
    s3(text + kKeyShiftField, r.keyShift);
  }
  // Any non-zero receive port is shown as B.
  channel3(text + kMidiChannelField, r.receivePort != 0, r.receiveChannel);
}

// Takes the system record of the selected module. m_allChannel 0..16 is port A and 17..33 is port
// B, each reduced by % 17: 16 shows "A--", 17 shows "B01" and 33 shows "B--".
void FrontPanel::renderAllFields(LcdState& lcd) const {
  const PanelSystemRecord& s = m_workingView.systems[selectedModule() ? 1 : 0];
  uint8_t* text = lcd.text;
  fill(text + kPartField, "ALL", 3);
  fill(text + kInstrumentField, "- SOUND Canvas -");
  x3(text + kLevelField, s.masterVolume);
  pan3(text + kPanField, s.masterPan);
  x3(text + kReverbField, s.reverbLevel);
  x3(text + kChorusField, s.chorusLevel);
  if (m_delayShownTimer > 0 || m_delayHeld) {
    x3(text + kKeyShiftField, s.delayLevel);
  } else {
    s3(text + kKeyShiftField, s.masterKeyShift);
  }
  channel3(text + kMidiChannelField, m_allChannel > 16, m_allChannel % 17);
}

// A non-zero forced map overrides the part. Otherwise the part's toneMap is used, falling back to
// toneMap0 when it is zero.
int FrontPanel::currentMap(const PanelPartRecord& record) const {
  if (m_workingView.forcedToneMap != 0) return m_workingView.forcedToneMap;
  return record.toneMap != 0 ? record.toneMap : record.toneMap0;
}

// The number keeps its leading zeros, unlike x3, so program 0 shows "001". It shows the bank while
// the bank timer runs, except for rhythm parts. The mark is chosen in priority order: rhythm, bank
// shown, bank 1..125, bank 126 and up, bank-select off. Maps 1 and 2 use one character for a map
// mark, which cuts the name to 11 characters.
void FrontPanel::renderInstrument(uint8_t* field) const {
  const PanelPartRecord& r = m_workingView.parts[selectedPartNumber()];
  const bool rhythm = r.rhythmMode != 0;
  const bool bankShown = m_bankShownTimer >= 1;
  const int n = rhythm || !bankShown ? r.program + 1 : r.bank;
  field[0] = uint8_t('0' + n / 100 % 10);
  field[1] = uint8_t('0' + n / 10 % 10);
  field[2] = uint8_t('0' + n % 10);
  uint8_t mark = ' ';
  if (rhythm) {
    mark = '*';
  } else if (bankShown) {
    mark = '/';
  } else if (r.bank >= 1 && r.bank <= 125) {
    mark = '+';
  } else if (r.bank >= 126) {
    mark = '#';
  } else if (r.bankSelectOff != 0) {
    mark = '_';
  }
  field[3] = mark;
  const int map = currentMap(r);
  if (map == 1 || map == 2) {
    field[4] = map == 1 ? '"' : '\'';
    std::memcpy(field + 5, r.name, 11);
  } else {
    std::memcpy(field + 4, r.name, 12);
  }
}

// m_selectStage must be 1..3. The layout is a 4-character label, then three groups of '|' plus the
// s3 value of a tone-modify entry. An item address of 0 leaves its group blank, and other
// addresses index toneModify from 0x30.
void FrontPanel::renderSelectStage(uint8_t* field) const {
  const PanelPartRecord& r = m_workingView.parts[selectedPartNumber()];
  fill(field, kLabels[m_selectStage - 1], 4);
  for (int k = 0; k < 3; ++k) {
    uint8_t* at = field + 4 + 4 * k;
    at[0] = '|';
    const uint8_t address = kItems[m_selectStage - 1][k];
    if (address == 0) {
      fill(at + 1, "", 3);
    } else {
      s3(at + 1, r.toneModify[address - 0x30]);
    }
  }
}

// The line is a literal '%', the name and ':', with the value right-aligned to fill 16 characters.
// When head plus value exceed 16, pad is 0 and fill cuts the tail. Named values are indexed from
// item.minimum. The preview note prints a note name and v / 12 - 1, so 60 gives kNoteNames[0]
// followed by 4.
void FrontPanel::renderMenuItem(uint8_t* field, int row) const {
  const MenuItem& item = kMenuItems[row];
  const int v = m_menuValues[size_t(row)];
  char value[16];
  if (item.valueNames) {
    std::snprintf(value, sizeof value, "%s", item.valueNames[v - item.minimum]);
  } else if (row == kMenuPreviewNote) {
    std::snprintf(value, sizeof value, "%s%d", kNoteNames[v % 12], v / 12 - 1);
  } else {
    std::snprintf(value, sizeof value, "%d", v);
  }
  char line[64];
  const int head = std::snprintf(line, sizeof line, "%%%s:", item.name);
  const int pad = std::max(16 - head - int(std::strlen(value)), 0);
  std::snprintf(line + head, sizeof line - size_t(head), "%*s%s", pad, "", value);
  fill(field, line);
}

// A message up to 16 letters is centred; a longer one scrolls through the
// field between "<" marks, one step every 12 cycles.
void FrontPanel::renderMessage(uint8_t* field) const {
  // The field is copied first because the scroll reads the old characters while overwriting them.
  // A short message starts at (17 - length) / 2: length 10 starts at column 3, length 16 at 0, and
  // length 0 leaves the field blank.
  uint8_t previous[16];
  std::memcpy(previous, field, 16);
  const int length = m_messageLength;
  if (length <= 16) {
    std::memset(field, ' ', 16);
    std::memcpy(field + (17 - length) / 2, m_messageText, size_t(length));
    return;
  }
  // k is the scroll step: 0 for scroll 0, 1 for scroll 1..12, 2 for 13..24. The strip being
  // scrolled is the old field (0..15), '<', the message (17..length+16), '<', then the old field
  // again. For length 20 and k = 5, column 11 shows '<' and column 12 shows the first letter.
  const int k = m_messageScroll == 0 ? 0 : (m_messageScroll - 1) / 12 + 1;
  for (int c = 0; c < 16; ++c) {
    const int p = c + k;
    if (p < 16) {
      field[c] = previous[p];
    } else if (p == 16 || p == length + 17) {
      field[c] = '<';
    } else if (p < length + 17) {
      field[c] = m_messageText[p - 17];
    } else {
      field[c] = previous[std::min(p - length - 18, 15)];
    }
  }
}

// Byte b of the page: row b mod 16, columns 5 x (b / 16) + 0..4 from bits
// 4..0; the last group has only column 15.
void FrontPanel::drawDisplayPage(Dots& dots) const {
  // m_displayPage counts from 1, and each page is 64 bytes. Each dot is assigned, zeros included.
  // For example, b = 20 fills row 4, columns 5..9 from bits 4..0.
  const uint8_t* page = m_displayPages + (m_displayPage - 1) * 64;
  for (int b = 0; b < 64; ++b) {
    for (int bit = 0; bit < 5; ++bit) {
      const int column = 5 * (b / 16) + bit;
      if (column > 15) break;
      dots[b % 16][column] = uint8_t(page[b] >> (4 - bit) & 1);
    }
  }
}

// When everything is muted the area stays empty, apart from the system-mode inversion in render.
// Type bit 1 draws one dot instead of a column, bit 2 measures from the top, and bit 4 inverts the
// area. Levels must be 0..15. Under solo, only the selected part is drawn, during the lit half of
// a 24-cycle blink. A peak is shown only when it is 1..15.
void FrontPanel::drawMeter(Dots& dots) const {
  if (m_allMuted) return;
  const int type = m_menuValues[kMenuDisplay];
  const bool peakHold = m_menuValues[kMenuPeakHold] != 0;
  const int module = m_selectedPart / 16;
  const int selected = selectedPartNumber();
  const bool soloLit = m_cycleCount % 24 < 12;
  for (int column = 0; column < 16; ++column) {
    const int part = internalPart(module * 16 + column);
    if (m_partMuted[size_t(part)]) continue;
    if (m_soloMode && !(part == selected && soloLit)) continue;
    const int level = m_meterLevel[size_t(part)];
    const bool fromTop = (type & 2) != 0;
    auto rowOf = [&](int value) { return fromTop ? value : 15 - value; };
    if (type & 1) {
      dots[rowOf(level)][column] = 1;
    } else {
      for (int v = 0; v <= level; ++v) dots[rowOf(v)][column] = 1;
    }
    const int peak = m_shownPeak[size_t(part)];
    if (peakHold && peak >= 1 && peak <= 15) dots[rowOf(peak)][column] = 1;
  }
  if (type & 4) {
    for (auto& row : dots) {
      for (uint8_t& dot : row) dot ^= 1;
    }
  }
}

// Each column shows one part of the selected part's module. A sent level v makes a bar of v / 8 +
// 1 dots, so 127 fills the column, 64 lights rows 7..15, 7 lights one dot, and 0 lights none.
void FrontPanel::drawBars(Dots& dots) const {
  const int module = m_selectedPart / 16;
  for (int column = 0; column < 16; ++column) {
    const PanelPartRecord& r = m_workingView.parts[internalPart(module * 16 + column)];
    int v = 0;
    switch (m_editItem) {
      case 1: v = r.level; break;
      case 3: v = r.reverbSend; break;
      case 4: v = r.chorusSend; break;
      case 8: v = r.delaySend; break;
      case 2:
        v = r.pan;
        if (v == 64) {
          dots[7][column] = dots[8][column] = 1;
        } else if (v != 0) {
          // Centre pan lights rows 7 and 8, and 0 lights nothing. Otherwise one dot is drawn: 1
          // maps to row 0, 63 to row 7, 65 to row 8 and 127 to row 15.
          dot(dots, 15 - ((127 - v + (v > 62 ? 1 : 0)) >> 3), column);
        }
        continue;
      case 5:
        v = r.keyShift;
        if (v == 64) {
          dots[7][column] = dots[8][column] = 1;
        } else {
          // Traced: 40 gives 13 - 13 = 0, which is row 15, and 88 gives 28 - 13 = 15, which is row
          // 0. Values below 40 wrap through & 31 to rows below 0, which dot() drops: 0 gives 19,
          // which is row -4.
          dot(dots, 15 - ((((v * 688149) >> 21) - 13) & 31), column);
        }
        continue;
      case 6:
        // Channel 16 (off) draws nothing; channel n lights row 15 - n.
        if (r.receiveChannel != 16) dots[15 - (r.receiveChannel & 15)][column] = 1;
        continue;
      case 7: dots[15][column] = 1; continue;
      default: continue;
    }
    if (v != 0) bar(dots, column, 15 - v / 8);
  }
}

// While a question is shown, only All and Mute blink together. Otherwise: in all mode, Mute blinks
// under solo or stays lit when all are muted. For a single part, Mute is lit when that part is
// muted or while solo blinks on. The map uses the forced map in all mode and the part's own map
// otherwise.
uint16_t FrontPanel::indicators() const {
  const bool blinkOn = m_cycleCount % 24 < 12;
  if (m_overlayMode == 1) return blinkOn ? kIndicatorAll | kIndicatorMute : 0;
  uint16_t bits = 0;
  const PanelPartRecord& r = m_workingView.parts[selectedPartNumber()];
  if (m_allMode) {
    bits |= kIndicatorAll;
    if (m_soloMode ? blinkOn : m_allMuted) bits |= kIndicatorMute;
  } else if (m_partMuted[size_t(selectedPartNumber())] || (m_soloMode && blinkOn)) {
    bits |= kIndicatorMute;
  }
  const int map = m_allMode ? m_workingView.forcedToneMap : (r.toneMap != 0 ? r.toneMap : r.toneMap0);
  if (map == 1) bits |= kIndicatorMap1;
  if (map == 2) bits |= kIndicatorMap2;
  static constexpr uint16_t kStages[4] = {0, kIndicatorVibrato, kIndicatorFilter, kIndicatorEnvelope};
  bits |= kStages[m_selectStage & 3];
  return bits;
}

}  // namespace gs88
