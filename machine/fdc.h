// The uPD72065 floppy disk controller at 0xE94000 with its drive-control
// latch: command, execution and result phases over the in-memory disk images,
// data through DMA channel 0 or the data register, seeks and transfers timed
// on the scheduler.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/scheduler.h"

namespace x68k {

class DiskImage;
class Dmac;

class Fdc final : public IoDevice, public DmaDevice {
 public:
  enum Op : uint8_t { kNone = 0, kReadData = 1, kWriteData = 2, kReadId = 3, kUnsupported = 4 };
  enum Phase : uint8_t { kCommand = 0, kExecution = 1, kResult = 2 };
  // Events of the operation slot.
  enum Event : int { kFindSector = 0, kTransfer = 1, kFinish = 2 };

  static constexpr int kUnits = 4;
  // One sector time at 360 rpm with 8 sectors: how long READ ID waits.
  static constexpr uint64_t kReadIdPs = 20833333375;
  // Two revolutions: how long a search for a missing sector takes.
  static constexpr uint64_t kSearchFailPs = 333333334000;
  static constexpr uint64_t kRealBytePs = 16000000;
  // How soon a fast transfer tries again when the DMAC took nothing.
  static constexpr uint64_t kStallRetryPs = 1024000000;

  // Registers five slots (four seek slots, parameter = unit, then the
  // operation slot), then resets.
  void attach(Scheduler& scheduler, void (*irq_hook)(void* context, bool level), void* context);
  void reset();
  // The media-change line: called with true on every insert and eject.
  void set_media_change(void (*hook)(void* context, bool level), void* context);
  // The emulated program ejected the disk of a unit.
  void set_guest_eject(void (*hook)(int unit));
  // The DMAC whose channel 0 request line this controller drives.
  void set_dmac(Dmac* dmac) { dmac_ = dmac; }

  // Units 0-3; null ejects.
  void insert(int unit, DiskImage* image);
  // Terminal count from DMA channel 0.
  void tc() { tc_ = true; }
  // OPM CT1: drives count as ready with or without a disk.
  void set_force_ready(bool on) { force_ready_ = on; }
  bool force_ready() const { return force_ready_; }
  // x68k_set_fd_wait: fast data = (mode != 1), no wait = (mode == 2).
  void set_timing(bool fast_data, bool no_wait) {
    fast_data_ = fast_data;
    no_wait_ = no_wait;
  }
  // Whether a READ DATA found its sector since the last call; clears it.
  bool take_activity() {
    const bool a = activity_;
    activity_ = false;
    return a;
  }
  // Transfer passes that moved at least one byte.
  uint32_t transfer_count() const { return transfer_count_; }
  // Bytes that went through dma_read and dma_write.
  uint32_t dma_bytes() const { return dma_bytes_; }

  uint8_t msr() const;
  Phase phase() const { return phase_; }
  bool irq() const { return irq_level_; }
  int present_cylinder(int unit) const { return units_[unit].pcn; }

  static void on_seek(void* context, int unit);
  static void on_op(void* context, int event);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  int dma_read() override;
  bool dma_write(uint8_t byte) override;

 private:
  struct Unit {
    DiskImage* disk = nullptr;
    uint8_t seek_status = 0;  // ST0 of the last seek or recalibrate
    uint8_t pcn = 0;          // present cylinder
    uint8_t ncn = 0;          // target of the seek under way
    bool seek_done = false;   // waits for SENSE INTERRUPT STATUS
    bool seeking = false;
    bool seek_fails = false;  // the recalibrate ends with equipment check
    int slot = -1;
    int next_id = 0;          // which entry of the track READ ID gives next
  };

  uint64_t now() const { return scheduler_->current_ps(); }
  uint64_t step_ps() const;
  uint64_t head_load_ps() const;
  uint64_t head_unload_ps() const;
  bool has_disk(int unit) const;
  bool dma_mode() const { return (specify_ & 1) == 0; }
  bool bytes_left() const { return buffer_ && index_ < limit_; }

  void set_irq(bool level);
  void result1(uint8_t byte);
  void set_result_id_from_command();
  void set_not_ready();
  int check_command(int* bytes) const;
  void start_command(int code);
  void start_seek(int unit, uint8_t target, bool recalibrate);
  void start_rw(Op op);
  void find_sector();
  void pump();
  void sector_end();
  void result_rw();
  uint8_t fifo_r();
  void fifo_w(uint8_t byte);
  uint8_t drive_status() const;
  void option_control(uint8_t value);

  Scheduler* scheduler_ = nullptr;
  Dmac* dmac_ = nullptr;
  void (*irq_)(void*, bool) = nullptr;
  void* irq_context_ = nullptr;
  void (*media_change_)(void*, bool) = nullptr;
  void* media_change_context_ = nullptr;
  void (*guest_eject_)(int) = nullptr;

  Unit units_[kUnits];
  int op_slot_ = -1;

  Phase phase_ = kCommand;
  uint8_t command_[16] = {};
  int command_count_ = 0;
  uint8_t result_[7] = {};
  int result_count_ = 0;
  uint16_t specify_ = 0;
  Op op_ = kNone;
  int unit_ = 0;
  int head_ = 0;
  uint8_t st0_ = 0, st1_ = 0, st2_ = 0;
  uint8_t result_id_[4] = {};  // C, H, R, N
  // The current sector: where its bytes lie in the image, the transfer limit
  // and the next byte.
  uint8_t* buffer_ = nullptr;
  uint32_t limit_ = 0;
  uint32_t index_ = 0;
  bool tc_ = false;
  bool irq_level_ = false;

  bool force_ready_ = false;
  bool fast_data_ = true;
  bool no_wait_ = false;
  bool activity_ = false;
  uint32_t transfer_count_ = 0;
  uint32_t dma_bytes_ = 0;
  uint64_t head_unload_at_ps_ = 0;
  uint8_t option_ = 0;
  uint8_t access_ = 0;
};

}  // namespace x68k
