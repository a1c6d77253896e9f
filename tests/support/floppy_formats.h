// One floppy image file of each format the drives take, for tests that run
// the same steps on every format: a raw 2HD disk, a DIM of type 0 with every
// track, and a D88 of cylinders 0-1; each track holds R 1-8 of 1024 bytes
// (N 3).
#pragma once

#include <vector>

#include "machine/disk_image.h"
#include "support/disk_images.h"

namespace disk_images {

struct ImageFile {
  const char* name;  // the file name gives the format
  Bytes bytes;
};

inline std::vector<ImageFile> one_of_each_format() {
  D88Disk d88_disk;
  for (int t = 0; t < 4; ++t) d88_disk.tracks.push_back(d88_track(t, uint8_t(t / 2), uint8_t(t % 2), 8, 3));
  return {
      {"disk.xdf", raw_2hd(x68k::DiskImage::kRawBytes)},
      {"disk.dim", dim(0, all_dim_tracks(), false)},
      {"disk.d88", d88(d88_disk)},
  };
}

}  // namespace disk_images
