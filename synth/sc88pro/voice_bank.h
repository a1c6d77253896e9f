// The SC-88Pro's tone-generator chip: 128 sample-playback voices reading
// delta-coded 8-bit wave data, each with an interpolator, a resonant
// state-variable filter, an amplifier with a gain glide, five ramps in an
// 8-frame slot rotation and four sends into 64 integer mix cells a frame.
//
// The per-voice scalar path (voice_bank.cpp) is the reference; the block
// renderer (voice_bank_render.cpp) runs eight voices at a time and must give
// exactly its integers, events and rest decisions. Voices that would change
// nothing rest and cost nothing until a wake time or a setter.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "synth/sc88pro/voice_tables.h"

namespace gs88 {

enum class Ramp : int { Level = 0, Resonance = 1, Cutoff = 2, Pitch = 3, Envelope = 4 };
enum class AmpCombineMode : uint8_t { Product = 0, Sum = 1 };

// Level in bits 0-9, mix cell in bits 16-21.
using CellSend = uint32_t;

struct VoiceStart {
  uint8_t waveBank = 0;   // x 4 MiB
  uint8_t waveBlock = 0;  // x 1 MiB
  uint32_t startPosition = 0, loopStart = 0, endPosition = 0;  // cells, 20 bits
  uint8_t reverse = 0;
  uint8_t alternateLoop = 0;
  int32_t deltaAccumulator = 0;  // 18 bits
  uint8_t outputShift = 0;       // 2 bits
  uint8_t filterType = 0;        // 0 low, 1 band, 2 high, other notch
  uint8_t ampCombineMode = 0;
  struct RampStart {
    int32_t initial = 0;
    int32_t destination = 0;
    RampControl control;
  };
  // In this order: pitch, cutoff, resonance, envelope, level.
  RampStart pitch, cutoff, resonance, envelope, level;
  uint32_t ampTarget = 0;      // 20 bits
  uint16_t amplifierGain = 0;
  CellSend sends[4] = {};
};

class VoiceBank {
 public:
  static constexpr int kVoices = 128;
  static constexpr int kLanes = 8;
  static constexpr int kBundles = kVoices / kLanes;
  static constexpr int kCells = 64;
  static constexpr int kMaxFrames = 256;
  static constexpr int kRampCount = 5;

  // One quantity per row, one voice per column, so a row loads as two
  // groups of four lanes.
  enum Row : int {
    kRampCurrent = 0,
    kRampTarget = 5,
    kRampRate = 10,
    kRampStep = 15,
    kRampRange = 20,
    kRampMode = 25,
    kRampHeld = 30,
    kRampRetargeted = 35,
    kEnvelopeEndFlag = 40,
    kEnvelopeControlWritten,
    kAmpFinished,
    kDecayHalfLevel,
    kDecayStep,
    kSlotCounter,
    kPhaseFraction,
    kPhaseStep,
    kDeltaAccumulator,
    kOutputShift,
    kCellDelta,  // 3 rows
    kCellShift = kCellDelta + 3,
    kTapCoefficient = kCellShift + 3,
    kWaveOutput = kTapCoefficient + 3,
    kCutoffCoefficient,
    kFilterLow,
    kFilterBand,
    kFilterType,
    kFilterOutput,
    kAmpCombineMode,
    kAmpTarget,
    kAmplifierGain,
    kVoiceOutput,
    kRowCount
  };
  static_assert(kRowCount == 69);

  struct Bundle {
    alignas(16) int32_t rows[kRowCount][kLanes];
  };

  // A voice's column of its bundle. The ramp code touches nothing else, and
  // through this its rows are reached without reloading the bundle and lane
  // after every store.
  struct LaneRows {
    int32_t* column;
    int32_t& at(int row) const { return column[row * kLanes]; }
  };

