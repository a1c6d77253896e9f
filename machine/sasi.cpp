/*
 * Runs SASI commands against raw disk images one 256-byte sector at a time. A write of an ID mask
 * to port 3 selects a target, a zero written to port 1 opens the command phase, and command bytes
 * arriving through put_byte run execute once the length implied by the opcode group is reached.
 * Data then moves through buffer_ by the data port or DMA channel 1, with start_data loading or
 * storing one sector per step. The transfer ends in status and message bytes, and reading the
 * message frees the bus and drops the interrupt. When the host reports a medium not ready, the
 * command parks in kWaitMedium and is retried by the poll slot or by a status read.
 */
#include "machine/sasi.h"

#include <cstring>

#include "machine/dmac.h"
#include "machine/host_file.h"
#include "machine/scsi_codes.h"

namespace x68k {

namespace {

using namespace scsi;

// SET DRIVE PARAMETERS takes this many bytes, and put_byte then discards them.
constexpr int kDriveParameterBytes = 10;

}  // namespace

void Sasi::attach(Scheduler& scheduler, const x68k_host* host, Dmac* dmac, void (*irq)(bool),
                  const char (*paths)[300]) {
  scheduler_ = &scheduler;
  host_ = host;
  dmac_ = dmac;
  irq_ = irq;
  paths_ = paths;
  slot_ = scheduler.add(&Sasi::on_poll, this);
  reset();
}

void Sasi::reset() {
  // A poll armed for an earlier wait must not fire into the fresh state.
  scheduler_->disarm(slot_);
  phase_ = kBusFree;
  waiting_to_execute_ = false;
  set_drq(false);
  if (irq_) irq_(false);
}

void Sasi::on_poll(void* context, int) {
  Sasi* s = static_cast<Sasi*>(context);
  // A poll that arrives after the phase has moved on does nothing.
  if (s->phase_ == kWaitMedium) s->retry();
}

// ---------------------------------------------------------------- ports

uint16_t Sasi::read(unsigned index, uint16_t) {
  switch (index & 0x0F) {
    // Reading the data port advances the bus phase as a side effect.
    case 0: return uint16_t(0xFF00 | take_byte());
    case 1: return uint16_t(0xFF00 | status_port());
    default: return 0xFFFF;
  }
}

void Sasi::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const uint8_t byte = uint8_t(value);
  switch (index & 0x0F) {
    case 0:
      put_byte(byte);
      break;
    case 1:
      if (phase_ == kSelection && byte == 0) {
        phase_ = kCommand;
        command_count_ = 0;
      }
      break;
    case 3: {
      // The lowest set bit chooses the ID. For example, 0x04 gives ID 2, which covers units 4 and
      // 5. A nonzero byte guarantees that the loop ends.
      if (phase_ != kBusFree || byte == 0) break;
      int id = 0;
      while (!(byte & (1u << id))) ++id;
      // An ID answers when either of its two units has an image; otherwise
      // the bus stays free and the program's own time-out notices.
      if (unit_path(2 * id) || unit_path(2 * id + 1)) {
        target_ = id;
        phase_ = kSelection;
      }
      break;
    }
    default:
      break;
  }
}

uint8_t Sasi::status_port() {
  // A program that spins on the status port also drives the retry, without waiting for the poll.
  if (phase_ == kWaitMedium) retry();
  // Indexed by phase. For example, kStatus gives 0x0F (C/D, I/O, BSY, REQ), and kWaitMedium gives
  // 0x02, busy with no request.
  static constexpr uint8_t kLines[8] = {0x00, 0x02, 0x0B, 0x02, 0x07, 0x03, 0x0F, 0x1F};
  return kLines[phase_ & 7];
}

// -1 tells the DMA that no byte is offered outside data-in.
int Sasi::dma_read() { return phase_ == kDataIn ? take_byte() : -1; }

bool Sasi::dma_write(uint8_t byte) {
  if (phase_ != kDataOut) return false;
  put_byte(byte);
  return true;
}

// ---------------------------------------------------------------- bus phases

