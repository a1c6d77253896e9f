// The system-effect signal path of the SC-88Pro: reverb, chorus, delay, a
// two-section equaliser per side, the insertion send and return and the
// OUTPUT 2 pair, in the single-module layout or the two-module layout of
// the GS system mode. It owns the delay memories and every filter,
// modulation and level-ramp state; all coefficients come from the register
// set it is handed each frame. The output lags the mix cells by two frames.
//
// Idle skipping lets the synth skip silent stretches whole
// (`restsInSilence`, `advanceSilentSamples`) and lets the blocks take exact
// shortcuts while parts of the system are silent.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "synth/sc88pro/effects/delay_memory.h"
#include "synth/sc88pro/effects/effect_parameter_set.h"
#include "synth/sc88pro/stereo_word.h"

namespace gs88 {

// True when a level ramp cannot move any further toward the code's aim.
bool levelRampAtRest(int level, int code);

class EffectProcessor {
 public:
  using Levels = std::array<int32_t, 12>;

  struct InputFilterState {
    int32_t dcBlockState = 0;
    int32_t lowpassState = 0;
    friend bool operator==(const InputFilterState&, const InputFilterState&) = default;
  };

  struct ReverbState {
    InputFilterState inputFilter;
    int32_t firstLoopDamped = 0;
    int32_t secondLoopDamped = 0;
    int32_t outputLeft = 0;
    int32_t outputRight = 0;
    friend bool operator==(const ReverbState&, const ReverbState&) = default;
  };

  struct ChorusState {
    InputFilterState inputFilter;
    int32_t lfoPhase = 0;
    int32_t rightTap = 0;
    int32_t leftTap = 0;
    int32_t feedbackInput = 0;
    int32_t toReverb = 0;
    int32_t toDelay = 0;
    int32_t outputLeft = 0;
    int32_t outputRight = 0;
    int32_t rightTapDelay = 0;
    int32_t leftTapDelay = 0;
  };

  struct DelayState {
    InputFilterState inputFilter;
    int32_t toReverb = 0;
    int32_t outputLeft = 0;
    int32_t outputRight = 0;
    friend bool operator==(const DelayState&, const DelayState&) = default;
  };

  struct EqState {
    int32_t x = 0;
    int32_t y1 = 0;
    int32_t y2 = 0;
    friend bool operator==(const EqState&, const EqState&) = default;
  };

  enum class Rest { active = 0, silent = 1, holding = 2 };

  enum QuietBlock {
    reverbA, reverbB, chorusA, chorusB, delayBlock, equaliserLeft, equaliserRight,
    kQuietBlockCount
  };

  // Frames a block's input must stay at zero, with its outputs within a
  // narrow band, before the block counts as quiet.
  static constexpr uint32_t kQuietFrames = 4096;

  struct QuietTrack {
    uint32_t count = 0;
    std::array<int32_t, 2> low{};
    std::array<int32_t, 2> high{};
  };

  struct ReverbSnapshot {
    bool valid = false;
    ReverbParameters parameters;
    std::array<int32_t, 3> levels{};
    int64_t input = 0;
    int32_t firstLoopDamped = 0;
    int32_t secondLoopDamped = 0;
  };

  struct DelaySnapshot {
    bool valid = false;
    DelayParameters parameters;
    std::array<int32_t, 3> levels{};
    int64_t filterOutput = 0;
  };

  struct EqCache {
    bool valid = false;
    std::array<int32_t, 6> coefficients{};
    int64_t output = 0;
  };

  // Marks "no level at rest" for module B's levels. It is 8000h read as a
  // positive number, outside the range of a 16-bit code, so that a raw code
  // of -8000h still ramps.
  static constexpr int32_t kNoLevelSnapshot = 0x8000;

  EffectProcessor();
  EffectProcessor(const EffectProcessor&) = delete;
  EffectProcessor& operator=(const EffectProcessor&) = delete;

  // Back to the constructed state, keeping the idle-skipping switch; run on
  // every change of layout.
  void reset();

  // One engine frame: returns the record computed by the previous call.
  EffectOutput processFrame(const EffectParameterSet& set, std::span<const int32_t, 64> cells,
                            StereoWord insertionOutput);

  // Clears the reverb lines of module A (0) or B (any other value).
  void clearReverbMemory(int module);
  // Sets the chorus LFO phase of module A (0) or B (any other value); with a
  // rate of 0 the phase then stays there.
  void setChorusLfoPhase(int module, int32_t phase);

