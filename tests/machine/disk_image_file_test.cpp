// Floppy images and the host's files: reading a whole image file, and writing
// an image back over its file in place without ever emptying it first.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "machine/core_api.h"
#include "machine/disk_image.h"
#include "support/disk_images.h"

namespace {

using disk_images::Bytes;
using x68k::DiskImage;

// In-memory files behind the host's file slots. The table has no user data
// pointer, so the fake lives in one static instance, reset by each test.
struct FakeFiles {
  // One open file. It holds the key into the map, the current offset, and whether writes may
  // change it. Writes are blocked when the path is marked read-only, even though mode 0 still
  // opens it.
  struct Handle {
    std::string path;
    long position = 0;
    bool writable = true;
  };
  // Contents by path. fake_open with a nonzero mode creates or empties the entry, while mode 0
  // only opens what is already there.
  std::map<std::string, Bytes> files;
  std::map<std::string, bool> read_only;
  // Lets a test see whether any open could have emptied the file (mode 1) or only opened it in
  // place (mode 0).
  std::vector<std::pair<std::string, int>> opens;  // path and mode of every open
  // Raised by each successful open and lowered by each close. TearDown and the failure cases
  // require it back at zero, so no path may leave a handle open.
  int open_handles = 0;
  // Faults
  long seek_end_result = -2;  // -2 = real answer
  long seek_start_result = -2;
  long read_limit = -1;       // bytes read at most per call, -1 = all
  long write_limit = -1;      // bytes written at most per call, -1 = all
  // The largest length passed to read, whatever was returned. A test can use it to tell whether
  // the reader asked for more than its buffer holds.
  long largest_read = 0;      // the longest read asked for
};

// Static because the callbacks receive only a handle, never a context pointer. SetUp replaces it
// with a fresh FakeFiles before each test.
FakeFiles fake;

void* fake_open(char const* path, int mode) {
  fake.opens.emplace_back(path, mode);
  auto it = fake.files.find(path);
  bool const ro = fake.read_only.count(path) != 0;
  // Mode 0 fails on a missing file, which is how a write-back tells a vanished file from one it
  // may overwrite. Any other mode fails on read-only paths and truncates the contents to zero.
  if (mode == 0) {
    if (it == fake.files.end()) return nullptr;
  } else {
    if (ro) return nullptr;
    fake.files[path].clear();
  }
  ++fake.open_handles;
  return new FakeFiles::Handle{path, 0, !ro};
}

void fake_close(void* handle) {
  --fake.open_handles;
  delete static_cast<FakeFiles::Handle*>(handle);
}

long fake_read(void* handle, void* buffer, long length) {
  auto* h = static_cast<FakeFiles::Handle*>(handle);
  Bytes const& file = fake.files[h->path];
  fake.largest_read = std::max(fake.largest_read, length);
  // Past the end the remainder is negative, so the n <= 0 check returns 0 instead of copying. For
  // example, a 700-byte file at position 650 asked for 100 bytes gives 50.
  long n = std::min<long>(length, long(file.size()) - h->position);
  // A limit shorter than the file makes a single read fall short, which the reader must treat as a
  // failure.
  if (fake.read_limit >= 0) n = std::min(n, fake.read_limit);
  if (n <= 0) return 0;
  std::copy_n(file.begin() + h->position, n, static_cast<unsigned char*>(buffer));
  h->position += n;
  return n;
}

long fake_write(void* handle, void const* data, long length) {
  auto* h = static_cast<FakeFiles::Handle*>(handle);
  // A read-only file opens in mode 0 but accepts no bytes, so the write-back sees a short write.
  if (!h->writable) return 0;
  long n = length;
  // With write_limit 1000, a 1024-byte write reports 1000, as on a full disk.
  if (fake.write_limit >= 0) n = std::min(n, fake.write_limit);
  Bytes& file = fake.files[h->path];
  // Writing past the end grows the file, as a host file does.
  if (file.size() < size_t(h->position + n)) file.resize(size_t(h->position + n));
  std::copy_n(static_cast<unsigned char const*>(data), n, file.begin() + h->position);
  h->position += n;
  return n;
}

long fake_seek(void* handle, long offset, int whence) {
  auto* h = static_cast<FakeFiles::Handle*>(handle);
  // Whence follows the C convention: 0 from the start, 1 from the current position, 2 from the
  // end. An injected end result stands in for the size query. An injected start result stands in
  // for the rewind after it, where any answer but 0 means failure to the reader.
  if (whence == 2 && fake.seek_end_result != -2) return fake.seek_end_result;
  if (whence == 0 && fake.seek_start_result != -2) return fake.seek_start_result;
  long const base = whence == 0 ? 0 : whence == 1 ? h->position : long(fake.files[h->path].size());
  h->position = base + offset;
  return h->position;
}

// Only the five file slots are filled; every other member stays zero from value-initialisation.
x68k_host make_host() {
  x68k_host host{};
  host.open = fake_open;
  host.close = fake_close;
  host.read = fake_read;
  host.write = fake_write;
  host.seek = fake_seek;
  return host;
}

class DiskImageFile : public ::testing::Test {
 protected:
  void SetUp() override { fake = FakeFiles{}; }
  void TearDown() override { EXPECT_EQ(fake.open_handles, 0) << "a handle was left open"; }

