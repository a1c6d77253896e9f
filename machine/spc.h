// The external SCSI board at 0xEA0000: its MB89352 protocol controller (SPC)
// in the first 32 bytes and the board ROM "scsiexrom.dat" elsewhere.
#pragma once

#include <cstdint>

#include "machine/bus.h"

namespace x68k {

class ScsiTarget;

class Spc final : public DmaDevice {
 public:
  // Register numbers; the board shows register n at 0xEA0001 + 2 x n.
  enum Register : int {
    kBdid = 0,
    kSctl = 1,
    kScmd = 2,
    kTmod = 3,
    kInts = 4,
    kPsns = 5,
    kSsts = 6,
    kSerr = 7,
    kPctl = 8,
    kMbc = 9,
    kDreg = 10,
    kTemp = 11,
    kTch = 12,
    kTcm = 13,
    kTcl = 14,
    kExbf = 15
  };

  // INTS bits.
  static constexpr uint8_t kDisconnected = 0x20;
  static constexpr uint8_t kCommandComplete = 0x10;
  static constexpr uint8_t kServiceRequired = 0x08;
  static constexpr uint8_t kTimeOut = 0x04;

  static constexpr int kFifoBytes = 8;

  // targets: the seven targets, index = SCSI ID.
  void attach(ScsiTarget* targets, void (*irq)(bool));
  void reset();
  int read(int reg);
  void write(int reg, uint8_t value);
  // The transfer engine between the FIFO and the selected target.
  void pump();

  int dma_read() override;
  bool dma_write(uint8_t byte) override;

 private:
  void command(uint8_t value);
  void select();
  uint8_t psns();
  uint8_t ssts();
  // The SCSI bus reset of SCMD bit 4.
  void bus_free();
  void disconnect();
  void update_irq();
  void fifo_push(uint8_t byte);
  uint8_t fifo_pop();

  ScsiTarget* targets_ = nullptr;
  void (*irq_)(bool) = nullptr;
  bool irq_level_ = false;

  uint8_t bdid_ = 7;
  uint8_t sctl_ = 0x80;
  uint8_t scmd_ = 0;
  uint8_t ints_ = 0;
  uint8_t pctl_ = 0;
  uint8_t temp_ = 0;
  uint8_t last_data_ = 0;
  uint32_t counter_ = 0;  // 24 bits

  int selected_ = -1;
  bool transferring_ = false;
  bool ack_held_ = false;
  bool timed_out_ = false;

  uint8_t fifo_[kFifoBytes] = {};
  int fifo_read_ = 0;
  int fifo_count_ = 0;
};

class ScsiBoard final : public IoDevice {
 public:
  static constexpr int kRomBytes = 8192;

  void attach(Spc* spc, const uint8_t* rom);

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  Spc* spc_ = nullptr;
  uint8_t rom_[kRomBytes] = {};
};

}  // namespace x68k
