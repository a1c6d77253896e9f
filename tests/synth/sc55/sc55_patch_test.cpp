// Patch records: how names and partials decode, which runs of records the
// loader accepts, and how the scanner finds records in an unknown blob.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/sha256.h"
#include "synth/sc55/sc55_patch.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Each patch record is 216 bytes: a 12-byte name, 20 common bytes, then two 92-byte partials at 32
// and 124.
constexpr size_t kRecord = 216;

// A record named `name` (padded with blanks) whose other bytes are 40h.
Bytes record(const std::string& name) {
  // Bytes after the 12-byte name are 40h, so every field that is not set decodes to the same
  // value.
  Bytes r(kRecord, 0x40);
  std::fill_n(r.begin(), 12, uint8_t(' '));
  std::copy(name.begin(), name.end(), r.begin());
  return r;
}

// `count` records named "R0", "R1", ... from `offset` of a blob of `length`
// bytes that is otherwise 00h (not a printable name).
Bytes blob(size_t length, size_t offset, size_t count) {
  // 00h is not a printable name byte, so every record boundary in the blob is seen as a break.
  Bytes b(length, 0x00);
  for (size_t i = 0; i < count; ++i) {
    const Bytes r = record("R" + std::to_string(i));
    std::copy(r.begin(), r.end(), b.begin() + offset + kRecord * i);
  }
  return b;
}

std::unique_ptr<SC55PatchTable> table() { return std::make_unique<SC55PatchTable>(); }

// Trailing blanks are removed and leading ones kept. sourceOffset is 216 × index from the given
// offset.
TEST(Sc55Patch, NamesLoseOnlyTheirTrailingBlanks) {
  struct Case {
    std::string stored;
    std::string name;
  };
  const Case cases[] = {{"            ", ""}, {"AB CD       ", "AB CD"}, {"Piano 1", "Piano 1"},
                        {"  lead", "  lead"}, {"ABCDEFGHIJKL", "ABCDEFGHIJKL"}};
  Bytes bytes;
  for (const Case& c : cases) {
    const Bytes r = record(c.stored);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  auto t = table();
  ASSERT_TRUE(t->loadRecords(bytes.data(), bytes.size(), 0, 5));
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(t->records[i].name, cases[i].name) << i;
    EXPECT_EQ(t->records[i].sourceOffset, kRecord * i);
  }
}

TEST(Sc55Patch, PartialsDecodeTheirFlagsGroupsAndCommonBytes) {
  Bytes r = record("P");
  // The common bytes are A0h..B3h, so the first and last are easy to check.
  for (int i = 0; i < 20; ++i) r[12 + i] = uint8_t(0xA0 + i);
  uint8_t* first = &r[32];
  uint8_t* second = &r[124];
  const uint8_t five[5] = {0x81, 0x7F, 0x80, 0x00, 0xFF};
  // Five bytes are placed at partial offset 18 (seven-bit index 0) and offset 79 (index 10). The
  // low seven bits go to sevenBits and the top bits pack from bit 0 into topBits: 1,0,1,0,1 gives
  // 15h.
  std::copy_n(five, 5, first + 18);
  std::copy_n(five, 5, second + 79);
  // FFFFh in bytes 2–3 leaves partial 1 absent; 0123h becomes partial 2's group number.
  first[2] = 0xFF;
  first[3] = 0xFF;
  second[2] = 0x01;
  second[3] = 0x23;
  second[91] = 0x5A;
  auto t = table();
  ASSERT_TRUE(t->loadRecords(r.data(), r.size(), 0, 1));
  const SC55Patch& p = t->records[0];
  EXPECT_EQ(p.common[0], 0xA0);
  EXPECT_EQ(p.common[19], 0xB3);
  const SC55Partial& a = p.partials[0];
  const SC55Partial& b = p.partials[1];
  EXPECT_FALSE(a.present);
  EXPECT_TRUE(b.present);
  EXPECT_EQ(b.groupNumber(), 0x0123);
  EXPECT_EQ(b.bytes[91], 0x5A);
  EXPECT_EQ(std::vector<uint8_t>(a.sevenBits.begin(), a.sevenBits.begin() + 5),
            (std::vector<uint8_t>{0x01, 0x7F, 0x00, 0x00, 0x7F}));
  EXPECT_EQ(a.topBits[0], 0x15);
  EXPECT_EQ(a.topBits[1], 0x00);
  EXPECT_EQ(a.sevenBits[5], 0x40) << "the second group starts at byte 74";
  EXPECT_EQ(b.topBits[2], 0x15);
  EXPECT_EQ(b.sevenBits[10], 0x01);
  EXPECT_EQ(b.sevenBits[14], 0x7F);
}

TEST(Sc55Patch, OnlyGroupNumberFFFFhMarksAPartialUnused) {
  struct Case {
    uint8_t high, low;
    bool present;
  };
  for (const Case c : {Case{0xFF, 0xFF, false}, Case{0xFF, 0xFE, true}, Case{0x00, 0xFF, true}}) {
    Bytes r = record("P");
    r[32 + 2] = c.high;
    r[32 + 3] = c.low;
    auto t = table();
    ASSERT_TRUE(t->loadRecords(r.data(), r.size(), 0, 1));
    EXPECT_EQ(t->records[0].partials[0].present, c.present) << int(c.high) << " " << int(c.low);
  }
}

