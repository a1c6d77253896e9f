// The LA part's control CPU as a clock: firmware routines run as functions
// over the firmware state, and the scheduler charges each its cost in 4 MHz
// units and posts its writes to the audio side at the time the firmware
// would have made them. It interleaves, as the firmware's main loop does,
// received MIDI messages, one pass of the per-partial pitch loop and the
// interrupt handlers the rendered blocks report.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/la/cm32l_control.h"
#include "synth/cm64/la/la_audio.h"
#include "synth/cm64/la/la_firmware.h"
#include "synth/cm64/la/la_midi.h"
#include "synth/cm64/la/la_state.h"

namespace cm64sim {

namespace lacost {

// CPU cost of one pitch pass by the path it took: flags, zero-time
// segments skipped, total units, and the time within the pass at which its
// pitch write is made (always total - 36).
struct TvpRow {
  uint16_t flags, count, total, opTime;
};
inline constexpr std::array<TvpRow, 26> kTvp = {{
    {0x184, 0, 475, 439},   {0x182, 0, 547, 511},   {0x084, 0, 475, 439},   {0x102, 0, 540, 504},
    {0x082, 0, 541, 505},   {0x1D4, 0, 947, 911},   {0x1CC, 0, 879, 843},   {0x1B4, 1, 681, 645},
    {0x002, 0, 541, 505},   {0x1FC, 3, 1836, 1800}, {0x1D0, 0, 844, 808},   {0x104, 0, 475, 439},
    {0x1F4, 2, 1539, 1503}, {0x1F4, 1, 1286, 1250}, {0x0D4, 0, 1003, 967},  {0x154, 0, 986, 950},
    {0x1FC, 1, 1180, 1144}, {0x0B4, 1, 681, 645},   {0x0FC, 3, 1828, 1792}, {0x0CC, 0, 873, 837},
    {0x14C, 0, 890, 854},   {0x0D0, 0, 829, 793},   {0x17C, 3, 1828, 1792}, {0x134, 1, 681, 645},
    {0x174, 1, 1384, 1348}, {0x054, 0, 993, 957},
}};

// CPU cost of one interrupt handler run by its result code and the writes
// it made; the fourth column of the firmware's table is never read.
struct ExtRow {
  uint16_t result, ops, total, unused;
};
inline constexpr std::array<ExtRow, 7> kExt = {{
    {4, 1, 603, 0}, {2, 1, 382, 0}, {28, 3, 634, 0}, {28, 6, 673, 0}, {1, 0, 62, 0}, {28, 4, 970, 0}, {0, 1, 147, 0},
}};

// The handler cost the scheduler charges for a result code and op count.
uint32_t extCost(int result, int ops);

}  // namespace lacost

// A recording hook for tests: the scheduler reports every write it hands
// to the audio side with its CPU time, every MIDI byte the pacer releases,
// every slot event it handles and the end of every message routine. Nothing
// in the system installs one.
class LaObserver {
 public:
  enum class Post : uint8_t { Timed, Holding, Next, Immediate };
  virtual ~LaObserver() = default;
  virtual void op(uint64_t /*cpuTime*/, const LaOp& /*op*/, Post /*how*/) {}
  virtual void midiByte(uint64_t /*sample*/, uint8_t /*byte*/) {}
  virtual void event(uint64_t /*cpuTime*/, const LaAudio::Done& /*done*/) {}
  virtual void messageDone(uint64_t /*cpuTime*/, const LaMessage& /*m*/) {}
};

class LaScheduler {
 public:
  LaScheduler(Cm32lControl& control, LaAudio& audio);
  LaScheduler(const LaScheduler&) = delete;
  LaScheduler& operator=(const LaScheduler&) = delete;

  void reset();
  void setVoiceLimit(int n);
  int voiceLimit() const { return control.state->partialCount; }
  uint64_t skipIdle(uint64_t target);
  void runUntil(uint64_t target);

  uint64_t prologue(uint64_t t);
  uint64_t message(uint64_t t);
  uint64_t pass(uint64_t t);
  uint64_t segmentEnd(uint64_t t, const LaAudio::Done& done);
  static lacost::TvpRow tvpCost(TvpPath path);

  uint64_t noteOn(uint64_t t, int part, int key, int velocity);
  uint64_t abortWait(uint64_t t, int noteSlot);
  uint64_t routine(uint64_t t, int part, LaMessage m);
  uint64_t releases(uint64_t t, int n);
  uint64_t reload(uint64_t t, int part);
  uint64_t sysex(uint64_t t, std::span<const uint8_t> m);
  uint64_t allReset(uint64_t t);

  Cm32lControl& control;
  LaAudio& audio;
  uint64_t cpuTime = 0;
  uint64_t pacedUntil = 0;
  LaMidiPacer pacer;
  LaMidiQueue queue;
  std::vector<uint64_t> readyTimes = std::vector<uint64_t>(LaMidiQueue::kEntries);
  uint64_t readyHead = 0;
  uint64_t readyCount = 0;
  std::array<uint8_t, LaMidiQueue::kLongestSysex> sysexCopy{};
  int32_t passPartial = 0;
  int32_t forcedAborts = 0;
  uint8_t pwmShadow = 0;
  LaObserver* observer = nullptr;

 private:
  // Posts the op buffer at t and empties it.
  void postOps(uint64_t t);
  void post(uint64_t t, const LaOp& op);
  void postHolding(uint64_t t, const LaOp& op);
  void queueNext(uint64_t t, const LaOp& op);
  LaState& state() { return *control.state; }
  LaOpBuffer& ops() { return *control.ops; }
};

}  // namespace cm64sim
