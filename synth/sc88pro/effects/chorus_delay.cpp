// The chorus (two linearly interpolated taps on line 13, swept by one
// triangle LFO) and the three-tap delay on line 14.
#include "synth/sc88pro/effects/effect_processor.h"

namespace gs88 {

using fx::mix;
using fx::sat24;
using fx::scale;
using fx::scale14;
using fx::signed24;
using fx::wrap29;

namespace {

// Frames back that a chorus tap delay (samples x 4096) reaches, 0 read as a
// whole line.
uint32_t chorusReach(uint32_t delay) {
  const uint32_t n = (delay >> 12) & 0xFFFF;
  return n == 0 ? 65536 : n;
}

// Reads line 13 between two words. The weights add up to 32767, not 32768,
// as the hardware's do.
int32_t interpolatedRead(const DelayMemory& memory, int32_t delay) {
  const uint32_t d = uint32_t(delay);
  const int32_t near = memory.read(DelayMemory::kChorusLine, int32_t(d >> 12));
  const int32_t far = memory.read(DelayMemory::kChorusLine, int32_t((d + 4096) >> 12));
  const int64_t f = int64_t(d & 0xFFF) << 3;
  return sat24(wrap29(int64_t(near) * (f ^ 0x7FFF) / 32768 + int64_t(far) * f / 32768));
}

}  // namespace

bool EffectProcessor::advanceChorusLfo(const ChorusParameters& P, ChorusState& state,
                                       const DelayMemory& memory) const {
  state.lfoPhase = signed24(uint32_t(state.lfoPhase) + uint32_t(P.lfoRate));
  setChorusTapDelays(P, state);
  if (memory.lastValue[DelayMemory::kChorusLine] != 0) return false;
  const uint32_t age = memory.frameCounter - memory.lastChangeTime[DelayMemory::kChorusLine];
  const uint32_t r = uint32_t(state.rightTapDelay);
  const uint32_t l = uint32_t(state.leftTapDelay);
  return age > chorusReach(r) && age > chorusReach(r + 4096) && age > chorusReach(l) &&
         age > chorusReach(l + 4096);
}

void EffectProcessor::runSoundingChorus(const ChorusParameters& P, int32_t in, bool quiet,
                                        bool lineAtRest) {
  ChorusState& st = chorusStateA;
  DelayMemory& mem = memoryA;
  if (idleSkipping && quiet) {
    const bool recentlyChanged = !lineAtRest;
    if (recentlyChanged && chorusMayRound(P, mem)) {
      mem.clear(DelayMemory::kChorusLine);
      st.inputFilter = {};
      st.leftTap = st.toReverb = st.toDelay = st.outputLeft = st.outputRight = 0;
    }
  }

  const int32_t y = inputFilter(in, P.inputFilter, st.inputFilter);
  mem.write(DelayMemory::kChorusLine,
            sat24(scale14(sat24(wrap29(y + scale(st.leftTap, P.feedback))), levels[5])));

  if (advanceChorusLfo(P, st, mem) && idleSkipping) {
    st.leftTap = st.toReverb = st.toDelay = st.outputLeft = st.outputRight = 0;
    return;
  }
  const int32_t a = interpolatedRead(mem, st.rightTapDelay);
  const int32_t b = interpolatedRead(mem, st.leftTapDelay);
  st.leftTap = b;
  const int32_t m = sat24(int64_t(a) + b);
  st.toReverb = sat24(scale14(m, levels[7]));
  st.toDelay = sat24(scale14(m, levels[8]));
  st.outputRight = sat24(scale14(a, levels[6]));
  st.outputLeft = sat24(scale14(b, levels[6]));
}

void EffectProcessor::runModuleChorus(const ChorusParameters& P, ChorusState& state,
                                      DelayMemory& memory, const Levels& moduleLevels,
                                      int64_t input, QuietBlock block) {
  const bool quiet = inputSilentFor(block, input == state.feedbackInput, {state.rightTap, state.leftTap});
  if (idleSkipping && quiet) {
    const bool recentlyChanged =
        memory.frameCounter - memory.lastChangeTime[DelayMemory::kChorusLine] <= 65536 ||
        memory.lastValue[DelayMemory::kChorusLine] != 0;
    if (recentlyChanged && chorusMayRound(P, memory)) {
      memory.clear(DelayMemory::kChorusLine);
      state.inputFilter = {};
      state.rightTap = state.leftTap = state.feedbackInput = state.toReverb = 0;
      input = 0;
    }
  }

  // Here the feedback passes through the input filter; the single layout
  // adds it after.
  inputFilter(input, P.inputFilter, state.inputFilter);
  memory.write(DelayMemory::kChorusLine, sat24(scale14(state.inputFilter.lowpassState, moduleLevels[5])));

  if (advanceChorusLfo(P, state, memory) && idleSkipping) {
    state.rightTap = state.leftTap = 0;
    return;
  }
  state.rightTap = interpolatedRead(memory, state.rightTapDelay);
  state.leftTap = interpolatedRead(memory, state.leftTapDelay);
}

void EffectProcessor::runSoundingDelay(const DelayParameters& P, const DelayTaps& taps, int32_t in,
                                       bool quiet) {
  DelayState& st = delayState;
  DelayMemory& mem = memoryA;
  const bool tapsStable = taps.stable, tapsSilent = taps.silent;
  const int32_t l = taps.left, c = taps.center, r = taps.right;
  if (idleSkipping && quiet && !tapsSilent && mem.readsNoLoudWord(P.leftTap) &&
      mem.readsNoLoudWord(P.centerTap) && mem.readsNoLoudWord(P.rightTap)) {
    mem.clear(DelayMemory::kDelayLine);
    st = {};
    delaySnapshot.valid = false;
    return;
  }

  const int32_t y = inputFilter(in, P.inputFilter, st.inputFilter);
  const std::array<int32_t, 3> delayLevels{levels[9], levels[10], levels[11]};
  if (idleSkipping) {
    // A steady state repeats itself: the line gets its last value again and
    // the outputs stay as they are.
    if (tapsStable && !tapsSilent && delaySnapshot.valid && delaySnapshot.filterOutput == y &&
        delaySnapshot.levels == delayLevels && delaySnapshot.parameters == P && !P.clearing) {
      mem.write(DelayMemory::kDelayLine, mem.lastValue[DelayMemory::kDelayLine]);
      return;
    }
    if (tapsSilent)
      delaySnapshot.valid = false;
    else {
      // The parameters are copied below, once the line is written.
      delaySnapshot.valid = true;
      delaySnapshot.levels = delayLevels;
      delaySnapshot.filterOutput = y;
    }
  }

  mem.write(DelayMemory::kDelayLine,
            sat24(scale14(sat24(wrap29(y + scale(c, P.feedback))), levels[9])));
  if (P.clearing) {
    // Over 3200 frames these nine erases sweep every word that lay 1 to
    // 28800 frames behind the write point when the sweep began.
    for (int32_t length = 3200; length <= 28800; length += 3200)
      mem.erase(DelayMemory::kDelayLine, length);
  }
  if (delaySnapshot.valid) {
    // A snapshot is compared only in a frame whose taps are all stable.
    // When a tapped line changed in this frame, the next frame's taps are
    // not (a tap's reach is at least one frame), and that frame replaces or
    // drops the snapshot: this one would never be compared, so it is
    // dropped instead of paying for the copy of the parameters, which in a
    // sounding delay is nearly every frame. (Dropping is always exact: the
    // frame then runs in full.)
    const bool tapLineChanged = mem.lastChangeTime[DelayMemory::lineOf(P.leftTap.line)] == mem.frameCounter ||
                                mem.lastChangeTime[DelayMemory::lineOf(P.centerTap.line)] == mem.frameCounter ||
                                mem.lastChangeTime[DelayMemory::lineOf(P.rightTap.line)] == mem.frameCounter;
    if (tapLineChanged)
      delaySnapshot.valid = false;
    else
      delaySnapshot.parameters = P;
  }
  if (tapsSilent) {
    st.toReverb = st.outputLeft = st.outputRight = 0;
    return;
  }
  const int32_t L = sat24(wrap29(scale(l, P.leftTapToLeft) + scale(c, P.centerTapToLeft)));
  const int64_t rightSum = scale(c, P.centerTapToRight) + scale(r, P.rightTapToRight);
  st.outputLeft = sat24(scale14(L, levels[10]));
  st.outputRight = sat24(scale14(sat24(wrap29(rightSum)), levels[10]));
  st.toReverb = sat24(scale14(sat24(wrap29(L + rightSum)), levels[11]));
}

void EffectProcessor::setChorusLfoPhase(int module, int32_t phase) {
  (module == 0 ? chorusStateA : chorusStateB).lfoPhase = fx::signed24(uint32_t(phase));
}

}  // namespace gs88