  void setIdleSkipping(bool on);
  bool restsInSilence(const EffectParameterSet& set, StereoWord insertionOutput) const;
  EffectOutput advanceSilentSamples(const EffectParameterSet& set, int n);
  // Why `restsInSilence` would answer false, by the single-layout rules;
  // null when nothing blocks. The text lives in a per-thread buffer.
  const char* silenceBlocker(const EffectParameterSet& set, StereoWord insertionOutput) const;

 private:
  // Tests reach the state through this seam; nothing in the program does.
  friend struct EffectProcessorProbe;

  struct InsertionMix {
    int32_t sendLeft, sendRight, returnLeft, returnRight, returnMix;
  };

  void resetState();
  void forgetSnapshots();

  // Pipeline (single module).
  void rampLevels(const EffectParameterSet& set);
  EffectOutput computeSample(const EffectParameterSet& set, const std::array<int32_t, 64>& cells,
                             StereoWord word);
  InsertionMix insertionSendAndReturn(const InsertionParameters& insertion,
                                      const std::array<int32_t, 2>& sources, StereoWord word) const;
  int32_t mainOutput(const MainSideParameters& side, int channel, int32_t dry, int32_t direct,
                     int32_t insertionReturn);
  void out2Words(const Out2Parameters& out2, int32_t left, int32_t right, EffectOutput& out) const;
  static int32_t inputFilter(int64_t x, const InputFilterParameters& filter, InputFilterState& state);

  // Reverb.
  void runReverb(const ReverbParameters& P, int32_t send, int32_t insertionMix);
  int runModuleReverbUpToLoops(const ReverbParameters& P, ReverbState& state, ReverbSnapshot& snapshot,
                               DelayMemory& memory, const Levels& moduleLevels, int64_t input,
                               int64_t* lastWrite, QuietBlock block);
  int32_t runReverbLoop(const ReverbLoopParameters& L, DelayMemory& memory, WritePoint firstLine,
                        int32_t inputTapValue, int32_t previousDamped, int32_t diffused,
                        int32_t loopLevel, int64_t* lastWrite, DelayMemory::BatchedWords* batch);
  int32_t runDiffusion(const ReverbParameters& P, DelayMemory& memory, int32_t n0, int32_t n1,
                       int32_t& loopInputTap);

  // Chorus and delay. The steps are inline and take a block at rest (as
  // while nothing is sent to it) themselves; the sounding paths are calls.
  void runChorus(const ChorusParameters& P, int32_t input, int32_t insertionMix);
  void runSoundingChorus(const ChorusParameters& P, int32_t in, bool quiet, bool lineAtRest);
  void runModuleChorus(const ChorusParameters& P, ChorusState& state, DelayMemory& memory,
                       const Levels& moduleLevels, int64_t input, QuietBlock block);
  bool advanceChorusLfo(const ChorusParameters& P, ChorusState& state, const DelayMemory& memory) const;
  static void setChorusTapDelays(const ChorusParameters& P, ChorusState& state);
  void runDelay(const DelayParameters& P, int32_t input, int32_t insertionMix);
  struct DelayTaps {
    int32_t left, center, right;
    bool stable, silent;
  };
  void runSoundingDelay(const DelayParameters& P, const DelayTaps& taps, int32_t in, bool quiet);

  // Double-module layout.
  EffectOutput computeDoubleModuleSample(const EffectParameterSet& set,
                                         const std::array<int32_t, 64>& cells, StereoWord word);

  // Idle skipping.
  bool inputSilentFor(QuietBlock block, bool inputZero, const std::array<int32_t, 2>& pair);
  Rest reverbRest(const ReverbParameters& P, const DelayMemory& memory, const ReverbState& state,
                  const ReverbSnapshot& snapshot, int64_t K, const std::array<int32_t, 3>& restLevels,
                  bool withPreDelay) const;
  void repeatReverbWrites(DelayMemory& memory, Rest rest, bool fromLineZero, int64_t* lastWrite);
  bool reverbMemoryQuiet(const ReverbParameters& P, const DelayMemory& memory, bool withPreDelay) const;
  void clearReverb(DelayMemory& memory, ReverbState& state, ReverbSnapshot& snapshot, bool fromLineZero);
  bool chorusMayRound(const ChorusParameters& P, const DelayMemory& memory) const;
  bool chorusLineQuiet(const ChorusParameters& P, const DelayMemory& memory) const;
  bool reverbRestsInSilence(const ReverbParameters& P, const DelayMemory& memory,
                            const ReverbState& state, bool withPreDelay) const;
  bool chorusRestsInSilence(const ChorusParameters& P, const DelayMemory& memory,
                            const ChorusState& state) const;
  bool delayRestsInSilence(const DelayParameters& P) const;
  bool outputsAtRest(const EffectParameterSet& set) const;
  bool levelsAtRest(const EffectParameterSet& set, bool withModuleB) const;

