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

class Fdc final : public IoDevice, public DmaDevice {
 public:
  enum Op : uint8_t { kNone = 0, kReadData = 1, kWriteData = 2, kReadId = 3, kUnsupported = 4 };

  // Registers five slots (four seek slots, parameter = unit, then the
  // operation slot), then resets.
  void attach(Scheduler& scheduler, void (*irq)(void* context, bool level), void* context);
  void reset();
  // The media-change line: called with true on every insert and eject.
  void set_media_change(void (*hook)(void* context, bool level), void* context);
  // The emulated program ejected the disk of a unit.
  void set_guest_eject(void (*hook)(int unit));

  // Units 0-3; null ejects.
  void insert(int unit, DiskImage* image);
  // Terminal count from DMA channel 0.
  void tc();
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

  static void on_seek(void* context, int unit);
  static void on_op(void* context, int param);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  int dma_read() override;
  bool dma_write(uint8_t byte) override;

 private:
  Scheduler* scheduler_ = nullptr;
  void (*irq_)(void*, bool) = nullptr;
  void* irq_context_ = nullptr;
  void (*media_change_)(void*, bool) = nullptr;
  void* media_change_context_ = nullptr;
  void (*guest_eject_)(int) = nullptr;
  DiskImage* disk_[4] = {};
  int seek_slot_[4] = {-1, -1, -1, -1};
  int op_slot_ = -1;
  bool force_ready_ = false;
  bool fast_data_ = true;
  bool no_wait_ = false;
  bool activity_ = false;
  uint32_t transfer_count_ = 0;
};

}  // namespace x68k
