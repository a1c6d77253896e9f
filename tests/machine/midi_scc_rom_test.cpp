// Test ROMs on the 68000 reach the MIDI board and the SCC through the bus: a
// ROM's system-exclusive reports arrive intact at the host's MIDI slot while a
// MIDI device is selected and are discarded while none is; the board's general
// timer interrupts the ROM through the vector the board builds; a ROM reads
// the mouse's packets through the SCC's level-5 interrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/built_rom_fixture.h"
#include "tests/support/midi_report.h"

namespace {

using machine_host::BuiltRomTest;

constexpr uint32_t kMailbox = 0x400;

class MidiSccRomTest : public BuiltRomTest {
 protected:
  uint32_t mailbox(uint32_t offset) { return x68k::bus()->read32(kMailbox + offset); }
};

std::vector<uint8_t> numbered_payload(uint32_t seq) {
  std::vector<uint8_t> p = {uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq)};
  for (int i = 0; i < 256; ++i) p.push_back(uint8_t(i));
  return p;
}

TEST_F(MidiSccRomTest, ReportsArriveWhileADeviceIsSelectedAndAreDiscardedOtherwise) {
  boot_built(MIDI_REPORT_ROM_IPLROM);
  // A tag-1 report is 524 bytes on the wire: about 168 ms, ten frames.
  frames(24);
  ASSERT_EQ(mailbox(0), 0x4D494449u) << "the ROM set up the board";
  const uint32_t sent_unheard = mailbox(4);
  EXPECT_GE(sent_unheard, 2u);
  EXPECT_TRUE(host->midi.empty()) << "no device selected";

  midi_report::enable_midi_reports();
  frames(36);
  const uint32_t sent = mailbox(4);
  const std::vector<midi_report::Report> numbered = midi_report::reports(host->midi, 1);
  ASSERT_GE(numbered.size(), 2u);
  // A report under way when the device was chosen arrives whole: the gate
  // is asked as each message completes.
  const std::vector<uint8_t>& first = numbered.front().data;
  ASSERT_GE(first.size(), 4u);
  uint32_t expected_seq = uint32_t(first[0]) << 24 | first[1] << 16 | first[2] << 8 | first[3];
  EXPECT_LE(expected_seq, sent_unheard);
  for (const midi_report::Report& r : numbered) {
    EXPECT_EQ(r.data, numbered_payload(expected_seq)) << "report " << expected_seq;
    ++expected_seq;
  }
  EXPECT_EQ(expected_seq, sent);

  const std::vector<midi_report::Report> texts = midi_report::reports(host->midi, 2);
  ASSERT_FALSE(texts.empty());
  for (const midi_report::Report& r : texts) EXPECT_EQ(r.text(), "hello from the 68000");
  EXPECT_EQ(midi_report::reports(host->midi).size(), host->midi.size()) << "nothing but reports";

  // Deselected again: the ROM goes on sending, nothing more arrives.
  x68k_set_midi_device(0);
  const size_t heard = host->midi.size();
  frames(24);
  EXPECT_GT(mailbox(4), sent);
  EXPECT_EQ(host->midi.size(), heard);
  EXPECT_EQ(x68k::machine()->midi.dropped_exclusives(), 0);
}

TEST_F(MidiSccRomTest, TheGeneralTimerInterruptsThroughTheBoardsVector) {
  boot_built(MIDI_REPORT_ROM_IPLROM);
  frames(2);
  const uint32_t ticks = mailbox(8);
  const int64_t ms = frames(6) / 1000;
  ASSERT_GT(ms, 50);
  // One per millisecond; the frame ends need not fall on a tick.
  const int64_t more = int64_t(mailbox(8) - ticks);
  EXPECT_GE(more, ms - 1);
  EXPECT_LE(more, ms + 1);
  EXPECT_EQ(mailbox(12), 0u) << "no interrupt came through another vector";
}

TEST_F(MidiSccRomTest, TheRomReadsMousePacketsThroughTheScc) {
  boot_built(SCC_MOUSE_ROM_IPLROM);
  midi_report::enable_midi_reports();
  frames(1);
  ASSERT_EQ(mailbox(8), 0x53434320u) << "the ROM set up the SCC";

  struct Case {
    int dx, dy, left, right;
    std::vector<uint8_t> packet;
  };
  const Case cases[] = {
      {300, -5, 1, 0, {0x12, 0x7F, 0xFB}},
      {-3, 4, 0, 1, {0x01, 0xFD, 0x04}},
      {0, 0, 0, 0, {0x00, 0x00, 0x00}},
  };
  uint32_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "x68k_mouse(" << c.dx << ", " << c.dy << ", " << c.left << ", " << c.right << ")");
    x68k_mouse(c.dx, c.dy, c.left, c.right);
    x68k::bus()->write32(kMailbox, ++requests);
    frames(2);  // three bytes 2.3 ms apart, then a 4-byte report: about 11 ms
    ASSERT_EQ(mailbox(4), requests);
    const std::vector<midi_report::Report> got = midi_report::reports(host->midi, 3);
    ASSERT_EQ(got.size(), requests);
    std::vector<uint8_t> expected = c.packet;
    expected.push_back(0);  // no stray interrupts
    EXPECT_EQ(got.back().data, expected);
  }
}

}  // namespace
