// The built-in SASI hard-disk interface at 0xE96000 and the disks behind it:
// bus phases, SASI commands on raw images of 256-byte sectors read and
// written in place, data through DMA channel 1 or the data port.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/core_api.h"
#include "machine/scheduler.h"

namespace x68k {

class Dmac;

class Sasi final : public IoDevice, public DmaDevice {
 public:
  enum Phase : int {
    kBusFree = 0,
    kSelection = 1,
    kCommand = 2,
    kWaitMedium = 3,
    kDataIn = 4,
    kDataOut = 5,
    kStatus = 6,
    kMessage = 7
  };

  static constexpr int kUnits = 16;
  static constexpr int kSectorBytes = 256;
  // A FORMAT command clears one track.
  static constexpr int kFormatSectors = 33;
  // How often a command waiting for its medium asks again.
  static constexpr uint64_t kPollPs = 1000000000;

  // Keeps everything, takes the poll slot and sets the reset state. paths is
  // the media manager's table of 16 unit paths, read at every access.
  void attach(Scheduler& scheduler, const x68k_host* host, Dmac* dmac, void (*irq)(bool),
              const char (*paths)[300]);
  void reset();
  static void on_poll(void* context, int param);

  int phase() const { return phase_; }
  // The level of the request to DMA channel 1.
  bool request() const { return request_; }
  // Bits 4 MSG, 3 C/D, 2 I/O, 1 BSY, 0 REQ of the current phase.
  uint8_t status_port();
  // One byte of the data-in, status or message phase.
  uint8_t take_byte();
  // One byte of the command or data-out phase.
  void put_byte(uint8_t byte);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;
  int dma_read() override;
  bool dma_write(uint8_t byte) override;

 private:
  // The image path of the addressed unit, or null when it has none.
  const char* unit_path(int unit) const;
  bool media_ready(const char* path, int64_t offset, uint32_t length) const;
  void arm_poll();
  void execute();
  void start_data();
  void to_status(uint8_t status);
  void retry();
  void set_drq(bool level);
  // One whole sector between a buffer and the image; false on any failure.
  bool load_sector(const char* path, uint32_t sector, uint8_t* data) const;
  bool store_sector(const char* path, uint32_t sector, const uint8_t* data) const;
  // Zero-fills the sectors of a FORMAT, none unless all lie inside the image.
  bool format_sectors(const char* path) const;
  // Bytes in the image, -1 when it cannot be opened.
  int64_t image_size(const char* path) const;

  Scheduler* scheduler_ = nullptr;
  const x68k_host* host_ = nullptr;
  Dmac* dmac_ = nullptr;
  void (*irq_)(bool) = nullptr;
  const char (*paths_)[300] = nullptr;
  int slot_ = -1;

  int phase_ = kBusFree;
  int target_ = 0;
  int unit_ = 0;
  uint8_t command_[10] = {};
  int command_length_ = 0;
  int command_count_ = 0;
  uint8_t status_ = 0;
  uint32_t sector_ = 0;
  int remaining_ = 0;
  uint8_t buffer_[kSectorBytes] = {};
  int index_ = 0;
  int length_ = 0;
  bool request_ = false;
  bool waiting_to_execute_ = false;
};

}  // namespace x68k