  struct VoiceState {
    Bundle* bundle = nullptr;
    uint8_t lane = 0;
    uint8_t active = 0;
    int8_t startStage = 0;
    uint8_t endReached = 0;
    uint8_t alternateLoop = 0;
    uint64_t waveBase = 0;
    uint32_t loopStart = 0, endPosition = 0, position = 0;
    int32_t direction = 1;
    int32_t sendLevel[4] = {};
    uint8_t sendCell[4] = {};
    uint8_t resting = 0;
    uint8_t wakeScheduled = 0;
    uint8_t restCheckDue = 0;
    // The batch path found no ramp slot due ever again, and no setter has
    // touched the voice since: its slots change nothing but the rotation
    // until one does. A bundle put back to where its block began loses it.
    uint8_t rampsSettled = 0;
    uint32_t restStart = 0;
    uint32_t wakeTime = 0;

    int32_t& at(int row) const { return bundle->rows[row][lane]; }
    LaneRows rows() const { return {&bundle->rows[0][lane]}; }
  };

  // Called after each ramp control or destination write with (voice, ramp,
  // destination, control): the destination is 0 for a control write and
  // the control null for a destination write. Empty in the engine; tests
  // record the control layer's writes with it.
  std::function<void(int, Ramp, int, const RampControl*)> writeObserver;

  explicit VoiceBank(int voiceCount);
  VoiceBank(const VoiceBank&) = delete;
  VoiceBank& operator=(const VoiceBank&) = delete;

  void setWaveMemory(std::span<const uint8_t> memory) { m_wave = memory; }

  void startVoice(int voice, const VoiceStart& start);
  void setRampControl(int voice, Ramp ramp, const RampControl& control);
  void setRampDestination(int voice, Ramp ramp, int destination);
  void setSend(int voice, int send, CellSend word);
  void resetVoice(int voice);
  void setRampHold(int voice, Ramp ramp, bool hold);
  void setAmpCombineMode(int voice, AmpCombineMode mode);

  int rampCurrent(int voice, Ramp ramp) const { return at(voice, kRampCurrent + int(ramp)); }
  bool ampRampFinished(int voice) const { return at(voice, kAmpFinished) != 0; }
  bool sampleEndReached(int voice) const { return m_voices[voice].endReached != 0; }
  int phaseStep(int voice) const { return at(voice, kPhaseStep); }
  int deltaAccumulator(int voice) const { return at(voice, kDeltaAccumulator); }
  int waveOutput(int voice) const { return at(voice, kWaveOutput); }
  int amplifierGain(int voice) const { return at(voice, kAmplifierGain); }
  int voiceOutput(int voice) const { return at(voice, kVoiceOutput); }

  const VoiceState& voiceState(int voice) const { return m_voices[voice]; }
  const Bundle& bundle(int index) const { return m_bundles[index]; }
  uint32_t frameCounter() const { return m_frameCounter; }
  // The engine top skips silent stretches without rendering them; resting
  // voices then wake with their slot counters advanced by the gap.
  void advanceFrameCounter(uint32_t frames) { m_frameCounter += frames; }
  const std::array<int32_t, kCells>& lastFrame() const { return m_lastFrame; }
  bool lastFrameSilent() const { return m_lastFrameSilent; }
  int activeVoiceCount() const { return m_activeVoiceCount; }
  // The control layer narrows and widens the processed range as voices
  // come and go; a multiple of 8, at most 128.
  void setActiveVoiceCount(int count);

  // Only such voices can still raise an event.
  static bool canNotify(const VoiceState& state) {
    return state.active && (!state.endReached || (state.at(kEnvelopeEndFlag) && !state.at(kAmpFinished)));
  }
  // The voice advances through its wave and can run on the batch path.
  static bool keepsSounding(const VoiceState& state) {
    return !state.resting && state.active && state.startStage >= 3 && state.at(kPhaseStep) != 0;
  }

  void setIdleSkipping(bool on);
  bool idleSkipping() const { return m_idleSkipping; }
  int silentFramesAhead() const;

  void wake(int voice) { wakeAt(m_voices[voice], m_frameCounter); }
  void wakeAt(VoiceState& state, uint32_t now);

