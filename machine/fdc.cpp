/*
 * Runs the controller's command, execution and result phases. Bytes written to the data register
 * collect in command_ until check_command knows the command's length. start_command then either
 * answers at once, arms a per-unit seek slot, or enters execution, where the operation slot steps
 * through find_sector, pump and result_rw. Sector bytes move between the image's memory and either
 * DMA channel 0 or the data register, and sector_end advances R and H until terminal count or end
 * of track. Every data-register access drops the interrupt line; a read/write result or a finished
 * seek raises it.
 */
#include "machine/fdc.h"

#include "machine/disk_image.h"
#include "machine/dmac.h"

namespace x68k {

namespace {

// Picoseconds in one millisecond, the unit of the specify timings.
constexpr uint64_t kMsPs = 1000000000;

// Command codes of check_command.
enum Code : int {
  // kIncomplete asks for more command bytes; kInvalid rejects the first byte.
  kIncomplete = 0,
  kInvalid = 1,
  kSpecify = 2,
  kSenseDrive = 3,
  kRecalibrate = 4,
  kSenseInterrupt = 5,
  kSeek = 6,
  kReadDiagnostic = 7,
  kWrite = 8,
  kRead = 9,
  kReadIdCode = 10,
  kFormat = 11,
  kScanEqual = 12,
  kScanLowOrEqual = 13,
  kScanHighOrEqual = 14,
};

// ST0, ST1 and ST3 bits.
constexpr uint8_t kSt0Abnormal = 0x40;
constexpr uint8_t kSt0Invalid = 0x80;
constexpr uint8_t kSt0SeekEnd = 0x20;
constexpr uint8_t kSt0EquipmentCheck = 0x10;
constexpr uint8_t kSt0NotReady = 0x08;
constexpr uint8_t kSt0Head = 0x04;
constexpr uint8_t kSt1EndOfCylinder = 0x80;
constexpr uint8_t kSt1NoData = 0x04;
constexpr uint8_t kSt1NotWritable = 0x02;
constexpr uint8_t kSt1MissingAddress = 0x01;
constexpr uint8_t kSt3WriteProtected = 0x40;
constexpr uint8_t kSt3Ready = 0x20;
constexpr uint8_t kSt3Track0 = 0x10;
constexpr uint8_t kSt3TwoSided = 0x08;

// A recalibrate that never finds track 0 gives up after this many steps.
constexpr int kRecalibrateSteps = 77;

}  // namespace

// scheduler_ must be set before reset, which disarms the slots it registers here.
void Fdc::attach(Scheduler& scheduler, void (*irq_hook)(void*, bool), void* context) {
  scheduler_ = &scheduler;
  irq_ = irq_hook;
  irq_context_ = context;
  for (Unit& u : units_) u.slot = scheduler.add(&Fdc::on_seek, this);
  op_slot_ = scheduler.add(&Fdc::on_op, this);
  reset();
}

// Inserted disks, the select latch, the timing flags and the counters survive; only phases, seeks
// and pending events are cleared.
void Fdc::reset() {
  phase_ = kCommand;
  command_count_ = 0;
  result_count_ = 0;
  specify_ = 0;
  op_ = kNone;
  buffer_ = nullptr;
  limit_ = index_ = 0;
  tc_ = false;
  for (Unit& u : units_) {
    if (scheduler_) scheduler_->disarm(u.slot);
    u.seek_status = 0;
    u.pcn = u.ncn = 0;
    u.seek_done = u.seeking = false;
  }
  if (scheduler_) scheduler_->disarm(op_slot_);
  irq_level_ = false;
  // The hook hears a low level even if the line was already low, unlike set_irq.
  if (irq_) irq_(irq_context_, false);
}

void Fdc::set_media_change(void (*hook)(void*, bool), void* context) {
  media_change_ = hook;
  media_change_context_ = context;
}

void Fdc::set_guest_eject(void (*hook)(int)) { guest_eject_ = hook; }

bool Fdc::has_disk(int unit) const { return units_[unit].disk != nullptr && units_[unit].disk->loaded(); }

void Fdc::insert(int unit, DiskImage* image) {
  if (unit < 0 || unit >= kUnits) return;
  // Changing the disk under a running operation ends it with a not-ready result. result_rw clears
  // buffer_, so a pending pump or DMA request finds nothing to move.
  if (op_ != kNone && phase_ == kExecution && unit_ == unit) {
    // The disk left the drive under the head.
    scheduler_->disarm(op_slot_);
    st0_ |= kSt0Abnormal | kSt0NotReady;
    set_result_id_from_command();
    result_rw();
  }
  units_[unit].disk = image;
  // A new disk's READ ID starts again at the track's first entry.
  units_[unit].next_id = 0;
  if (media_change_) media_change_(media_change_context_, true);
}

// ---------------------------------------------------------------- timing

uint64_t Fdc::step_ps() const {
  if (no_wait_) return 0;
  // The step rate is the high nibble of the first SPECIFY byte, and one step takes (16 - SRT) ms.
  // For example, SRT 0xD gives 3 ms.
  return uint64_t(16 - (specify_ >> 12)) * kMsPs;
}

uint64_t Fdc::head_load_ps() const {
  if (no_wait_) return 0;
  // Bits 7-1 of the second SPECIFY byte give the head load in 2 ms units: 0x03 gives 2 ms. Bit 0
  // is the non-DMA flag read by dma_mode.
  return uint64_t(specify_ & 0xFE) * kMsPs;
}

uint64_t Fdc::head_unload_ps() const {
  const unsigned hut = (specify_ >> 8) & 0x0F;
  // HUT counts 16 ms units, with 0 meaning 256 ms. no_wait does not shorten it.
  return hut == 0 ? 256 * kMsPs : uint64_t(hut) * 16 * kMsPs;
}

// ---------------------------------------------------------------- registers

uint8_t Fdc::msr() const {
  uint8_t v;
  // Result phase shows request, data-to-CPU and busy. Non-DMA execution with bytes left adds the
  // execution bit, with the direction set by read or write. Otherwise only busy shows, so the CPU
  // sees no request during DMA or between sectors.
  if (phase_ == kResult) {
    v = 0xD0;
  } else if (phase_ == kExecution) {
    if (!dma_mode() && bytes_left()) v = op_ == kReadData ? 0xF0 : 0xB0;
    else v = 0x10;
  } else {
    v = command_count_ > 0 ? 0x90 : 0x80;
  }
  for (int n = 0; n < kUnits; ++n) {
    // A unit counts as busy from the start of its seek until SENSE INTERRUPT STATUS collects it.
    if (units_[n].seeking || units_[n].seek_done) v |= uint8_t(1u << n);
  }
  return v;
}

uint16_t Fdc::read(unsigned index, uint16_t lanes) {
  // Only the odd addresses are wired.
  if (!(lanes & 0x00FF)) return 0xFFFF;
  switch (index & 3) {
    case 0: return uint16_t(0xFF00 | msr());
    case 1: return uint16_t(0xFF00 | fifo_r());
    case 2: return uint16_t(0xFF00 | drive_status());
    default: return 0xFFFF;
  }
}

void Fdc::write(unsigned index, uint16_t value, uint16_t lanes) {
  if (!(lanes & 0x00FF)) return;
  const uint8_t byte = uint8_t(value);
  switch (index & 3) {
    case 1: fifo_w(byte); break;
    case 2: option_control(byte); break;
    case 3: access_ = byte; break;
    default: break;
  }
}

uint8_t Fdc::drive_status() const {
  int unit;
  // When several select bits are set, the highest unit wins. Bit 7 reports a disk in that unit.
  if (option_ & 0x08) unit = 3;
  else if (option_ & 0x04) unit = 2;
  else if (option_ & 0x02) unit = 1;
  else if (option_ & 0x01) unit = 0;
  else return 0x00;
  return has_disk(unit) ? 0x80 : 0x00;
}

void Fdc::option_control(uint8_t value) {
  // Bits 6-5 = 01: eject requested and not inhibited. A drive whose select
  // bit goes from set to clear with it lets its disk go.
  if (((value >> 5) & 3) == 1) {
    for (int n = 0; n < kUnits; ++n) {
      const uint8_t bit = uint8_t(1u << n);
      if ((option_ & bit) && !(value & bit) && has_disk(n)) {
        insert(n, nullptr);
        if (guest_eject_) guest_eject_(n);
      }
    }
  }
  // Only the four select bits are kept, so the next eject compares against this write's selection.
  option_ = value & 0x0F;
}

void Fdc::set_irq(bool level) {
  // Only changes of level reach the hook.
  if (level == irq_level_) return;
  irq_level_ = level;
  if (irq_) irq_(irq_context_, level);
}

void Fdc::result1(uint8_t byte) {
  result_[0] = byte;
  result_count_ = 1;
  phase_ = kResult;
}

void Fdc::set_result_id_from_command() {
  for (int i = 0; i < 4; ++i) result_id_[i] = command_[2 + i];
}

// No disk to work on: READ ID has no ID to report; the other commands give
// back the one they were asked for.
void Fdc::set_not_ready() {
  st0_ |= kSt0Abnormal | kSt0NotReady;
  if (op_ == kReadId) {
    for (uint8_t& b : result_id_) b = 0;
  } else {
    set_result_id_from_command();
  }
}

uint8_t Fdc::fifo_r() {
  set_irq(false);
  if (phase_ == kResult) {
    const uint8_t v = result_[0];
    // Result bytes shift down, so result_[0] is always the next byte to read.
    for (int i = 1; i < result_count_; ++i) result_[i - 1] = result_[i];
    if (--result_count_ <= 0) {
      result_count_ = 0;
      phase_ = kCommand;
      // A seek that finished during the result phase raises the line again once the result is
      // drained.
      for (const Unit& u : units_) {
        if (u.seek_done) {
          set_irq(true);
          break;
        }
      }
    }
    return v;
  }
  if (phase_ == kExecution) {
    // Non-DMA READ DATA: the CPU takes bytes here, and the last one of the sector runs sector_end.
    if (!dma_mode() && op_ == kReadData && bytes_left()) {
      const uint8_t v = buffer_[index_++];
      if (index_ >= limit_) sector_end();
      return v;
    }
    return 0xFF;
  }
  // A read in the middle of a command is taken as a written 0xFF.
  if (command_count_ > 0) fifo_w(0xFF);
  return 0xFF;
}

void Fdc::fifo_w(uint8_t byte) {
  set_irq(false);
  if (phase_ == kCommand) {
    command_[command_count_++] = byte;
    int bytes = 0;
    // command_count_ never passes 9, because the longest command starts on its ninth byte and
    // start_command resets the count.
    const int code = check_command(&bytes);
    // An unknown first byte gets a single ST0 of 0x80 and leaves no bytes behind.
    if (code == kInvalid) {
      command_count_ = 0;
      result1(kSt0Invalid);
    } else if (code != kIncomplete) {
      start_command(code);
    }
    return;
  }
  // Bytes written when nothing expects them are dropped.
  if (phase_ == kExecution && !dma_mode() && op_ == kWriteData && bytes_left()) {
    buffer_[index_++] = byte;
    if (index_ >= limit_) sector_end();
  }
}

int Fdc::check_command(int* bytes) const {
  const uint8_t first = command_[0];
  int code;
  // Five commands match the whole byte, so 0x23 is invalid. The rest match only the low five bits:
  // 0xE6 is READ with its three top flag bits set, needing 9 bytes.
  switch (first) {
    case 0x03: code = kSpecify, *bytes = 3; break;
    case 0x04: code = kSenseDrive, *bytes = 2; break;
    case 0x07: code = kRecalibrate, *bytes = 2; break;
    case 0x08: code = kSenseInterrupt, *bytes = 1; break;
    case 0x0F: code = kSeek, *bytes = 3; break;
    default:
      switch (first & 0x1F) {
        case 0x02: code = kReadDiagnostic, *bytes = 9; break;
        case 0x05:
        case 0x09: code = kWrite, *bytes = 9; break;
        case 0x06:
        case 0x0C: code = kRead, *bytes = 9; break;
        case 0x0A: code = kReadIdCode, *bytes = 2; break;
        case 0x0D: code = kFormat, *bytes = 6; break;
        case 0x11: code = kScanEqual, *bytes = 9; break;
        case 0x19: code = kScanLowOrEqual, *bytes = 9; break;
        case 0x1D: code = kScanHighOrEqual, *bytes = 9; break;
        // The length is 1 so the rejection happens on the first byte.
        default: *bytes = 1; return kInvalid;
      }
  }
  return command_count_ < *bytes ? kIncomplete : code;
}

// ---------------------------------------------------------------- commands

void Fdc::start_command(int code) {
  // Cleared first, so the next written byte begins a new command.
  command_count_ = 0;
  const uint8_t b1 = command_[1];
  switch (code) {
    case kSpecify:
      // SPECIFY has no result phase and raises no interrupt.
      specify_ = uint16_t(b1 << 8 | command_[2]);
      phase_ = kCommand;
      break;
    case kSenseDrive: {
      const int unit = b1 & 3;
      // ST3 echoes the unit and head bits. Units 2 and 3 report only ready.
      uint8_t st3 = b1 & 7;
      const bool disk = has_disk(unit);
      if (force_ready_ || disk) {
        if (unit >= 2) {
          st3 |= kSt3Ready;
        } else {
          st3 |= kSt3Ready | kSt3TwoSided;
          if (units_[unit].pcn == 0) st3 |= kSt3Track0;
          // Under force ready an empty drive reads as protected.
          if (!disk || units_[unit].disk->write_protected()) st3 |= kSt3WriteProtected;
        }
      }
      result1(st3);
      break;
    }
    case kRecalibrate: start_seek(b1 & 3, 0, true); break;
    case kSeek: start_seek(b1 & 3, command_[2], false); break;
    case kSenseInterrupt: {
      // Units are checked in order 0-3, and each SENSE INTERRUPT STATUS collects one finished
      // seek. With none pending, the answer is the single invalid byte.
      for (Unit& u : units_) {
        if (u.seek_done) {
          u.seek_done = false;
          result_[0] = u.seek_status;
          result_[1] = u.pcn;
          result_count_ = 2;
          phase_ = kResult;
          return;
        }
      }
      result1(kSt0Invalid);
      break;
    }
    case kWrite: start_rw(kWriteData); break;
    case kRead: start_rw(kReadData); break;
    case kReadIdCode: start_rw(kReadId); break;
    // Format, scan and read diagnostic end at once as abnormal terminations in start_rw.
    default: start_rw(kUnsupported); break;
  }
}

void Fdc::start_seek(int unit, uint8_t target, bool recalibrate) {
  phase_ = kCommand;
  Unit& u = units_[unit];
  u.seek_status = uint8_t(unit);
  // With no disk, the seek ends at once with not ready and leaves PCN unchanged.
  if (!has_disk(unit) && !force_ready_) {
    u.seek_status = uint8_t(unit | kSt0Abnormal | kSt0SeekEnd | kSt0NotReady);
    u.seek_done = true;
    set_irq(true);
    return;
  }
  u.seeking = true;
  u.ncn = target;
  // Drives 2 and 3 are not fitted: their track-0 sensor never answers.
  u.seek_fails = recalibrate && unit > 1;
  int steps = u.pcn > target ? u.pcn - target : target - u.pcn;
  // A seek to the current cylinder still costs one step. For example, PCN 10 to 3 is 7 steps, or
  // 21 ms at 3 ms a step. With no_wait it fires immediately.
  if (steps < 1) steps = 1;
  if (u.seek_fails) steps = kRecalibrateSteps;
  scheduler_->arm(u.slot, now() + step_ps() * uint64_t(steps), unit);
}

void Fdc::on_seek(void* context, int unit) {
  Fdc* f = static_cast<Fdc*>(context);
  Unit& u = f->units_[unit];
  // The unit and seek-end bits make the ST0 that SENSE INTERRUPT STATUS returns.
  u.seek_status = uint8_t(unit | kSt0SeekEnd);
  if (u.seek_fails) u.seek_status |= kSt0Abnormal | kSt0EquipmentCheck;
  u.seeking = false;
  // PCN takes the target even when the recalibrate fails, so a failed drive reads as cylinder 0.
  u.pcn = u.ncn;
  u.seek_done = true;
  f->set_irq(true);
}

void Fdc::start_rw(Op op) {
  const uint8_t b1 = command_[1];
  st1_ = st2_ = 0;
  op_ = op;
  unit_ = b1 & 3;
  head_ = (b1 >> 2) & 1;
  // ST0 starts with the unit and head bits of the command. The checks below then run in order: not
  // ready, write protected, unsupported.
  st0_ = b1 & 7;
  buffer_ = nullptr;
  limit_ = index_ = 0;
  tc_ = false;
  // Under force ready an empty drive goes on to find_sector, which ends with not ready.
  if (!has_disk(unit_) && !force_ready_) {
    set_not_ready();
    result_rw();
    return;
  }
  if (op == kWriteData && has_disk(unit_) && units_[unit_].disk->write_protected()) {
    st0_ |= kSt0Abnormal;
    st1_ = kSt1NotWritable;
    set_result_id_from_command();
    result_rw();
    return;
  }
  if (op == kUnsupported) {
    st0_ |= kSt0Abnormal;
    st1_ = st2_ = 0;
    set_result_id_from_command();
    result_rw();
    return;
  }
  phase_ = kExecution;
  const uint64_t t = now();
  // A head still loaded from the last access starts searching at once.
  scheduler_->arm(op_slot_, t >= head_unload_at_ps_ ? t + head_load_ps() : t, kFindSector);
}

void Fdc::result_rw() {
  // The result is ST0, ST1, ST2, then C, H, R and N. Clearing op_ and buffer_ stops any further
  // data-register or DMA transfer.
  result_[0] = st0_;
  result_[1] = st1_;
  result_[2] = st2_;
  for (int i = 0; i < 4; ++i) result_[3 + i] = result_id_[i];
  result_count_ = 7;
  op_ = kNone;
  buffer_ = nullptr;
  // The head stays loaded until this time, so a command arriving sooner skips the head load in
  // start_rw.
  head_unload_at_ps_ = now() + head_unload_ps();
  phase_ = kResult;
  set_irq(true);
}

void Fdc::on_op(void* context, int event) {
  Fdc* f = static_cast<Fdc*>(context);
  switch (event) {
    case kFindSector: f->find_sector(); break;
    case kTransfer: f->pump(); break;
    default: f->result_rw(); break;
  }
}

void Fdc::find_sector() {
  if (!has_disk(unit_)) {
    // Only under force ready does an operation get this far without a disk.
    set_not_ready();
    scheduler_->arm(op_slot_, now(), kFinish);
    return;
  }
  Unit& u = units_[unit_];
  const DiskImage& disk = *u.disk;
  if (op_ == kReadId) {
    // The track index interleaves heads: cylinder 5, head 1 is track 11.
    const int track = u.pcn * 2 + ((command_[1] >> 2) & 1);
    const int entries = disk.entry_count(track);
    if (track >= DiskImage::kTracks || entries == 0) {
      for (uint8_t& b : result_id_) b = 0;
      st0_ |= kSt0Abnormal;
      st1_ |= kSt1MissingAddress;
      scheduler_->arm(op_slot_, now() + kSearchFailPs, kFinish);
      return;
    }
    const SectorEntry* e = disk.entry(track, u.next_id % entries);
    result_id_[0] = e->c;
    result_id_[1] = e->h;
    result_id_[2] = e->r;
    result_id_[3] = e->n;
    // Successive READ IDs walk the track's entries in a circle. With 9 entries, next_id 8 reports
    // entry 8 and wraps to 0.
    u.next_id = (u.next_id + 1) % entries;
    scheduler_->arm(op_slot_, now() + kReadIdPs, kFinish);
    return;
  }

  // The sector must match all four of C, H, R and N from the command on the present cylinder and
  // head.
  const SectorEntry* e = disk.find(u.pcn * 2 + head_, command_[2], command_[3], command_[4], command_[5]);
  if (!e) {
    set_result_id_from_command();
    st0_ |= kSt0Abnormal;
    st1_ |= kSt1NoData;
    scheduler_->arm(op_slot_, now() + kSearchFailPs, kFinish);
    return;
  }
  // The table only holds sectors that lie wholly inside the image.
  buffer_ = u.disk->data() + e->offset;
  // N gives 128 << N bytes, so N 2 is 512. N 0 uses the DTL byte instead. The sector's stored
  // length caps either.
  limit_ = command_[5] != 0 ? 128u << (command_[5] & 7) : command_[8];
  if (limit_ > e->length) limit_ = e->length;
  index_ = 0;
  if (op_ == kReadData) activity_ = true;
  if (!dma_mode()) return;  // the CPU moves the bytes through the data register
  // In slow mode the first DMA request comes one byte time later.
  if (!fast_data_) {
    scheduler_->arm(op_slot_, now() + kRealBytePs, kTransfer);
    return;
  }
  pump();
}

void Fdc::pump() {
  if (!buffer_) return;
  bool moved = false;
  if (fast_data_) {
    // Progress is judged by index_, which dma_read and dma_write advance. If a pulse moves
    // nothing, the loop stops and retries after kStallRetryPs instead of spinning.
    while (bytes_left() && !tc_) {
      const uint32_t before = index_;
      if (dmac_) {
        dmac_->drq(0, true);
        dmac_->drq(0, false);
      }
      if (index_ == before) {
        scheduler_->arm(op_slot_, now() + kStallRetryPs, kTransfer);
        break;
      }
      moved = true;
    }
  } else {
    const uint32_t before = index_;
    if (dmac_) {
      dmac_->drq(0, true);
      dmac_->drq(0, false);
    }
    moved = index_ != before;
    // Slow mode pulses one request every kRealBytePs until the sector is done or terminal count
    // arrives.
    if (bytes_left() && !tc_) scheduler_->arm(op_slot_, now() + kRealBytePs, kTransfer);
  }
  // The counter grows once per pass that moved anything, not once per byte.
  if (moved) ++transfer_count_;
  // The buffer may have gone while the DMAC ran (an eject ends the operation).
  if (buffer_ && (index_ >= limit_ || tc_)) sector_end();
}

void Fdc::sector_end() {
  if (op_ == kWriteData) units_[unit_].disk->note_sector_written();
  buffer_ = nullptr;
  // Drops any pending transfer event of the finished sector.
  scheduler_->disarm(op_slot_);
  uint8_t& c = command_[2];
  uint8_t& h = command_[3];
  uint8_t& r = command_[4];
  const uint8_t eot = command_[6];
  const bool mt = command_[0] & 0x80;
  bool end_of_track = false;
  // Before EOT, R moves on and the next sector is searched at once. After terminal count, the
  // result reports the sector after the last one moved.
  if (r != eot) {
    ++r;
    if (!tc_) {
      find_sector();
      return;
    }
  } else if (mt) {
    // With MT at EOT on side 0, the transfer goes on from R 1 of side 1 and sets the head bit in
    // ST0.
    const bool first_side = (h & 1) == 0;
    r = 1;
    h ^= 1;
    head_ = h & 1;
    if (first_side) {
      if (!tc_) {
        st0_ |= kSt0Head;
        find_sector();
        return;
      }
    } else {
      end_of_track = true;
    }
  } else {
    end_of_track = true;
  }
  if (end_of_track) {
    // Terminal count at the last sector of the cylinder reports R 1 of the next cylinder. Without
    // it, running off the track ends with end of cylinder.
    if (tc_) {
      r = 1;
      ++c;
    } else {
      st0_ |= kSt0Abnormal;
      st1_ |= kSt1EndOfCylinder;
    }
  }
  set_result_id_from_command();
  result_rw();
}

// ---------------------------------------------------------------- DMA

int Fdc::dma_read() {
  // Returns -1 when no byte is due. The pump, not this call, notices the sector's end.
  if (phase_ != kExecution || op_ != kReadData || !bytes_left()) return -1;
  ++dma_bytes_;
  return buffer_[index_++];
}

// Reports success even when the byte is dropped.
bool Fdc::dma_write(uint8_t byte) {
  if (phase_ == kExecution && op_ == kWriteData && bytes_left()) {
    buffer_[index_++] = byte;
    ++dma_bytes_;
  }
  return true;
}

}  // namespace x68k
