// Block rendering of the voice bank: bundles of eight voices, the batch path
// for voices that advance through their wave, the signal pass that runs
// their filters and amplifiers over whole blocks, the early stop at the
// first event (with its restore and rerun) and the saturating mix into 64
// cells a frame. Every path gives exactly the per-voice reference's
// integers, events and rest decisions.
#include <algorithm>
#include <cstring>

#include "synth/sc88pro/voice_bank.h"
#include "synth/sc88pro/voice_send_mix.h"
#include "synth/sc88pro/voice_signal_pass.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#include "synth/sc88pro/transpose_avx2.h"
#endif

namespace gs88 {

#if defined(__x86_64__)
namespace {
const bool g_bundleWavePass = cpu_features::avx2();
}  // namespace
#endif

int VoiceBank::runBundle(int bundleIndex, int frames, int signalSlot) {
  Bundle& bundle = m_bundles[bundleIndex];
  int32_t* mask = m_laneMasks[bundleIndex];
  const int firstVoice = bundleIndex * kLanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    const int voice = firstVoice + lane;
    mask[lane] = keepsSounding(m_voices[voice]) && !m_forceScalarAll && !m_forceScalar[voice] ? -1 : 0;
  }

  int firstEvent = frames;
  auto noteEvent = [&](int frame) { firstEvent = std::min(firstEvent, frame); };

  // Batch lanes first, so a lane that has to fall back joins the scalar
  // lanes below. The scratch copy holds the bundle as it was before the
  // block; lanes whose ramps are settled keep their phase step, so where
  // all are, none can fall back and no copy is needed.
  bool anyBatch = false, mayFallBack = false;
  for (int lane = 0; lane < kLanes; ++lane) {
    anyBatch |= mask[lane] != 0;
    mayFallBack |= mask[lane] != 0 && !m_voices[firstVoice + lane].rampsSettled;
  }
  if (anyBatch) {
    if (mayFallBack) m_scratch = bundle;
    int32_t* inputs = &m_signalInputs[size_t(signalSlot) * kMaxFrames * kSignalInputs * kLanes];
    bool bundled = false;
#if defined(__x86_64__)
    if (g_bundleWavePass && !m_laneByLane) {
      int bundleEvent = frames;
      bundled = runBatchBundle(bundleIndex, frames, inputs, bundleEvent);
      if (bundled) {
        for (int lane = 0; lane < kLanes; ++lane) {
          if (mask[lane] && m_idleSkipping && frames > 0) m_voices[firstVoice + lane].restCheckDue = 0;
        }
        noteEvent(bundleEvent);
      } else if (mayFallBack) {
        // (Otherwise it failed before it changed anything.) Its lanes may
        // have found their ramps settled after lowering retargets that the
        // copy still has pending.
        bundle = m_scratch;
        for (int lane = 0; lane < kLanes; ++lane) m_voices[firstVoice + lane].rampsSettled = 0;
      }
    }
#endif
    if (!bundled) prefillRampRows(bundle, inputs, frames);
    for (int lane = 0; lane < kLanes && !bundled; ++lane) {
      if (!mask[lane]) continue;
      VoiceState& state = m_voices[firstVoice + lane];
      const VoiceState before = state;
      bool stalled = false;
      const int laneEvent = runBatchLane(state, frames, inputs + lane, stalled);
      if (stalled) {
        copyLane(bundle, m_scratch, lane);
        state = before;
        mask[lane] = 0;
        continue;
      }
      // The scalar path would have taken its due rest check in the first
      // frame and found the voice moving.
      if (m_idleSkipping && frames > 0) state.restCheckDue = 0;
      noteEvent(laneEvent);
    }
  }

  for (int lane = 0; lane < kLanes; ++lane) {
    if (!mask[lane]) noteEvent(runVoice(firstVoice + lane, frames));
  }
  return firstEvent;
}

void VoiceBank::prefillRampRows(const Bundle& bundle, int32_t* inputs, int frames) {
  constexpr size_t kFrameStride = size_t(kSignalInputs) * kLanes;
  constexpr size_t kTrackStride = size_t(kRampTrackRows) * kLanes;
  int32_t* track = m_rampTrack.data();
  for (int i = 0; i < frames; ++i, inputs += kFrameStride, track += kTrackStride) {
    for (int lane = 0; lane < kLanes; ++lane) {
      track[lane] = bundle.rows[kAmpTarget][lane];
      track[kLanes + lane] = bundle.rows[kPhaseStep][lane];
      inputs[kLanes + lane] = bundle.rows[kCutoffCoefficient][lane];
      inputs[2 * kLanes + lane] = bundle.rows[kRampCurrent + int(Ramp::Resonance)][lane];
    }
  }
}

