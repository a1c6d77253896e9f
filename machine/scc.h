// The Z8530 SCC at 0xE98000, receive and interrupt side, vectored on level 5,
// and the serial mouse on its channel B: raising channel B's RTS asks the
// mouse for a 3-byte packet of buttons and motion. Channel A (RS-232C)
// receives nothing here and neither channel transmits.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/scheduler.h"

namespace x68k {

class Scc final : public IoDevice {
 public:
  static constexpr int kChannelA = 0;
  static constexpr int kChannelB = 1;
  static constexpr int kSpuriousVector = 24;

  void attach(void (*line)(bool));
  // Channel B's RTS output.
  void set_rts_hook(void (*hook)(void* context, bool level), void* context);
  void reset();
  void reset_channel(int channel);
  // A byte arrives; channel 0 = A, 1 = B.
  void receive(int channel, uint8_t byte);
  // Level-5 interrupt acknowledge.
  int ack();

  uint16_t read(unsigned index, uint16_t lanes) override;
  void write(unsigned index, uint16_t value, uint16_t lanes) override;

 private:
  // Interrupt sources in daisy-chain order, highest priority first; a
  // channel's three sources start at channel x 3.
  enum Source { kReceive = 0, kTransmit = 1, kExternal = 2 };
  static constexpr uint8_t kPending = 0x01;     // IP
  static constexpr uint8_t kInService = 0x02;  // IUS
  static constexpr int kFifoBytes = 3;

  // Trigger kinds as the vector's status encodes them.
  static constexpr int kKindReceived = 2;

  struct Channel {
    uint8_t wr[16];
    uint8_t fifo[kFifoBytes];
    int count;
    bool rts;
  };

  uint8_t control_read(int channel);
  void control_write(int channel, uint8_t value);
  uint8_t data_read(int channel);
  void trigger(int channel, int kind);
  void check_interrupts();
  bool master_enabled() const { return wr9_ & 0x08; }

  void (*line_)(bool) = nullptr;
  bool line_state_ = false;
  void (*rts_)(void*, bool) = nullptr;
  void* rts_context_ = nullptr;

  Channel channels_[2] = {};
  int pointer_ = 0;
  uint8_t wr2_ = 0;
  uint8_t wr9_ = 0;
  uint8_t modified_vector_ = 0;
  uint8_t sources_[6] = {};
};

class Mouse {
 public:
  // 3 bytes at 4800 baud with two stop bits, as the mouse sends them.
  static constexpr uint64_t kByteSpacingPs = 2'291'667'000;

  // The machine registers the slot (handler on_timer, context the mouse).
  void attach(Scheduler& scheduler, Scc* scc, int slot);
  // Host motion and buttons (x68k_mouse).
  void move(int dx, int dy, bool left, bool right);
  static void rts(void* context, bool level);
  static void on_timer(void* context, int param);

 private:
  Scheduler* scheduler_ = nullptr;
  Scc* scc_ = nullptr;
  int slot_ = -1;
  int dx_ = 0;
  int dy_ = 0;
  uint8_t buttons_ = 0;
  uint8_t packet_[3] = {};
  int to_send_ = 0;
};

}  // namespace x68k
