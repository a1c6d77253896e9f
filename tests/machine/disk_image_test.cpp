// Floppy images: which format a file is read as, the sector tables of raw 2HD,
// DIM and D88 files, and the refusal of malformed files without reading past
// their end.
#include "machine/disk_image.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/disk_images.h"

namespace {

using disk_images::Bytes;
using x68k::DiskImage;
using x68k::SectorEntry;

std::unique_ptr<DiskImage> make_image() { return std::make_unique<DiskImage>(); }

// The name picks which reader the bytes go to. The return value says whether the image was
// accepted.
bool load(DiskImage& image, Bytes const& bytes, char const* name) {
  return image.load(bytes.data(), bytes.size(), name);
}

// Sums entry_count over all kTracks track slots.
int total_entries(DiskImage const& image) {
  int total = 0;
  for (int t = 0; t < DiskImage::kTracks; ++t) total += image.entry_count(t);
  return total;
}

// Every entry lies inside the image and, where the generator wrote it, its
// data starts with its own ID. Returns "" or the first thing that is wrong.
std::string table_fault(DiskImage const& image, bool check_ids) {
  for (int t = 0; t < DiskImage::kTracks; ++t) {
    // A track holding more than kEntriesPerTrack entries is reported before any of its entries is
    // looked at.
    if (image.entry_count(t) > DiskImage::kEntriesPerTrack) return "track " + std::to_string(t) + " overfull";
    for (int i = 0; i < image.entry_count(t); ++i) {
      SectorEntry const& e = *image.entry(t, i);
      std::ostringstream where;
      where << "track " << t << " entry " << i << " (C " << int(e.c) << " H " << int(e.h) << " R " << int(e.r)
            << " N " << int(e.n) << " at " << e.offset << ")";
      // Widened to 64 bits so that an offset near 0xFFFFFFFF plus a length cannot wrap to a small
      // sum and pass.
      if (uint64_t(e.offset) + e.length > image.size()) return where.str() + " ends beyond the image";
      // The ID check is skipped when not asked for, since damaged files hold arbitrary data. It is
      // also skipped for entries shorter than the four ID bytes.
      if (!check_ids || e.length < 4) continue;
      unsigned char const* d = image.data() + e.offset;
      // The generators write C, H, R, N as the first four data bytes of each sector, so a match
      // shows the entry points at its own sector.
      if (d[0] != e.c || d[1] != e.h || d[2] != e.r || d[3] != e.n) return where.str() + " points at other data";
    }
  }
  return "";
}

// What a refused load or a clear must leave behind: no bytes, no entries, and both flags false.
void expect_empty(DiskImage const& image, std::string const& label) {
  EXPECT_EQ(image.size(), 0u) << label;
  EXPECT_FALSE(image.loaded()) << label;
  EXPECT_EQ(total_entries(image), 0) << label;
  EXPECT_FALSE(image.write_protected()) << label;
  EXPECT_FALSE(image.changed()) << label;
}

// The R values of one track in table order, used to check interleaved layouts.
std::vector<int> r_list(DiskImage const& image, int track) {
  std::vector<int> rs;
  for (int i = 0; i < image.entry_count(track); ++i) rs.push_back(image.entry(track, i)->r);
  return rs;
}

// The same two-track disk as the file tests use: 16 sectors of 1024 bytes.
Bytes small_d88() {
  disk_images::D88Disk disk;
  disk.tracks.push_back(disk_images::d88_track(0, 0, 0, 8, 3));
  disk.tracks.push_back(disk_images::d88_track(1, 0, 1, 8, 3));
  return disk_images::d88(disk);
}

// ---------------------------------------------------------------------------
// Which reader a file goes to, decided by its name and the DIFC signature.

struct FormatCase {
  char const* label;
  std::function<Bytes()> file;
  char const* name;
  // Total entries expected, or -1 when the load must be refused.
  int entries;  // -1 = refused
};

TEST(DiskImageFormat, NameAndSignatureChooseTheReader) {
  auto raw = [] { return disk_images::raw_2hd(DiskImage::kRawBytes); };
  auto plain_dim = [] { return disk_images::dim(0, {0, 1}, false); };
  auto difc_dim = [] { return disk_images::dim(0, {0, 1}, true); };
  // Raw images of at least kRawBytes load under every name tried except a D88 extension. A DIM
  // without the DIFC signature needs .dim after a full stop, in any letter case. A signed DIM
  // loads under every name tried except the D88 extensions. A D88 loads only under d88, 88d or
  // d8u, in any case.
  FormatCase const cases[] = {
      {"raw 2HD as xdf", raw, "/games/disk.xdf", 1232},
      {"raw 2HD as HDM", raw, "DISK.HDM", 1232},
      {"raw 2HD under a D88 extension", raw, "disk.d88", -1},
      {"raw 2HD one byte short", [] { return disk_images::raw_2hd(DiskImage::kRawBytes - 1); }, "a.xdf", -1},
      {"largest file as raw", [] { return disk_images::raw_2hd(DiskImage::kMaxBytes); }, "a.xdf", 1232},
      {"raw under a short name", raw, "ab", 1232},
      {"raw under no name", raw, nullptr, 1232},
      {"DIM without signature as dim", plain_dim, "a.dim", 16},
      {"DIM without signature as DIM", plain_dim, "a.DIM", 16},
      {"DIM without signature as Dim", plain_dim, "x.Dim", 16},
      {"bare extension .dim", plain_dim, ".dim", 16},
      {"DIM without signature as xdf", plain_dim, "a.xdf", -1},
      {"DIM without signature, no full stop", plain_dim, "a_dim", -1},
      {"DIM without signature, short name", plain_dim, "dim", -1},
      {"DIFC DIM as xdf", difc_dim, "a.xdf", 16},
      {"DIFC DIM as img", difc_dim, "a.img", 16},
      {"DIFC DIM without extension", difc_dim, "disk", 16},
      {"DIFC DIM, short name", difc_dim, "x", 16},
      {"DIFC DIM, no name", difc_dim, nullptr, 16},
      {"DIFC DIM as d88", difc_dim, "a.d88", -1},
      {"DIFC DIM as 88D", difc_dim, "a.88D", -1},
      {"DIFC DIM as d8u", difc_dim, "a.d8u", -1},
      {"181 bytes, short name", [] { return Bytes(181, 0); }, "x", -1},
      {"D88 as d88", small_d88, "a.d88", 16},
      {"D88 as 88d", small_d88, "a.88d", 16},
      {"D88 as D8U", small_d88, "a.D8U", 16},
      {"D88 as xdf", small_d88, "a.xdf", -1},
  };
  for (FormatCase const& c : cases) {
    auto image = make_image();
    Bytes const file = c.file();
    bool const ok = load(*image, file, c.name);
    EXPECT_EQ(ok, c.entries >= 0) << c.label;
    // A refused file must leave the image as it was after construction.
    if (c.entries < 0) {
      expect_empty(*image, c.label);
      continue;
    }
    // The size is the whole file's length, so bytes beyond the last sector stay part of the image.
    EXPECT_EQ(image->size(), file.size()) << c.label;
    EXPECT_EQ(total_entries(*image), c.entries) << c.label;
    EXPECT_EQ(table_fault(*image, true), "") << c.label;
  }
}

TEST(DiskImageFormat, SizeLimits) {
  auto image = make_image();
  Bytes const largest = disk_images::raw_2hd(DiskImage::kMaxBytes + 1);
  // The source holds kMaxBytes + 1 bytes, so the over-limit call below still points at memory that
  // exists.
  EXPECT_TRUE(image->load(largest.data(), DiskImage::kMaxBytes, "a.xdf")) << "exactly 1703936 bytes";
  EXPECT_FALSE(image->load(largest.data(), DiskImage::kMaxBytes + 1, "a.xdf")) << "one byte more";
  expect_empty(*image, "one byte more");
  EXPECT_FALSE(image->load(largest.data(), 0, "a.xdf")) << "empty file";
  EXPECT_FALSE(image->load(nullptr, 1000, "a.xdf")) << "no data";
  // A size of all ones must be stopped by the limit check before anything is copied.
  EXPECT_FALSE(image->load(largest.data(), ~0ul, "a.xdf")) << "huge size";
  expect_empty(*image, "huge size");
}

// ---------------------------------------------------------------------------
// Raw 2HD.

TEST(DiskImageRaw, SectorsLieInTrackOrder) {
  auto image = make_image();
  Bytes const file = disk_images::raw_2hd(DiskImage::kMaxBytes);
  ASSERT_TRUE(load(*image, file, "a.2hd"));
  for (int t = 0; t < DiskImage::kTracks; ++t) {
    // The 154 tracks of 8 sectors (1232 in all) fill tracks 0 to 153. Later slots stay empty even
    // though this file is larger than kRawBytes.
    EXPECT_EQ(image->entry_count(t), t < 154 ? 8 : 0) << "track " << t;
  }
  struct {
    int c, h, r;
  } const picks[] = {{0, 0, 1}, {0, 1, 8}, {40, 1, 3}, {76, 1, 8}};
  for (auto const& p : picks) {
    // The track index is C * 2 + H.
    SectorEntry const* e = image->find(p.c * 2 + p.h, p.c, p.h, p.r, 3);
    ASSERT_NE(e, nullptr) << "C " << p.c << " H " << p.h << " R " << p.r;
    // Sectors are laid out by track, then by R. For example, C 40 H 1 R 3 is track 81, at (81 * 8
    // + 2) * 1024 = 665600.
    EXPECT_EQ(e->offset, uint32_t(((p.c * 2 + p.h) * 8 + p.r - 1) * 1024)) << "C " << p.c << " R " << p.r;
    EXPECT_EQ(e->length, 1024);
    EXPECT_FALSE(e->deleted);
  }
  EXPECT_EQ(table_fault(*image, true), "");
  // The tail belongs to no sector but is kept, so it is written back as read.
  EXPECT_EQ(image->data()[DiskImage::kRawBytes], 0x5A);
  EXPECT_EQ(image->data()[DiskImage::kMaxBytes - 1], 0x5A);
  EXPECT_EQ(image->find(0, 0, 0, 9, 3), nullptr) << "no R 9";
  EXPECT_EQ(image->find(0, 0, 0, 1, 2), nullptr) << "N must match";
}

TEST(DiskImageRaw, GeneralBuilder) {
  // 80 cylinders, two heads, 18 sectors of 512 bytes each: 1474560 bytes.
  uint64_t const hd144 = 80 * 2 * 18 * 512;  // a 1.44 MB layout
  struct Case {
    char const* label;
    uint64_t size;
    int sectors, n, cylinders;
    bool ok;
  } const cases[] = {
      {"1.44 MB layout", hd144, 18, 2, 80, true},
      {"one byte short", hd144 - 1, 18, 2, 80, false},
      {"84 cylinders", 84 * 2 * 8 * 1024, 8, 3, 84, true},
      {"85 cylinders", DiskImage::kMaxBytes, 1, 0, 85, false},
      {"no cylinders", DiskImage::kMaxBytes, 8, 3, 0, false},
      {"33 sectors a track", DiskImage::kMaxBytes, 33, 0, 10, false},
      {"no sectors", DiskImage::kMaxBytes, 0, 3, 10, false},
      {"N 9 does not fit 16 bits", DiskImage::kMaxBytes, 1, 9, 1, false},
      {"negative N", DiskImage::kMaxBytes, 1, -1, 1, false},
      {"N 31", DiskImage::kMaxBytes, 1, 31, 1, false},
  };
  // load_raw lays a table of the given geometry over the bytes already loaded. On refusal the
  // image must be emptied, not left as the DIM load left it.
  auto image = make_image();
  for (Case const& c : cases) {
    // Any bytes of the wanted size: a DIFC header without tracks, padded.
    Bytes file = disk_images::dim(0, {}, true);
    // Padded or cut to the case's size. The DIM load only has to succeed so that load_raw has
    // bytes to lay out.
    file.resize(c.size, 0);
    ASSERT_TRUE(load(*image, file, "a.dim")) << c.label;
    // The refusals cover these cases: a file shorter than sectors * cylinders * 2 * (128 << N), 85
    // cylinders (84 is accepted), zero cylinders or sectors, and 33 sectors a track. N 9, N 31 and
    // negative N are refused too; 128 << 9 = 65536 does not fit the 16-bit length.
    EXPECT_EQ(image->load_raw(c.sectors, c.n, c.cylinders), c.ok) << c.label;
    if (!c.ok) {
      expect_empty(*image, c.label);
      continue;
    }
    EXPECT_EQ(total_entries(*image), c.sectors * c.cylinders * 2) << c.label;
    // The last entry sits on head 1 of the last cylinder, and its R equals the sector count
    // because R counts from 1.
    SectorEntry const* last = image->entry((c.cylinders - 1) * 2 + 1, c.sectors - 1);
    ASSERT_NE(last, nullptr) << c.label;
    EXPECT_EQ(last->r, c.sectors) << c.label;
    EXPECT_EQ(last->c, c.cylinders - 1) << c.label;
    EXPECT_EQ(last->h, 1) << c.label;
    // The last sector ends at the full layout size, 1474560 bytes in the 1.44 MB case.
    EXPECT_EQ(uint64_t(last->offset) + last->length, uint64_t(c.sectors) * c.cylinders * 2 * (128u << c.n))
        << c.label;
  }
}

// ---------------------------------------------------------------------------
// DIM.

struct DimCase {
  uint8_t type;
  int sectors;
  int n;
  // R values expected on track 0 and on track 1, in table order.
  std::vector<int> track0_r;
  std::vector<int> track1_r;
};

TEST(DiskImageDim, GeometryOfEachMediaType) {
  std::vector<int> const r1_8 = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<int> const r1_9 = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<int> r1_15, r1_18, r1_26;
  for (int r = 1; r <= 26; ++r) {
    if (r <= 15) r1_15.push_back(r);
    if (r <= 18) r1_18.push_back(r);
    r1_26.push_back(r);
  }
  // Each media type sets sectors per track and N. Type 1 lists R 1, then 11 to 18, on track 0, and
  // R 10 to 18 on the other tracks checked. Types 5 and 0xFF, not in the list, get type 0's
  // geometry.
  DimCase const cases[] = {
      {0, 8, 3, r1_8, r1_8},
      {1, 9, 3, {1, 11, 12, 13, 14, 15, 16, 17, 18}, {10, 11, 12, 13, 14, 15, 16, 17, 18}},
      {2, 15, 2, r1_15, r1_15},
      {3, 9, 3, r1_9, r1_9},
      {9, 18, 2, r1_18, r1_18},
      {0x11, 26, 1, r1_26, r1_26},
      {5, 8, 3, r1_8, r1_8},      // unlisted types read as type 0
      {0xFF, 8, 3, r1_8, r1_8},
  };
  for (DimCase const& c : cases) {
    std::string const label = "type " + std::to_string(c.type);
    auto image = make_image();
    Bytes const file = disk_images::dim(c.type, disk_images::all_dim_tracks(), false);
    ASSERT_TRUE(load(*image, file, "game.dim")) << label;
    // All 154 tracks are present, so the total is 154 times the sectors per track.
    EXPECT_EQ(total_entries(*image), 154 * c.sectors) << label;
    EXPECT_EQ(r_list(*image, 0), c.track0_r) << label;
    EXPECT_EQ(r_list(*image, 1), c.track1_r) << label;
    EXPECT_EQ(r_list(*image, 153), c.track1_r) << label;
    // No entries beyond track 153.
    EXPECT_EQ(image->entry_count(154), 0) << label;
    SectorEntry const& e = *image->entry(1, 0);
    EXPECT_EQ(e.c, 0) << label;
    EXPECT_EQ(e.h, 1) << label;
    EXPECT_EQ(e.n, c.n) << label;
    EXPECT_EQ(e.length, 128 << c.n) << label;
    // Data starts after the 256-byte header with the tracks packed in order, so track 1 begins one
    // track in. For type 0 that is 256 + 8 * 1024 = 8448.
    EXPECT_EQ(e.offset, 256u + uint32_t(c.sectors) * (128u << c.n)) << label;
    EXPECT_EQ(table_fault(*image, true), "") << label;
  }
}

TEST(DiskImageDim, AbsentTracksTakeNoSpace) {
  auto image = make_image();
  // Only tracks 0, 5 and 153 are stored in the file.
  Bytes const file = disk_images::dim(0, {0, 5, 153}, false);
  ASSERT_TRUE(load(*image, file, "a.dim"));
  EXPECT_EQ(image->entry_count(0), 8);
  EXPECT_EQ(image->entry_count(1), 0);
  EXPECT_EQ(image->entry_count(5), 8);
  EXPECT_EQ(image->entry_count(153), 8);
  SectorEntry const* e = image->find(5, 2, 1, 1, 3);
  ASSERT_NE(e, nullptr);
  // Track 5 is the second track stored, so it directly follows track 0's eight sectors.
  EXPECT_EQ(e->offset, 256u + 8 * 1024);
  e = image->find(153, 76, 1, 8, 3);
  ASSERT_NE(e, nullptr);
  // R 8 of track 153 is the eighth sector of the third stored track: 256 + (16 + 7) * 1024.
  EXPECT_EQ(e->offset, 256u + 23 * 1024);
  EXPECT_EQ(table_fault(*image, true), "");
}

TEST(DiskImageDim, LengthChecks) {
  // Carries the signature and has tracks 0 to 2 present.
  Bytes const full = disk_images::dim(0, {0, 1, 2}, true);
  struct Case {
    char const* label;
    uint64_t size;
    bool ok;
  } const cases[] = {
      {"whole file", full.size(), true},
      {"longer than its tracks need", full.size() + 5000, true},
      {"last sector one byte short", full.size() - 1, false},
      {"only the header", 256, false},
      {"header cut short", 255, false},
  };
  // Longer files are accepted. A file missing even one byte of a present track's data is refused,
  // and so is one without the full 256-byte header.
  for (Case const& c : cases) {
    Bytes file = full;
    file.resize(c.size, 0);
    auto image = make_image();
    EXPECT_EQ(load(*image, file, "a.dim"), c.ok) << c.label;
    if (!c.ok) expect_empty(*image, c.label);
  }
  // A header with no track present is a valid empty disk.
  auto image = make_image();
  EXPECT_TRUE(load(*image, disk_images::dim(0, {}, false), "a.dim"));
  EXPECT_EQ(total_entries(*image), 0);
}

// ---------------------------------------------------------------------------
// D88.

TEST(DiskImageD88, TwoSidedTracksFromHeaders) {
  disk_images::D88Disk disk;
  disk.tracks.push_back(disk_images::d88_track(0, 0, 0, 8, 3));
  disk.tracks.push_back(disk_images::d88_track(1, 0, 1, 26, 1));
  disk_images::D88Track odd;
  // On this two-sided disk, slot 163 maps straight to track 163.
  odd.slot = 163;
  // The fields are C, H, R, N, stored length and the deleted mark. The middle sector's length of 7
  // has nothing to do with its N.
  odd.sectors = {{81, 1, 0xF7, 2, 512, true}, {0xFF, 0xFF, 0xFF, 0xFF, 7, false}, {81, 1, 2, 6, 0, false}};
  disk.tracks.push_back(odd);
  Bytes const file = disk_images::d88(disk);
  auto image = make_image();
  ASSERT_TRUE(load(*image, file, "a.d88"));
  EXPECT_FALSE(image->write_protected());
  EXPECT_EQ(image->entry_count(0), 8);
  EXPECT_EQ(image->entry_count(1), 26);
  // Slot 2 is absent from the file, so track 2 has no entries.
  EXPECT_EQ(image->entry_count(2), 0);
  EXPECT_EQ(image->entry_count(163), 3);
  SectorEntry const& first = *image->entry(0, 0);
  EXPECT_EQ(first.offset, 688u + 16) << "data lies just behind the first header";
  SectorEntry const& second = *image->entry(0, 1);
  // Each sector's data follows its own 16-byte header, so the second sector starts after the first
  // one's 1024 data bytes and the next header.
  EXPECT_EQ(second.offset, 688u + 16 + 1024 + 16);
  SectorEntry const& deleted = *image->entry(163, 0);
  EXPECT_EQ(deleted.c, 81);
  EXPECT_EQ(deleted.r, 0xF7);
  EXPECT_EQ(deleted.length, 512);
  EXPECT_TRUE(deleted.deleted);
  EXPECT_FALSE(image->entry(163, 1)->deleted);
  EXPECT_EQ(image->entry(163, 1)->length, 7) << "the stored length, not 128 << N";
  EXPECT_EQ(image->entry(163, 2)->length, 0);
  EXPECT_EQ(table_fault(*image, true), "");
}

TEST(DiskImageD88, OneSidedMediaUseHeadZeroTracks) {
  // With these media bytes, slot s is read as track 2 * s on head 0. Slot 1 lands on track 2 and
  // slot 83 on track 166.
  for (uint8_t media : {uint8_t(0x30), uint8_t(0x40)}) {
    disk_images::D88Disk disk;
    disk.media = media;
    disk.tracks.push_back(disk_images::d88_track(0, 0, 0, 16, 1));
    disk.tracks.push_back(disk_images::d88_track(1, 1, 0, 16, 1));
    disk.tracks.push_back(disk_images::d88_track(83, 83, 0, 16, 1));
    auto image = make_image();
    ASSERT_TRUE(load(*image, disk_images::d88(disk), "a.d88")) << "media " << int(media);
    EXPECT_EQ(image->entry_count(0), 16);
    EXPECT_EQ(image->entry_count(1), 0) << "media " << int(media);
    EXPECT_EQ(image->entry_count(2), 16) << "media " << int(media);
    EXPECT_EQ(image->entry_count(166), 16) << "media " << int(media);
    EXPECT_NE(image->find(2, 1, 0, 16, 1), nullptr);
    // Slot 84 would be track 168.
    disk.tracks.push_back(disk_images::d88_track(84, 84, 0, 1, 1));
    // The whole load is refused, not just the one track.
    EXPECT_FALSE(load(*image, disk_images::d88(disk), "a.d88")) << "media " << int(media) << " slot 84";
    expect_empty(*image, "slot 84");
  }
}

TEST(DiskImageD88, WriteProtectFlag) {
  // Every nonzero flag tried reads as write-protected, and clear resets it.
  for (uint8_t flag : {uint8_t(0x10), uint8_t(0x01), uint8_t(0xFF)}) {
    disk_images::D88Disk disk;
    disk.write_protect = flag;
    disk.tracks.push_back(disk_images::d88_track(0, 0, 0, 8, 3));
    auto image = make_image();
    ASSERT_TRUE(load(*image, disk_images::d88(disk), "a.d88"));
    EXPECT_TRUE(image->write_protected()) << "flag " << int(flag);
    image->clear();
    EXPECT_FALSE(image->write_protected());
  }
}

TEST(DiskImageD88, FirstHeaderCountDecides) {
  struct Case {
    char const* label;
    int sectors_in_file;
    std::optional<uint16_t> first, later;
    int expected;
  } const cases[] = {
      {"0x1000 means 16", 20, 0x1000, std::nullopt, 16},
      {"0 gives one sector", 3, 0, std::nullopt, 1},
      {"1 gives one sector", 3, 1, std::nullopt, 1},
      {"later counts are not read", 5, 3, 99, 3},
      {"32 sectors fit", 32, std::nullopt, std::nullopt, 32},
  };
  // A track's sector count comes from its first sector header only; counts in later headers are
  // ignored. Both 0 and 1 give one sector.
  for (Case const& c : cases) {
    disk_images::D88Disk disk;
    // Slot 4, cylinder 2, head 0, with sectors of N 1.
    disk_images::D88Track track = disk_images::d88_track(4, 2, 0, c.sectors_in_file, 1);
    track.first_count = c.first;
    track.later_count = c.later;
    disk.tracks.push_back(track);
    auto image = make_image();
    ASSERT_TRUE(load(*image, disk_images::d88(disk), "a.d88")) << c.label;
    EXPECT_EQ(image->entry_count(4), c.expected) << c.label;
    EXPECT_EQ(table_fault(*image, true), "") << c.label;
  }
}

// Malformed D88 files, each made from a valid one by one change.
TEST(DiskImageD88, MalformedFilesAreRefused) {
  disk_images::D88Disk base;
  base.write_protect = 0x10;  // a refusal must clear this too
  base.tracks.push_back(disk_images::d88_track(0, 0, 0, 8, 3));
  base.tracks.push_back(disk_images::d88_track(1, 0, 1, 8, 3));
  Bytes const good = disk_images::d88(base);
  // Offset of track 1's first sector header, read from the slot table. The cases below patch the
  // count at +4 and the data length at +14 relative to it.
  uint64_t const track1 = disk_images::get_le32(good, disk_images::d88_slot_entry(1));
  struct Case {
    char const* label;
    std::function<void(Bytes&)> change;
  } const cases[] = {
      {"header cut to 687 bytes", [](Bytes& b) { b.resize(687); }},
      {"track offset at the end of the file",
       [](Bytes& b) { disk_images::put_le32(b, disk_images::d88_slot_entry(5), uint32_t(b.size())); }},
      {"track offset beyond the file",
       [](Bytes& b) { disk_images::put_le32(b, disk_images::d88_slot_entry(5), uint32_t(b.size() + 1)); }},
      {"track offset 0xFFFFFFFF",
       [](Bytes& b) { disk_images::put_le32(b, disk_images::d88_slot_entry(163), 0xFFFFFFFFu); }},
      {"sector header runs past the end",
       [](Bytes& b) { disk_images::put_le32(b, disk_images::d88_slot_entry(2), uint32_t(b.size() - 10)); }},
      {"last sector's data runs past the end",
       [](Bytes& b) { disk_images::put_le16(b, b.size() - 1024 - 2, 1025); }},
      {"data length 0xFFFF", [&](Bytes& b) { disk_images::put_le16(b, track1 + 14, 0xFFFF); }},
      {"count beyond the sectors present", [&](Bytes& b) { disk_images::put_le16(b, track1 + 4, 9); }},
      {"count 0xFFFF", [&](Bytes& b) { disk_images::put_le16(b, track1 + 4, 0xFFFF); }},
      {"one byte missing", [](Bytes& b) { b.pop_back(); }},
  };
  for (Case const& c : cases) {
    Bytes file = good;
    c.change(file);
    auto image = make_image();
    // The counter is set to 1 before the load, to show that a refusal keeps it.
    image->note_sector_written();
    EXPECT_FALSE(load(*image, file, "a.d88")) << c.label;
    expect_empty(*image, c.label);
    EXPECT_EQ(image->write_counter(), 1u) << c.label << ": the counter survives a refused load";
  }
}

TEST(DiskImageD88, MoreThan32SectorsInATrack) {
  disk_images::D88Disk disk;
  // 33 sectors of N 0 in one track, one more than the 32 entries a track may hold.
  disk.tracks.push_back(disk_images::d88_track(0, 0, 0, 33, 0));
  auto image = make_image();
  EXPECT_FALSE(load(*image, disk_images::d88(disk), "a.d88"));
  expect_empty(*image, "33 sectors");
}

// Every truncation of a valid file loses some sector's bytes and must be
// refused; run under the sanitizers this also shows nothing reads past the end.
TEST(DiskImageTruncation, EveryShorterFileIsRefused) {
  struct Case {
    char const* label;
    Bytes file;
    char const* name;
  } const cases[] = {
      {"D88", small_d88(), "a.d88"},
      {"DIM", disk_images::dim(9, {0, 1, 7}, false), "a.dim"},
  };
  auto image = make_image();
  for (Case const& c : cases) {
    ASSERT_TRUE(load(*image, c.file, c.name)) << c.label;
    int accepted = 0;
    // Every size from 0 up to one byte short of the file. The same image is reused, so each load
    // starts from what the previous refusal left.
    for (uint64_t size = 0; size < c.file.size(); ++size) {
      // A heap copy of exactly size bytes, so a read past it is caught.
      std::unique_ptr<unsigned char[]> cut(new unsigned char[size]);
      std::copy_n(c.file.begin(), size, cut.get());
      if (image->load(cut.get(), size, c.name)) ++accepted;
    }
    EXPECT_EQ(accepted, 0) << c.label;
  }
}

// ---------------------------------------------------------------------------
// The table and the state around it.

TEST(DiskImageTable, FindTakesTheFirstMatchOnly) {
  disk_images::D88Disk disk;
  disk_images::D88Track track;
  track.slot = 10;
  // Entries 0 and 2 share C 5 H 0 R 1 N 2, so find must stop at entry 0.
  track.sectors = {{5, 0, 1, 2, 512, false}, {5, 0, 3, 2, 512, false}, {5, 0, 1, 2, 300, true}};
  disk.tracks.push_back(track);
  auto image = make_image();
  ASSERT_TRUE(load(*image, disk_images::d88(disk), "a.d88"));
  struct Case {
    char const* label;
    int track, c, h, r, n;
    int index;  // expected entry, -1 = none
  } const cases[] = {
      {"first of two with the same ID", 10, 5, 0, 1, 2, 0},
      {"second ID", 10, 5, 0, 3, 2, 1},
      {"N differs", 10, 5, 0, 1, 3, -1},
      {"C differs", 10, 4, 0, 1, 2, -1},
      {"H differs", 10, 5, 1, 1, 2, -1},
      {"other track", 11, 5, 0, 1, 2, -1},
      {"track -1", -1, 5, 0, 1, 2, -1},
      {"track 168", 168, 5, 0, 1, 2, -1},
      {"huge track", 1 << 30, 5, 0, 1, 2, -1},
  };
  for (Case const& c : cases) {
    SectorEntry const* found = image->find(c.track, c.c, c.h, c.r, c.n);
    // Compared as pointers, which checks the exact table entry rather than equal fields.
    SectorEntry const* expected = c.index < 0 ? nullptr : image->entry(10, c.index);
    EXPECT_EQ(found, expected) << c.label;
  }
  // Out-of-range indices give null, and out-of-range tracks a zero count.
  EXPECT_EQ(image->entry(10, 3), nullptr);
  EXPECT_EQ(image->entry(10, -1), nullptr);
  EXPECT_EQ(image->entry(168, 0), nullptr);
  EXPECT_EQ(image->entry_count(-1), 0);
  EXPECT_EQ(image->entry_count(168), 0);
}

TEST(DiskImageTable, AddRefusals) {
  auto image = make_image();
  ASSERT_TRUE(load(*image, disk_images::dim(0, {}, false), "a.dim"));  // 256 bytes, no entries
  struct Case {
    char const* label;
    int track;
    uint32_t offset;
    uint16_t length;
    bool ok;
  } const cases[] = {
      {"inside", 0, 0, 256, true},
      {"ends at the end", 167, 255, 1, true},
      {"empty at the end", 5, 256, 0, true},
      {"ends one byte beyond", 1, 0, 257, false},
      {"starts beyond", 1, 257, 0, false},
      {"offset wraps in 32 bits", 1, 0xFFFFFFFFu, 2, false},
      {"track -1", -1, 0, 1, false},
      {"track 168", 168, 0, 1, false},
  };
  // An entry may end exactly at the image's end, and may be empty there. An entry reaching past
  // the end, one whose offset wraps in 32 bits, or one on a track outside 0 to 167 is refused
  // without changing the count.
  for (Case const& c : cases) {
    int const before = image->entry_count(c.track);
    EXPECT_EQ(image->add(c.track, 1, 2, 3, 4, c.offset, c.length, false), c.ok) << c.label;
    EXPECT_EQ(image->entry_count(c.track), before + (c.ok ? 1 : 0)) << c.label;
  }
  // Fills track 2 up to 32 entries to reach the per-track limit.
  for (int i = image->entry_count(2); i < 32; ++i) ASSERT_TRUE(image->add(2, 0, 0, uint8_t(i), 0, 0, 1, false));
  EXPECT_FALSE(image->add(2, 0, 0, 99, 0, 0, 1, false)) << "full track";
  EXPECT_EQ(image->entry_count(2), 32);
  EXPECT_TRUE(image->loaded()) << "a refused add leaves the image as it was";
}

TEST(DiskImageState, ClearLoadAndTheWriteCounter) {
  auto image = make_image();
  Bytes const file = disk_images::dim(0, {0}, true);
  ASSERT_TRUE(load(*image, file, "a.dim"));
  // The write counter counts note_sector_written calls. changed() only says whether any happened
  // since the last clear_changed or load.
  image->note_sector_written();
  image->note_sector_written();
  EXPECT_TRUE(image->changed());
  EXPECT_EQ(image->write_counter(), 2u);
  image->clear_changed();
  EXPECT_FALSE(image->changed());
  EXPECT_EQ(image->write_counter(), 2u);

  image->note_sector_written();
  // clear empties the table and both flags, but keeps the counter and the buffer bytes.
  image->clear();
  expect_empty(*image, "after clear");
  EXPECT_EQ(image->write_counter(), 3u) << "clear keeps the counter";
  EXPECT_EQ(image->data()[256], 0) << "clear keeps the bytes (C of the first sector)";
  EXPECT_EQ(image->data()[258], 1) << "clear keeps the bytes (R of the first sector)";
  EXPECT_EQ(image->find(0, 0, 0, 1, 3), nullptr);

  image->note_sector_written();
  // A new load resets changed() and keeps counting from 3.
  ASSERT_TRUE(load(*image, file, "a.dim"));
  EXPECT_FALSE(image->changed()) << "a fresh load is unchanged";
  EXPECT_EQ(image->write_counter(), 4u) << "load keeps the counter";
}

TEST(DiskImageState, LoadFromItsOwnBuffer) {
  auto image = make_image();
  Bytes const file = small_d88();
  ASSERT_TRUE(load(*image, file, "a.d88"));
  uint64_t const size = image->size();
  // The media manager may read a file straight into the buffer and load it
  // from there.
  ASSERT_TRUE(image->load(image->data(), size, "a.d88"));
  // The source and destination are the same bytes, and the table is still rebuilt with the same 16
  // entries.
  EXPECT_EQ(total_entries(*image), 16);
  EXPECT_EQ(table_fault(*image, true), "");
}

// ---------------------------------------------------------------------------
// Random damage to valid files: whatever is accepted must describe only bytes
// inside the image. Deterministic, so a failure reproduces.

TEST(DiskImageRobustness, DamagedFilesNeverDescribeBytesOutsideTheImage) {
  struct Seed {
    char const* label;
    Bytes file;
  } const seeds[] = {
      {"D88", [] {
         disk_images::D88Disk disk;
         disk.tracks.push_back(disk_images::d88_track(0, 0, 0, 4, 1));
         disk.tracks.push_back(disk_images::d88_track(3, 1, 1, 3, 2));
         disk.tracks.push_back(disk_images::d88_track(163, 81, 1, 2, 0));
         return disk_images::d88(disk);
       }()},
      {"DIM", disk_images::dim(0x11, {0, 1, 2}, true)},
  };
  char const* const names[] = {"a.d88", "a.dim", "a.xdf", "x"};
  // Fixed seed, so every run produces the same 3000 damaged files per seed.
  std::mt19937 rng(12345);
  auto image = make_image();
  for (Seed const& seed : seeds) {
    for (int round = 0; round < 3000; ++round) {
      Bytes file = seed.file;
      // One to six byte changes per round.
      int const changes = 1 + int(rng() % 6);
      for (int k = 0; k < changes; ++k) {
        // Mostly the header and track table, where the sizes and offsets are.
        uint64_t const at = (rng() % 4 != 0) ? rng() % 700 : rng() % file.size();
        // Skips positions beyond the end of a file shorter than 700 bytes.
        if (at >= file.size()) continue;
        // The byte becomes a random value, 0xFF, or its old value plus one, wrapping at 255.
        switch (rng() % 3) {
          case 0: file[at] = uint8_t(rng()); break;
          case 1: file[at] = 0xFF; break;
          default: file[at] = uint8_t(file[at] + 1); break;
        }
      }
      // In one round of four the file is also cut to a random length from 0 to its full size.
      if (rng() % 4 == 0) file.resize(rng() % (file.size() + 1));
      // The names send the file to the D88, DIM or raw reader, or give a short name with no
      // extension.
      char const* name = names[rng() % 4];
      // An exact-size heap copy, so a read past its end is caught under the sanitizers.
      std::unique_ptr<unsigned char[]> exact(new unsigned char[file.size()]);
      std::copy(file.begin(), file.end(), exact.get());
      // A refusal must leave no bytes and no entries behind.
      if (!image->load(exact.get(), file.size(), name)) {
        ASSERT_EQ(image->size(), 0u) << seed.label << " round " << round;
        ASSERT_EQ(total_entries(*image), 0) << seed.label << " round " << round;
        continue;
      }
      // IDs are not checked because the damage may rewrite sector data; only the bounds are.
      ASSERT_EQ(table_fault(*image, false), "") << seed.label << " round " << round << " as " << name;
    }
  }
}

}  // namespace