void VoiceBank::signalPass(const int* bundles, int count, int frames) {
  SignalLanes halves[kSignalSlots][2];
  int32_t* blocks[kSignalSlots][kLanes];
  const int32_t* inputs[kSignalSlots];
  bool whole[kSignalSlots];
  for (int slot = 0; slot < count; ++slot) {
    const int bundleIndex = bundles[slot];
    const Bundle& bundle = m_bundles[bundleIndex];
    const int32_t* mask = m_laneMasks[bundleIndex];
    inputs[slot] = &m_signalInputs[size_t(slot) * kMaxFrames * kSignalInputs * kLanes];
    whole[slot] = (mask[0] | mask[1] | mask[2] | mask[3]) != 0 && (mask[4] | mask[5] | mask[6] | mask[7]) != 0;
    for (int lane = 0; lane < kLanes; ++lane) {
      // Lanes along for the ride write to the spare block.
      blocks[slot][lane] = outputBlock(mask[lane] ? bundleIndex * kLanes + lane : kVoices);
      if (mask[lane]) blocks[slot][lane][0] = bundle.rows[kVoiceOutput][lane];
      SignalLanes& lanes = halves[slot][lane / 4];
      const int i = lane % 4;
      lanes.low[i] = bundle.rows[kFilterLow][lane];
      lanes.band[i] = bundle.rows[kFilterBand][lane];
      lanes.output[i] = bundle.rows[kFilterOutput][lane];
      lanes.filterType[i] = bundle.rows[kFilterType][lane];
      lanes.voiceOutput[i] = bundle.rows[kVoiceOutput][lane];
    }
  }
  const int frameStride = kSignalInputs * kLanes;
  // Whole bundles run together, their recursions side by side, from copies
  // gathered in slot order; a bundle with one half in use runs that half.
  SignalLanes wholeHalves[kSignalSlots][2];
  int32_t* wholeBlocks[kSignalSlots][kLanes];
  const int32_t* wholeInputs[kSignalSlots];
  int wholeCount = 0;
  for (int slot = 0; slot < count; ++slot) {
    if (!whole[slot]) continue;
    std::memcpy(wholeHalves[wholeCount], halves[slot], sizeof(halves[slot]));
    std::memcpy(wholeBlocks[wholeCount], blocks[slot], sizeof(blocks[slot]));
    wholeInputs[wholeCount] = inputs[slot];
    ++wholeCount;
  }
  if (wholeCount > 0) {
    runSignalBundles(wholeHalves, wholeCount, wholeInputs, frameStride, kLanes, frames, &wholeBlocks[0][0]);
  }
  for (int slot = 0, packed = 0; slot < count; ++slot) {
    if (whole[slot]) std::memcpy(halves[slot], wholeHalves[packed++], sizeof(halves[slot]));
  }
  for (int slot = 0; slot < count; ++slot) {
    if (whole[slot]) continue;
    const int32_t* mask = m_laneMasks[bundles[slot]];
    const int half = (mask[0] | mask[1] | mask[2] | mask[3]) != 0 ? 0 : 1;
    runSignalLanes(halves[slot][half], inputs[slot] + half * 4, frameStride, kLanes, frames, blocks[slot] + half * 4);
  }
  for (int slot = 0; slot < count; ++slot) {
    Bundle& bundle = m_bundles[bundles[slot]];
    const int32_t* mask = m_laneMasks[bundles[slot]];
    for (int lane = 0; lane < kLanes; ++lane) {
      if (!mask[lane]) continue;
      const SignalLanes& lanes = halves[slot][lane / 4];
      const int i = lane % 4;
      bundle.rows[kFilterLow][lane] = lanes.low[i];
      bundle.rows[kFilterBand][lane] = lanes.band[i];
      bundle.rows[kFilterOutput][lane] = lanes.output[i];
      bundle.rows[kVoiceOutput][lane] = lanes.voiceOutput[i];
    }
  }
}

void VoiceBank::mixVoice(const VoiceState& state, const int32_t* block, int frames) {
  bool sounding = false;
  for (int t = 0; t < frames && !sounding; ++t) sounding = block[t] != 0;
  if (!sounding) return;

  SendTarget sends[4];
  int count = 0;
  for (int send = 0; send < 4; ++send) {
    if (state.sendLevel[send] == 0) continue;
    // Sends 2 and 3 on one cell: the chip adds only send 3 there.
    if (send == 2 && state.sendCell[2] == state.sendCell[3]) continue;
    const int c = state.sendCell[send];
    const uint64_t bit = uint64_t(1) << c;
    sends[count++] = {&m_mix[size_t(c) * kMaxFrames], state.sendLevel[send], (m_cellsMixed & bit) == 0};
    m_cellsMixed |= bit;
  }
  mixSends(sends, count, block, frames);
}