uint8_t Sasi::take_byte() {
  switch (phase_) {
    case kDataIn: {
      const uint8_t byte = buffer_[index_++];
      if (index_ >= length_) {
        // A READ(6) with sectors left loads the next one. Otherwise, including the end of REQUEST
        // SENSE data, the command reports good status.
        if (command_[0] == kRead6 && remaining_ > 0) start_data();
        else to_status(kGood);
      }
      return byte;
    }
    case kStatus:
      phase_ = kMessage;
      return status_;
    case kMessage:
      phase_ = kBusFree;
      if (irq_) irq_(false);
      return 0x00;
    default:
      return 0x00;
  }
}

void Sasi::put_byte(uint8_t byte) {
  if (phase_ == kCommand) {
    if (command_count_ == 0) {
      const int group = byte >> 5;
      // The top three opcode bits set the length. For example, 0x08 is group 0 and takes 6 bytes,
      // and group 1 takes 10, which command_ can hold.
      command_length_ = group == 1 ? 10 : group == 2 ? 8 : 6;
    }
    command_[command_count_++] = byte;
    if (command_count_ == command_length_) execute();
    return;
  }
  if (phase_ != kDataOut) return;
  buffer_[index_++] = byte;
  if (index_ < length_) return;
  if (command_[0] != kWrite6) {
    // SET DRIVE PARAMETERS: the geometry means nothing to a raw image.
    to_status(kGood);
    return;
  }
  const char* path = unit_path(unit_);
  // The sector and count advance even when the store fails, and check condition then ends the
  // command.
  const bool stored = path && store_sector(path, sector_, buffer_);
  ++sector_;
  --remaining_;
  if (!stored) to_status(kCheckCondition);
  else if (remaining_ > 0) start_data();
  else to_status(kGood);
}

void Sasi::execute() {
  // The unit is the target's pair plus the LUN from bits 7-5 of byte 1. For target 3 and byte 0x20
  // this gives unit 7. The sector has 21 bits, so bytes 0x01 0x02 0x03 give 0x010203.
  unit_ = 2 * target_ + (command_[1] >> 5);
  sector_ = uint32_t(command_[1] & 0x1F) << 16 | uint32_t(command_[2]) << 8 | command_[3];
  const uint8_t op = command_[0];
  const char* path = unit_path(unit_);

  // Only commands that touch the medium wait for it, and only when the host has a media_ready
  // hook. waiting_to_execute_ makes retry rerun execute from the start instead of resuming a
  // sector.
  if ((op == kFormatUnit || op == kFormatAlternate || op == kRead6 || op == kWrite6) && path && host_->media_ready &&
      !media_ready(path, 0, 0)) {
    waiting_to_execute_ = true;
    phase_ = kWaitMedium;
    arm_poll();
    return;
  }

  switch (op) {
    case kTestUnitReady:
    case kRezeroUnit:
    case kSeek6:
      to_status(path ? kGood : kCheckCondition);
      return;
    case kRequestSense: {
      // No sense is kept: every error reads the same.
      static constexpr uint8_t kSense[4] = {0x01, 0x00, 0x00, 0x00};
      // A byte 3 of 0 or above 4 gives all 4 bytes, and 2 gives 2.
      const int n = command_[3] >= 1 && command_[3] <= 4 ? command_[3] : 4;
      std::memcpy(buffer_, kSense, sizeof kSense);
      index_ = 0;
      length_ = n;
      phase_ = kDataIn;  // read through the data port, no DMA request
      return;
    }
    case kFormatUnit:
    case kFormatAlternate:
      to_status(path && format_sectors(path) ? kGood : kCheckCondition);
      return;
    case kRead6:
    case kWrite6: {
      // A count of 0 means 256 sectors. The whole range is checked before any transfer: sector 100
      // with count 4 needs at least 104 × 256 = 26624 bytes.
      remaining_ = command_[4] ? command_[4] : 256;
      const int64_t size = path ? image_size(path) : -1;
      if (size < 0 || (int64_t(sector_) + remaining_) * kSectorBytes > size) {
        to_status(kCheckCondition);
        return;
      }
      start_data();
      return;
    }
    case kSetDriveParameters:
      index_ = 0;
      length_ = kDriveParameterBytes;
      phase_ = kDataOut;  // written through the data port, no DMA request
      return;
    default:
      to_status(kCheckCondition);
      return;
  }
}

