// The SC-88Pro front panel's picture: the power-on sequence, the engine's
// messages, GS display data, the level meters and the catching up of a
// late user-interface thread, with the test publishing the engine's views.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/synth/sc88pro/front_panel_rig.h"

namespace {

using gs88::FrontPanel;
using sc88pro_test::PanelRig;

// Part A01 (internal part 1) of a fresh engine: program 1 "Piano 1" in
// tone map 3, level 100, centre pan, reverb 40, chorus 0, no key shift,
// receiving on channel 1 of port A.
const std::string kA01Instrument = "001 Piano 1     ";

bool dotAreaEmpty(const gs88::LcdState& lcd) {
  for (const auto& row : lcd.userChars) {
    for (uint8_t bits : row) {
      if (bits != 0) return false;
    }
  }
  return true;
}

TEST(Sc88FrontPanelPowerOn, ShowsItsTextsByEngineTimeThenPartA01) {
  struct Row {
    uint64_t time;
    int lit;
    const char* instrument;
  };
  const Row rows[] = {
      {0, 0, "                "},        {4799, 0, "                "},
      {4800, 1, "                "},     {5759, 1, "                "},
      {5760, 1, "    Mode 1      "},     {32319, 1, "    Mode 1      "},
      {32320, 1, "COMPUTER SW:MIDI"},    {58559, 1, "COMPUTER SW:MIDI"},
      {58560, 1, "%IN B Sel.: Rear"},    {85439, 1, "%IN B Sel.: Rear"},
      {85440, 1, "%OUT/THRU:   OUT"},    {109919, 1, "%OUT/THRU:   OUT"},
      {109920, 1, "%InMode:Standard"},   {140959, 1, "%InMode:Standard"},
  };
  PanelRig rig;
  for (const Row& row : rows) {
    const gs88::LcdState lcd = rig.cycleAt(row.time);
    EXPECT_EQ(lcd.lit, row.lit) << row.time;
    EXPECT_EQ(rig.instrument(), row.instrument) << row.time;
    EXPECT_EQ(rig.field(0, 3), "   ") << row.time;
    EXPECT_EQ(rig.field(gs88::kLevelField, 18), std::string(18, ' ')) << row.time;
    EXPECT_TRUE(dotAreaEmpty(lcd)) << row.time;
    EXPECT_EQ(lcd.indicators, 0) << row.time;
  }

  rig.cycleAt(PanelRig::kPowerOnEnd);
  EXPECT_EQ(rig.field(gs88::kPartField, 3), "A01");
  EXPECT_EQ(rig.instrument(), kA01Instrument);
  EXPECT_EQ(rig.field(gs88::kLevelField, 3), "100");
  EXPECT_EQ(rig.field(gs88::kPanField, 3), "  0");
  EXPECT_EQ(rig.field(gs88::kChorusField, 3), "  0");
  EXPECT_EQ(rig.field(gs88::kReverbField, 3), " 40");
  EXPECT_EQ(rig.field(gs88::kKeyShiftField, 3), "\x11 0");
  EXPECT_EQ(rig.field(gs88::kMidiChannelField, 3), "A01");
  EXPECT_EQ(rig.lcd.indicators, 0);
}

TEST(Sc88FrontPanelPowerOn, TheDoubleModuleModeShowsMode2) {
  PanelRig rig;
  rig.view.systemMode = 1;
  rig.cycleAt(5760);
  EXPECT_EQ(rig.instrument(), "    Mode 2      ");
}

TEST(Sc88FrontPanelService, ALateCallReplaysAtMost250CyclesEndingAtTheNewestView) {
  PanelRig rig;
  for (int i = 0; i < 300; ++i) rig.publish(uint64_t(i + 1) * 768 - 1);
  rig.panel.service();
  EXPECT_EQ(rig.panel.cycleCount(), 250u);
  rig.lcd = rig.panel.lcdState();
  EXPECT_EQ(rig.instrument(), kA01Instrument);  // the last cycle ran at 230399
  rig.panel.service();
  EXPECT_EQ(rig.panel.cycleCount(), 250u);
  rig.publish(rig.time() + 768);
  rig.publish(rig.time() + 768);
  rig.panel.service();
  EXPECT_EQ(rig.panel.cycleCount(), 252u);
}

TEST(Sc88FrontPanelMessages, AMessageShowsFromTheFirstCycleThatReachesItsTime) {
  PanelRig rig;
  rig.passPowerOn();
  const uint64_t due = rig.time() + 3 * 768 - 100;
  rig.panel.postMessage(FrontPanel::Message::NoInstrument, due);
  rig.cycle();
  EXPECT_EQ(rig.instrument(), kA01Instrument);
  rig.cycle();
  EXPECT_EQ(rig.instrument(), kA01Instrument);
  rig.cycle();
  EXPECT_EQ(rig.instrument(), " No INSTRUMENT  ");
}

TEST(Sc88FrontPanelMessages, ATextLastsFortyCyclesAndANewOneRestartsThem) {
  PanelRig rig;
  rig.passPowerOn();
  rig.panel.postMessage(FrontPanel::Message::ChecksumError, rig.time());
  // Shown from the cycle it arrives in; the count of 40 runs down in the
  // same cycle, so the 40th cycle shows the part again.
  for (int i = 0; i < 39; ++i) {
    rig.cycle();
    EXPECT_EQ(rig.instrument(), "Check Sum Error ") << i;
  }
  rig.cycle();
  EXPECT_EQ(rig.instrument(), kA01Instrument);

  rig.panel.postMessage(FrontPanel::Message::ChecksumError, rig.time());
  rig.cycles(20);
  rig.panel.postMessage(FrontPanel::Message::NoDrumSet, rig.time());
  for (int i = 0; i < 39; ++i) {
    rig.cycle();
    EXPECT_EQ(rig.instrument(), "  No DRUM SET   ") << i;
  }
  rig.cycle();
  EXPECT_EQ(rig.instrument(), kA01Instrument);
}

TEST(Sc88FrontPanelMessages, TheSeventeenthPendingMessageIsLost) {
  PanelRig rig;
  rig.passPowerOn();
  const uint64_t now = rig.time();
  for (int k = 1; k <= 16; ++k) {
    rig.panel.postMessage(k % 2 ? FrontPanel::Message::NoInstrument : FrontPanel::Message::NoDrumSet,
                          now + uint64_t(k) * 768);
  }
  rig.panel.postMessage(FrontPanel::Message::ChecksumError, now + 17 * 768);
  for (int k = 1; k <= 17; ++k) {
    rig.cycle();
    const char* expected = k == 17 || k % 2 == 0 ? "  No DRUM SET   " : " No INSTRUMENT  ";
    EXPECT_EQ(rig.instrument(), expected) << k;
  }
}

TEST(Sc88FrontPanelMessages, UnknownMessageCodesShowNothing) {
  PanelRig rig;
  rig.passPowerOn();
  rig.panel.postMessage(FrontPanel::Message(5), rig.time());
  rig.cycle();
  EXPECT_EQ(rig.instrument(), kA01Instrument);
}

void letters(PanelRig& rig, uint32_t address, const char* text) {
  rig.panel.postDisplayDataSet(address, reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)), rig.time());
}

