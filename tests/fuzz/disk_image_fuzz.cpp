// libFuzzer target: floppy image loading.
//
// Input byte 0 picks the file name (and so the reader) and how the rest is
// used: either as the whole image file, or as damage applied to a generated
// valid image (a new length, then offset/value pairs), which reaches deep into
// the DIM and D88 readers far sooner than random bytes would.
//
// Whatever load() accepts must describe only bytes inside the image; the
// sanitizers catch any read past the file's end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "machine/disk_image.h"
#include "support/disk_images.h"

namespace {

using disk_images::Bytes;

std::vector<Bytes> const& seeds() {
  static std::vector<Bytes> const all = [] {
    std::vector<Bytes> s;
    disk_images::D88Disk two;
    two.tracks.push_back(disk_images::d88_track(0, 0, 0, 4, 1));
    two.tracks.push_back(disk_images::d88_track(3, 1, 1, 3, 2));
    two.tracks.push_back(disk_images::d88_track(163, 81, 1, 2, 0));
    s.push_back(disk_images::d88(two));
    disk_images::D88Disk one = two;
    one.media = 0x30;
    one.write_protect = 0x10;
    s.push_back(disk_images::d88(one));
    s.push_back(disk_images::dim(0x11, {0, 1, 2}, true));
    s.push_back(disk_images::dim(1, {0, 1}, false));
    return s;
  }();
  return all;
}

char const* const kNames[] = {"a.d88", "a.dim", "a.xdf", "x", "a.88d", "a.d8u", "a.DIM", "a.hdm"};

void check(x68k::DiskImage const& image, bool loaded) {
  if (!loaded) {
    if (image.size() != 0) std::abort();
    for (int t = 0; t < x68k::DiskImage::kTracks; ++t) {
      if (image.entry_count(t) != 0) std::abort();
    }
    return;
  }
  for (int t = 0; t < x68k::DiskImage::kTracks; ++t) {
    if (image.entry_count(t) > x68k::DiskImage::kEntriesPerTrack) std::abort();
    for (int i = 0; i < image.entry_count(t); ++i) {
      x68k::SectorEntry const& e = *image.entry(t, i);
      if (uint64_t(e.offset) + e.length > image.size()) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static auto image = std::make_unique<x68k::DiskImage>();
  if (size == 0) return 0;
  uint8_t const mode = data[0];
  char const* name = kNames[mode & 7];
  ++data;
  --size;

  Bytes file;
  if ((mode & 0x80) == 0) {
    file.assign(data, data + size);
  } else {
    file = seeds()[(mode >> 3) % seeds().size()];
    if (size >= 2) {
      uint64_t const length = uint64_t(data[0]) | uint64_t(data[1]) << 8;
      if (length != 0xFFFF) file.resize(length % (file.size() + 1));
      data += 2;
      size -= 2;
    }
    for (; size >= 3 && !file.empty(); data += 3, size -= 3) {
      uint64_t const at = (uint64_t(data[0]) | uint64_t(data[1]) << 8) % file.size();
      file[at] = data[2];
    }
  }
  // An exact-size heap copy, so the address sanitizer sees any read past it.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[file.size()]);
  if (!file.empty()) std::memcpy(exact.get(), file.data(), file.size());
  bool const loaded = image->load(exact.get(), file.size(), name);
  check(*image, loaded);
  return 0;
}
