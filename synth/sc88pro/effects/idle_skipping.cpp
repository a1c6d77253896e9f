// Idle skipping: per-block quiet tracking, clears of lines no tap can hear,
// reverb rest detection, and the handshake that lets the synth skip whole
// silent stretches. Every shortcut yields the output words the full
// computation would; only memory that no tap can read may differ.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "synth/sc88pro/effects/effect_processor.h"
#include "synth/sc88pro/effects/reverb_taps.h"

namespace gs88 {

using fx::sat24;
using fx::signed24;
using fx::wrap29;

namespace {

bool allTapsStableAtZero(const ReverbParameters& P, const DelayMemory& memory, bool withPreDelay) {
  return everyReverbTap(P, withPreDelay, [&](const LineTap& tap) {
    return memory.stable(tap) && memory.lastValueOf(tap) == 0;
  });
}

// The farthest distance in samples a chorus tap can read.
uint64_t chorusTapReach(int32_t depth, int32_t centre) {
  const uint64_t d = uint64_t(depth < 0 ? -int64_t(depth) : int64_t(depth));
  const uint64_t c = uint64_t(centre < 0 ? -int64_t(centre) : int64_t(centre));
  return std::min<uint64_t>((d * 1024 + c) >> 12, 65533) + 2;
}

bool delayTapsSilent(const DelayParameters& P, const DelayMemory& memory) {
  for (const LineTap* tap : {&P.leftTap, &P.centerTap, &P.rightTap})
    if (!memory.stable(*tap) || memory.lastValueOf(*tap) != 0) return false;
  return true;
}

}  // namespace

void EffectProcessor::setIdleSkipping(bool on) {
  idleSkipping = on;
  forgetSnapshots();
}

EffectProcessor::Rest EffectProcessor::reverbRest(const ReverbParameters& P,
                                                  const DelayMemory& memory,
                                                  const ReverbState& state,
                                                  const ReverbSnapshot& snapshot, int64_t K,
                                                  const std::array<int32_t, 3>& restLevels,
                                                  bool withPreDelay) const {
  bool allZero = true;
  const bool stable = everyReverbTap(P, withPreDelay, [&](const LineTap& tap) {
    allZero = allZero && memory.lastValueOf(tap) == 0;
    return memory.stable(tap);
  });
  if (!stable) return Rest::active;
  if (allZero && K == 0 && state.firstLoopDamped == 0 && state.secondLoopDamped == 0)
    return Rest::silent;
  if (snapshot.valid && snapshot.input == K && snapshot.firstLoopDamped == state.firstLoopDamped &&
      snapshot.secondLoopDamped == state.secondLoopDamped && snapshot.levels == restLevels &&
      snapshot.parameters == P)
    return Rest::holding;
  return Rest::active;
}

void EffectProcessor::repeatReverbWrites(DelayMemory& memory, Rest rest, bool fromLineZero,
                                         int64_t* lastWrite) {
  const bool silent = rest == Rest::silent;
  for (int line = fromLineZero ? 0 : 1; line <= 12; ++line) {
    const int32_t value = silent ? 0 : memory.lastValue[size_t(line)];
    if (line == 12 && lastWrite) {
      *lastWrite = value;
      continue;
    }
    memory.write(WritePoint(line), value);
  }
}

bool EffectProcessor::reverbMemoryQuiet(const ReverbParameters& P, const DelayMemory& memory,
                                        bool withPreDelay) const {
  return everyReverbTap(P, withPreDelay,
                        [&](const LineTap& tap) { return memory.readsNoLoudWord(tap); });
}

void EffectProcessor::clearReverb(DelayMemory& memory, ReverbState& state,
                                  ReverbSnapshot& snapshot, bool fromLineZero) {
  for (int line = fromLineZero ? 0 : 1; line <= 12; ++line) memory.clear(WritePoint(line));
  state = {};
  snapshot.valid = false;
}

bool EffectProcessor::chorusMayRound(const ChorusParameters& P, const DelayMemory& memory) const {
  const uint64_t right = chorusTapReach(P.rightDepth, P.rightCenter);
  const uint64_t left = chorusTapReach(P.leftDepth, P.leftCenter);
  return std::max(right, left) < 4096 || chorusLineQuiet(P, memory);
}

bool EffectProcessor::chorusLineQuiet(const ChorusParameters& P, const DelayMemory& memory) const {
  const uint64_t age = memory.frameCounter - memory.lastLoudTime[DelayMemory::kChorusLine];
  return age > chorusTapReach(P.rightDepth, P.rightCenter) &&
         age > chorusTapReach(P.leftDepth, P.leftCenter);
}

bool EffectProcessor::reverbRestsInSilence(const ReverbParameters& P, const DelayMemory& memory,
                                           const ReverbState& state, bool withPreDelay) const {
  return state == ReverbState{} && allTapsStableAtZero(P, memory, withPreDelay);
}

bool EffectProcessor::chorusRestsInSilence(const ChorusParameters& P, const DelayMemory& memory,
                                           const ChorusState& state) const {
  const bool stateZero = state.inputFilter == InputFilterState{} && state.rightTap == 0 &&
                         state.leftTap == 0 && state.feedbackInput == 0 && state.toReverb == 0 &&
                         state.toDelay == 0 && state.outputLeft == 0 && state.outputRight == 0;
  if (!stateZero || memory.lastValue[DelayMemory::kChorusLine] != 0) return false;
  const uint64_t age = memory.frameCounter - memory.lastChangeTime[DelayMemory::kChorusLine];
  return age > chorusTapReach(P.rightDepth, P.rightCenter) &&
         age > chorusTapReach(P.leftDepth, P.leftCenter);
}

bool EffectProcessor::outputsAtRest(const EffectParameterSet& set) const {
  const int32_t send = sat24(wrap29(set.insertion.sendOffset));
  return pendingOutput.mainLeft == sat24(wrap29(set.mainLeft.outputOffset)) &&
         pendingOutput.mainRight == sat24(wrap29(set.mainRight.outputOffset)) &&
         pendingOutput.out2Left == sat24(wrap29(set.out2.leftOffset)) &&
         pendingOutput.out2Right == sat24(wrap29(set.out2.rightOffset)) &&
         pendingOutput.insertionSend == StereoWord::pack(send, send);
}

bool EffectProcessor::levelsAtRest(const EffectParameterSet& set, bool withModuleB) const {
  for (size_t i = 0; i < levels.size(); ++i)
    if (!levelRampAtRest(levels[i], set.levelTargets[i])) return false;
  if (!withModuleB) return true;
  for (size_t i = 0; i < moduleBLevels.size(); ++i)
    if (!levelRampAtRest(moduleBLevels[i], set.moduleBLevelTargets[i])) return false;
  return levelRampAtRest(moduleBMasterLevel, set.moduleBMasterLevelTarget);
}

bool EffectProcessor::restsInSilence(const EffectParameterSet& set, StereoWord insertionOutput) const {
  if (!idleSkipping || insertionOutput.bits != 0 || storedReturn.bits != 0) return false;
  if (!outputsAtRest(set)) return false;
  if (std::any_of(storedCells.begin(), storedCells.end(), [](int32_t c) { return c != 0; }))
    return false;
  if (!levelsAtRest(set, set.doubleModule)) return false;
  if (!set.doubleModule) {
    return reverbRestsInSilence(set.reverb, memoryA, reverbStateA, true) &&
           chorusRestsInSilence(set.chorus, memoryA, chorusStateA) && delayState == DelayState{} &&
           delayTapsSilent(set.delay, memoryA) && eqStates[0] == EqState{} &&
           eqStates[1] == EqState{};
  }
  return reverbRestsInSilence(set.reverb, memoryA, reverbStateA, false) &&
         chorusRestsInSilence(set.chorus, memoryA, chorusStateA) &&
         reverbRestsInSilence(set.moduleBReverb, memoryB, reverbStateB, false) &&
         chorusRestsInSilence(set.moduleBChorus, memoryB, chorusStateB);
}

EffectOutput EffectProcessor::advanceSilentSamples(const EffectParameterSet& set, int n) {
  const uint32_t frames = uint32_t(n);
  auto advanceModule = [frames](DelayMemory& memory, ChorusState& chorus, const ChorusParameters& P) {
    if (!memory.allZero) memory.clearAll();
    // Modulo 2^24 in unsigned arithmetic: n x rate leaves 32 bits long
    // before a stretch ends.
    chorus.lfoPhase = signed24(uint32_t(chorus.lfoPhase) + frames * uint32_t(P.lfoRate));
    setChorusTapDelays(P, chorus);
    memory.frameCounter += frames;
  };
  advanceModule(memoryA, chorusStateA, set.chorus);
  if (set.doubleModule) advanceModule(memoryB, chorusStateB, set.moduleBChorus);
  for (size_t b = 0; b < quietBlocks.size(); ++b) {
    inputSilentFor(QuietBlock(b), true, {0, 0});
    QuietTrack& q = quietBlocks[b];
    q.count = std::min(q.count + frames - 1, kQuietFrames);
  }
  frameCount += frames;
  return pendingOutput;
}

namespace {

// Appends to a 512-character buffer, never past 511 characters.
void appendBounded(char* buffer, size_t capacity, const char* format, ...) {
  const size_t used = std::char_traits<char>::length(buffer);
  if (used + 1 >= capacity) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer + used, capacity - used, format, args);
  va_end(args);
}

}  // namespace