  // Block rendering: up to 256 frames of 64 cells; with stopAtEvent it
  // returns right after the first frame in which a voice raised an event.
  int renderFrames(std::array<int32_t, kCells>* out, int frames, bool stopAtEvent);
  void renderFrame();
  void renderBlock(std::span<std::array<int32_t, kCells>> out);

  static void copyLane(Bundle& to, const Bundle& from, int lane);

  // One send into one mix cell: output x level / 512 truncated toward zero,
  // the cell saturating at 24 bits.
  static int32_t addSend(int32_t cell, int32_t output, int32_t level) {
    const int64_t sum = cell + int64_t(output) * level / 512;
    return int32_t(sum < -0x800000 ? -0x800000 : sum > 0x7FFFFF ? 0x7FFFFF : sum);
  }

  // Tests only: run these voices (or all) on the per-voice reference path
  // instead of the batch path. The engine never sets them.
  void forceScalarPath(bool on) { m_forceScalarAll = on; }
  void forceScalarVoice(int voice, bool on) { m_forceScalar[voice] = on; }
  // Tests only: run the AVX2 wave pass, gathering its taps frame by frame,
  // even where the processor could run its AVX-512 form (32 registers, the
  // taps looked up ahead with permutes).
  void gatherTaps() { m_tapPermutes = false; }
  // Tests only: run the batch lanes one by one, as processors without the
  // bundle-wide wave pass do.
  void laneByLane() { m_laneByLane = true; }

 private:
  int32_t at(int voice, int row) const { return m_voices[voice].at(row); }

  // Cell fetch into delta slot `slot`, then the position moves on.
  void fetchCell(VoiceState& state, int slot);
  void consumeCell(VoiceState& state);
  void selectTapCoefficients(VoiceState& state, int row);
  void runStartFrame(VoiceState& state, uint32_t t);
  static void advanceRampAtStart(LaneRows state, int ramp, uint32_t t);
  // Steps 1 and 2 of a frame: gain glide, wave, phase and ramp slot (or the
  // start frame). The filter and amplifier follow from what they leave.
  void runVoiceFront(VoiceState& state, uint32_t t);
  static void glideGain(VoiceState& state);
  // Wave output, phase and ramp slot of a running voice.
  void runWaveFrame(VoiceState& state, uint32_t t);
  static void runSignal(VoiceState& state);
  // Runs a batch lane's wave pass over the block, recording its signal
  // inputs at `inputs` (its lane of frame 0); `stalled` when its phase step
  // fell to 0. Returns its first event frame, or `frames`.
  // The ramp slots' rows of every frame start out as prefilled below.
  int runBatchLane(VoiceState& state, int frames, int32_t* inputs, bool& stalled);
  // Every frame's ramp-slot rows (amp target, phase step, cutoff and
  // resonance inputs) as the bundle's rows stand, for all its lanes: lanes
  // whose ramps rest then write nothing over the block.
  void prefillRampRows(const Bundle& bundle, int32_t* inputs, int frames);
  // The ramp slots of a batch lane over the block, run ahead of its wave
  // pass (they read nothing the wave pass writes). Records per frame, in
  // the lane's column of `track`, the amp target the gain glide sees and
  // the phase step after the slot, and the filter inputs at `inputs`, whose
  // frames already hold the rows as they stand at the block's start (see
  // `prefillRampRows`). False when the phase step fell to 0; otherwise `finishedAt` is the
  // frame whose slot finished the envelope, or `frames`, and `steps` (if
  // given) sums the recorded phase steps and finds the largest.
  struct StepTotal {
    int64_t quarters = 0;  // the sum of step / 4, each rounded down
    bool negative = false;
    int32_t largest = 0;  // the largest step recorded
  };
  bool runRampSlots(VoiceState& state, int frames, int32_t* inputs, int32_t* track, int& finishedAt,
                    StepTotal* steps = nullptr);
  // The control ticks write every destination again at every tick, most
  // often the value a settled ramp already holds. Its next due slot then
  // only lowers the retarget flag: where that slot falls inside the block
  // of `frames` from frame `n`, the flag is lowered at once, since nothing
  // before it reads the flag, and the settled stretches stay quiet instead
  // of running every slot up to it. The envelope, whose slot acts on the
  // flag in more ways, keeps it.
  static void lowerSpentRetargets(LaneRows state, uint32_t n, int frames);
#if defined(__x86_64__)
  // The wave pass of all batch lanes of a bundle side by side (AVX2 at
  // least), with the same inputs and first event as `runBatchLane` lane by
  // lane. False when a lane's phase step fell to 0; the bundle is then
  // restored and its lanes run one by one.
  bool runBatchBundle(int bundle, int frames, int32_t* inputs, int& firstEvent) {
    return m_tapPermutes ? runBatchBundleAvx512(bundle, frames, inputs, firstEvent)
                         : runBatchBundleAvx2(bundle, frames, inputs, firstEvent);
  }
  bool runBatchBundleAvx2(int bundle, int frames, int32_t* inputs, int& firstEvent);
  bool runBatchBundleAvx512(int bundle, int frames, int32_t* inputs, int& firstEvent);
  template <bool kTapsAhead>
  bool batchBundlePass(int bundle, int frames, int32_t* inputs, int& firstEvent);
#endif
  void runVoiceFrame(VoiceState& state, uint32_t t);
  static void serviceRampSlot(LaneRows state, uint32_t t);
  static void serviceFastRamp(LaneRows state, int ramp, uint32_t t);
  static void serviceSlowRamp(LaneRows state, int ramp, uint32_t t);
  static void serviceAmpSlot(LaneRows state, uint32_t t);
  static void serviceExponential(LaneRows state, int ramp, int32_t roundingBit);
  static void computeLinearStep(LaneRows state, int ramp);
  static void serviceLinear(LaneRows state, int ramp, int32_t roundingBit);
  static void finishEnvelope(LaneRows state);

