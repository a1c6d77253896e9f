// Reading ZIP archives for the ROM import: what is taken, what is skipped,
// and every kind of damage failing the whole archive without reading outside
// it.
#include "runtime/zip_archive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/zip_builder.h"

namespace {

using zip_builder::Archive;
using zip_builder::Member;
using zip_builder::deflated;
using zip_builder::pattern;
using zip_builder::stored;

// One GiB, far above any archive built here, so the budget decides none of the tests that pass it.
constexpr uint64_t kPlenty = uint64_t(1) << 30;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Known answer for the nine digits. An empty input leaves the start value 0, and a first result
// used as the start value over the remaining five bytes gives the same sum as all nine.
TEST(Crc32, KnownAnswersAndContinuation) {
  const std::string check = "123456789";
  EXPECT_EQ(kernel_update::crc32(0, check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(kernel_update::crc32(0, nullptr, 0), 0u);
  const uint32_t first = kernel_update::crc32(0, check.data(), 4);
  EXPECT_EQ(kernel_update::crc32(first, check.data() + 4, 5), 0xCBF43926u) << "a result continues a checksum";
}

// Covers both methods and both empty cases. The last member carries an extra field of one block
// (id 1, length 2, two data bytes) that the reader must step over to reach the data.
TEST(ZipRead, StoredAndDeflatedMembersComeOutWholeInDirectoryOrder) {
  const auto big = pattern(300000, 1);
  std::vector<uint8_t> repetitive(100000, 0x55);
  const Archive a = zip_builder::build({
      stored("roms/sc55_rom1.bin", big),
      deflated("sc55_rom2.bin", repetitive),
      deflated("empty.bin", {}),
      stored("empty_stored.bin", {}),
      zip_builder::with_extra(stored("with_extra.bin", bytes_of("x")), {1, 0, 2, 0, 9, 9}),
  });
  std::vector<mac::ZipMember> members;
  std::string error;
  ASSERT_TRUE(mac::read_zip(a.bytes, kPlenty, &members, &error)) << error;
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].name, "sc55_rom1.bin") << "the folder part of a name goes";
  EXPECT_EQ(members[0].data, big);
  EXPECT_EQ(members[1].name, "sc55_rom2.bin");
  EXPECT_EQ(members[1].data, repetitive);
  EXPECT_EQ(members[2].name, "empty.bin");
  EXPECT_TRUE(members[2].data.empty());
  EXPECT_TRUE(members[3].data.empty());
  EXPECT_EQ(members[4].data, bytes_of("x"));
}

// Dropped here: a folder entry ending in a slash, everything under __MACOSX, .DS_Store and a bare
// "..". The members that are kept keep only the last part of their names.
TEST(ZipRead, FolderEntriesHiddenFilesAndMacMetadataAreSkipped) {
  const Archive a = zip_builder::build({
      stored("roms/", {}),
      stored("__MACOSX/roms/._a.bin", bytes_of("fork")),
      stored("__MACOSX/b.bin", bytes_of("fork")),
      stored("roms/.DS_Store", bytes_of("ds")),
      stored("..", bytes_of("up")),
      stored("../../evil.bin", bytes_of("evil")),
      stored("/etc/abs.bin", bytes_of("abs")),
      stored("roms/a.bin", bytes_of("a")),
  });
  std::vector<mac::ZipMember> members;
  std::string error;
  ASSERT_TRUE(mac::read_zip(a.bytes, kPlenty, &members, &error)) << error;
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  // Only the last part of a name is kept, so no member can leave the module
  // folder: ".." parts and absolute paths come down to a plain file name.
  EXPECT_EQ(names, (std::vector<std::string>{"evil.bin", "abs.bin", "a.bin"}));
}

// An archive made of the end record alone reads as success with no members.
TEST(ZipRead, NoEntriesIsNotAnError) {
  const Archive a = zip_builder::build({});
  std::vector<mac::ZipMember> members;
  std::string error;
  EXPECT_TRUE(mac::read_zip(a.bytes, kPlenty, &members, &error));
  EXPECT_TRUE(members.empty());
}

TEST(ZipRead, TheEndRecordIsFoundBehindAComment) {
  const std::vector<Member> one = {stored("a.bin", bytes_of("abc"))};
  std::vector<mac::ZipMember> members;
  std::string error;
  // 65535 is the largest comment the record's 16-bit length can state, so the 22-byte record sits
  // that far back from the end.
  const Archive longest = zip_builder::build(one, std::string(65535, 'c'));
  EXPECT_TRUE(mac::read_zip(longest.bytes, kPlenty, &members, &error)) << "a 64 KiB comment";
  EXPECT_EQ(members.size(), 1u);

  // One byte more than a comment can hold puts the record out of reach.
  Archive too_far = zip_builder::build(one, std::string(65535, 'c'));
  too_far.bytes.push_back('c');
  EXPECT_FALSE(mac::read_zip(too_far.bytes, kPlenty, &members, &error));
  // The list comes back empty after a failure, even though the call before had filled it.
  EXPECT_TRUE(members.empty());
}

// One kind of damage: a label, a change made to a freshly built archive, and the exact error text
// it must produce.
struct Damage {
  const char* what;
  std::function<void(Archive&)> apply;
  const char* error;  // the sentence the reader gives
};

TEST(ZipRead, DamageAnywhereFailsTheWholeArchive) {
  constexpr const char* kDamaged = "The ZIP archive is damaged.";
  // Offsets inside the headers, as the ZIP format lays them out.
  constexpr uint64_t kCentralMethod = 10, kCentralCrc = 16, kCentralPacked = 20, kCentralUnpacked = 24,
                     kCentralName = 28, kCentralExtra = 30, kCentralComment = 32, kCentralLocal = 42;
  constexpr uint64_t kLocalName = 26, kLocalExtra = 28;
  constexpr uint64_t kEndEntries = 10, kEndDirSize = 12, kEndDirAt = 16;
  // Every case damages the same archive: "a.bin" stored with the six bytes "stored", and "b.bin"
  // deflated from 5000 bytes. So a stored size of 9 differs from 6, 100 and 5001 both miss 5000,
  // and 3 packed bytes cut the stream short. 0xFFFFFFFF in either size field is the ZIP64 mark,
  // while 0xFFFFFFFE is read as a real size and fails only the budget. The NUL goes 46 bytes past
  // the first central header, where its fixed part ends, plus one: the second byte of "a.bin".
  const std::vector<Damage> cases = {
      {"too short for an end record", [](Archive& a) { a.bytes.resize(21); }, kDamaged},
      {"end record cut off", [](Archive& a) { a.bytes.resize(a.bytes.size() - 5); }, kDamaged},
      {"central directory cut short",
       [&](Archive& a) {
         // The record still claims the whole directory, which now overlaps it.
         a.bytes.erase(a.bytes.begin() + int64_t(a.central_at[1]) + 10, a.bytes.begin() + int64_t(a.end_at));
         a.end_at = a.central_at[1] + 10;
       },
       kDamaged},
      {"more entries than the directory holds", [&](Archive& a) { a.put16(a.end_at + kEndEntries, 3); }, kDamaged},
      {"directory runs into the end record",
       [&](Archive& a) { a.put32(a.end_at + kEndDirSize, uint32_t(a.end_at - a.central_at[0] + 1)); }, kDamaged},
      {"directory offset past the archive", [&](Archive& a) { a.put32(a.end_at + kEndDirAt, 0xFFFFFFF0u); }, kDamaged},
      {"bad central signature", [&](Archive& a) { a.put32(a.central_at[1], 0x12345678); }, kDamaged},
      {"name runs past the end", [&](Archive& a) { a.put16(a.central_at[1] + kCentralName, 0xFFFF); }, kDamaged},
      {"extra field runs past the end", [&](Archive& a) { a.put16(a.central_at[1] + kCentralExtra, 0xFFFF); },
       kDamaged},
      {"comment runs past the end", [&](Archive& a) { a.put16(a.central_at[1] + kCentralComment, 0x8000); },
       kDamaged},
      {"local header past the end", [&](Archive& a) { a.put32(a.central_at[0] + kCentralLocal, 0xFFFFFFF0u); },
       kDamaged},
      {"local header overlapping the end",
       [&](Archive& a) { a.put32(a.central_at[0] + kCentralLocal, uint32_t(a.bytes.size() - 10)); }, kDamaged},
      {"bad local signature", [&](Archive& a) { a.put32(a.local_at[1], 0); }, kDamaged},
      {"local name length runs the data past the end", [&](Archive& a) { a.put16(a.local_at[0] + kLocalName, 0xFFFF); },
       kDamaged},
      {"local extra length runs the data past the end",
       [&](Archive& a) { a.put16(a.local_at[1] + kLocalExtra, 0xFFFF); }, kDamaged},
      {"packed size past the end", [&](Archive& a) { a.put32(a.central_at[1] + kCentralPacked, 0x7FFFFFFF); },
       kDamaged},
      {"stored sizes differ", [&](Archive& a) { a.put32(a.central_at[0] + kCentralUnpacked, 9); }, kDamaged},
      {"deflated size too small", [&](Archive& a) { a.put32(a.central_at[1] + kCentralUnpacked, 100); }, kDamaged},
      {"deflated size too large", [&](Archive& a) { a.put32(a.central_at[1] + kCentralUnpacked, 5001); }, kDamaged},
      {"deflate stream cut short", [&](Archive& a) { a.put32(a.central_at[1] + kCentralPacked, 3); }, kDamaged},
      {"wrong checksum", [&](Archive& a) { a.put32(a.central_at[1] + kCentralCrc, 0xDEADBEEF); },
       "A file in the ZIP archive does not match its checksum."},
      {"unknown method", [&](Archive& a) { a.put16(a.central_at[1] + kCentralMethod, 12); },
       "The ZIP archive uses a compression method that is not supported."},
      {"ZIP64 packed size", [&](Archive& a) { a.put32(a.central_at[0] + kCentralPacked, 0xFFFFFFFF); },
       "The ZIP archive uses the ZIP64 format, which is not supported."},
      {"ZIP64 unpacked size", [&](Archive& a) { a.put32(a.central_at[1] + kCentralUnpacked, 0xFFFFFFFF); },
       "The ZIP archive uses the ZIP64 format, which is not supported."},
      {"huge declared size", [&](Archive& a) { a.put32(a.central_at[1] + kCentralUnpacked, 0xFFFFFFFE); },
       "The ZIP archive is too large to unpack in memory."},
      {"NUL inside a name", [&](Archive& a) { a.bytes[a.central_at[0] + 46 + 1] = 0; }, kDamaged},
  };
  for (const Damage& d : cases) {
    // Built anew for each case, so one case's damage never reaches the next.
    Archive a = zip_builder::build({
        stored("a.bin", bytes_of("stored")),
        deflated("b.bin", pattern(5000, 7)),
    });
    d.apply(a);
    std::vector<mac::ZipMember> members;
    std::string error;
    // A budget the sound archive fits, far below a 4 GiB member.
    EXPECT_FALSE(mac::read_zip(a.bytes, 1 << 20, &members, &error)) << d.what;
    // Must match word for word. In this table every structural fault shares one sentence; only
    // checksum, method, ZIP64 and size faults have their own.
    EXPECT_EQ(error, d.error) << d.what;
    EXPECT_TRUE(members.empty()) << d.what << ": nothing is handed out of a failed archive";
  }
}

// The budget covers the sum over all members. 600 + 600 = 1200 bytes fits exactly and one byte
// less fails, though each member alone is far below the budget.
TEST(ZipRead, TheMemoryBudgetCountsEveryMember) {
  const Archive a = zip_builder::build({
      stored("a.bin", pattern(600, 1)),
      deflated("b.bin", pattern(600, 2)),
  });
  std::vector<mac::ZipMember> members;
  std::string error;
  EXPECT_TRUE(mac::read_zip(a.bytes, 1200, &members, &error));
  EXPECT_FALSE(mac::read_zip(a.bytes, 1199, &members, &error));
  EXPECT_EQ(error, "The ZIP archive is too large to unpack in memory.");
}

}  // namespace
