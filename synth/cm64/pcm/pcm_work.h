// The context the CM-32P's control routines run in: the control clock they
// advance in 4 MHz units, and the scheduler that does the block-boundary
// work as the clock crosses each 32-frame block.
#pragma once

#include <algorithm>
#include <cstdint>

namespace cm64sim::pcm {

class PcmScheduler;

struct PcmWork {
  static constexpr uint64_t kBlockUnits = 4000;  // one 32-frame block
  static constexpr int kMaxWaitBlocks = 128;

  PcmScheduler* owner = nullptr;
  uint64_t clock = 0;  // 4 MHz units

  // Charges n units under an interrupt mask: every block boundary the
  // charge crosses, and its end, run the block-boundary work.
  void run(uint64_t n, uint16_t mask) {
    do {
      const uint64_t d = std::min(kBlockUnits - clock % kBlockUnits, n);
      clock += d;
      blockEnd(mask);
      n -= d;
    } while (n != 0);
  }
  // Waits, a block at a time and uncharged, until `done()` holds, the
  // board has nothing left that could free a voice, or 128 blocks passed.
  template <class Done>
  void wait(uint16_t mask, Done done) {
    for (int blocks = 0;; ++blocks) {
      blockEnd(mask);
      if (done()) return;
      if (!boardBusy() || blocks >= kMaxWaitBlocks) return;
      clock = (clock / kBlockUnits + 1) * kBlockUnits;
    }
  }

 private:
  // The owner's block-boundary work and board test (pcm_scheduler.cpp).
  void blockEnd(uint16_t mask);
  bool boardBusy() const;
};

}  // namespace cm64sim::pcm