  // One frame of one voice on the scalar path, with its rest handling;
  // returns whether the frame raised an event.
  bool stepVoice(int voice, uint32_t t, int32_t& blockEntry);
  void restCheck(int voice, uint32_t t);
  static void roundEndedVoiceToSilence(VoiceState& state);
  bool isAtRest(const VoiceState& state, uint32_t t, uint32_t& wakeTime) const;
  static bool rampsAtRestUntil(const VoiceState& state, uint32_t t, uint32_t& wakeTime);
  // Frames from `n` on in which no ramp slot would change anything but the
  // slot counter: 0 when one is due at `n`, kRampsQuietForever when none
  // ever is.
  static uint32_t rampsQuietFrames(LaneRows state, uint32_t n);
  static constexpr uint32_t kRampsQuietForever = 0xFFFFFFFF;
  // The first frame from `n` on where slow ramp k's slot acts: its slot in
  // the rotation, in the round its range allows.
  static uint32_t slowRampDueFrame(LaneRows state, int k, uint32_t slot, uint32_t n);
  int runVoice(int voice, int frames);

  int runBundle(int bundle, int frames, int signalSlot);
  void signalPass(const int* bundles, int count, int frames);
  void mixVoice(const VoiceState& state, const int32_t* block, int frames);
#if defined(__x86_64__)
  // The mix cells into frame-major output eight frames at a time (AVX2);
  // returns the frames done, the rest being left to the plain loop.
  int handOffCells(std::array<int32_t, kCells>* out, int frames) const;
#endif
  int32_t* outputBlock(int voice) { return &m_outputBlocks[size_t(voice) * kBlockStride]; }

  static constexpr size_t kBlockStride = kMaxFrames + 1;
  static constexpr int kSignalInputs = 4;  // wave output, cutoff, resonance, gain
  // Bundles whose signal passes run together, at most.
  static constexpr int kSignalSlots = 4;
  static constexpr int kRampTrackRows = 2;  // glide target, phase step
  static constexpr int kPhaseTrackRows = 2;  // phase, packed taps