TEST(Sc88FrontPanelDisplayData, ShortLettersAreCentredAndControlBytesBecomeSpaces) {
  PanelRig rig;
  rig.passPowerOn();
  letters(rig, 0x100000, "0123456789");
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "   0123456789   ");

  const uint8_t withControls[] = {'A', 0x01, 'B', ' ', 'C'};
  rig.panel.postDisplayDataSet(0x100000, withControls, 5, rig.time());
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "      A B C     ");

  // Addresses above the 32 letters are not letters.
  letters(rig, 0x100020, "XYZ");
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "      A B C     ");
}

TEST(Sc88FrontPanelDisplayData, LongLettersScrollOneStepEvery12CyclesAndEndAt444) {
  PanelRig rig;
  rig.passPowerOn();
  letters(rig, 0x100000, "ABCDEFGHIJKLMNOPQRST");
  // Cycle n after the letters arrive (n = 0 the arrival).
  const std::vector<std::pair<int, std::string>> shown = {
      {0, "01 Piano 1     <"},   {11, "01 Piano 1     <"}, {12, "1 Piano 1     <A"},
      {360, "OPQRST<001 Piano"}, {443, "<001 Piano 1    "}, {444, kA01Instrument},
  };
  int n = 0;
  for (const auto& [cycle, text] : shown) {
    for (; n <= cycle; ++n) rig.cycle();
    EXPECT_EQ(rig.instrument(), text) << cycle;
  }
}

TEST(Sc88FrontPanelDisplayData, EmptyLettersAtAnOffsetShowTheLettersBeforeIt) {
  PanelRig rig;
  rig.passPowerOn();
  letters(rig, 0x100000, "ABCDEFGHIJ");
  rig.panel.postDisplayDataSet(0x100005, nullptr, 0, rig.time());
  rig.cycle();
  EXPECT_EQ(rig.instrument(), "      ABCDE     ");
}