// Each table first loads a "KEEP" record. A refused load must reset count and baseOffset to 0 and
// leave the slot's name alone.
TEST(Sc55Patch, LoadRecordsTakesAllOrNothing) {
  Bytes bad_last = blob(40 + 3 * kRecord, 40, 3);
  // 7Fh at the last name's final byte rejects the whole run, not just that record.
  bad_last[40 + 2 * kRecord + 11] = 0x7F;
  Bytes bad_first = blob(3 * kRecord, 0, 3);
  bad_first[5] = 0x1F;
  const Bytes full = blob(8 + 256 * kRecord, 8, 256);
  struct Case {
    const char* what;
    const Bytes* bytes;
    size_t length;
    uint32_t offset, count;
    bool loaded;
  };
  const Case cases[] = {
      {"7Fh in the last name", &bad_last, bad_last.size(), 40, 3, false},
      {"1Fh in the first name", &bad_first, bad_first.size(), 0, 3, false},
      {"256 records filling the span", &full, full.size(), 8, 256, true},
      {"one byte short of 256 records", &full, full.size() - 1, 8, 256, false},
      {"257 records", &full, full.size(), 8, 257, false},
      {"no records", &full, full.size(), 8, 0, false},
      {"offset past the span", &full, 4, 8, 1, false},
  };
  for (const Case& c : cases) {
    auto t = table();
    const Bytes other = record("KEEP");
    ASSERT_TRUE(t->loadRecords(other.data(), other.size(), 0, 1));
    EXPECT_EQ(t->loadRecords(c.bytes->data(), c.length, c.offset, c.count), c.loaded) << c.what;
    EXPECT_EQ(t->count, c.loaded ? c.count : 0u) << c.what;
    EXPECT_EQ(t->baseOffset, c.loaded ? c.offset : 0u) << c.what;
    if (!c.loaded) {
      EXPECT_EQ(t->records[0].name, "KEEP") << c.what << ": no slot changed";
    }
  }
}

// The longest run wins, and the earlier one wins a tie. A longest run under eight records loads
// nothing, and a longer run is cut to 256.
TEST(Sc55Patch, TheScannerTakesTheLongestEarliestRun) {
  // Runs separated by a zero gap; starts are 4-byte aligned.
  auto two_runs = [](size_t first, size_t second) {
    // The first run starts at 8. One zeroed record gap follows, then the second run, copied from a
    // second blob so the gap stays zero.
    Bytes b = blob(8 + (first + second + 1) * kRecord, 8, first);
    const Bytes later = blob(8 + (first + second + 1) * kRecord, 8 + (first + 1) * kRecord, second);
    std::copy(later.begin() + 8 + (first + 1) * kRecord, later.end(), b.begin() + 8 + (first + 1) * kRecord);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    bool loaded;
    uint32_t base, count;
  };
  const Case cases[] = {
      {"runs of 10 and 12", two_runs(10, 12), true, 8 + 11 * kRecord, 12},
      {"runs of 12 and 10", two_runs(12, 10), true, 8, 12},
      {"two runs of 9", two_runs(9, 9), true, 8, 9},
      {"a longest run of 7", two_runs(7, 3), false, 0, 0},
      {"shorter than eight records", blob(8 * kRecord - 1, 0, 7), false, 0, 0},
      {"300 records are capped at 256", blob(4 + 300 * kRecord, 4, 300), true, 4, 256},
  };
  for (const Case& c : cases) {
    auto t = table();
    EXPECT_EQ(t->load(c.bytes.data(), c.bytes.size(), sc55::rom::v121), c.loaded) << c.what;
    EXPECT_EQ(t->baseOffset, c.base) << c.what;
    EXPECT_EQ(t->count, c.count) << c.what;
  }
}

TEST(Sc55Patch, TheRecognisedTableRomIsReadAtItsKnownPlace) {
  // 224 records at 10000h, and a longer run elsewhere that the scanner
  // would prefer.
  Bytes rom = blob(262144, 0x10000, 224);
  const Bytes decoy = blob(262144, 0x20000, 230);
  // Only the decoy run's bytes are copied, so the 224 records at 10000h survive.
  std::copy(decoy.begin() + 0x20000, decoy.begin() + 0x20000 + 230 * kRecord, rom.begin() + 0x20000);
  sc55::rom::Identity identity{};
  auto scanned = table();
  ASSERT_TRUE(scanned->load(rom.data(), rom.size(), identity));
  EXPECT_EQ(scanned->baseOffset, 0x20000u);
  // Putting the ROM's own digest in slot 1 makes load read 224 records at 10000h instead of
  // scanning.
  identity.dumps[1] = sha256::digest(rom);
  auto known = table();
  ASSERT_TRUE(known->load(rom.data(), rom.size(), identity));
  EXPECT_EQ(known->baseOffset, 0x10000u);
  EXPECT_EQ(known->count, 224u);
  EXPECT_EQ(known->records[223].name, "R223");
}

}  // namespace
