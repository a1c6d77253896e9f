/*
 * Renders the two players and two DSPs block by block into the float rings and applies the timed
 * writes. Every write method first renders up to its time, reports itself to the observer, then
 * changes one player, one DSP or the master level, so writes act at block boundaries in call
 * order. block gathers each active voice's frames into an interleaved input buffer, runs each DSP
 * over it, and mixes the DSP outputs through a gain that glides toward the master level.
 * Segment-end bits from the last two blocks wait in doneLatest and doneEarlier until the control
 * side takes them.
 */
#include "synth/cm64/pcm/pcm_board.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace cm64sim::pcm {

namespace {

// Single-precision constants of the mixing stage, each the float nearest
// the decimal.
constexpr float kGlideRate = 0.003803723026f;
constexpr float kFactorOffset = -0.014862745069f;
constexpr float kFactorScale = 1.015087008f;
constexpr float kSnap = 1.0f / 65536.0f;

}  // namespace

PcmBoard::PcmBoard(std::span<const uint8_t> waveMemory)
    : ringLeft(kRingFrames, 0.0f),
      ringRight(kRingFrames, 0.0f),
      voiceIn0(32 * 32, 0),
      dspOut0(32 * 8, 0) {
  const uint8_t* wave = waveMemory.data();
  // A short memory is copied into a zero-filled buffer of full size, so every player can read all
  // kWaveBytes addresses.
  if (waveMemory.size() < kWaveBytes) {
    ownWave_.assign(kWaveBytes, 0);
    std::copy(waveMemory.begin(), waveMemory.end(), ownWave_.begin());
    wave = ownWave_.data();
  }
  for (Lp& p : players) p.wave = wave;
  resetHardware();
  // Master level 0 gives a target gain of 1, so the gain starts settled.
  masterLevel = 0;
  gain = 1.0f;
}

void PcmBoard::resetHardware() {
  for (Lp& p : players) p.reset();
  for (Rcc& d : dsps) d.reset();
  maxLateness = 0;
  clock = readIndex = 0;
  doneEarlier = doneLatest = armed = carried = 0;
  doneTime = 0;
}

// Example: a gain of 1 gives (1 − 0.014863) × 1.015087 ≈ 1. Gains below the offset clamp to 0.
float PcmBoard::outputFactor(float g) { return std::clamp((g + kFactorOffset) * kFactorScale, 0.0f, 1.0f); }

float PcmBoard::targetGain() const { return float(masterLevel) / -255.0f + 1.0f; }

// Each frame moves the gain 0.0038 of the remaining distance toward the goal. Within 1/65536 it
// snaps to the goal, so the approach ends and gain == goal can hold.
void PcmBoard::glide(float goal) {
  const float d = goal - gain;
  if (d > -kSnap && d < kSnap) {
    gain = goal;
  } else {
    gain = std::fma(d, kGlideRate, gain);
  }
}

void PcmBoard::renderUntil(uint64_t time) {
  // Example: time 4125 is frame 33, so blocks render until the clock reaches 64. Time 4000 is
  // frame 32 and needs a clock of only 32.
  const uint64_t frame = time / kUnitsPerFrame;
  const uint64_t boundary = (frame + kBlock - 1) / kBlock * kBlock;
  if (clock > boundary) maxLateness = std::max<uint32_t>(maxLateness, uint32_t(std::min<uint64_t>(clock - boundary, UINT32_MAX)));
  while (clock < boundary) block();
}

void PcmBoard::block() {
  // The clock and the ring size are both multiples of 32, so a block's frames never wrap in the
  // ring.
  const size_t s = size_t(clock & (kRingFrames - 1));
  const float goal = targetGain();
  // When nothing sounds and both DSPs are quiet, the rings get silence. DSPs without mode bit 0
  // and the gain still advance 32 frames.
  if (players[0].active == 0 && players[1].active == 0 && dsps[0].quiet() && dsps[1].quiet()) {
    for (Rcc& d : dsps) {
      if (!(d.mode & 1)) d.skipFrames(kBlock);
    }
    std::fill_n(ringLeft.begin() + std::ptrdiff_t(s), kBlock, 0.0f);
    std::fill_n(ringRight.begin() + std::ptrdiff_t(s), kBlock, 0.0f);
    if (gain != goal) {
      for (uint32_t f = 0; f < kBlock; ++f) glide(goal);
    }
    clock += kBlock;
    return;
  }

  int32_t* voiceIn[2] = {voiceIn0.data(), voiceIn1.data()};
  unsigned done[2] = {0, 0};
  for (int p = 0; p < 2; ++p) {
    Lp& lp = players[size_t(p)];
    lp.sounding = 0;
    // Each set bit of active is one voice. The voice writes column v of the 32 × 32 input buffer
    // and may set its bit in done[p].
    for (uint32_t bits = lp.active; bits;) {
      const int v = std::countr_zero(bits);
      bits &= bits - 1;
      lp.chunk(v, 0, int(kBlock), voiceIn[p] + v, done[p]);
    }
  }
  // The previous block's ends join doneEarlier, and this block's ends replace doneLatest: player 0
  // in bits 0-31 and player 1 in bits 32-63, matching voice & 63. doneTime is the frame where this
  // block ends.
  doneEarlier |= doneLatest;
  doneLatest = uint64_t(done[0]) | uint64_t(done[1]) << 32;
  doneTime = clock + kBlock;

  // A DSP that renders fewer than 32 frames contributes silence for the whole block.
  if (dsps[0].render(int(kBlock), voiceIn0.data(), dspOut0.data(), players[0].sounding) != int(kBlock)) {
    std::fill(dspOut0.begin(), dspOut0.end(), int16_t(0));
  }
  if (dsps[1].render(int(kBlock), voiceIn1.data(), dspOut1.data(), players[1].sounding) != int(kBlock)) {
    dspOut1.fill(0);
  }

  // When settled, the factor is computed once. Otherwise the gain glides and the factor is
  // recomputed every frame.
  const bool settled = gain == goal;
  float factor = settled ? outputFactor(gain) : 0.0f;
  for (uint32_t f = 0; f < kBlock; ++f) {
    if (!settled) {
      glide(goal);
      factor = outputFactor(gain);
    }
    // Each DSP frame has 8 slots: slot 2 of both DSPs sums to left and slot 0 to right.
    const int left = dspOut0[8 * f + 2] + dspOut1[8 * f + 2];
    const int right = dspOut0[8 * f + 0] + dspOut1[8 * f + 0];
    ringLeft[s + f] = factor * float(left);
    ringRight[s + f] = factor * float(right);
  }
  clock += kBlock;
}