  x68k_host host = make_host();
  // One image per test. Cases inside a test share it, so each refused call must leave it empty on
  // its own.
  std::unique_ptr<DiskImage> image = std::make_unique<DiskImage>();
};

Bytes two_track_d88() {
  disk_images::D88Disk disk;
  disk.tracks.push_back(disk_images::d88_track(0, 0, 0, 8, 3));
  disk.tracks.push_back(disk_images::d88_track(1, 0, 1, 8, 3));
  return disk_images::d88(disk);
}

// Two D88 tracks in slots 0 and 1, each with eight sectors of N 3, so 16 sectors in all.
TEST_F(DiskImageFile, ReadsTheWholeFileUnderItsName) {
  fake.files["/disks/game.d88"] = two_track_d88();
  // A raw image of exactly kRawBytes, read below under an xdf name.
  fake.files["/disks/game.xdf"] = disk_images::raw_2hd(DiskImage::kRawBytes);
  ASSERT_EQ(image->read_file(host, "/disks/game.d88"), 0);
  EXPECT_EQ(image->size(), fake.files["/disks/game.d88"].size());
  EXPECT_NE(image->find(1, 0, 1, 8, 3), nullptr);
  ASSERT_EQ(image->read_file(host, "/disks/game.xdf"), 0);
  // Track 153, the last track of the raw layout, holds eight sectors.
  EXPECT_EQ(image->entry_count(153), 8);
  // Reading uses mode 0, which never empties the file.
  EXPECT_EQ(fake.opens.back().second, 0) << "read through mode 0";
}

TEST_F(DiskImageFile, RefusedReads) {
  struct Case {
    char const* label;
    Bytes file;
    void (*fault)();
  } const cases[] = {
      {"empty file", Bytes(), nullptr},
      {"one byte over the largest", Bytes(DiskImage::kMaxBytes + 1, 0), nullptr},
      {"not a valid D88", Bytes(5000, 0xFF), nullptr},
      {"size query fails", two_track_d88(), [] { fake.seek_end_result = -1; }},
      {"host reports a huge size", two_track_d88(), [] { fake.seek_end_result = 1L << 40; }},
      {"seek back to the start fails", two_track_d88(), [] { fake.seek_start_result = 7; }},
      {"short read", two_track_d88(), [] { fake.read_limit = 100; }},
  };
  // The fake is reset for each case but the image is not, so every refusal must leave the image
  // empty by itself.
  for (Case const& c : cases) {
    fake = FakeFiles{};
    fake.files["a.d88"] = c.file;
    if (c.fault) c.fault();
    // A missing file is refused first, under whatever fault the case has set up.
    ASSERT_EQ(image->read_file(host, "/proc/none"), -1) << c.label << ": missing file";
    EXPECT_EQ(image->read_file(host, "a.d88"), -1) << c.label;
    EXPECT_EQ(image->size(), 0u) << c.label;
    EXPECT_EQ(image->entry_count(0), 0) << c.label;
    EXPECT_EQ(fake.open_handles, 0) << c.label;
    // Even when the host reports a size beyond kMaxBytes, no single read may ask for more than the
    // buffer holds.
    EXPECT_LE(fake.largest_read, long(DiskImage::kMaxBytes)) << c.label << ": read beyond the buffer";
  }
  // A null path is refused outright.
  EXPECT_EQ(image->read_file(host, nullptr), -1);
}

// The buffer still holds the same file from before, so only the length
// check can tell that this read fell short.
TEST_F(DiskImageFile, ShortReadIsRefused) {
  fake.files["disk.d88"] = two_track_d88();
  ASSERT_EQ(image->read_file(host, "disk.d88"), 0);
  // The host file is unchanged; only the 100-byte read limit differs from the load above.
  fake.read_limit = 100;
  EXPECT_EQ(image->read_file(host, "disk.d88"), -1);
  // The earlier successful load is dropped, not kept.
  EXPECT_FALSE(image->loaded());
}

TEST_F(DiskImageFile, RefusedReadEmptiesALoadedImage) {
  fake.files["good.d88"] = two_track_d88();
  // 700 bytes of 0xFF are not a valid D88 file.
  fake.files["bad.d88"] = Bytes(700, 0xFF);
  ASSERT_EQ(image->read_file(host, "good.d88"), 0);
  EXPECT_EQ(image->read_file(host, "bad.d88"), -1);
  EXPECT_FALSE(image->loaded());
  EXPECT_EQ(image->entry_count(0), 0);
}

TEST_F(DiskImageFile, WriteBackOverwritesInPlace) {
  fake.files["disk.d88"] = two_track_d88();
  ASSERT_EQ(image->read_file(host, "disk.d88"), 0);
  // The controller writes a sector.
  x68k::SectorEntry const* sector = image->find(1, 0, 1, 5, 3);
  ASSERT_NE(sector, nullptr);
  // Changes one data byte of sector R 5 on track 1 directly in the buffer, then records the write
  // as the controller would.
  image->data()[sector->offset + 10] = 0x42;
  image->note_sector_written();

  fake.opens.clear();
  ASSERT_EQ(image->write_file(host, "disk.d88"), 0);
  // The existing file is opened once, in mode 0, and overwritten from the start, so it is never
  // left empty if writing stops part way.
  ASSERT_EQ(fake.opens.size(), 1u);
  EXPECT_EQ(fake.opens[0].second, 0) << "an existing file is never opened with mode 1 (emptied)";
  Bytes expected = two_track_d88();
  expected[sector->offset + 10] = 0x42;
  EXPECT_EQ(fake.files["disk.d88"], expected);
  EXPECT_TRUE(image->changed()) << "clearing the flag is the caller's";
}

// Something else changed the file's size meanwhile (another disk copied
// over it): it is no longer the file that was read, and neither shrinks,
// grows nor changes.
TEST_F(DiskImageFile, WriteBackLeavesAFileOfAnotherSizeAsItIs) {
  // +3 grows the host file by three bytes and -3 shrinks it by three.
  for (const long change : {3L, -3L}) {
    fake.files["disk.dim"] = disk_images::dim(0, {0}, false);
    ASSERT_EQ(image->read_file(host, "disk.dim"), 0);
    image->data()[image->size() - 1] = 0x55;
    image->note_sector_written();
    // The host file no longer has the size that was read, so write_file must leave these bytes
    // untouched.
    fake.files["disk.dim"].resize(size_t(long(image->size()) + change), 0x77);
    const Bytes other = fake.files["disk.dim"];
    // Refused with kFileReplaced, a result distinct from both 0 and -1.
    EXPECT_EQ(image->write_file(host, "disk.dim"), x68k::DiskImage::kFileReplaced) << change;
    EXPECT_EQ(fake.files["disk.dim"], other) << change;
  }
}

TEST_F(DiskImageFile, AVanishedFileIsCreated) {
  fake.files["disk.d88"] = two_track_d88();
  ASSERT_EQ(image->read_file(host, "disk.d88"), 0);
  fake.files.erase("disk.d88");
  fake.opens.clear();
  ASSERT_EQ(image->write_file(host, "disk.d88"), 0);
  // Mode 0 fails on the missing file, and only then is mode 1 used to create it.
  ASSERT_EQ(fake.opens.size(), 2u);
  EXPECT_EQ(fake.opens[0].second, 0);
  EXPECT_EQ(fake.opens[1].second, 1);
  EXPECT_EQ(fake.files["disk.d88"], two_track_d88());
}

TEST_F(DiskImageFile, FailedWriteBacks) {
  struct Case {
    char const* label;
    void (*fault)();
  } const cases[] = {
      {"read-only file", [] { fake.read_only["disk.d88"] = true; }},
      {"short write (disk full)", [] { fake.write_limit = 1000; }},
      {"seek to the start fails", [] { fake.seek_start_result = -1; }},
  };
  for (Case const& c : cases) {
    fake = FakeFiles{};
    fake.files["disk.d88"] = two_track_d88();
    ASSERT_EQ(image->read_file(host, "disk.d88"), 0) << c.label;
    // Changes a byte so the image differs from the file; each fault must still make the write
    // fail.
    image->data()[700] ^= 0xFF;
    c.fault();
    fake.opens.clear();
    EXPECT_EQ(image->write_file(host, "disk.d88"), -1) << c.label;
    // Whatever goes wrong, no open may use the emptying mode.
    for (auto const& open : fake.opens) EXPECT_EQ(open.second, 0) << c.label << ": never emptied";
    // A failed or short write leaves the file at its original size.
    EXPECT_EQ(fake.files["disk.d88"].size(), two_track_d88().size()) << c.label;
    EXPECT_EQ(fake.open_handles, 0) << c.label;
  }
}

TEST_F(DiskImageFile, NothingToWrite) {
  fake.files["disk.d88"] = two_track_d88();
  // Nothing has been loaded yet, so there is nothing to write.
  EXPECT_EQ(image->write_file(host, "disk.d88"), -1) << "empty image";
  ASSERT_EQ(image->read_file(host, "disk.d88"), 0);
  EXPECT_EQ(image->write_file(host, nullptr), -1);
  image->clear();
  fake.opens.clear();
  // A cleared image has nothing to write, and the file is not opened at all.
  EXPECT_EQ(image->write_file(host, "disk.d88"), -1) << "cleared image";
  EXPECT_TRUE(fake.opens.empty()) << "the file is not even opened";
  EXPECT_EQ(fake.files["disk.d88"], two_track_d88());
}

}  // namespace
