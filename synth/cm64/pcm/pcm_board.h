// The CM-32P's sound hardware: two sample players, two effect DSPs and a
// master level, rendered in 32-frame blocks at 32 kHz into a pair of float
// rings the engine reads. The control model changes it only through timed
// writes; each renders whole blocks up to its time first, so a write acts
// at the block boundary at or after its time.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/pcm/lp.h"
#include "synth/cm64/pcm/rcc.h"

namespace cm64sim::pcm {

// One timed effect-DSP write.
struct RccEvent {
  uint8_t kind = 0;   // 0 control register, 1 DSP register, 2 step word, 5 master level
  uint8_t index = 0;  // register or step number
  uint32_t value = 0;
};

// The control routine that made a timed write. It never changes what the
// write does; the write observer reports it.
enum class Cause : uint8_t {
  PowerOn = 0,
  NoteSetup = 1,
  NotePitch = 2,
  NoteEnvelope = 3,
  SegmentEnd = 4,
  ReleaseStart = 5,
  Kill = 6,
  PitchPass = 7,
  FreeVoice = 8,
  NoteEffect = 9,
  EffectRamp = 10,
  EffectPass = 11,
  MasterLevel = 12,
};

// One timed write as the observer sees it, after the board rendered up to
// it. `reg` is the sample-player register (0 level low, 1 mode and level
// high, 2 pitch, 3 envelope, 4 start fraction, 5 start address, 6 end,
// 7 loop, 8 enable group) or 9 for an effect-DSP event; `unit` the voice,
// the group or the DSP.
struct TimedWrite {
  uint64_t time = 0;  // control clock, 4 MHz units
  Cause cause = Cause::PowerOn;
  uint8_t reg = 0;
  uint8_t unit = 0;
  uint32_t value = 0;  // register value, or level index << 8 | rate index
  RccEvent event{};
};

class WriteObserver {
 public:
  virtual ~WriteObserver() = default;
  virtual void written(const TimedWrite& write) = 0;
};

class PcmBoard {
 public:
  static constexpr uint32_t kBlock = 32;
  static constexpr uint32_t kRingFrames = 16384;
  static constexpr uint64_t kUnitsPerFrame = 125;  // 4 MHz control clock per 32 kHz frame
  static constexpr size_t kWaveBytes = 4194304;

  // Builds over the 4 MiB wave memory; a shorter memory reads as zero
  // beyond its end (the board keeps its own zeroed copy then).
  explicit PcmBoard(std::span<const uint8_t> waveMemory);
  PcmBoard(const PcmBoard&) = delete;
  PcmBoard& operator=(const PcmBoard&) = delete;

  // The board part of a power-on: players and DSPs reset, clocks and
  // reports zero. Leaves the master level and gain alone.
  void resetHardware();

  // Renders whole blocks until the block boundary at or after control time
  // t (4 MHz units); a time already passed counts as lateness.
  void renderUntil(uint64_t time);
  // The next 32 frames.
  void block();

  void rcc(uint64_t time, Cause cause, const RccEvent& event, int which);
  void lpEnableGroup(uint64_t time, Cause cause, int group, uint8_t mask);
  void lpEnvelope(uint64_t time, Cause cause, int voice, uint8_t targetCode, uint8_t rateCode, bool flag);
  void lpLevelLow(uint64_t time, Cause cause, int voice, uint16_t value);
  void lpEnd(uint64_t time, Cause cause, int voice, uint16_t word);
  void lpLoop(uint64_t time, Cause cause, int voice, uint16_t word);
  void lpModeLevelHigh(uint64_t time, Cause cause, int voice, uint16_t word);
  void lpPitch(uint64_t time, Cause cause, int voice, uint16_t value);
  void lpPositionLow(uint64_t time, Cause cause, int voice, uint16_t value);
  void lpPositionHigh(uint64_t time, Cause cause, int voice, uint16_t value);

  // The output factor of a gain: target gains 0.014862745 ... 1 map
  // linearly onto 0 ... 1.
  static float outputFactor(float gain);
  float targetGain() const;
  // One frame of the gain's approach to its target.
  void glide(float target);

  Lp& player(int voice) { return players[size_t((voice >> 5) & 1)]; }

  WriteObserver* observer = nullptr;  // installed only by tests
  uint32_t maxLateness = 0;
  std::array<Lp, 2> players;
  std::array<Rcc, 2> dsps;
  float gain = 1.0f;
  uint8_t masterLevel = 0;
  uint64_t clock = 0;      // frames rendered, a multiple of 32
  uint64_t readIndex = 0;  // frames the engine took from the rings
  uint64_t doneEarlier = 0;
  uint64_t doneLatest = 0;
  // Two more voice sets of the control side's block-end handling: `armed`
  // gains a voice whose envelope write (with the flag) found it already at
  // its target; `carried` belongs to the control side alone.
  uint64_t armed = 0;
  uint64_t carried = 0;
  uint64_t doneTime = 0;
  std::vector<float> ringLeft;
  std::vector<float> ringRight;
  std::vector<int32_t> voiceIn0;
  std::vector<int16_t> dspOut0;
  std::array<int32_t, 32 * 32> voiceIn1{};
  std::array<int16_t, 32 * 8> dspOut1{};

 private:
  void report(uint64_t time, Cause cause, uint8_t reg, int unit, uint32_t value, const RccEvent& event = {}) {
    if (observer) observer->written(TimedWrite{time, cause, reg, uint8_t(unit), value, event});
  }

  std::vector<uint8_t> ownWave_;  // only when the given memory was short
};

// A step word's 18 bits spread into the form the DSP takes.
inline RccParam spreadStepWord(uint32_t w) {
  return (w & 0x1FF) | ((w >> 9) & 0x1F) << 16 | ((w >> 14) & 0xF) << 24;
}

}  // namespace cm64sim::pcm