void PcmBoard::rcc(uint64_t time, Cause cause, const RccEvent& event, int which) {
  renderUntil(time);
  report(time, cause, 9, which, event.value, event);
  // Any `which` other than 0 selects DSP 1. Kind 0 acts only on index 13, and kind 5 sets the
  // board's master level whichever DSP is named.
  Rcc& dsp = dsps[which == 0 ? 0 : 1];
  switch (event.kind) {
    case 0:
      if (event.index == 13) dsp.setMode(uint8_t(event.value));
      break;
    case 1: dsp.setRegister(event.index, event.value); break;
    case 2: dsp.setParameter(event.index, spreadStepWord(event.value & 0x3FFFF)); break;
    case 5: masterLevel = uint8_t(event.value); break;
    default: break;
  }
}

void PcmBoard::lpEnableGroup(uint64_t time, Cause cause, int group, uint8_t mask) {
  renderUntil(time);
  report(time, cause, 8, group, mask);
  // Group bit 2 picks the player and bits 0-1 its 8-voice group. For example, group 5 is player 1,
  // voices 8-15.
  players[size_t((group >> 2) & 1)].enableGroup(8 * (group & 3), mask);
}

void PcmBoard::lpEnvelope(uint64_t time, Cause cause, int voice, uint8_t code, uint8_t rate, bool flag) {
  renderUntil(time);
  report(time, cause, 3, voice, uint32_t(code) << 8 | rate);
  Lp& lp = player(voice);
  const int v = voice & 31;
  lp.setEnvelope(v, code, rate);
  // Clearing the voice's pending bits means a segment end found before this write is never
  // delivered after it.
  const uint64_t bit = uint64_t(1) << (voice & 63);
  doneEarlier &= ~bit;
  doneLatest &= ~bit;
  // Tested after setEnvelope: an active voice that is still moving yet already at its new target,
  // with a rate of 1-254, is armed for the control side.
  if (flag && ((lp.active >> v) & 1) && lp.moving[size_t(v)] && lp.level[size_t(v)] == lp.target[size_t(v)] &&
      rate >= 1 && rate <= 254) {
    armed |= bit;
  }
}

// This setter and the ones after it run in the same order: render to the write's time, report it
// with its register number, then apply it to the player chosen by voice bit 5.
void PcmBoard::lpLevelLow(uint64_t time, Cause cause, int voice, uint16_t value) {
  renderUntil(time);
  report(time, cause, 0, voice, value);
  player(voice).setLevelLow(voice & 31, value);
}

void PcmBoard::lpEnd(uint64_t time, Cause cause, int voice, uint16_t word) {
  renderUntil(time);
  report(time, cause, 6, voice, word);
  player(voice).setEnd(voice & 31, word);
}

void PcmBoard::lpLoop(uint64_t time, Cause cause, int voice, uint16_t word) {
  renderUntil(time);
  report(time, cause, 7, voice, word);
  player(voice).setLoop(voice & 31, word);
}

void PcmBoard::lpModeLevelHigh(uint64_t time, Cause cause, int voice, uint16_t word) {
  renderUntil(time);
  report(time, cause, 1, voice, word);
  player(voice).setModeLevelHigh(voice & 31, word);
}

void PcmBoard::lpPitch(uint64_t time, Cause cause, int voice, uint16_t value) {
  renderUntil(time);
  report(time, cause, 2, voice, value);
  player(voice).setPitch(voice & 31, value);
}

void PcmBoard::lpPositionLow(uint64_t time, Cause cause, int voice, uint16_t value) {
  renderUntil(time);
  report(time, cause, 4, voice, value);
  player(voice).setPositionLow(voice & 31, value);
}

void PcmBoard::lpPositionHigh(uint64_t time, Cause cause, int voice, uint16_t value) {
  renderUntil(time);
  report(time, cause, 5, voice, value);
  player(voice).setPositionHigh(voice & 31, value);
}

}  // namespace cm64sim::pcm
