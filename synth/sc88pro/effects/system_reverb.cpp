// The system reverb: filtered input, pre-delay, four diffusion allpasses and
// two recirculating loops of two allpasses, all on lines of the module's
// delay memory. The order of tap reads and line writes is what tap
// resolution counts on: a tap of length 0 reads this frame's word only when
// its line was already written this frame.
#include "synth/sc88pro/effects/effect_processor.h"
#include "synth/sc88pro/effects/reverb_taps.h"

namespace gs88 {

using fx::mix;
using fx::sat24;
using fx::scale;
using fx::scale14;
using fx::wrap29;

namespace {

// Field by field: the record is large and refreshed every active frame.
// The parameters are copied later, by `completeSnapshot`.
void refreshSnapshot(EffectProcessor::ReverbSnapshot& snapshot,
                     const std::array<int32_t, 3>& levels, int64_t K,
                     const EffectProcessor::ReverbState& state) {
  snapshot.valid = true;
  snapshot.levels = levels;
  snapshot.input = K;
  snapshot.firstLoopDamped = state.firstLoopDamped;
  snapshot.secondLoopDamped = state.secondLoopDamped;
}

// A snapshot is only ever compared in a frame where every tap is stable.
// When a line some tap reads changed value in this frame, the next frame
// cannot be one (a tap's reach is at least one frame), and that frame, run
// in full, takes a new snapshot: this one would never be compared, so it is
// dropped instead of paying for the copy of the parameters, which in a
// sounding reverb is nearly every frame.
void completeSnapshot(EffectProcessor::ReverbSnapshot& snapshot, const ReverbParameters& P,
                      const DelayMemory& memory, bool withPreDelay) {
  const bool noTapLineChanged = everyReverbTap(P, withPreDelay, [&](const LineTap& tap) {
    return memory.lastChangeTime[DelayMemory::lineOf(tap.line)] != memory.frameCounter;
  });
  if (noTapLineChanged)
    snapshot.parameters = P;
  else
    snapshot.valid = false;
}

}  // namespace

// Inline in both layouts: the call's cost was a tenth of the loop's, and
// the loop's first line, known at each call, folds into the line arithmetic.
[[gnu::always_inline]] inline int32_t EffectProcessor::runReverbLoop(const ReverbLoopParameters& L, DelayMemory& memory,
                                       WritePoint firstLine, int32_t inputTapValue,
                                       int32_t previousDamped, int32_t diffused, int32_t loopLevel,
                                       int64_t* lastWrite, DelayMemory::BatchedWords* batch) {
  // Lines the frame's batch covers leave their records to it.
  const auto put = [&](WritePoint line, int64_t value) {
    if (batch && line < DelayMemory::kBatchedLines)
      memory.store(line, value, *batch);
    else
      memory.write(line, value);
  };
  const int32_t damped =
      mix(scale(inputTapValue, L.dampingInputGain) + scale(previousDamped, L.dampingFeedback));
  // All three reads come before this loop writes anything.
  const int32_t tA = memory.read(L.firstAllpassTap);
  const int32_t tB = memory.read(L.secondAllpassInputTap);
  const int32_t tC = memory.read(L.secondAllpassTap);
  const int32_t w = mix(diffused + scale(tA, L.firstAllpassFeedback) + scale14(damped, loopLevel));
  put(firstLine, w);
  put(WritePoint(firstLine + 1), mix(tA + scale(w, L.firstAllpassFeedforward)));
  const int32_t n = mix(tB + scale(tC, L.secondAllpassFeedback));
  put(WritePoint(firstLine + 2), n);
  const int32_t o = wrap29(scale(n, L.secondAllpassFeedforward) + scale(tC, L.secondAllpassDelayedGain));
  if (lastWrite)
    *lastWrite = o;
  else
    put(WritePoint(firstLine + 3), o);
  return damped;
}

void EffectProcessor::runReverb(const ReverbParameters& P, int32_t send, int32_t insertionMix) {
  ReverbState& st = reverbStateA;
  DelayMemory& mem = memoryA;
  const int32_t in = wrap29(scale(send, P.sendGain) + scale(chorusStateA.toReverb, P.chorusGain) +
                            scale(insertionMix, P.insertionGain) +
                            scale(delayState.toReverb, P.delayGain));
  const bool quiet = inputSilentFor(reverbA, in == 0, {st.outputLeft, st.outputRight});
  inputFilter(in, P.inputFilter, st.inputFilter);
  const int64_t K = scale14(st.inputFilter.lowpassState, levels[1]);

  if (idleSkipping) {
    // The rest check ends at its first tap that is not stable, and in a
    // sounding reverb that is the pre-delay tap on line 0, written with a
    // new word every frame: asked here, the answer costs no call.
    const Rest rest = mem.stable(P.preDelayTap)
                          ? reverbRest(P, mem, st, reverbSnapshotA, K, {levels[2], levels[3], levels[4]}, true)
                          : Rest::active;
    if (rest != Rest::active) {
      if (rest == Rest::silent) {
        reverbSnapshotA.valid = false;
        st.outputLeft = st.outputRight = 0;
      }
      repeatReverbWrites(mem, rest, true, nullptr);
      return;
    }
    if (quiet && reverbMemoryQuiet(P, mem, true)) {
      clearReverb(mem, st, reverbSnapshotA, true);
      return;
    }
    refreshSnapshot(reverbSnapshotA, {levels[2], levels[3], levels[4]}, K, st);
  }

  // Lines 0-11 take their words now and their records together after the
  // loops: no tap read looks at a record.
  DelayMemory::BatchedWords batch;
  const auto& A = P.allpasses;
  const int32_t o0 = mem.read(P.leftTaps[0]);
  const int32_t n0 = mem.read(A[0].tap);
  mem.store(0, K, batch);
  const int32_t p = mem.read(P.preDelayTap);
  const int32_t n1 = mem.read(A[1].tap);
  const int32_t w0 = mix(scale(n0, A[0].feedbackGain) + scale14(p, levels[2]));
  mem.store(1, w0, batch);
  const int32_t n2 = mem.read(A[2].tap);
  const int32_t w1 = mix(n0 + scale(n1, A[1].feedbackGain) + scale(w0, A[0].feedforwardGain));
  mem.store(2, w1, batch);
  const int32_t n3 = mem.read(A[3].tap);
  const int32_t w2 = mix(n1 + scale(n2, A[2].feedbackGain) + scale(w1, A[1].feedforwardGain));
  mem.store(3, w2, batch);
  const int32_t i1 = mem.read(P.firstLoop.inputTap);
  const int32_t w3 = mix(n2 + scale(n3, A[3].feedbackGain) + scale(w2, A[2].feedforwardGain));
  mem.store(4, w3, batch);
  const int32_t diffused = mix(n3 + scale(w3, A[3].feedforwardGain));

  st.firstLoopDamped =
      runReverbLoop(P.firstLoop, mem, 5, i1, st.firstLoopDamped, diffused, levels[3], nullptr, &batch);
  const int32_t i2 = mem.read(P.secondLoop.inputTap);
  st.secondLoopDamped =
      runReverbLoop(P.secondLoop, mem, 9, i2, st.secondLoopDamped, diffused, levels[3], nullptr, &batch);
  mem.noteReverbWrites(batch);

  int64_t left = scale(o0, P.leftTapGains[0]);
  for (size_t k = 1; k < 4; ++k) left += scale(mem.read(P.leftTaps[k]), P.leftTapGains[k]);
  int64_t right = 0;
  for (size_t k = 0; k < 4; ++k) right += scale(mem.read(P.rightTaps[k]), P.rightTapGains[k]);
  st.outputLeft = sat24(scale14(mix(left), levels[4]));
  st.outputRight = sat24(scale14(mix(right), levels[4]));
  if (idleSkipping) {
    // The check visits the pre-delay tap first, and in a sounding reverb
    // its line took a new word this frame: asked here, that answer costs
    // no call.
    if (mem.lastChangeTime[DelayMemory::lineOf(P.preDelayTap.line)] == mem.frameCounter)
      reverbSnapshotA.valid = false;
    else
      completeSnapshot(reverbSnapshotA, P, mem, true);
  }
}

int EffectProcessor::runModuleReverbUpToLoops(const ReverbParameters& P, ReverbState& state,
                                              ReverbSnapshot& snapshot, DelayMemory& memory,
                                              const Levels& moduleLevels, int64_t input,
                                              int64_t* lastWrite, QuietBlock block) {
  const bool quiet = inputSilentFor(block, input == 0, {state.outputLeft, state.outputRight});
  inputFilter(input, P.inputFilter, state.inputFilter);
  const int64_t K = scale14(state.inputFilter.lowpassState, moduleLevels[1]);

  if (idleSkipping) {
    // Without a pre-delay the check's first tap is the first allpass's.
    const Rest rest = memory.stable(P.allpasses[0].tap)
                          ? reverbRest(P, memory, state, snapshot, K, {moduleLevels[3], 0, 0}, false)
                          : Rest::active;
    if (rest != Rest::active) {
      if (rest == Rest::silent) snapshot.valid = false;
      repeatReverbWrites(memory, rest, false, lastWrite);
      return int(rest);
    }
    if (quiet && reverbMemoryQuiet(P, memory, false)) {
      clearReverb(memory, state, snapshot, false);
      if (lastWrite) *lastWrite = 0;
      return int(Rest::silent);
    }
    refreshSnapshot(snapshot, {moduleLevels[3], 0, 0}, K, state);
  }

  // No pre-delay in this layout: line 0 is never written.
  const auto& A = P.allpasses;
  const int32_t n0 = memory.read(A[0].tap);
  const int32_t n1 = memory.read(A[1].tap);
  const int32_t w0 = sat24(wrap29(K + scale(n0, A[0].feedbackGain)));
  memory.write(1, w0);
  const int32_t n2 = memory.read(A[2].tap);
  const int32_t w1 = mix(n0 + scale(n1, A[1].feedbackGain) + scale(w0, A[0].feedforwardGain));
  memory.write(2, w1);
  const int32_t n3 = memory.read(A[3].tap);
  const int32_t w2 = mix(n1 + scale(n2, A[2].feedbackGain) + scale(w1, A[1].feedforwardGain));
  memory.write(3, w2);
  const int32_t i1 = memory.read(P.firstLoop.inputTap);
  const int32_t w3 = mix(n2 + scale(n3, A[3].feedbackGain) + scale(w2, A[2].feedforwardGain));
  memory.write(4, w3);
  const int32_t diffused = mix(n3 + scale(w3, A[3].feedforwardGain));

  state.firstLoopDamped = runReverbLoop(P.firstLoop, memory, 5, i1, state.firstLoopDamped,
                                        diffused, moduleLevels[3], nullptr, nullptr);
  const int32_t i2 = memory.read(P.secondLoop.inputTap);
  state.secondLoopDamped = runReverbLoop(P.secondLoop, memory, 9, i2, state.secondLoopDamped,
                                         diffused, moduleLevels[3], lastWrite, nullptr);
  if (idleSkipping) completeSnapshot(snapshot, P, memory, false);
  return int(Rest::active);
}

void EffectProcessor::clearReverbMemory(int module) {
  DelayMemory& memory = module == 0 ? memoryA : memoryB;
  ReverbState& state = module == 0 ? reverbStateA : reverbStateB;
  for (int line = 0; line <= 12; ++line) memory.clear(WritePoint(line));
  state.firstLoopDamped = 0;
  state.secondLoopDamped = 0;
  (module == 0 ? reverbSnapshotA : reverbSnapshotB).valid = false;
}

}  // namespace gs88