// Dot pages: byte b of a page lights row b mod 16 from column 5 x (b / 16),
// bit 4 leftmost; the fourth group has only column 15.
TEST(Sc88FrontPanelDisplayData, APageDrawsItsBytesAsDots) {
  PanelRig rig;
  rig.passPowerOn();
  std::vector<uint8_t> page(64, 0);
  page[0] = 0x1F;       // row 0, columns 0-4
  page[16 + 3] = 0x01;  // row 3, column 9
  page[32 + 7] = 0x0A;  // row 7, columns 11 and 13
  page[48 + 15] = 0x10; // row 15, column 15
  page[48 + 14] = 0x0F; // row 14: no column beyond 15
  rig.panel.postDisplayDataSet(0x100140, page.data(), 64, rig.time());  // page 2
  const uint8_t two = 2;
  rig.panel.postDisplayDataSet(0x102000, &two, 1, rig.time());
  rig.cycle();
  std::vector<std::string> expected(16, std::string(16, '.'));
  expected[0].replace(0, 5, "#####");
  expected[3][9] = '#';
  expected[7][11] = expected[7][13] = '#';
  expected[15][15] = '#';
  EXPECT_EQ(rig.dots(), expected);

  // A byte above 31 ends the data.
  const uint8_t stopped[] = {0x10, 0x40, 0x10};
  rig.panel.postDisplayDataSet(0x100150, stopped, 3, rig.time());
  rig.cycle();
  EXPECT_TRUE(rig.dot(0, 5));
  EXPECT_FALSE(rig.dot(2, 5));
}

// How many cycles a page stays after it is drawn, by the display time set
// before (each unit 20 cycles, counted down from the cycle it arrives in).
TEST(Sc88FrontPanelDisplayData, DisplayTimeAndPageSelect) {
  struct Case {
    std::vector<int> times;  // display time bytes sent, in order
    int cyclesShown;
  };
  const Case cases[] = {
      {{}, 6 * 20 - 1}, {{3}, 3 * 20 - 1}, {{16}, 15 * 20 - 1}, {{16, 17}, 15 * 20 - 1}, {{0}, 0},
  };
  for (const Case& c : cases) {
    PanelRig rig;
    rig.passPowerOn();
    for (int t : c.times) {
      const uint8_t byte = uint8_t(t);
      rig.panel.postDisplayDataSet(0x102001, &byte, 1, rig.time());
    }
    const uint8_t corner = 0x10;
    rig.panel.postDisplayDataSet(0x100100, &corner, 1, rig.time());
    int shown = 0;
    for (int i = 0; i < 320; ++i) {
      rig.cycle();
      if (rig.dot(0, 0)) ++shown;
    }
    EXPECT_EQ(shown, c.cyclesShown) << c.times.size();
  }

  PanelRig rig;
  rig.passPowerOn();
  const uint8_t corner = 0x10, eleven = 11, zero = 0, one = 1;
  rig.panel.postDisplayDataSet(0x100100, &corner, 1, rig.time());
  rig.cycle();
  EXPECT_TRUE(rig.dot(0, 0));
  rig.panel.postDisplayDataSet(0x102000, &eleven, 1, rig.time());  // ignored
  rig.cycle();
  EXPECT_TRUE(rig.dot(0, 0));
  rig.panel.postDisplayDataSet(0x102000, &zero, 1, rig.time());  // hides at once
  rig.cycle();
  EXPECT_FALSE(rig.dot(0, 0));
  rig.panel.postDisplayDataSet(0x102000, &one, 1, rig.time());
  rig.cycle();
  EXPECT_TRUE(rig.dot(0, 0));
}

// Meter columns are panel parts A01..A16 (internal parts 1-9, 0, 10-15); a
// part's level L lights L + 1 dots from the bottom.
TEST(Sc88FrontPanelMeters, LevelsFromTheEngineBecomeBarsFromTheBottom) {
  struct Case {
    int column, internalPart;
    uint32_t raw;
    int dots;
  };
  const Case cases[] = {
      {0, 1, 32385, 16}, {1, 2, 255, 2}, {2, 3, 1023, 3}, {3, 4, 3839, 5}, {9, 0, 3840, 6}, {10, 10, 13824, 11},
  };
  PanelRig rig;
  for (const Case& c : cases) rig.view.meters[c.internalPart] = c.raw;
  rig.passPowerOn();
  for (int column = 0; column < 16; ++column) {
    int expected = 1;
    for (const Case& c : cases) {
      if (c.column == column) expected = c.dots;
    }
    for (int row = 0; row < 16; ++row) {
      EXPECT_EQ(rig.dot(row, column), row >= 16 - expected) << "column " << column << " row " << row;
    }
  }
}

TEST(Sc88FrontPanelMeters, APeakIsHeld40CyclesThenFallsOneStepEvery8) {
  PanelRig rig;
  rig.passPowerOn();
  rig.view.meters[1] = 13824;  // level 10 for one cycle
  rig.cycle();
  rig.view.meters[1] = 0;
  for (int k = 1; k <= 48; ++k) {
    rig.cycle();
    const int peakRow = k < 40 ? 5 : k < 48 ? 6 : 7;
    for (int row = 0; row < 15; ++row) EXPECT_EQ(rig.dot(row, 0), row == peakRow) << k << " " << row;
  }
}

TEST(Sc88FrontPanelMeters, TheDoubleModuleModeInvertsTheArea) {
  PanelRig rig;
  rig.view.systemMode = 1;
  rig.passPowerOn();
  std::vector<std::string> expected(15, std::string(16, '#'));
  expected.push_back(std::string(16, '.'));
  EXPECT_EQ(rig.dots(), expected);
}

}  // namespace
