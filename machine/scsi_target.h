// One device on the SCSI bus: a hard disk of 512-byte blocks, or a read-only
// CD-ROM of 2048-byte blocks when its image's name ends in ".iso". Blocks are
// read and written in place, one per file access.
#pragma once

#include <cstdint>

#include "machine/core_api.h"

namespace x68k {

class ScsiTarget {
 public:
  // The SCSI MSG/C/D/I/O codes of the information phases; negative values
  // are the target's own states.
  enum Phase : int {
    kBusFree = -1,
    kWaitMedium = -2,
    kDataOut = 0,
    kDataIn = 1,
    kCommand = 2,
    kStatus = 3,
    kMessageIn = 7
  };

  static constexpr int kPathChars = 300;
  static constexpr uint32_t kDiskBlockBytes = 512;
  static constexpr uint32_t kCdBlockBytes = 2048;

  void attach(const x68k_host* host) { host_ = host; }
  // Null = no device; -1 for a path longer than 299 characters.
  int set_image(const char* path);
  // Bus reset: whatever the target was doing is dropped.
  void reset();
  // Selection; false when no device sits at this ID.
  bool select();
  // The current phase, after a waiting target has had its chance to go on.
  int phase();
  bool request_withdrawn() const { return request_withdrawn_; }
  // One byte of an input or an output phase.
  uint8_t in();
  void out(uint8_t byte);
  // The initiator dropped ACK after the message byte: the bus becomes free.
  void release();

  bool cdrom() const { return cdrom_; }
  uint32_t block_bytes() const { return block_bytes_; }

 private:
  void execute();
  void start_transfer();
  void status(uint8_t value);
  void check(uint8_t key, uint8_t code);
  void data_in(const uint8_t* bytes, uint32_t count);
  void parameters();
  bool media_ready(int64_t offset, uint32_t length) const;
  // Whole blocks in the image, 0 when it cannot be opened.
  uint64_t blocks() const;
  // Bytes in the image, -1 when it cannot be opened.
  int64_t image_size() const;
  bool load_block();
  bool store_block();

  const x68k_host* host_ = nullptr;
  char path_[kPathChars] = {};
  int phase_ = kBusFree;
  bool request_withdrawn_ = false;
  bool waiting_to_execute_ = false;
  bool cdrom_ = false;

  uint8_t command_[12] = {};
  int command_length_ = 0;
  int command_count_ = 0;

  uint8_t status_ = 0;
  uint8_t sense_key_ = 0;
  uint8_t sense_code_ = 0;

  uint32_t block_bytes_ = kDiskBlockBytes;
  bool transferring_ = false;
  bool writing_ = false;
  uint64_t block_ = 0;
  uint32_t remaining_ = 0;

  uint8_t buffer_[kCdBlockBytes] = {};
  uint32_t index_ = 0;
  uint32_t length_ = 0;
};

}  // namespace x68k
