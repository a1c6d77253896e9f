/*
 * Implements one SCSI target as a phase machine driven a byte at a time by the initiator. select()
 * enters the command phase, out() collects the command bytes, and execute() ends in a data-in,
 * data-out or status phase. in() and out() then move the bytes, and the command finishes through
 * status, message-in and release() back to bus free. Block reads and writes pass through buffer_
 * one block per start_transfer(). When the host medium is not ready the phase becomes kWaitMedium,
 * and later phase() calls resume the command. Sense data survives until REQUEST SENSE or the next
 * other command.
 */
#include "machine/scsi_target.h"

#include <algorithm>
#include <cstring>

#include "machine/file_name.h"
#include "machine/host_file.h"
#include "machine/scsi_codes.h"
#include "platform/byte_order.h"

namespace x68k {

namespace {

using namespace scsi;

// The lead-out of a CD sits 150 frames (2 s) after the start of the disc.
constexpr uint32_t kLeadInFrames = 150;

}  // namespace

int ScsiTarget::set_image(const char* path) {
  // The path and its terminator must fit in kPathChars; a longer path returns -1 and keeps the old
  // image and state untouched.
  if (path && std::strlen(path) > kPathChars - 1) return -1;
  if (path) std::memcpy(path_, path, std::strlen(path) + 1);
  else path_[0] = 0;
  // A null path leaves path_ empty, so select() reports no device, and the block size falls back
  // to the disk's.
  cdrom_ = path && has_extension(path, "iso");
  block_bytes_ = cdrom_ ? kCdBlockBytes : kDiskBlockBytes;
  // A command under way belongs to the old image; the SPC finds the bus
  // free at its next look. The sense stays for REQUEST SENSE.
  reset();
  return 0;
}

void ScsiTarget::reset() {
  phase_ = kBusFree;
  request_withdrawn_ = false;
  waiting_to_execute_ = false;
  transferring_ = false;
}

bool ScsiTarget::select() {
  if (!path_[0]) return false;
  // Zeroing the count makes the next out() byte the opcode, which sets the command length.
  command_count_ = 0;
  phase_ = kCommand;
  request_withdrawn_ = false;
  waiting_to_execute_ = false;
  // A block transfer abandoned by a bus reset must not resume after the
  // next command's data.
  transferring_ = false;
  return true;
}

int ScsiTarget::phase() {
  // kWaitMedium has two uses: waiting_to_execute_ set means the whole command was deferred in
  // execute(); clear means a block transfer paused in start_transfer() and resumes at block_.
  if (phase_ == kWaitMedium) {
    if (!waiting_to_execute_) {
      start_transfer();
    } else if (media_ready(0, 0)) {
      waiting_to_execute_ = false;
      execute();
    }
  }
  return phase_;
}

uint8_t ScsiTarget::in() {
  switch (phase_) {
    case kDataIn: {
      const uint8_t byte = buffer_[index_++];
      // After a buffer's last byte, a block read with blocks left loads the next one; otherwise
      // the data phase ends with GOOD.
      if (index_ >= length_) {
        if (transferring_ && remaining_ > 0) start_transfer();
        else status(kGood);
      }
      return byte;
    }
    case kStatus:
      phase_ = kMessageIn;
      return status_;
    // Message-in keeps returning 0 with the request withdrawn until release() frees the bus.
    case kMessageIn:
      // COMMAND COMPLETE; the bus goes free once the initiator drops ACK.
      request_withdrawn_ = true;
      return 0x00;
    default:
      return 0x00;
  }
}

void ScsiTarget::out(uint8_t byte) {
  if (phase_ == kCommand) {
    if (command_count_ == 0) {
      // The group code in the opcode's top three bits fixes the length: 0x28 >> 5 = 1 gives 10
      // bytes, 0x08 >> 5 = 0 gives 6, and group 5 gives 12.
      const int group = byte >> 5;
      command_length_ = group == 1 || group == 2 ? 10 : group == 5 ? 12 : 6;
    }
    command_[command_count_++] = byte;
    if (command_count_ == command_length_) execute();
    return;
  }
  if (phase_ != kDataOut) return;
  buffer_[index_++] = byte;
  if (index_ < length_) return;
  // Data-out that is not a block write can only be a MODE SELECT parameter list, since execute()
  // cleared transferring_.
  if (!(transferring_ && writing_)) {
    parameters();
    return;
  }
  // A failed write ends in CHECK CONDITION, and status() drops the blocks still remaining.
  if (!store_block()) check(kMediumError, kWriteError);
  else if (remaining_ > 0) start_transfer();
  else status(kGood);
}

void ScsiTarget::release() {
  if (phase_ == kMessageIn && request_withdrawn_) {
    phase_ = kBusFree;
    request_withdrawn_ = false;
  }
}

// ---------------------------------------------------------------- commands

void ScsiTarget::execute() {
  const uint8_t* c = command_;
  const uint8_t op = c[0];

  // These commands need the medium; if it is not ready, command_ is kept and phase() reruns
  // execute() once it is.
  switch (op) {
    case kRead6:
    case kWrite6:
    case kModeSense6:
    case kReadCapacity:
    case kRead10:
    case kWrite10:
    case kReadToc:
      if (!media_ready(0, 0)) {
        phase_ = kWaitMedium;
        waiting_to_execute_ = true;
        return;
      }
      break;
    default:
      break;
  }

  // REQUEST SENSE must report the previous command's sense, so only other commands clear it and
  // cancel a transfer.
  if (op != kRequestSense) {
    transferring_ = false;
    sense_key_ = 0;
    sense_code_ = 0;
  }

  // Only logical unit 0 exists; INQUIRY tells the initiator so.
  if (op != kRequestSense && op < 0x60 && c[1] > 0x1F) {
    if (op == kInquiry) {
      uint8_t none[36] = {};
      none[0] = 0x7F;
      data_in(none, std::min<uint32_t>(c[4], sizeof none));
    } else {
      check(kIllegalRequest, kLunNotSupported);
    }
    return;
  }

  switch (op) {
    case kTestUnitReady:
    case kRezeroUnit:
    case kFormatUnit:
    case kSeek6:
    case kReserve:
    case kRelease:
    case kStartStopUnit:
    case kSendDiagnostic:
    case kPreventAllowRemoval:
    case kSeek10:
    case kVerify10:
    case kSynchronizeCache:
      status(kGood);
      return;

    // Fixed-format sense (0x70), 10 additional bytes, key at byte 2 and code at byte 12; reading
    // it clears the sense. An allocation of 0 returns 4 bytes.
    case kRequestSense: {
      uint8_t sense[18] = {};
      sense[0] = 0x70;
      sense[2] = sense_key_;
      sense[7] = 0x0A;
      sense[12] = sense_code_;
      sense_key_ = 0;
      sense_code_ = 0;
      data_in(sense, c[4] ? std::min<uint32_t>(c[4], sizeof sense) : 4);
      return;
    }

    case kInquiry: {
      uint8_t data[56] = {};
      // Bytes 0-4 are the inquiry header and the 28 identification bytes start at offset 8.
      if (cdrom_) {
        const uint8_t head[5] = {0x05, 0x80, 0x05, 0x02, 0x20};
        std::memcpy(data, head, sizeof head);
        std::memcpy(data + 8, "Sony    CDU-76S         1.0 ", 28);
      } else {
        const uint8_t head[5] = {0x00, 0x00, 0x05, 0x01, 0x34};
        std::memcpy(data, head, sizeof head);
        std::memcpy(data + 8, " SEAGATE          ST225N1.00", 28);
      }
      data_in(data, std::min<uint32_t>(c[4], sizeof data));
      return;
    }

    case kModeSelect6:
      // A zero-length parameter list completes at once; otherwise out() gathers c[4] bytes for
      // parameters().
      if (c[4] == 0) {
        status(kGood);
        return;
      }
      index_ = 0;
      length_ = c[4];
      phase_ = kDataOut;
      return;

    case kModeSense6: {
      // A 4-byte header (data length 11, write-protect bit set for a CD, descriptor length 8) then
      // one 8-byte block descriptor holding the last block number and the block length.
      const uint32_t last = uint32_t(blocks()) - 1;
      uint8_t data[12] = {0x0B, 0x00, uint8_t(cdrom_ ? 0x80 : 0x00), 0x08};
      byte_order::store_be24(data + 5, last);
      byte_order::store_be24(data + 9, block_bytes_);
      data_in(data, std::min<uint32_t>(c[4], sizeof data));
      return;
    }

    case kReadCapacity: {
      uint8_t data[8];
      // Last block and block length, big-endian: a 2,048,000-byte image with 2048-byte blocks
      // reports 999 and 2048.
      byte_order::store_be32(data, uint32_t(blocks()) - 1);
      byte_order::store_be32(data + 4, block_bytes_);
      data_in(data, sizeof data);
      return;
    }

    case kReadToc: {
      if (!cdrom_) {
        check(kIllegalRequest, kInvalidField);
        return;
      }
      // Starting track 0 or 1 lists track 1 and the lead-out; 0xAA lists only the lead-out; any
      // other value is rejected.
      const uint8_t first = c[6];
      if (first != 0 && first != 1 && first != 0xAA) {
        check(kIllegalRequest, kInvalidField);
        return;
      }
      // Byte 1 bit 1 selects minute/second/frame addresses instead of block numbers; bytes 7-8
      // give the allocation length.
      const bool msf = c[1] & 0x02;
      const uint32_t allocation = byte_order::load_be16(c + 7);
      uint8_t toc[4 + 2 * 8] = {};
      uint32_t n = 4;
      const auto entry = [&](uint8_t track, uint32_t address) {
        uint8_t* e = toc + n;
        e[1] = 0x14;  // data track
        e[2] = track;
        if (msf) {
          // 75 frames per second, 4500 per minute: address 1000 becomes 1150 frames, then 0 min,
          // 15 s, 25 frames.
          const uint32_t frames = address + kLeadInFrames;
          e[5] = uint8_t(frames / 4500);
          e[6] = uint8_t(frames / 75 % 60);
          e[7] = uint8_t(frames % 75);
        } else {
          byte_order::store_be32(e + 4, address);
        }
        n += 8;
      };
      if (first <= 1) entry(1, 0);
      const int64_t size = image_size();
      // The lead-out is the image size in 2048-byte frames, whatever block_bytes_ is; 0 when the
      // image cannot be opened.
      entry(0xAA, size > 0 ? uint32_t(std::min<int64_t>(size / kCdBlockBytes, UINT32_MAX)) : 0);
      // The data length excludes its own two bytes: two entries give n = 20 and a length of 18.
      // First and last track are both 1.
      byte_order::store_be16(toc, uint16_t(n - 2));
      toc[2] = 1;
      toc[3] = 1;
      data_in(toc, std::min(n, allocation));
      return;
    }

    case kRead6:
    case kWrite6:
    case kRead10:
    case kWrite10: {
      uint64_t address;
      uint32_t count;
      if (op == kRead6 || op == kWrite6) {
        // 6-byte form: a 21-bit address from byte 1's low five bits and bytes 2-3, and a count
        // where 0 means 256. 10-byte form: a 32-bit address and a 16-bit count whose 0 means none.
        address = uint32_t(c[1] & 0x1F) << 16 | uint32_t(c[2]) << 8 | c[3];
        count = c[4] ? c[4] : 256;
      } else {
        address = byte_order::load_be32(c + 2);
        count = byte_order::load_be16(c + 7);
      }
      const bool write = op == kWrite6 || op == kWrite10;
      if (write && cdrom_) {
        check(kDataProtect, kWriteProtected);
        return;
      }
      // 64-bit sum: an address near 2^32 plus a count cannot wrap into range.
      if (address + count > blocks()) {
        check(kIllegalRequest, kBlockOutOfRange);
        return;
      }
      // Only the 10-byte form reaches here with no blocks; it succeeds with no data phase.
      if (count == 0) {
        status(kGood);
        return;
      }
      // load_block() and store_block() advance block_ and decrement remaining_ after each
      // successful block.
      block_ = address;
      remaining_ = count;
      writing_ = write;
      transferring_ = true;
      start_transfer();
      return;
    }

    default:
      check(kIllegalRequest, kInvalidCommand);
      return;
  }
}

void ScsiTarget::start_transfer() {
  // Readiness is checked per block at its byte offset; a pause clears waiting_to_execute_ so
  // phase() retries only this block.
  if (!media_ready(int64_t(block_ * block_bytes_), block_bytes_)) {
    phase_ = kWaitMedium;
    waiting_to_execute_ = false;
    return;
  }
  index_ = 0;
  length_ = block_bytes_;
  // A write waits for a full block in data-out; out() stores it once index_ reaches length_.
  if (writing_) {
    phase_ = kDataOut;
    return;
  }
  if (!load_block()) {
    check(kMediumError, kReadError);
    return;
  }
  phase_ = kDataIn;
}

void ScsiTarget::status(uint8_t value) {
  status_ = value;
  // Clearing transferring_ stops in() and out() from starting another block.
  transferring_ = false;
  phase_ = kStatus;
}

void ScsiTarget::check(uint8_t key, uint8_t code) {
  sense_key_ = key;
  sense_code_ = code;
  status(kCheckCondition);
}

void ScsiTarget::data_in(const uint8_t* bytes, uint32_t count) {
  // Nothing to send, e.g. an allocation length of 0, goes straight to GOOD.
  if (count == 0) {
    status(kGood);
    return;
  }
  std::memcpy(buffer_, bytes, count);
  index_ = 0;
  length_ = count;
  phase_ = kDataIn;
}

void ScsiTarget::parameters() {
  // A CD-ROM drive may be switched to 512-byte blocks, as some drivers
  // expect; a hard disk keeps its geometry.
  if (cdrom_ && length_ >= 12 && buffer_[3] == 8) {
    const uint32_t size = byte_order::load_be24(buffer_ + 9);
    if (size == kCdBlockBytes || size == kDiskBlockBytes) block_bytes_ = size;
  }
  status(kGood);
}

// ---------------------------------------------------------------- images

bool ScsiTarget::media_ready(int64_t offset, uint32_t length) const {
  return host_media_ready(*host_, path_, offset, length);
}

int64_t ScsiTarget::image_size() const { return path_[0] ? host_file_size(*host_, path_) : -1; }

uint64_t ScsiTarget::blocks() const {
  const int64_t size = image_size();
  if (size <= 0) return 0;
  // The block count is a 32-bit quantity on the bus.
  return std::min<uint64_t>(uint64_t(size) / block_bytes_, UINT32_MAX);
}

bool ScsiTarget::load_block() {
  // block_ and remaining_ advance only after a successful read.
  if (!host_file_read(*host_, path_, long(block_ * block_bytes_), buffer_, long(block_bytes_))) return false;
  ++block_;
  --remaining_;
  return true;
}

bool ScsiTarget::store_block() {
  if (!host_file_overwrite(*host_, path_, long(block_ * block_bytes_), buffer_, long(block_bytes_))) return false;
  ++block_;
  --remaining_;
  return true;
}

}  // namespace x68k