void Sasi::start_data() {
  const char* path = unit_path(unit_);
  // The readiness check covers just this sector's bytes, and DRQ stays low while it waits.
  if (path && host_->media_ready && !media_ready(path, int64_t(sector_) * kSectorBytes, kSectorBytes)) {
    phase_ = kWaitMedium;
    set_drq(false);
    arm_poll();
    return;
  }
  scheduler_->disarm(slot_);
  index_ = 0;
  length_ = kSectorBytes;
  if (command_[0] != kRead6) {
    phase_ = kDataOut;
    set_drq(true);
    return;
  }
  // A read fills the buffer now and advances the sector and count before its bytes go out.
  const bool loaded = path && load_sector(path, sector_, buffer_);
  ++sector_;
  --remaining_;
  if (!loaded) {
    to_status(kCheckCondition);
    return;
  }
  phase_ = kDataIn;
  set_drq(true);
}

void Sasi::to_status(uint8_t status) {
  set_drq(false);
  status_ = status;
  phase_ = kStatus;
  // The program then reads the status byte, and the message byte after it.
  if (irq_) irq_(true);
}

void Sasi::retry() {
  // A wait that came from start_data resumes the interrupted transfer at sector_.
  if (!waiting_to_execute_) {
    start_data();
    return;
  }
  const char* path = unit_path(unit_);
  if (path && host_->media_ready && !media_ready(path, 0, 0)) {
    arm_poll();
    return;
  }
  waiting_to_execute_ = false;
  execute();
}

void Sasi::set_drq(bool level) {
  // Only changes of level reach the DMAC.
  if (level == request_) return;
  request_ = level;
  if (dmac_) dmac_->drq(1, level);
}

void Sasi::arm_poll() {
  // A poll that is already armed keeps its time, so repeated status reads do not push it back.
  // kPollPs is 1 ms.
  if (!scheduler_->armed(slot_)) scheduler_->arm(slot_, scheduler_->current_ps() + kPollPs, 0);
}

// ---------------------------------------------------------------- images

const char* Sasi::unit_path(int unit) const {
  // Units beyond the 16 configured paths (LUNs 2-7 of the high IDs) have no medium.
  if (!paths_ || unit < 0 || unit >= kUnits || !paths_[unit][0]) return nullptr;
  return paths_[unit];
}

bool Sasi::media_ready(const char* path, int64_t offset, uint32_t length) const {
  return host_media_ready(*host_, path, offset, length);
}

int64_t Sasi::image_size(const char* path) const { return host_file_size(*host_, path); }

bool Sasi::load_sector(const char* path, uint32_t sector, uint8_t* data) const {
  return host_file_read(*host_, path, long(sector) * kSectorBytes, data, kSectorBytes);
}

bool Sasi::store_sector(const char* path, uint32_t sector, const uint8_t* data) const {
  return host_file_overwrite(*host_, path, long(sector) * kSectorBytes, data, kSectorBytes);
}

bool Sasi::format_sectors(const char* path) const {
  // All or nothing: a track that does not lie wholly inside the image is
  // refused before any sector is cleared.
  const int64_t size = image_size(path);
  // The track starts at the command's sector. For example, sector 0 needs an image of at least 33
  // × 256 = 8448 bytes.
  if (size < 0 || (int64_t(sector_) + kFormatSectors) * kSectorBytes > size) return false;
  static constexpr uint8_t kZeros[kSectorBytes] = {};
  for (uint32_t i = 0; i < kFormatSectors; ++i) {
    if (!store_sector(path, sector_ + i, kZeros)) return false;
  }
  return true;
}

}  // namespace x68k
