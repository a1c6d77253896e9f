// The Z8530 SCC at 0xE98000, receive and interrupt side, vectored on level 5,
// and the serial mouse on its channel B: raising channel B's RTS asks the
// mouse for a 3-byte packet of buttons and motion.
#pragma once

#include <cstdint>

#include "machine/bus.h"
#include "machine/scheduler.h"

namespace x68k {

class Scc final : public IoDevice {
 public:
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
  void (*line_)(bool) = nullptr;
  void (*rts_)(void*, bool) = nullptr;
  void* rts_context_ = nullptr;
};

class Mouse {
 public:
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
};

}  // namespace x68k
