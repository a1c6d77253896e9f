// The per-voice reference path of the tone generator: voice start, cell
// fetch, the ramps in their slot rotation, the filter and amplifier, and the
// rest detection that lets idle voices be skipped.
#include "synth/sc88pro/voice_bank.h"

#include <algorithm>
#include <utility>

#include "synth/sc88pro/voice_signal.h"

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace gs88 {
namespace {

// The chip's registers wrap at 32 bits; do the same without signed overflow.
int32_t add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t sub32(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t mul32(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int32_t shl32(int32_t a, int shift) { return int32_t(uint32_t(a) << shift); }

int32_t signExtend20(int32_t value) { return int32_t(((uint32_t(value) & 0xFFFFF) ^ 0x80000) - 0x80000); }

constexpr int kLevel = int(Ramp::Level);
constexpr int kResonance = int(Ramp::Resonance);
constexpr int kCutoff = int(Ramp::Cutoff);
constexpr int kPitch = int(Ramp::Pitch);
constexpr int kEnvelope = int(Ramp::Envelope);
// The slow ramps and their slots in the rotation of eight.
constexpr std::pair<int, uint32_t> kSlowRampSlots[] = {{kLevel, 0}, {kResonance, 2}, {kCutoff, 4}, {kPitch, 6}};

int32_t combinedAmpTarget(VoiceBank::LaneRows state) {
  const int32_t env = state.at(VoiceBank::kRampCurrent + kEnvelope);
  const int32_t lvl = state.at(VoiceBank::kRampCurrent + kLevel);
  const int32_t combined = (state.at(VoiceBank::kAmpCombineMode) & 0xFF) == int(AmpCombineMode::Sum)
                               ? shl32(add32(lvl, env), 2)
                               : (mul32(env >> 3, lvl >> 4) >> 8) & ~1;
  return std::min(combined, 0xFFFFE);
}

// Wave output from the accumulated sample and the next three deltas under
// the taps chosen in the previous frame.
inline int32_t interpolate(int32_t accumulator, const int32_t (&taps)[3], const int32_t (&deltas)[3],
                           const int32_t (&shifts)[3], int32_t outputShift) {
  int32_t sum = shl32(accumulator, 2);
  for (int k = 0; k < 3; ++k) {
    const int32_t product = mul32(taps[k], deltas[k]);
    sum = add32(sum, (product & ~3) >> (10 - shifts[k]));
  }
  return signExtend20(sum) >> (3 - outputShift);
}

int32_t interpolatedWave(const VoiceBank::VoiceState& state) {
  int32_t taps[3], deltas[3], shifts[3];
  for (int k = 0; k < 3; ++k) {
    taps[k] = state.at(VoiceBank::kTapCoefficient + k);
    deltas[k] = state.at(VoiceBank::kCellDelta + k);
    shifts[k] = state.at(VoiceBank::kCellShift + k);
  }
  return interpolate(state.at(VoiceBank::kDeltaAccumulator), taps, deltas, shifts, state.at(VoiceBank::kOutputShift));
}

// The delta and shift of the cell at `position`; outside the wave memory,
// and for shift nibbles above 10, the cell is silence.
inline void readCell(std::span<const uint8_t> wave, uint64_t base, uint32_t position, int32_t& delta,
                     int32_t& shift) {
  const uint64_t cell = base + position;
  const uint64_t word = base + uint64_t(position / 64) * 2;
  delta = 0;
  shift = 0;
  if (cell < wave.size() && word + 1 < wave.size()) {
    const unsigned exponents = unsigned(wave[word]) | unsigned(wave[word + 1]) << 8;
    const int32_t nibble = int32_t((exponents >> (4 * ((position / 16) % 4))) & 0xF);
    if (nibble <= 10) {
      delta = int8_t(wave[cell]);
      shift = nibble;
    }
  }
}

// The cursor after a fetch: the loop jump, the turns of the alternate loop
// and the end flag.
inline void advanceCursor(uint32_t& position, int32_t& direction, uint8_t& endReached, uint32_t loopStart,
                          uint32_t endPosition, bool alternateLoop) {
  bool moveOn = true;
  if (position == endPosition) {
    endReached = 1;
    if (!alternateLoop) {
      position = loopStart;
      return;
    }
    if (direction == 1) {
      direction = -1;  // the end cell is read twice
      return;
    }
  }
  if (alternateLoop && direction == -1 && position == loopStart) {
    direction = 1;  // so is the loop-start cell
    moveOn = false;
  }
  if (moveOn) position += uint32_t(direction);
}

// The remainder of phaseStep / 4 is spread over each run of four frames in
// bit-reversed order of the frame counter.
constexpr uint8_t kReversedFrame[4] = {0, 2, 1, 3};  // t & 3 with its two bits swapped

inline int32_t advancePhase(int32_t fraction, int32_t step, uint32_t t) {
  return add32(add32(fraction, step >> 2), (uint32_t(step) & 3) > kReversedFrame[t & 3] ? 1 : 0);
}

inline int32_t glided(int32_t gain, int32_t ampTarget) {
  return add32(gain, add32(mul32(2, sub32(ampTarget >> 4, gain)), 7) >> 4);
}

}  // namespace

VoiceBank::VoiceBank(int voiceCount)
    : m_mix(size_t(kCells) * kMaxFrames),
      m_outputBlocks(size_t(kVoices + 1) * kBlockStride),
      m_signalInputs(size_t(kSignalSlots) * kMaxFrames * kSignalInputs * kLanes),
      m_rampTrack(size_t(kMaxFrames) * kRampTrackRows * kLanes),
      m_phaseTrack(size_t(kMaxFrames) * kPhaseTrackRows * kLanes) {
  for (int v = 0; v < kVoices; ++v) {
    m_voices[v].bundle = &m_bundles[v / kLanes];
    m_voices[v].lane = uint8_t(v % kLanes);
  }
  m_activeVoiceCount = std::clamp((voiceCount + 7) / 8 * 8, 0, kVoices);
#if defined(__x86_64__)
  // The tap rows by permutes instead of a gather, which is slow here.
  m_tapPermutes = cpu_features::avx512bw();
#endif
}

void VoiceBank::setActiveVoiceCount(int count) {
  m_activeVoiceCount = std::clamp((count + 7) / 8 * 8, 0, kVoices);
}

void VoiceBank::startVoice(int voice, const VoiceStart& start) {
  VoiceState& state = m_voices[voice];
  wakeAt(state, m_frameCounter);
  state.waveBase = uint64_t(start.waveBank) * 0x400000 + uint64_t(start.waveBlock) * 0x100000;
  state.loopStart = start.loopStart & 0xFFFFF;
  state.endPosition = start.endPosition & 0xFFFFF;
  state.position = start.startPosition & 0xFFFFF;
  state.direction = start.reverse ? -1 : 1;
  state.alternateLoop = start.alternateLoop;

  state.at(kPhaseFraction) = 0;
  state.at(kPhaseStep) = 0;
  state.at(kOutputShift) = start.outputShift & 3;
  state.at(kWaveOutput) = 0;
  state.at(kDeltaAccumulator) = start.deltaAccumulator & 0x3FFFF;

  const std::pair<Ramp, const VoiceStart::RampStart*> ramps[] = {
      {Ramp::Level, &start.level},   {Ramp::Resonance, &start.resonance}, {Ramp::Cutoff, &start.cutoff},
      {Ramp::Pitch, &start.pitch}, {Ramp::Envelope, &start.envelope},
  };
  for (const auto& [ramp, given] : ramps) {
    const int k = int(ramp);
    state.at(kRampCurrent + k) = given->initial & (ramp == Ramp::Resonance ? 0xFFFFF : 0x3FFFF);
    state.at(kRampStep + k) = 0;
    setRampControl(voice, ramp, given->control);
    setRampDestination(voice, ramp, given->destination);
  }

  state.at(kFilterType) = start.filterType;
  for (int row : {kDecayHalfLevel, kDecayStep, kCutoffCoefficient, kFilterLow, kFilterBand, kFilterOutput, kVoiceOutput}) {
    state.at(row) = 0;
  }
  state.at(kAmpCombineMode) = start.ampCombineMode;
  state.at(kAmpTarget) = int32_t(start.ampTarget & 0xFFFFF);
  state.at(kAmplifierGain) = start.amplifierGain;
  for (int send = 0; send < 4; ++send) setSend(voice, send, start.sends[send]);

  state.at(kAmpFinished) = 0;
  state.at(kSlotCounter) = 0;
  state.startStage = 0;
  state.endReached = 0;
  state.active = 1;
}

void VoiceBank::resetVoice(int voice) {
  VoiceState& state = m_voices[voice];
  wakeAt(state, m_frameCounter);
  state.active = 0;
  for (int row : {kFilterLow, kFilterBand, kFilterOutput, kWaveOutput, kVoiceOutput}) state.at(row) = 0;
}

void VoiceBank::setRampHold(int voice, Ramp ramp, bool hold) {
  VoiceState& state = m_voices[voice];
  wakeAt(state, m_frameCounter);
  state.at(kRampHeld + int(ramp)) = hold ? 1 : 0;
}

void VoiceBank::setAmpCombineMode(int voice, AmpCombineMode mode) {
  VoiceState& state = m_voices[voice];
  wakeAt(state, m_frameCounter);
  state.at(kAmpCombineMode) = uint8_t(mode);
}

void VoiceBank::setIdleSkipping(bool on) {
  m_idleSkipping = on;
  if (on) return;
  for (int v = 0; v < m_activeVoiceCount; ++v) wakeAt(m_voices[v], m_frameCounter);
}

int VoiceBank::silentFramesAhead() const {
  constexpr int kForever = 2147483647;
  if (!m_idleSkipping || !m_lastFrameSilent) return 0;
  if (m_activeVoiceCount < 1) return kForever;
  uint32_t nearest = kForever;
  for (int v = 0; v < m_activeVoiceCount; ++v) {
    const VoiceState& state = m_voices[v];
    if (!state.resting || state.at(kVoiceOutput) != 0) return 0;
    if (state.wakeScheduled) nearest = std::min(nearest, state.wakeTime - m_frameCounter);
  }
  return int(nearest);
}

void VoiceBank::copyLane(Bundle& to, const Bundle& from, int lane) {
  for (int row = 0; row < kRowCount; ++row) to.rows[row][lane] = from.rows[row][lane];
}

// ---------------------------------------------------------------------------
// Wave data

void VoiceBank::fetchCell(VoiceState& state, int slot) {
  int32_t delta, shift;
  readCell(m_wave, state.waveBase, state.position, delta, shift);
  state.at(kCellDelta + slot) = delta;
  state.at(kCellShift + slot) = shift;
  advanceCursor(state.position, state.direction, state.endReached, state.loopStart, state.endPosition,
                state.alternateLoop != 0);
}

void VoiceBank::consumeCell(VoiceState& state) {
  state.at(kDeltaAccumulator) =
      add32(state.at(kDeltaAccumulator), shl32(state.at(kCellDelta), state.at(kCellShift))) & 0x3FFFF;
  for (int k = 0; k < 2; ++k) {
    state.at(kCellDelta + k) = state.at(kCellDelta + k + 1);
    state.at(kCellShift + k) = state.at(kCellShift + k + 1);
  }
  fetchCell(state, 2);
}

void VoiceBank::selectTapCoefficients(VoiceState& state, int row) {
  const InterpolationTaps& taps = kInterpolationCoefficient[row];
  state.at(kTapCoefficient + 0) = taps.c0;
  state.at(kTapCoefficient + 1) = taps.c1;
  state.at(kTapCoefficient + 2) = taps.c2;
}

// ---------------------------------------------------------------------------
// Ramps

void VoiceBank::serviceExponential(LaneRows state, int k, int32_t roundingBit) {
  const bool resonance = k == kResonance;
  const int32_t cur = state.at(kRampCurrent + k);
  const int32_t tgt = state.at(kRampTarget + k);
  if (cur == tgt) {  // targets lie inside the clamp range: nothing moves
    state.at(kRampRetargeted + k) = 0;
    return;
  }
  const int32_t rate = state.at(kRampRate + k);
  int32_t d = sub32(tgt, cur);
  if (resonance) d /= 4;
  int32_t increment = mul32(d >> 3, rate) >> 10;
  if (resonance) increment = shl32(increment, 2);
  int32_t next = add32(cur, increment);
  if ((sub32(tgt, cur) > 0 && next < tgt) || (cur != tgt && rate == 0)) {
    // With rate 0 the rounding bit alone moves it, upward even when the
    // target lies below.
    next = add32(next, resonance ? roundingBit * 2 : roundingBit);
  }
  next = resonance ? std::clamp(next, 0, 0xFFFFF) & ~1 : std::clamp(next, 0, 0x3FFFF);
  state.at(kRampCurrent + k) = next;
  state.at(kRampRetargeted + k) = 0;
}

void VoiceBank::computeLinearStep(LaneRows state, int k) {
  const int32_t cur = state.at(kRampCurrent + k);
  const int32_t tgt = state.at(kRampTarget + k);
  const int32_t product = mul32(sub32(tgt, cur) >> 3, state.at(kRampRate + k));
  const uint32_t raw = ((uint32_t(product) >> 10) & 0x7FFFF) << 1 | (tgt > cur ? 1u : 0u);
  state.at(kRampStep + k) = signExtend20(int32_t(raw));
  state.at(kRampRetargeted + k) = 0;
}

void VoiceBank::serviceLinear(LaneRows state, int k, int32_t roundingBit) {
  const int32_t cur = state.at(kRampCurrent + k);
  const int32_t tgt = state.at(kRampTarget + k);
  if (cur == tgt) return;
  int32_t next = add32(cur, add32(state.at(kRampStep + k), tgt > cur ? roundingBit : 0) >> 1);
  if ((tgt > cur && next > tgt) || (tgt < cur && next < tgt)) next = tgt;
  state.at(kRampCurrent + k) = next;
}

void VoiceBank::advanceRampAtStart(LaneRows state, int k, uint32_t t) {
  const uint32_t round = t >> 3;
  if (state.at(kRampHeld + k) || (round & uint32_t(kRampRangeMask[state.at(kRampRange + k)])) != 0 ||
      state.at(kRampCurrent + k) == state.at(kRampTarget + k)) {
    return;
  }
  const int32_t roundingBit = int32_t(1 - (round & 1));
  if ((state.at(kRampMode + k) & 0xFF) == 1) {
    computeLinearStep(state, k);
    serviceLinear(state, k, roundingBit);
  } else {
    serviceExponential(state, k, roundingBit);
  }
}

void VoiceBank::serviceFastRamp(LaneRows state, int k, uint32_t t) {
  const uint32_t round = t >> 3;
  const int range = state.at(kRampRange + k);
  if (state.at(kRampHeld + k) || (round & uint32_t(kRampRangeMask[range])) != 0) return;
  serviceExponential(state, k, int32_t(1 - ((round >> kRampRangeShift[range]) & 1)));
}

void VoiceBank::serviceSlowRamp(LaneRows state, int k, uint32_t t) {
  const uint32_t round = t >> 3;
  const int range = state.at(kRampRange + k);
  const bool due = (round & uint32_t(kRampRangeMask[range])) == 0;
  const int32_t roundingBit = int32_t(1 - ((round >> kRampRangeShift[range]) & 1));
  const bool held = state.at(kRampHeld + k) != 0;
  if ((state.at(kRampMode + k) & 0xFF) == 1) {
    if (!due) return;
    if (state.at(kRampRetargeted + k)) {
      computeLinearStep(state, k);  // latched; the value moves from the next round
    } else if (!held) {
      serviceLinear(state, k, roundingBit);
    }
    return;
  }
  if (held || !due) return;
  serviceExponential(state, k, roundingBit);
}

void VoiceBank::finishEnvelope(LaneRows state) {
  state.at(kRampHeld + kEnvelope) = 1;
  state.at(kAmpFinished) = 1;
}

void VoiceBank::serviceAmpSlot(LaneRows state, uint32_t t) {
  constexpr int k = kEnvelope;
  state.at(kAmpTarget) = combinedAmpTarget(state);

  const uint32_t round = t >> 1;
  const int range = state.at(kRampRange + k);
  const bool due = (round & uint32_t(kRampRangeMask[range])) == 0;
  const int32_t roundingBit = int32_t(1 - ((round >> kRampRangeShift[range]) & 1));
  const int mode = state.at(kRampMode + k) & 0xFF;
  const bool endFlag = state.at(kEnvelopeEndFlag) != 0;
  int32_t& env = state.at(kRampCurrent + k);
  const int32_t target = state.at(kRampTarget + k);

  if (state.at(kRampHeld + k)) {
    if (due && mode == 1 && state.at(kRampRetargeted + k)) computeLinearStep(state, k);
  } else if (mode == 0) {
    if (endFlag && env == target) {
      finishEnvelope(state);
    } else if (due) {
      serviceExponential(state, k, roundingBit);
    }
  } else if (mode == 1) {
    if (due) {
      if (state.at(kRampRetargeted + k)) {
        computeLinearStep(state, k);
      } else {
        serviceLinear(state, k, roundingBit);
        if (env == target && endFlag) finishEnvelope(state);
      }
    }
  } else if (mode == 2) {
    // Decay: ever faster down to half the level the control found, then
    // ever slower; the frame of the control write does not move it.
    if (state.at(kEnvelopeControlWritten)) {
      state.at(kDecayHalfLevel) = (env >> 1) & ~3;
      state.at(kDecayStep) = 0;
    }
    if (endFlag && env <= 1) {
      finishEnvelope(state);
    } else if (due) {
      const int32_t step = state.at(kDecayStep);
      const int32_t rate = state.at(kRampRate + k);
      const int32_t half = state.at(kDecayHalfLevel);
      int32_t nextStep;
      if (env >= 2 && env > half) {
        nextStep = std::min(sub32(step, rate), -1);
      } else if (env >= 2) {
        nextStep = std::min(add32(step, rate), -1);
      } else {
        nextStep = step < 0 ? std::min(add32(step, rate), -1) : -1;
      }
      const int32_t next = add32(env, add32(step, roundingBit) >> 1);
      env = next < 0 || next > 0x3FFFF ? 0 : next;
      state.at(kDecayStep) = nextStep;
    }
  }
  if (!state.at(kRampHeld + k)) state.at(kEnvelopeControlWritten) = 0;
}

void VoiceBank::serviceRampSlot(LaneRows state, uint32_t t) {
  const int32_t slot = (state.at(kSlotCounter) + 1) & 7;
  state.at(kSlotCounter) = slot;
  switch (slot) {
    case 0:
      serviceFastRamp(state, kLevel, t);
      break;
    case 2:
      serviceFastRamp(state, kResonance, t);
      break;
    case 4:
      state.at(kCutoffCoefficient) = decodeCutoff(state.at(kRampCurrent + kCutoff));
      serviceSlowRamp(state, kCutoff, t);
      break;
    case 6:
      state.at(kPhaseStep) = pitchToPhaseStep(state.at(kRampCurrent + kPitch));
      serviceSlowRamp(state, kPitch, t);
      break;
    default:
      serviceAmpSlot(state, t);
      break;
  }
}

// ---------------------------------------------------------------------------
// One frame

void VoiceBank::runStartFrame(VoiceState& state, uint32_t t) {
  switch (state.startStage) {
    case 0:
      for (int slot = 0; slot < 3; ++slot) fetchCell(state, slot);
      selectTapCoefficients(state, state.at(kPhaseFraction) >> 7);
      break;
    case 1:
      state.at(kPhaseStep) = pitchToPhaseStep(state.at(kRampCurrent + kPitch));
      state.at(kCutoffCoefficient) = decodeCutoff(state.at(kRampCurrent + kCutoff));
      advanceRampAtStart(state.rows(), kPitch, t);
      break;
    default:
      advanceRampAtStart(state.rows(), kCutoff, t);
      break;
  }
  ++state.startStage;
}

void VoiceBank::glideGain(VoiceState& state) {
  state.at(kAmplifierGain) = glided(state.at(kAmplifierGain), state.at(kAmpTarget));
}

void VoiceBank::runWaveFrame(VoiceState& state, uint32_t t) {
  state.at(kWaveOutput) = interpolatedWave(state);
  const int32_t p = advancePhase(state.at(kPhaseFraction), state.at(kPhaseStep), t);
  for (int32_t cells = p >> 14; cells > 0; --cells) consumeCell(state);
  state.at(kPhaseFraction) = p & 0x3FFF;
  selectTapCoefficients(state, (p >> 7) & 0x7F);
  serviceRampSlot(state.rows(), t);
}

void VoiceBank::runVoiceFront(VoiceState& state, uint32_t t) {
  if (state.active && state.startStage >= 2) glideGain(state);
  if (!state.active || state.startStage < 3) {
    state.at(kWaveOutput) = 0;
    if (state.active) runStartFrame(state, t);
    return;
  }
  runWaveFrame(state, t);
}

int VoiceBank::runBatchLane(VoiceState& state, int frames, int32_t* inputs, bool& stalled) {
  // A running voice (active, started, phase step non-zero) stays running
  // through the block: only its gain glide and wave frame run. Its ramp
  // slots run first over the whole block (they read nothing the wave pass
  // writes), so settled stretches take no slot at all; the wave pass then
  // reads the amp targets and phase steps they leave.
  Bundle& bundle = *state.bundle;
  const int lane = state.lane;
  auto row = [&](int r) -> int32_t& { return bundle.rows[r][lane]; };
  int32_t step = row(kPhaseStep);  // the slots move it on
  constexpr size_t kFrameStride = size_t(kSignalInputs) * kLanes;
  constexpr size_t kTrackStride = size_t(kRampTrackRows) * kLanes;
  const int32_t* track = m_rampTrack.data() + lane;
  int finishedAt = frames;
  StepTotal slotSteps;
  if (!runRampSlots(state, frames, inputs, m_rampTrack.data() + lane, finishedAt, &slotSteps)) {
    stalled = true;
    return frames;
  }

  // The wave rows live in locals over the block (byte reads of the wave
  // memory could alias the bundle, so through it they would be reloaded
  // every frame).
  int32_t accumulator = row(kDeltaAccumulator);
  int32_t tap0 = row(kTapCoefficient), tap1 = row(kTapCoefficient + 1), tap2 = row(kTapCoefficient + 2);
  int32_t delta0 = row(kCellDelta), delta1 = row(kCellDelta + 1), delta2 = row(kCellDelta + 2);
  int32_t shift0 = row(kCellShift), shift1 = row(kCellShift + 1), shift2 = row(kCellShift + 2);
  // The 20-bit sum's sign extension and the output shift in one arithmetic
  // shift of the sum moved to the top.
  const int32_t waveShift = 15 - row(kOutputShift);
  int32_t fraction = row(kPhaseFraction);
  int32_t gain = row(kAmplifierGain);
  int32_t wave = row(kWaveOutput);
  uint32_t position = state.position;
  int32_t direction = state.direction;
  uint8_t endReached = state.endReached;
  const uint64_t waveBase = state.waveBase;
  const uint32_t loopStart = state.loopStart, endPosition = state.endPosition;
  const bool alternateLoop = state.alternateLoop != 0;
  const std::span<const uint8_t> memory = m_wave;

  // Most frames the cursor can reach neither its end, nor the turn of an
  // alternate loop, nor the edge of the memory. It can take so many cells
  // before it meets one of those; counting the cells it can take at most
  // (the whole cells of its fraction and of every frame's step, one more
  // per frame for the spread remainder), the frames up to the first in
  // which it could meet one read their cells straight, without the checks.
  int directFrames = 0;
  if (memory.size() >= 4 && frames > 0) {
    const int64_t at = position;
    int64_t safe = INT64_MAX;
    auto before = [&](int64_t cell) {  // cells taken before reaching `cell`
      const int64_t distance = direction > 0 ? cell - at : at - cell;
      if (distance >= 0) safe = std::min(safe, distance);
    };
    before(endPosition);
    if (alternateLoop && direction < 0) before(loopStart);
    before(direction > 0 ? int64_t(memory.size()) - 4 - int64_t(waveBase) + 1 : -1);
    if (int64_t(waveBase) + at > int64_t(memory.size()) - 4) safe = 0;
    // Frame i takes the step the slot of frame i - 1 left: the first frame
    // the step as it stood, and the last slot's step is not taken.
    const int32_t lastStep = track[size_t(frames - 1) * kTrackStride + kLanes];
    const int64_t wholeBlock = int64_t(fraction) + (step >> 2) + slotSteps.quarters - (lastStep >> 2) + frames;
    if (!slotSteps.negative && step >= 0 && (wholeBlock >> 14) <= safe) {
      directFrames = frames;
    } else {
      int64_t bound = fraction;
      int32_t used = step;
      const int32_t* steps = track + kLanes;
      for (; directFrames < frames; ++directFrames, steps += kTrackStride) {
        // Frames [0, directFrames] take at most bound >> 14 cells.
        bound += (used >> 2) + 1;
        if (used < 0 || (bound >> 14) > safe) break;
        used = *steps;
      }
    }
  }

  int firstEvent = frames;
  const int blockFrames = frames;
  const uint32_t frameCounter = m_frameCounter;
  // The constants by value and copies of the rest: through references
  // every store to `inputs` would reload them.
  auto runFrames = [&, blockFrames, frameCounter, waveShift, waveBase, loopStart, endPosition,
                    alternateLoop]<bool kDirect, bool kOneCell>(int begin, int end) {
    int32_t a = accumulator, c0 = tap0, c1 = tap1, c2 = tap2, d0 = delta0, d1 = delta1, d2 = delta2;
    int32_t s0 = shift0, s1 = shift1, s2 = shift2, f = fraction, g = gain, w = wave, dt = step;
    uint32_t at = position;
    int32_t way = direction;
    uint8_t ended = endReached;
    int event = firstEvent;
    int32_t* in = inputs + size_t(begin) * kFrameStride;
    const int32_t* tr = track + size_t(begin) * kTrackStride;
    const uint8_t* cellBytes = memory.data() + (kDirect && waveBase < memory.size() ? waveBase : 0);
    uint32_t cachedWord = 0xFFFFFFFF;
    uint32_t exponents = 0;
    for (int i = begin; i < end; ++i, in += kFrameStride, tr += kTrackStride) {
      const uint32_t t = frameCounter + uint32_t(i);
      const bool endBefore = ended;
      g = glided(g, tr[0]);
      int32_t sum = shl32(a, 2);
      sum = add32(sum, (mul32(c0, d0) & ~3) >> (10 - s0));
      sum = add32(sum, (mul32(c1, d1) & ~3) >> (10 - s1));
      sum = add32(sum, (mul32(c2, d2) & ~3) >> (10 - s2));
      w = shl32(sum, 12) >> waveShift;
      const int32_t p = advancePhase(f, dt, t);
      for (int32_t cells = p >> 14; cells > 0; --cells) {
        a = add32(a, shl32(d0, s0)) & 0x3FFFF;
        d0 = d1;
        d1 = d2;
        s0 = s1;
        s1 = s2;
        if constexpr (kDirect) {
          const uint32_t word = at >> 6;
          if (word != cachedWord) {
            cachedWord = word;
            exponents = unsigned(cellBytes[2 * word]) | unsigned(cellBytes[2 * word + 1]) << 8;
          }
          const int32_t nibble = int32_t((exponents >> (4 * ((at >> 4) & 3))) & 0xF);
          const bool sounding = nibble <= 10;
          d2 = sounding ? int32_t(int8_t(cellBytes[at])) : 0;
          s2 = sounding ? nibble : 0;
          at += uint32_t(way);
          if constexpr (kOneCell) break;
        } else {
          readCell(memory, waveBase, at, d2, s2);
          advanceCursor(at, way, ended, loopStart, endPosition, alternateLoop);
        }
      }
      f = p & 0x3FFF;
      const InterpolationTaps& chosen = kInterpolationCoefficient[(p >> 7) & 0x7F];
      c0 = chosen.c0;
      c1 = chosen.c1;
      c2 = chosen.c2;
      dt = tr[kLanes];
      in[0 * kLanes] = w;
      in[3 * kLanes] = g;
      if constexpr (!kDirect) {
        if (event == blockFrames && !endBefore && ended) event = i;
      }
    }
    accumulator = a;
    tap0 = c0;
    tap1 = c1;
    tap2 = c2;
    delta0 = d0;
    delta1 = d1;
    delta2 = d2;
    shift0 = s0;
    shift1 = s1;
    shift2 = s2;
    fraction = f;
    step = dt;
    gain = g;
    wave = w;
    position = at;
    direction = way;
    endReached = ended;
    firstEvent = event;
  };
  // Steps below 4 x 4000h move the phase less than a whole cell a frame:
  // with the spread remainder and a fraction below 4000h a frame takes one
  // cell at most.
  if (std::max(step, slotSteps.largest) < 0x10000) {
    runFrames.template operator()<true, true>(0, directFrames);
  } else {
    runFrames.template operator()<true, false>(0, directFrames);
  }
  if (directFrames < frames) runFrames.template operator()<false, false>(directFrames, frames);

  row(kDeltaAccumulator) = accumulator;
  row(kTapCoefficient) = tap0;
  row(kTapCoefficient + 1) = tap1;
  row(kTapCoefficient + 2) = tap2;
  row(kCellDelta) = delta0;
  row(kCellDelta + 1) = delta1;
  row(kCellDelta + 2) = delta2;
  row(kCellShift) = shift0;
  row(kCellShift + 1) = shift1;
  row(kCellShift + 2) = shift2;
  row(kPhaseFraction) = fraction;
  row(kAmplifierGain) = gain;
  row(kWaveOutput) = wave;
  state.position = position;
  state.direction = direction;
  state.endReached = endReached;
  stalled = false;
  return std::min(firstEvent, finishedAt);
}

bool VoiceBank::runRampSlots(VoiceState& state, int frames, int32_t* inputs, int32_t* track, int& finishedAt,
                             StepTotal* steps) {
  int64_t quarters = 0;
  int32_t signs = 0;
  int32_t largest = 0;
  constexpr size_t kFrameStride = size_t(kSignalInputs) * kLanes;
  constexpr size_t kTrackStride = size_t(kRampTrackRows) * kLanes;
  const LaneRows lane = state.rows();
  const bool finishedBefore = lane.at(kAmpFinished) != 0;
  finishedAt = frames;
  // What the prefilled frames hold: a quiet stretch after busy frames that
  // came back to it need not write it again.
  const int32_t startTarget = lane.at(kAmpTarget), startStep = lane.at(kPhaseStep);
  const int32_t startCutoff = lane.at(kCutoffCoefficient), startResonance = lane.at(kRampCurrent + kResonance);
  // Held notes often leave every ramp settled, or one moving only every
  // 8th, 32nd or 128th round: until one is due again the slots change
  // nothing but the rotation, so those frames take the rows as they stand
  // (from the block start they already hold them). A lane
  // that keeps being due is asked ever less often.
  if (state.rampsSettled && frames > 0) {
    const int32_t step = lane.at(kPhaseStep);
    if (step == 0) return false;
    lane.at(kSlotCounter) = (lane.at(kSlotCounter) + frames) & 7;
    if (steps) *steps = {int64_t(frames) * (step >> 2), step < 0, std::max(0, step)};
    return true;
  }
  lowerSpentRetargets(lane, m_frameCounter, frames);
  int busyRun = 8;
  for (int i = 0; i < frames;) {
    const uint32_t quietAhead = rampsQuietFrames(lane, m_frameCounter + uint32_t(i));
    if (i == 0 && quietAhead == kRampsQuietForever) state.rampsSettled = 1;
    const int quiet = int(std::min(quietAhead, uint32_t(frames - i)));
    if (quiet > 0) {
      const int32_t target = lane.at(kAmpTarget), step = lane.at(kPhaseStep);
      const int32_t cutoff = lane.at(kCutoffCoefficient), resonance = lane.at(kRampCurrent + kResonance);
      if (step == 0) return false;
      if (i == 0 || (target == startTarget && step == startStep && cutoff == startCutoff &&
                     resonance == startResonance)) {
        inputs += size_t(quiet) * kFrameStride;
        track += size_t(quiet) * kTrackStride;
      } else {
        for (int k = 0; k < quiet; ++k, inputs += kFrameStride, track += kTrackStride) {
          track[0] = target;
          track[kLanes] = step;
          inputs[1 * kLanes] = cutoff;
          inputs[2 * kLanes] = resonance;
        }
      }
      lane.at(kSlotCounter) = (lane.at(kSlotCounter) + quiet) & 7;
      quarters += int64_t(quiet) * (step >> 2);
      signs |= step;
      largest = std::max(largest, step);
      i += quiet;
      busyRun = 8;
    } else {
      busyRun = std::min(busyRun * 2, kMaxFrames);
    }
    const int busyEnd = std::min(frames, i + busyRun);
    for (; i < busyEnd; ++i, inputs += kFrameStride, track += kTrackStride) {
      const uint32_t t = m_frameCounter + uint32_t(i);
      track[0] = lane.at(kAmpTarget);
      serviceRampSlot(lane, t);
      const int32_t step = lane.at(kPhaseStep);
      if (step == 0) return false;
      track[kLanes] = step;
      quarters += step >> 2;
      signs |= step;
      largest = std::max(largest, step);
      inputs[1 * kLanes] = lane.at(kCutoffCoefficient);
      inputs[2 * kLanes] = lane.at(kRampCurrent + kResonance);
      // The flag only ever rises in a slot, so its first frame is the event.
      if (finishedAt == frames && !finishedBefore && lane.at(kAmpFinished)) finishedAt = i;
    }
  }
  if (steps) *steps = {quarters, signs < 0, largest};
  return true;
}

inline uint32_t VoiceBank::slowRampDueFrame(LaneRows state, int k, uint32_t slot, uint32_t n) {
  const uint32_t e = n + ((slot + 7 - uint32_t(state.at(kSlotCounter))) & 7);
  return e + 8 * ((0u - (e >> 3)) & uint32_t(kRampRangeMask[state.at(kRampRange + k)]));
}

void VoiceBank::lowerSpentRetargets(LaneRows state, uint32_t n, int frames) {
  for (const auto& [k, slot] : kSlowRampSlots) {
    // A slow ramp in linear mode latches its step at the retarget, held or
    // not: with the target reached, a step of 0.
    const bool linear = (k == kCutoff || k == kPitch) && (state.at(kRampMode + k) & 0xFF) == 1;
    if (!state.at(kRampRetargeted + k) || state.at(kRampCurrent + k) != state.at(kRampTarget + k) ||
        (state.at(kRampHeld + k) && !linear)) {
      continue;
    }
    if (slowRampDueFrame(state, k, slot, n) - n >= uint32_t(frames)) continue;
    state.at(kRampRetargeted + k) = 0;
    if (linear) state.at(kRampStep + k) = 0;
  }
}

void VoiceBank::runSignal(VoiceState& state) {
  const VoiceSignal::State next = VoiceSignal::step(
      {state.at(kFilterLow), state.at(kFilterBand), state.at(kFilterOutput)}, state.at(kFilterType),
      state.at(kWaveOutput), state.at(kCutoffCoefficient), state.at(kRampCurrent + kResonance),
      state.at(kAmplifierGain));
  state.at(kFilterLow) = next.low;
  state.at(kFilterBand) = next.band;
  state.at(kFilterOutput) = next.output;
  state.at(kVoiceOutput) = next.voiceOutput;
}

void VoiceBank::runVoiceFrame(VoiceState& state, uint32_t t) {
  runVoiceFront(state, t);
  runSignal(state);
}

// ---------------------------------------------------------------------------
// Rest

bool VoiceBank::stepVoice(int voice, uint32_t t, int32_t& blockEntry) {
  VoiceState& state = m_voices[voice];
  if (state.resting) {
    if (state.wakeScheduled && t == state.wakeTime) {
      wakeAt(state, t);
    } else {
      blockEntry = state.at(kVoiceOutput);
      return false;
    }
  }
  blockEntry = state.at(kVoiceOutput);  // a voice reaches the mix one frame late
  const bool endBefore = state.endReached;
  const bool finishedBefore = state.at(kAmpFinished) != 0;
  runVoiceFrame(state, t);
  const bool event = (!endBefore && state.endReached) || (!finishedBefore && state.at(kAmpFinished));
  restCheck(voice, t);
  return event;
}

void VoiceBank::restCheck(int voice, uint32_t t) {
  VoiceState& state = m_voices[voice];
  // Lanes are checked on staggered frames so the test spreads over 8 frames.
  if (!m_idleSkipping || !(state.restCheckDue || (t & 7) == uint32_t(voice % kLanes))) return;
  state.restCheckDue = 0;
  roundEndedVoiceToSilence(state);
  uint32_t wakeTime = 0;
  if (!isAtRest(state, t, wakeTime)) return;
  state.resting = 1;
  state.restStart = t + 1;
  state.wakeTime = wakeTime;
  state.wakeScheduled = wakeTime != 0;
}

void VoiceBank::roundEndedVoiceToSilence(VoiceState& state) {
  // The gain glide stalls at 3, so an ended voice would hum on for ever.
  if (state.active && state.startStage >= 3 && state.at(kPhaseStep) == 0 && state.at(kAmpTarget) < 80 &&
      state.at(kAmplifierGain) <= 3) {
    for (int row : {kAmplifierGain, kVoiceOutput, kFilterOutput, kFilterLow, kFilterBand}) state.at(row) = 0;
  }
}

namespace {

// One more filter and amplifier step would change nothing.
bool signalAtFixedPoint(const VoiceBank::VoiceState& state, int32_t wave) {
  const VoiceSignal::State next = VoiceSignal::step(
      {state.at(VoiceBank::kFilterLow), state.at(VoiceBank::kFilterBand), state.at(VoiceBank::kFilterOutput)},
      state.at(VoiceBank::kFilterType), wave, state.at(VoiceBank::kCutoffCoefficient),
      state.at(VoiceBank::kRampCurrent + kResonance), state.at(VoiceBank::kAmplifierGain));
  return next.low == state.at(VoiceBank::kFilterLow) && next.band == state.at(VoiceBank::kFilterBand) &&
         next.output == state.at(VoiceBank::kFilterOutput) && next.voiceOutput == state.at(VoiceBank::kVoiceOutput);
}

}  // namespace

bool VoiceBank::isAtRest(const VoiceState& state, uint32_t t, uint32_t& wakeTime) const {
  wakeTime = 0;
  if (!state.active) return state.at(kWaveOutput) == 0 && signalAtFixedPoint(state, 0);
  if (state.startStage < 3 || state.at(kPhaseStep) != 0) return false;
  const int32_t gain = state.at(kAmplifierGain);
  if (uint32_t(add32(mul32(2, sub32(state.at(kAmpTarget) >> 4, gain)), 7)) > 15) return false;
  if (gain != 0 || state.at(kVoiceOutput) != 0) {
    const InterpolationTaps& taps = kInterpolationCoefficient[state.at(kPhaseFraction) >> 7];
    if (state.at(kTapCoefficient) != taps.c0 || state.at(kTapCoefficient + 1) != taps.c1 ||
        state.at(kTapCoefficient + 2) != taps.c2) {
      return false;
    }
    const int32_t wave = interpolatedWave(state);
    if (wave != state.at(kWaveOutput) || !signalAtFixedPoint(state, wave)) return false;
  }
  return rampsAtRestUntil(state, t, wakeTime);
}

bool VoiceBank::rampsAtRestUntil(const VoiceState& state, uint32_t t, uint32_t& wakeTime) {
  const uint32_t quiet = rampsQuietFrames(state.rows(), t + 1);
  if (quiet == kRampsQuietForever) return true;
  if (quiet == 0) return false;
  wakeTime = t + 1 + quiet;
  return true;
}

uint32_t VoiceBank::rampsQuietFrames(LaneRows state, uint32_t n) {
  const uint32_t slotCounter = uint32_t(state.at(kSlotCounter));
  // The nearest frame wins, so the checks run from the likeliest nearest
  // on, and a check that could not come nearer is skipped (the pitch and
  // cutoff decoding above all).
  uint32_t nearest = kRampsQuietForever;  // distance from n; real ones stay far below
  auto candidate = [&](uint32_t frame) { nearest = std::min(nearest, frame - n); };
  // First frame from n on whose rotation slot is `slot`.
  auto slotFrame = [&](uint32_t slot) { return n + ((slot + 7 - slotCounter) & 7); };

  const uint32_t oddFrame = ((slotCounter + 1) & 1) ? n : n + 1;
  const bool envelopeHeld = state.at(kRampHeld + kEnvelope) != 0;
  if (state.at(kEnvelopeControlWritten) || (state.at(kEnvelopeEndFlag) && !envelopeHeld) ||
      state.at(kAmpTarget) != combinedAmpTarget(state)) {
    candidate(oddFrame);
  }
  const int mode = state.at(kRampMode + kEnvelope) & 0xFF;
  const bool retargeted = state.at(kRampRetargeted + kEnvelope) != 0;
  const int32_t env = state.at(kRampCurrent + kEnvelope);
  const bool moving = envelopeHeld ? mode == 1 && retargeted
                      : mode == 2  ? env != 0 || state.at(kDecayStep) != -1
                                   : retargeted || env != state.at(kRampTarget + kEnvelope);
  if (moving) {
    candidate(oddFrame +
              2 * ((0u - (oddFrame >> 1)) & uint32_t(kRampRangeMask[state.at(kRampRange + kEnvelope)])));
  }
  if (nearest == 0) return 0;

  for (const auto& [k, slot] : kSlowRampSlots) {
    if (state.at(kRampRetargeted + k) ||
        (!state.at(kRampHeld + k) && state.at(kRampCurrent + k) != state.at(kRampTarget + k))) {
      candidate(slowRampDueFrame(state, k, slot, n));
    }
  }
  if (slotFrame(4) - n < nearest && state.at(kCutoffCoefficient) != decodeCutoff(state.at(kRampCurrent + kCutoff))) {
    candidate(slotFrame(4));
  }
  if (slotFrame(6) - n < nearest && pitchToPhaseStep(state.at(kRampCurrent + kPitch)) != state.at(kPhaseStep)) {
    candidate(slotFrame(6));
  }
  return nearest;
}

int VoiceBank::runVoice(int voice, int frames) {
  VoiceState& state = m_voices[voice];
  int32_t* block = outputBlock(voice);
  int firstEvent = frames;
  for (int i = 0; i < frames;) {
    const uint32_t t = m_frameCounter + uint32_t(i);
    if (state.resting && !(state.wakeScheduled && t == state.wakeTime)) {
      // Fill the whole resting run at once.
      int run = frames - i;
      if (state.wakeScheduled) run = int(std::min<uint32_t>(uint32_t(run), state.wakeTime - t));
      std::fill(block + i, block + i + run, state.at(kVoiceOutput));
      i += run;
      continue;
    }
    if (stepVoice(voice, t, block[i]) && firstEvent == frames) firstEvent = i;
    ++i;
  }
  return firstEvent;
}

}  // namespace gs88
