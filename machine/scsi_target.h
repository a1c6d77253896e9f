// One device on the SCSI bus: a hard disk of 512-byte blocks, or a read-only
// CD-ROM of 2048-byte blocks when its image's name ends in ".iso". Blocks are
// read and written in place, one per file access.
#pragma once

#include <cstdint>

#include "machine/core_api.h"

namespace x68k {

class ScsiTarget {
 public:
  enum Phase : int {
    kBusFree = -1,
    kWaitMedium = -2,
    kDataOut = 0,
    kDataIn = 1,
    kCommand = 2,
    kStatus = 3,
    kMessageIn = 7
  };

  void attach(const x68k_host* host) { host_ = host; }
  // Null = no device; -1 for a path longer than 299 characters.
  int set_image(const char* path);
  bool select();
  int phase();
  uint8_t in();
  void out(uint8_t byte);
  void release();

 private:
  const x68k_host* host_ = nullptr;
  char path_[300] = {};
  int phase_ = kBusFree;
};

}  // namespace x68k
