// The per-part triangle LFO and the pitch pass the main loop runs after
// timer ticks.
#include "synth/cm64/pcm/cm32p_control.h"

#include <algorithm>

#include "synth/cm64/pcm/cm32p_pitch.h"
#include "synth/cm64/pcm/pcm_costs.h"
#include "synth/cm64/pcm/pcm_work.h"

namespace cm64sim::pcm {

namespace {

// The triangle runs between -96 and 95.
constexpr int kLfoTop = 95;
constexpr int kLfoBottom = -96;

}  // namespace

template <class Work>
int16_t Cm32pControl::voicePitch(Work& work, int v) {
  // Renders up to now so the player position read next is current.
  board->renderUntil(work.clock);
  const size_t i = size_t(v);
  const size_t part = alloc.voicePart[i] % kParts;
  if ((board->player(v).position[i & 31] >> 16) >= voiceLoop[i]) {
    // voiceFlag set means a one-shot sample: it is killed and reports kHighestPitch.
    if (voiceFlag[i]) {
      // A one-shot sample has nothing to loop over: it ends here.
      if (alloc.phase[i] != Cm32pAlloc::Free && alloc.phase[i] != Cm32pAlloc::Killed) kill(work.clock, v);
      return kHighestPitch;
    }
    // On reaching the loop the fine offset folds into the base pitch once, and loopEntered keeps
    // the voice out of the rest of this pass.
    basePitch[i] = int16_t(basePitch[i] + voiceFine[i]);
    voiceFine[i] = 0;
    loopEntered[i] = 1;
  }
  const std::array<uint8_t, kPartBytes>& patch = params.parts[part];
  LfoPart& l = lfo[part];
  l.bendRange = patch[4];
  // h puts the value's low byte above the phase's high byte; value 95 with phase 8000h gives
  // 5F80h.
  const int16_t h = int16_t(uint16_t((uint32_t(uint16_t(l.lfoValue)) << 16 | l.lfoPhase) >> 8));
  const LfoParams p{patch[13], patch[14], patch[15], patch[16], patch[17]};
  return tickPitch(program, lfoVoice[i], h, l.modulation, bendTerm(l.bend, l.bendRange), basePitch[i],
                   voiceRhythm[i] != 0, voiceDetune[i], params.system[0], patch[3], patch[2], patch[18], p,
                   pitchTicks);
}

template <class Work>
void Cm32pControl::pitchPass(Work& work) {
  const uint32_t n = pitchTicks;
  for (int part = 0; part < kParts; ++part) {
    if (alloc.voiceCount[size_t(part)] == 0) continue;
    work.run(kPcmCosts[kCostPitchPart], kMaskNoBoard);
    const std::array<uint8_t, kPartBytes>& patch = params.parts[size_t(part)];
    LfoPart& l = lfo[size_t(part)];
    l.bendRange = patch[4];
    const uint32_t p = uint32_t(lfoRate(program, patch[12])) * (64 * n);
    // The low 6 bits are cleared so phase bit 0 keeps the direction: even rises, odd falls.
    const uint32_t step = p & 0xFFC0;
    if ((l.lfoPhase & 1) == 0) {
      const uint32_t sum = uint32_t(l.lfoPhase) + step;
      const uint16_t phase = uint16_t(sum);
      // The rate's high word and the phase carry move the value up.
      l.lfoValue = int16_t(l.lfoValue + int(p >> 16) + int(sum >> 16));
      if (l.lfoValue > kLfoTop) {
        // At the top, 1 - phase makes the phase odd so the next pass falls.
        l.lfoPhase = uint16_t(1 - phase);
        l.lfoValue = kLfoTop;
      } else {
        l.lfoPhase = phase;
      }
    } else {
      const bool borrow = step > l.lfoPhase;
      const uint16_t phase = uint16_t(l.lfoPhase - step);
      l.lfoValue = int16_t(l.lfoValue - int(p >> 16) - (borrow ? 1 : 0));
      if (l.lfoValue <= kLfoBottom) {
        // At the bottom the phase is negated with bit 0 cleared so the next pass rises.
        l.lfoPhase = uint16_t(-phase) & 0xFFFE;
        l.lfoValue = kLfoBottom;
      } else {
        l.lfoPhase = phase;
      }
    }
  }
  for (int v = 63; v >= 0; --v) {
    const size_t i = size_t(v);
    if (alloc.phase[i] == Cm32pAlloc::Free || loopEntered[i]) continue;
    work.run(kPcmCosts[kCostPitchVoice], kMaskNoBoard);
    int pv = voicePitch(work, v);
    const bool modulated = lfo[alloc.voicePart[i] % kParts].modulation != 0;
    const uint8_t c = alloc.partner[i];
    if (c == Cm32pAlloc::kNone) {
      const PcmCost cost = modulated ? kCostPitchOneModulated : kCostPitchOne;
      // The pitch cost is split: the held share is charged with kMaskNoBoard, the rest with
      // kMaskAll.
      work.run(kPcmCosts[cost] - kPcmCosts[kCostPitchHeld], kMaskAll);
      work.run(kPcmCosts[kCostPitchHeld], kMaskNoBoard);
      // A lone voice is capped at kHighestPitch before its frequency word.
      board->lpPitch(work.clock, Cause::PitchPass, v, frequencyWord(program, std::min(pv, kHighestPitch)));
      continue;
    }
    work.run(kPcmCosts[kCostPitchVoice], kMaskNoBoard);
    int pc = voicePitch(work, c & 63);
    // A pair drops together by the excess so its interval stays.
    const int excess = std::max(pv, pc) - kHighestPitch;
    if (excess > 0) {
      pv -= excess;
      pc -= excess;
    }
    const PcmCost cost = modulated ? kCostPitchPairModulated : kCostPitchPair;
    work.run(kPcmCosts[cost] - kPcmCosts[kCostPitchHeld], kMaskAll);
    work.run(kPcmCosts[kCostPitchHeld], kMaskNoBoard);
    board->lpPitch(work.clock, Cause::PitchPass, v, frequencyWord(program, pv));
    board->lpPitch(work.clock, Cause::PitchPass, c & 63, frequencyWord(program, pc));
  }
  // Cleared only after every voice, since voicePitch passes pitchTicks to tickPitch as the tick
  // count.
  pitchTicks = 0;
  loopEntered.fill(0);
}

template int16_t Cm32pControl::voicePitch(PcmWork&, int);
template void Cm32pControl::pitchPass(PcmWork&);

}  // namespace cm64sim::pcm
