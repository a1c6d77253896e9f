// The machine's MIDI on its way to the synth thread: a lock-free ring of
// whole messages from the emulator thread, and the counts that tell what
// became of each message.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/spsc_ring.h"

namespace synth {
class SoundModule;
}

namespace mac {

class MidiIntake {
 public:
  // The emulator thread: one complete message. It is queued only when
  // `accepting` (a module is active) and it fits; what is not queued is counted
  // dropped, never silently lost.
  void take(const uint8_t* bytes, int length, bool accepting);
  // The synth thread: hands every queued message to the module, or drops
  // them all when there is none.
  void deliver(synth::SoundModule* module);
  // Only while the synth thread, the ring's only reader, is stopped: empties
  // the ring and clears the counts.
  void reset();

  uint32_t received() const { return received_.load(std::memory_order_relaxed); }
  // Messages handed to a module, and those dropped: refused by `take` or
  // drained while none was driven. Once the ring is drained the two add up
  // to `received`.
  uint32_t delivered() const { return delivered_.load(std::memory_order_acquire); }
  uint32_t dropped() const { return dropped_.load(std::memory_order_acquire); }

 private:
  // Records of a 16-bit little-endian length and that many message bytes.
  static constexpr uint32_t kRingBytes = 65536;
  static constexpr int kMaxMessage = 65534;  // the longest record fills the ring

  std::atomic<uint32_t> received_{0};
  std::atomic<uint32_t> delivered_{0};
  std::atomic<uint32_t> dropped_{0};
  platform::SpscRing<uint8_t, kRingBytes> messages_;
  uint8_t message_[kRingBytes];  // synth thread
};

}  // namespace mac
