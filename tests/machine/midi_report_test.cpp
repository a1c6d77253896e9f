// The reporting channel's host-side decoder against its encoder and against
// messages that are not reports.
#include "tests/support/midi_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Round-trips four payloads under tag 0x31: empty, three bytes with high bits set, all 256 values
// and the longest allowed. Each wire message holds four framing bytes plus two per data byte.
TEST(MidiReportTest, EncodeAndDecodeAgree) {
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(uint8_t(i));
  const Bytes longest(midi_report::kMaxBytes, 0xA5);
  for (const Bytes& data : {Bytes{}, Bytes{0x12, 0x7F, 0xFB}, all, longest}) {
    const Bytes wire = midi_report::encode(0x31, data);
    EXPECT_EQ(wire.size(), 4 + 2 * data.size());
    // Bytes between the first and last stay below 0x80, so none could be taken for a status byte.
    for (size_t i = 1; i + 1 < wire.size(); ++i) ASSERT_LT(wire[i], 0x80) << "a data byte at " << i;
    const std::optional<midi_report::Report> r = midi_report::decode(wire);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->tag, 0x31);
    EXPECT_EQ(r->data, data);
  }
  // Traced: 0xF0, 0x7D, tag 5, then 0xAB split high nibble first into 0x0A and 0x0B, then 0xF7.
  EXPECT_EQ(midi_report::encode(5, {0xAB}), (Bytes{0xF0, 0x7D, 0x05, 0x0A, 0x0B, 0xF7}));
  EXPECT_LE(midi_report::encode(0, longest).size(), 4096u) << "the board passes exclusives up to 4096 bytes";
}

// Decode must reject other messages, an exclusive with another ID, no tag, an odd nibble count, a
// nibble above 0x0F and a missing 0xF7.
TEST(MidiReportTest, OtherMessagesAreNotReports) {
  struct Case {
    const char* what;
    Bytes message;
  };
  const Case cases[] = {
      {"note-on", {0x90, 0x3C, 0x40}},
      {"real time", {0xF8}},
      {"GS reset", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
      {"no tag", {0xF0, 0x7D, 0xF7}},
      {"half a byte", {0xF0, 0x7D, 0x01, 0x0A, 0xF7}},
      {"a nibble out of range", {0xF0, 0x7D, 0x01, 0x1A, 0x00, 0xF7}},
      {"no end", {0xF0, 0x7D, 0x01, 0x0A, 0x0B}},
  };
  for (const Case& c : cases) EXPECT_FALSE(midi_report::decode(c.message).has_value()) << c.what;
}

TEST(MidiReportTest, ReportsArePickedOutInOrderAndByTag) {
  const std::vector<Bytes> captured = {
      {0xB0, 0x78, 0x00},
      midi_report::encode(1, {0x00, 0x00, 0x01, 0x02}),
      midi_report::encode(2, {'o', 'k'}),
      {0xF8},
      midi_report::encode(1, {0xDE, 0xAD, 0xBE, 0xEF}),
  };
  // Non-report messages are skipped and capture order is kept; given a tag, only reports with it
  // remain.
  const std::vector<midi_report::Report> all = midi_report::reports(captured);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].text(), "ok");
  const std::vector<midi_report::Report> ones = midi_report::reports(captured, 1);
  ASSERT_EQ(ones.size(), 2u);
  // u32 reads four bytes most significant first, so 00 00 01 02 gives 0x102.
  EXPECT_EQ(ones[0].u32(), 0x102u);
  EXPECT_EQ(ones[1].u32(), 0xDEADBEEFu);
  EXPECT_EQ(all[1].u32(), 0u) << "not 4 bytes";
}

}  // namespace