  std::span<const uint8_t> m_wave;
  uint32_t m_frameCounter = 0;
  std::array<int32_t, kCells> m_lastFrame{};
  std::array<VoiceState, kVoices> m_voices{};
  std::array<Bundle, kBundles> m_bundles{};
  std::vector<int32_t> m_mix;           // cell-major, kCells x kMaxFrames
  uint64_t m_cellsMixed = 0;            // cells written in this block, one bit each
  std::vector<int32_t> m_outputBlocks;  // kVoices + 1 spare, kBlockStride each
  // Per signal slot, frame and lane: the inputs of the filter stage.
  std::vector<int32_t> m_signalInputs;  // [kSignalSlots][kMaxFrames][kSignalInputs][kLanes]
  // Per frame and lane: what the ramp slots leave for the AVX2 wave pass.
  std::vector<int32_t> m_rampTrack;     // [kMaxFrames][kRampTrackRows][kLanes]
  // Per frame and lane: the AVX2 wave pass's phase and the taps it picks.
  std::vector<int32_t> m_phaseTrack;    // [kMaxFrames][kPhaseTrackRows][kLanes]
  alignas(16) int32_t m_laneMasks[kBundles][kLanes] = {};
  Bundle m_scratch{};
  std::array<Bundle, kBundles> m_bundleBackup{};
  std::array<VoiceState, kVoices> m_voiceBackup{};
  int m_activeVoiceCount = 0;
  bool m_idleSkipping = true;
  bool m_lastFrameSilent = false;
  bool m_forceScalarAll = false;
  bool m_tapPermutes = false;
  bool m_laneByLane = false;
  std::array<bool, kVoices> m_forceScalar{};
};

// The control layer writes a sounding voice's ramps and sends at every
// tick: inline, each write is a few stores.
inline void VoiceBank::wakeAt(VoiceState& state, uint32_t now) {
  state.rampsSettled = 0;  // every setter passes here
  if (!state.resting) return;
  state.resting = 0;
  if (state.active) {
    // The rotation went on while the voice was skipped.
    state.at(kSlotCounter) = int32_t((now + uint32_t(state.at(kSlotCounter)) - state.restStart) & 7);
  }
  state.restCheckDue = 1;
}

inline void VoiceBank::setRampControl(int voice, Ramp ramp, const RampControl& control) {
  VoiceState& state = m_voices[voice];
  wakeAt(state, m_frameCounter);
  const int k = int(ramp);
  state.at(kRampRate + k) = control.rate & 0xFFF;
  state.at(kRampRange + k) = control.rampRange & 3;
  state.at(kRampMode + k) = control.rampMode;
  state.at(kRampHeld + k) = control.hold;
  if (ramp == Ramp::Envelope) {
    state.at(kEnvelopeEndFlag) = control.envelopeEndFlag;
    state.at(kEnvelopeControlWritten) = 1;
  }
  if (writeObserver) writeObserver(voice, ramp, 0, &control);
}

inline void VoiceBank::setRampDestination(int voice, Ramp ramp, int destination) {
  VoiceState& state = m_voices[voice];
  wakeAt(state, m_frameCounter);
  const int k = int(ramp);
  // Resonance lives at four times the scale of the other ramps.
  state.at(kRampTarget + k) = int32_t(uint32_t(destination & 0x3FFFE) << (ramp == Ramp::Resonance ? 2 : 0));
  state.at(kRampRetargeted + k) = 1;
  if (writeObserver) writeObserver(voice, ramp, destination, nullptr);
}

inline void VoiceBank::setSend(int voice, int send, CellSend word) {
  m_voices[voice].sendLevel[send] = int32_t(word & 0x3FF);
  m_voices[voice].sendCell[send] = uint8_t((word >> 16) & 0x3F);
}

}  // namespace gs88