int VoiceBank::renderFrames(std::array<int32_t, kCells>* out, int frames, bool stopAtEvent) {
  if (frames < 1) return 0;
  int n = std::min(frames, kMaxFrames);
  const int bundleCount = m_activeVoiceCount / kLanes;

  bool mayStop[kBundles] = {};
  int ranFor[kBundles] = {};
  bool anyMayStop = false;
  if (stopAtEvent) {
    for (int b = 0; b < bundleCount; ++b) {
      for (int lane = 0; lane < kLanes && !mayStop[b]; ++lane) mayStop[b] = canNotify(m_voices[b * kLanes + lane]);
      if (!mayStop[b]) continue;
      anyMayStop = true;
      m_bundleBackup[b] = m_bundles[b];
      for (int lane = 0; lane < kLanes; ++lane) m_voiceBackup[b * kLanes + lane] = m_voices[b * kLanes + lane];
    }
  }

  int group[kSignalSlots];
  const int groupSize = signalBundlesAtOnce();
  int grouped = 0;
  auto flushGroup = [&] {
    if (grouped > 0) signalPass(group, grouped, n);
    grouped = 0;
  };
  auto run = [&](int b) {
    ranFor[b] = n;
    const int firstEvent = runBundle(b, n, grouped);
    if (mayStop[b]) n = std::min(n, firstEvent + 1);
    bool anyBatch = false;
    for (int lane = 0; lane < kLanes; ++lane) anyBatch |= m_laneMasks[b][lane] != 0;
    if (!anyBatch) return;
    group[grouped++] = b;
    if (grouped == groupSize) flushGroup();
  };

  if (anyMayStop) {
    for (int b = 0; b < bundleCount; ++b) {
      if (mayStop[b]) run(b);
    }
    flushGroup();
    // Settle: bundles that ran past the final stop are restored and rerun,
    // which may bring the stop earlier still.
    for (;;) {
      bool restored[kBundles] = {};
      bool any = false;
      for (int b = 0; b < bundleCount; ++b) {
        if (!mayStop[b] || ranFor[b] <= n) continue;
        m_bundles[b] = m_bundleBackup[b];
        for (int lane = 0; lane < kLanes; ++lane) m_voices[b * kLanes + lane] = m_voiceBackup[b * kLanes + lane];
        restored[b] = any = true;
      }
      if (!any) break;
      for (int b = 0; b < bundleCount; ++b) {
        if (restored[b]) run(b);
      }
      flushGroup();
    }
  }
  for (int b = 0; b < bundleCount; ++b) {
    if (!mayStop[b]) run(b);
  }
  flushGroup();

  // Only cells that some sounding voice sends to are written; the rest of
  // the frame is 0.
  m_cellsMixed = 0;
  for (int v = 0; v < m_activeVoiceCount; ++v) mixVoice(m_voices[v], outputBlock(v), n);
  int t0 = 0;
#if defined(__x86_64__)
  if (g_bundleWavePass) t0 = handOffCells(out, n);
#endif
  for (int c = 0; c < kCells; ++c) {
    if (m_cellsMixed >> c & 1) {
      const int32_t* cell = &m_mix[size_t(c) * kMaxFrames];
      for (int t = t0; t < n; ++t) out[t][c] = cell[t];
    } else {
      for (int t = t0; t < n; ++t) out[t][c] = 0;
    }
  }

  m_frameCounter += uint32_t(n);
  m_lastFrame = out[n - 1];
  bool silent = true;
  for (int32_t cell : m_lastFrame) silent &= cell == 0;
  m_lastFrameSilent = silent && m_idleSkipping;
  return n;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) int VoiceBank::handOffCells(std::array<int32_t, kCells>* out, int frames) const {
  const int whole = frames & ~7;
  for (int g = 0; g < kCells; g += 8) {
    const unsigned mixed = unsigned(m_cellsMixed >> g) & 0xFF;
    for (int t = 0; t < whole; t += 8) {
      __m256i rows[8];
      for (int c = 0; c < 8; ++c) {
        rows[c] = mixed >> c & 1
                      ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&m_mix[size_t(g + c) * kMaxFrames + size_t(t)]))
                      : _mm256_setzero_si256();
      }
      if (mixed != 0) transpose8x8(rows);
      for (int f = 0; f < 8; ++f) _mm256_storeu_si256(reinterpret_cast<__m256i*>(&out[t + f][size_t(g)]), rows[f]);
    }
  }
  return whole;
}
#endif

void VoiceBank::renderFrame() {
  std::array<int32_t, kCells> frame;
  renderFrames(&frame, 1, false);
}

void VoiceBank::renderBlock(std::span<std::array<int32_t, kCells>> out) {
  for (size_t done = 0; done < out.size();) {
    const int frames = int(std::min<size_t>(out.size() - done, kMaxFrames));
    done += size_t(renderFrames(&out[done], frames, false));
  }
}

}  // namespace gs88
