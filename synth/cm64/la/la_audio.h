// The sound-producing half of the LA part: a queue of timed register writes
// applied at 32-sample block boundaries, two LA32 chips, the DAC input
// wiring, the reverb, the smoothed output level and the output rings the
// part holder drains. After each block it reports the chips' slot events,
// sorted by time, back to the control side.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/cm64/la/la32.h"
#include "synth/cm64/la/la_op.h"
#include "synth/cm64/la/la_reverb.h"

namespace cm64sim {

class LaAudio {
 public:
  static constexpr uint64_t kQueueSize = 4096;
  static constexpr uint64_t kRingFrames = 8192;
  static constexpr int kBlock = 32;

  struct TimedWrite {
    uint64_t time;  // control-CPU time, 4 MHz units
    uint64_t due;   // LA sample at or after which it is applied
    LaOp op;
    uint8_t deferred;
  };

  struct Done {
    uint64_t time;  // the chip's event key: sample x 32 + slot within the chip
    uint8_t event;
    uint8_t slot;   // 0-63
  };

  struct DoneList {
    const Done* events;
    int count;
  };

  LaAudio();
  LaAudio(const LaAudio&) = delete;
  LaAudio& operator=(const LaAudio&) = delete;

  void reset();
  void apply(const LaOp& op);
  static int slotOf(const LaOp& op);
  void post(uint64_t time, const LaOp& op);
  void postHolding(uint64_t time, const LaOp& op);
  void queueNext(uint64_t time, const LaOp& op);
  DoneList renderBlock();
  void finishBlock();
  bool idle() const;
  void stopVoices();

  La32 chips[2];
  float gainTarget = 1.0f;
  float gainCurrent = 1.0f;
  std::vector<TimedWrite> queue;
  uint64_t queued = 0;
  uint64_t busyUntil[64];
  uint64_t lastDue[64];
  uint64_t deferredSlots = 0;
  uint64_t rampWriteTime[2][64];
  Done done[64];
  int doneCount = 0;
  std::vector<float> ringLeft;
  std::vector<float> ringRight;
  uint64_t ringRead = 0;
  uint64_t ringFill = 0;
  LaReverb reverb;
  La32Frame frames[2][kBlock];
  uint64_t clock = 0;
  uint32_t droppedWrites = 0;
  const void* observer = nullptr;  // never installed in this system

 private:
  void timed(uint64_t time, const LaOp& op, bool holding);
  void applyDue();
};

namespace la_audio {
// The DAC's input wiring: bits 0-13 move up one place and bit 14 lands in
// bit 0; the sign stays.
uint16_t dacWiring(uint16_t x);
// Level from the output gain: the DAC's reference leaves a small offset.
float gainCurve(float v);
// The DAC's four lanes (channels 2, 6, 3 and 7) of n frames of the two
// chips, each chip's word through the wiring, the two summed and clamped to
// 16 bits. Returns the OR of the lanes' words as the chips wrote them: zero
// when both are silent there. `wide` sums in vector lanes; the scalar loop
// (false) is the reference, and both give the same results.
uint32_t busFrames(const La32Frame* first, const La32Frame* second, int n, LaBusFrame* bus, bool wide = true);
}  // namespace la_audio

}  // namespace cm64sim