const char* EffectProcessor::silenceBlocker(const EffectParameterSet& set,
                                            StereoWord insertionOutput) const {
  constexpr size_t kCapacity = 512;
  // Aligned as the dynamic section that follows the thread-local block: a
  // block of alignment 1 can end up a few bytes before a page that section
  // starts, and the linker in use (mold 1.10) then maps the read-only-after-
  // start range from a page it never loads, so the program fails to start.
  alignas(16) thread_local char text[kCapacity];
  text[0] = '\0';
  if (!idleSkipping) appendBounded(text, kCapacity, "idle skipping off; ");
  if (insertionOutput.bits != 0 || storedReturn.bits != 0)
    appendBounded(text, kCapacity, "insertion return; ");
  if (!outputsAtRest(set))
    appendBounded(text, kCapacity, "held out1 %d %d; ", int(pendingOutput.mainLeft),
                  int(pendingOutput.mainRight));
  if (std::any_of(storedCells.begin(), storedCells.end(), [](int32_t c) { return c != 0; }))
    appendBounded(text, kCapacity, "mix cells; ");
  if (!levelsAtRest(set, false)) appendBounded(text, kCapacity, "level ramp; ");
  if (!(reverbStateA == ReverbState{})) appendBounded(text, kCapacity, "reverb state; ");
  if (!allTapsStableAtZero(set.reverb, memoryA, true)) appendBounded(text, kCapacity, "reverb taps; ");
  if (!chorusRestsInSilence(set.chorus, memoryA, chorusStateA)) appendBounded(text, kCapacity, "chorus; ");
  if (!(delayState == DelayState{})) appendBounded(text, kCapacity, "delay state; ");
  if (!delayTapsSilent(set.delay, memoryA)) appendBounded(text, kCapacity, "delay taps; ");
  if (!(eqStates[0] == EqState{}) || !(eqStates[1] == EqState{}))
    appendBounded(text, kCapacity, "eq state; ");
  return text[0] == '\0' ? nullptr : text;
}

}  // namespace gs88
