// The SC-55's sound chip: 128 voice slots of differential PCM (one voice's
// arithmetic is in tone_voice.h), summed into four integer buses and mixed,
// one frame late, with the reverb and chorus processor into 32 kHz stereo. The
// voice code drives it only through its register model: the per-voice state
// written by `install`, `update` and `completeEnable` (and the ramp words the
// stop write sets directly), the read-back of `synchronizeEnvelopes`, the
// pitch registers, the active-voice mask, the pending loop report and the
// noise register. Those registers are public for that reason.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/effect_unit.h"
#include "synth/sc55/frame.h"
#include "synth/sc55/tone_voice.h"
#include "synth/sc55/voice_quad.h"

namespace sc55 {

// What the voice code writes to a playing voice, as the firmware lays it out.
struct [[gnu::packed]] VoiceRenderUpdate {
  uint16_t pitch;     // pitch register of the voice's own index
  uint16_t ramp0;     // output level
  uint16_t ramp1;     // amplitude envelope
  uint16_t ramp2;     // filter cutoff
  int8_t gains[4];    // buses 0-3: left, right, reverb, chorus
  uint8_t resonance;  // low 7 bits
  uint8_t flags;      // bit 0 report the loop, bit 1 high-pass output
  int8_t pitchSlot;   // install only; negative: the start flags' default
};
static_assert(sizeof(VoiceRenderUpdate) == 15);

// What starts a voice.
struct [[gnu::packed]] VoiceRenderStart {
  uint32_t address;  // bits 0-19; 0x1000000 and up select a SoundFont bank
  uint32_t loopAddress;
  uint32_t endAddress;
  // Bits 0-4 default pitch slot, 5 keep the running state, 6 ping-pong,
  // 7 reverse, 9-11 ROM bank.
  uint16_t flags;
  VoiceRenderUpdate update;
};
static_assert(sizeof(VoiceRenderStart) == 29);

// The new mix of one frame from the voice buses and the effect outputs.
struct MixedBuses {
  int32_t mixLeft, mixRight, reverbIn, chorusIn;
};
MixedBuses MixVoiceAndEffectBuses(const std::array<float, 4>& bus, const std::array<int32_t, 6>& main,
                                  const std::array<int32_t, 6>& send);
// The same with the buses already whole numbers (the generator's own case).
MixedBuses MixVoiceAndEffectBuses(const std::array<int32_t, 4>& bus, const std::array<int32_t, 6>& main,
                                  const std::array<int32_t, 6>& send);

class ToneGenerator {
 public:
  static constexpr uint32_t kVoices = 128;
  static constexpr uint32_t kMaxBlock = 128;

  // The three wave ROMs in chip order; the limit is capped at 128.
  ToneGenerator(std::span<const uint8_t> wave1, std::span<const uint8_t> wave2, std::span<const uint8_t> wave3,
                uint32_t limit);

  // Appends SoundFont banks after the ROM banks, each made exactly one bank long.
  void addWaves(std::vector<std::vector<int32_t>> banks);

  void install(uint32_t v, const VoiceRenderStart& start);
  void update(uint32_t v, const VoiceRenderUpdate& u);
  // The second step of a voice's enable: sets the cutoff ramp. Refused
  // until the voice has run for two frames.
  bool completeEnable(uint32_t v, uint16_t value, uint16_t control);
  // For each ramp: a control word 0xFF00 writes the given value; any other
  // word reads the level back and freezes the ramp there. Returns the three
  // values in bits 0-15, 16-31 and 32-47.
  uint64_t synchronizeEnvelopes(uint32_t v, const std::array<uint16_t, 3>& controls,
                                const std::array<uint16_t, 3>& values);

  // Renders up to 128 frames (one while a loop report waits or before the
  // generator runs); returns how many.
  uint32_t renderBlock(std::span<Frame> frames);
  // Adds one voice's frames to the buses; the first frame with a loop
  // report, or -1.
  int32_t renderVoice(uint32_t v, uint32_t n, const uint16_t* clocks);

  bool isActive(uint32_t v) const { return (activeVoices[v >> 5] >> (v & 31) & 1) != 0; }

  tone::DecodedWaves waves;
  std::array<tone::Voice, kVoices> voices{};
  std::array<uint16_t, kVoices> pitch{};
  uint32_t voiceLimit = 0;
  std::array<uint32_t, 4> activeVoices{};
  EffectUnit effects;
  bool warm = false;
  bool running = false;
  bool quadEnabled = true;  // always on in the product; tests compare both paths
  bool wideLanes = true;    // eight voices a pass where the processor can; tests compare both widths
  int32_t mixLeft = 0;
  int32_t mixRight = 0;
  int32_t reverbIn = 0;
  int32_t chorusIn = 0;
  uint16_t clock = 0;  // 14 bits, counts down one per frame
  uint16_t noise = 0xFFFF;
  uint64_t frameCount = 0;
  int32_t pendingLoopVoice = -1;
  tone::Buses buses{};

 private:
  void renderLaneGroups(const uint8_t* started, uint32_t count, uint32_t n, const uint16_t* clocks);

  void clearBuses(uint32_t n);
  void clearInactive(tone::Voice& voice);
  void mixFrames(std::span<Frame> frames, uint32_t n, const uint16_t* clocks);
  void mixLoop(std::span<Frame> frames, uint32_t n, const uint16_t* clocks);

  // Scratch of the vector passes, filled before it is read in each block.
  tone::simd::LaneBuses m_laneBuses;
};

// Empties a slot above a lowered voice limit: the silent sample, position,
// rates and control words 0.
void clearVoiceSlot(ToneGenerator& generator, uint32_t voice);

}  // namespace sc55