  DelayMemory memoryA;
  ReverbState reverbStateA;
  ChorusState chorusStateA;
  DelayState delayState;
  std::array<EqState, 2> eqStates{};
  Levels levels{};

  DelayMemory memoryB;
  ReverbState reverbStateB;
  ChorusState chorusStateB;
  Levels moduleBLevels{};
  int32_t moduleBMasterLevel = 0;

  std::array<int32_t, 64> storedCells{};
  StereoWord storedReturn;
  EffectOutput pendingOutput;
  uint32_t frameCount = 0;
  bool idleSkipping = true;

  ReverbSnapshot reverbSnapshotA;
  ReverbSnapshot reverbSnapshotB;
  DelaySnapshot delaySnapshot;
  std::array<EqCache, 2> eqCaches{};
  std::array<QuietTrack, kQuietBlockCount> quietBlocks{};
  // The code each of the twelve levels came to rest under, where its bit
  // in `settledLevelMask` is set: while all twelve rest under the codes of
  // the set, a ramp frame compares the codes at once and ramps nothing.
  std::array<int16_t, 12> settledLevelCodes{};
  uint32_t settledLevelMask = 0;
  // Module B's twelve levels and its master level: the code each came to
  // rest under and the level it rested at.
  struct SettledLevel {
    int32_t code = kNoLevelSnapshot;
    int32_t level = 0;
  };
  std::array<SettledLevel, 13> moduleBSettledLevels{};
};

// In the header so that every block's translation unit can inline it: it
// runs up to four times a frame on a chain nothing else can overlap.
inline int32_t EffectProcessor::inputFilter(int64_t x, const InputFilterParameters& filter,
                                            InputFilterState& state) {
  const int32_t u = fx::sat24(fx::wrap29(state.dcBlockState + fx::scale(fx::sat24(x), filter.dcBlockGain)));
  state.dcBlockState = fx::sat24(fx::wrap29(state.dcBlockState + fx::scale(u, filter.dcBlockFeedback)));
  const int32_t y = fx::wrap29(fx::scale(u, filter.lowpassGain) +
                               fx::scale(state.lowpassState, filter.lowpassFeedback));
  state.lowpassState = fx::sat24(y);
  return y;
}

inline void EffectProcessor::setChorusTapDelays(const ChorusParameters& P, ChorusState& state) {
  // Each tap swings on a triangle from 0 to 7FFFFFh over the 24-bit phase.
  const int32_t phase = state.lfoPhase;
  state.rightTapDelay = fx::wrap29(P.rightCenter + fx::scale(phase ^ (phase >> 31), P.rightDepth));
  const int32_t leftPhase = fx::signed24(uint32_t(phase) + uint32_t(P.leftPhaseOffset));
  state.leftTapDelay = fx::wrap29(P.leftCenter + fx::scale(leftPhase ^ (leftPhase >> 31), P.leftDepth));
}

// In the header for both layouts: it runs once a frame, and the call and
// its record handed back through memory cost a fifth of its work.
[[gnu::always_inline]] inline EffectProcessor::InsertionMix EffectProcessor::insertionSendAndReturn(
    const InsertionParameters& insertion, const std::array<int32_t, 2>& sources,
    StereoWord word) const {
  InsertionMix m{};
  if (idleSkipping && word.bits == 0 && sources[0] == 0 && sources[1] == 0) {
    // Nothing sent and nothing returned, as while no part uses the
    // insertion effect: the sends hold their offsets.
    m.sendLeft = m.sendRight = fx::sat24(fx::wrap29(insertion.sendOffset));
    return m;
  }
  m.returnLeft = fx::sat24(fx::scale(word.left(), insertion.returnLeftGain));
  m.returnRight = fx::sat24(fx::scale(word.right(), insertion.returnRightGain));
  m.returnMix = fx::mix(fx::scale(m.returnRight, insertion.returnRightToEffects) +
                        fx::scale(m.returnLeft, insertion.returnLeftToEffects));
  m.sendLeft = fx::sat24(fx::wrap29(fx::scale(fx::sat24(fx::scale(sources[0], insertion.sendLeftGain)),
                                              insertion.sendLeftLevel) + insertion.sendOffset));
  m.sendRight = fx::sat24(fx::wrap29(fx::scale(fx::sat24(fx::scale(sources[1], insertion.sendRightGain)),
                                               insertion.sendRightLevel) + insertion.sendOffset));
  return m;
}

// In the header: every block asks it every frame.
inline bool EffectProcessor::inputSilentFor(QuietBlock block, bool inputZero,
                                            const std::array<int32_t, 2>& pair) {
  QuietTrack& q = quietBlocks[block];
  // A block resting quiet, its count full and its outputs inside their
  // band, stays as it is: asked first, as a chorus or delay at rest asks it
  // every frame.
  if (inputZero && q.count == kQuietFrames && pair[0] >= q.low[0] && pair[0] <= q.high[0] &&
      pair[1] >= q.low[1] && pair[1] <= q.high[1])
    return true;
  if (inputZero && q.count > 0) {
    std::array<int32_t, 2> low, high;
    bool narrow = true;
    for (size_t k = 0; k < 2; ++k) {
      low[k] = std::min(q.low[k], pair[k]);
      high[k] = std::max(q.high[k], pair[k]);
      narrow = narrow && int64_t(high[k]) - low[k] < 64;
    }
    if (narrow) {
      q.low = low;
      q.high = high;
      const uint32_t old = q.count;
      q.count = std::min(q.count + 1, kQuietFrames);
      return old >= kQuietFrames - 1;
    }
  }
  // A count of 0 leaves the band unread until the next zero input sets it
  // afresh, so a sounding block stores only its count.
  q.count = inputZero ? 1 : 0;
  if (inputZero) q.low = q.high = pair;
  return false;
}

// In the header, as are the two steps below: a chorus or delay at rest
// takes a few stores a frame, less than the call and the sounding path's
// setup cost.
[[gnu::always_inline]] inline void EffectProcessor::runChorus(const ChorusParameters& P, int32_t input,
                                                              int32_t insertionMix) {
  ChorusState& st = chorusStateA;
  const DelayMemory& mem = memoryA;
  const int32_t in = fx::wrap29(fx::scale(input, P.sendGain) + fx::scale(insertionMix, P.insertionGain));
  const bool quiet = inputSilentFor(chorusA, in == 0, {st.outputLeft, st.outputRight});
  const bool lineAtRest = mem.lastValue[DelayMemory::kChorusLine] == 0 &&
                          mem.frameCounter - mem.lastChangeTime[DelayMemory::kChorusLine] > 65536;
  if (idleSkipping && in == 0 && lineAtRest && st.leftTap == 0 && st.inputFilter == InputFilterState{}) {
    // At rest: the filter stays at zero and every tap, whatever its delay,
    // reads zeros older than the line's last change. The word this frame
    // would write is a zero over a zero (the line has held zero for longer
    // than its length), which changes neither the word nor the line's
    // records, so it is left out. Only the LFO moves.
    st.lfoPhase = fx::signed24(uint32_t(st.lfoPhase) + uint32_t(P.lfoRate));
    setChorusTapDelays(P, st);
    st.toReverb = st.toDelay = st.outputLeft = st.outputRight = 0;
    return;
  }
  runSoundingChorus(P, in, quiet, lineAtRest);
}

[[gnu::always_inline]] inline void EffectProcessor::runDelay(const DelayParameters& P, int32_t input,
                                                             int32_t insertionMix) {
  DelayState& st = delayState;
  DelayMemory& mem = memoryA;

  // With idle skipping a tap whose line has not changed for longer than
  // the tap's length reads that line's last value: the same word, no read.
  DelayTaps taps;
  taps.stable = idleSkipping && mem.stable(P.leftTap) && mem.stable(P.centerTap) && mem.stable(P.rightTap);
  if (taps.stable) {
    taps.left = mem.lastValueOf(P.leftTap);
    taps.center = mem.lastValueOf(P.centerTap);
    taps.right = mem.lastValueOf(P.rightTap);
  } else {
    taps.left = mem.read(P.leftTap);
    taps.center = mem.read(P.centerTap);
    taps.right = mem.read(P.rightTap);
  }
  taps.silent = taps.stable && taps.left == 0 && taps.center == 0 && taps.right == 0;

  const int32_t in = fx::wrap29(fx::scale(input, P.sendGain) + chorusStateA.toDelay +
                                fx::scale(insertionMix, P.insertionGain));
  const bool quiet = inputSilentFor(delayBlock, in == 0, {st.outputLeft, st.outputRight});
  if (taps.silent && in == 0 && st.inputFilter == InputFilterState{} && !P.clearing) {
    // At rest: the filter stays at zero and the line takes a zero.
    delaySnapshot.valid = false;
    mem.write(DelayMemory::kDelayLine, 0);
    st.toReverb = st.outputLeft = st.outputRight = 0;
    return;
  }
  runSoundingDelay(P, taps, in, quiet);
}

}  // namespace gs88
