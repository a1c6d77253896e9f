/*
 * Renders blocks of the chip's output in two stages: each voice adds its frames to four integer
 * buses, then a per-frame loop runs the effect unit and folds the buses and effect outputs into
 * the next frame's mix. It emits the previous frame's mix first. renderBlock picks the block
 * length from the loop-report state and renders first the voices that may report a loop, so the
 * block can be cut at the earliest report. It then renders the other voices singly or in vector
 * lane groups. install, update, completeEnable and synchronizeEnvelopes write the per-voice
 * registers that rendering reads, and completeEnable depends on frameCount, which only mixLoop
 * advances.
 */
#include "synth/sc55/tone_generator.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

#include "synth/resample/same_math.h"

namespace sc55 {

namespace {

// Halves, rounding halves up, because the right shift floors: 5 gives 2 + 1 = 3, and -5 gives -3 +
// 1 = -2.
int32_t half(int32_t x) { return (x >> 1) + (x & 1); }
// Wraps the halved value to 20 bits before adding the rounding bit, so the mixer adds this term
// outside its own wrap.
int32_t half20(int32_t x) { return (x & 1) + tone::wrap20(x >> 1); }

// lrintf of an effect output, which the unit keeps within 20 bits, so
// inside round_nearest's range.
int32_t roundClamped(float x) { return patchsrc::same_math::round_nearest(x); }

// A 16-bit shift register shifting right, with bit 15 fed by the XOR of bits 0, 1, 7 and 12;
// 0xFFFF XORs four ones to 0 and becomes 0x7FFF.
uint16_t nextNoise(uint16_t old) {
  const uint32_t o = old;
  const uint32_t feedback = (o ^ o >> 1 ^ o >> 7 ^ o >> 12) & 1;
  return uint16_t(o >> 1 | feedback << 15);
}

}  // namespace

MixedBuses MixVoiceAndEffectBuses(const std::array<float, 4>& bus, const std::array<int32_t, 6>& main,
                                  const std::array<int32_t, 6>& send) {
  std::array<int32_t, 4> b;
  // Rounds in the current rounding mode, which is to nearest by default, then takes the integer
  // path.
  for (int k = 0; k < 4; ++k) b[k] = int32_t(std::lrintf(bus[k]));
  return MixVoiceAndEffectBuses(b, main, send);
}

MixedBuses MixVoiceAndEffectBuses(const std::array<int32_t, 4>& b, const std::array<int32_t, 6>& main,
                                  const std::array<int32_t, 6>& send) {
  using tone::wrap20;
  MixedBuses m;
  // The last half is added after the wrap, so the order of wrap and additions must stay as written
  // for exact bits. For example, b0 10, main 3, -3 and 7 give wrap20(10 + 2 - 1) + 4 = 15.
  m.mixLeft = wrap20(int64_t(b[0]) + half(main[0]) + half(main[2])) + half20(main[4]);
  m.mixRight = wrap20(int64_t(b[1]) + half(main[1]) + half(main[3])) + half20(main[5]);
  m.reverbIn = wrap20(int64_t(b[2]) + half(send[2])) + half20(send[4]);
  m.chorusIn = wrap20(int64_t(b[3]) + half(send[0]) + half(send[1]) + half(send[3])) + half20(send[5]);
  return m;
}

ToneGenerator::ToneGenerator(std::span<const uint8_t> wave1, std::span<const uint8_t> wave2,
                             std::span<const uint8_t> wave3, uint32_t limit)
    : voiceLimit(std::min(limit, kVoices)) {
  waves.reserve(3);
  // Banks 0, 1 and 2 are the ROMs in argument order, which install's flag bits index.
  for (std::span<const uint8_t> rom : {wave1, wave2, wave3}) waves.push_back(tone::DecodeWaveRom(rom));
}

void ToneGenerator::addWaves(std::vector<std::vector<int32_t>> banks) {
  for (std::vector<int32_t>& bank : banks) {
    // Pads with zeros or cuts each bank to exactly one bank length, so any 20-bit masked address
    // stays inside it.
    bank.resize(tone::kBankSamples, 0);
    waves.push_back(std::move(bank));
  }
}

void ToneGenerator::install(uint32_t v, const VoiceRenderStart& start) {
  if (v >= voiceLimit) return;
  tone::Voice& voice = voices[v];
  const uint32_t address = start.address;
  const uint16_t flags = start.flags;
  // Addresses below 0x1000000 take the ROM bank from flag bits 9-11 (0-7, of which only 0-2 are
  // decoded). Higher addresses pick a bank per 0x100000 step from 3; 0x1234567 gives 0x234567 >>
  // 20 = 2, so bank 5.
  const size_t bank = (address >> 24) == 0 ? size_t(flags >> 9 & 7) : 3 + size_t((address - 0x1000000u) >> 20);
  // A bank that is not there plays silence rather than reading outside one.
  if (bank < waves.size() && !waves[bank].empty()) {
    voice.samples = waves[bank].data();
    voice.addressMask = tone::kAddressMask;
  } else {
    voice.samples = &tone::kSilentSample;
    // Mask 0 sends every read to index 0 of the one silent sample.
    voice.addressMask = 0;
  }
  // Only the low 20 bits are kept once the bank is chosen.
  voice.address = address & tone::kAddressMask;
  voice.loopAddress = start.loopAddress & tone::kAddressMask;
  voice.endAddress = start.endAddress & tone::kAddressMask;
  voice.pingPong = flags >> 6 & 1;
  voice.reverse = flags >> 7 & 1;
  const int8_t slot = start.update.pitchSlot;
  voice.pitchSlot = slot >= 0 ? uint8_t(slot) : uint8_t(flags & 0x1F);
  voice.started = flags >> 5 & 1;
  // Recorded so completeEnable can count frames rendered since this install.
  voice.installFrame = frameCount;
  const VoiceRenderUpdate u = start.update;
  // The update part is applied as a plain update would be, so install also sets pitch, ramps,
  // gains and resonance.
  update(v, u);
}

void ToneGenerator::update(uint32_t v, const VoiceRenderUpdate& u) {
  if (v >= voiceLimit) return;
  tone::Voice& voice = voices[v];
  // Stored under the voice's own index, but rendering reads it through pitchSlot, so one voice can
  // play at another slot's pitch.
  pitch[v] = u.pitch;
  voice.ramps[0].take(u.ramp0);
  voice.ramps[1].take(u.ramp1);
  voice.ramps[2].take(u.ramp2);
  for (int k = 0; k < 4; ++k) voice.gains[k] = u.gains[k];
  voice.resonance = u.resonance & 0x7F;
  voice.reportLoop = u.flags & 1;
  voice.highpassOut = u.flags >> 1 & 1;
}

bool ToneGenerator::completeEnable(uint32_t v, uint16_t value, uint16_t control) {
  if (v >= voiceLimit) return false;
  tone::Voice& voice = voices[v];
  // Needs the started flag and two mix frames since install; the unsigned difference is 1 when
  // installFrame is 100 and frameCount is 101, so the call is refused until 102.
  if (!voice.started || frameCount - voice.installFrame < 2) return false;
  voice.ramps[2].take(control);
  // Drops the value's low bit and moves it up 3 bits: 0x1235 gives 0x1234 << 3 = 0x91A0, the same
  // layout the write path in synchronizeEnvelopes uses.
  voice.ramps[2].current = int32_t(uint32_t(value & 0xFFFE) << 3);
  return true;
}

uint64_t ToneGenerator::synchronizeEnvelopes(uint32_t v, const std::array<uint16_t, 3>& controls,
                                             const std::array<uint16_t, 3>& values) {
  std::array<uint16_t, 3> out = values;
  if (v < voiceLimit) {
    tone::Voice& voice = voices[v];
    const bool sounding = isActive(v) && voice.started;
    for (int k = 0; k < 3; ++k) {
      tone::Ramp& ramp = voice.ramps[k];
      if (controls[k] == 0xFF00) {
        // The written level is value / 2 in bits 4 and up; the returned word stays the value
        // given.
        ramp.current = int32_t(uint32_t(values[k] >> 1) << 4);
        continue;
      }
      // A voice that has not run yet reports the cutoff its first frame
      // will start from.
      int32_t level = sounding ? ramp.current : k == 2 ? ramp.stepFrom(0) : 0;
      // Inverts the write layout: 0x91A0 / 16 * 2 returns 0x1234.
      out[k] = uint16_t(level / 16 * 2);
      ramp.take(0xFF00);
    }
  }
  // For a voice at or above the limit, the given values come back unchanged.
  return uint64_t(out[0]) | uint64_t(out[1]) << 16 | uint64_t(out[2]) << 32;
}

void ToneGenerator::clearBuses(uint32_t n) {
  // Only the first n frames are cleared, since only those are rendered and mixed this block.
  for (auto& bus : buses) std::fill_n(bus.begin(), n, 0);
}

// Resets the walk, filter and ramps 0 and 1, but keeps the addresses and the cutoff ramp, which
// install or completeEnable set.
void ToneGenerator::clearInactive(tone::Voice& voice) {
  voice.phase = 0;
  voice.accumulator = 0;
  voice.lowpass = 0;
  voice.bandpass = 0;
  voice.backward = 0;
  voice.loopReported = 0;
  voice.ramps[0].current = 0;
  voice.ramps[1].current = 0;
}

int32_t ToneGenerator::renderVoice(uint32_t v, uint32_t n, const uint16_t* clocks) {
  // Works on a copy that is written back, so renderBlock can restore a saved voice and render it
  // again.
  tone::Voice voice = voices[v];
  uint32_t first = 0;
  if (!voice.started) {
    clearInactive(voice);
    // The first cutoff step, masked to the 15 bits the filter reads with the low 4 bits cleared;
    // with first set to 1, the voice adds nothing at frame 0.
    voice.ramps[2].current = voice.ramps[2].stepFrom(0) & 0x7FFF0;
    voice.started = 1;
    first = 1;
  }
  const int32_t report =
      tone::renderVoiceFrames(voice, pitch[voice.pitchSlot & (kVoices - 1)], clocks, first, n, buses);
  voices[v] = voice;
  return report;
}

void ToneGenerator::renderLaneGroups(const uint8_t* started, uint32_t count, uint32_t n, const uint16_t* clocks) {
  if (count == 0) return;
  const uint32_t width = tone::simd::laneWidth(wideLanes);
  for (uint32_t first = 0; first < count; first += width) {
    std::array<tone::Voice*, tone::simd::kMaxLanes> slots{};
    std::array<uint16_t, tone::simd::kMaxLanes> pitches{};
    // Lanes past the count keep null pointers and pitch 0.
    for (uint32_t i = 0; i < width && first + i < count; ++i) {
      tone::Voice& voice = voices[started[first + i]];
      slots[i] = &voice;
      pitches[i] = pitch[voice.pitchSlot & (kVoices - 1)];
    }
    // The last flag is false only for the first pass of the block.
    tone::simd::renderLanes(width, slots, pitches, n, clocks, m_laneBuses, first > 0);
  }
  // Lane sums reach the main buses once, after every pass.
  tone::simd::addLaneSums(width, n, m_laneBuses, buses);
}

uint32_t ToneGenerator::renderBlock(std::span<Frame> frames) {
  const uint32_t requested = uint32_t(std::min<size_t>(frames.size(), kMaxBlock));
  if (requested == 0) return 0;
  // The block is a single frame before the generator has run and while a loop report waits.
  uint32_t length = running && pendingLoopVoice < 0 ? requested : 1;
  uint16_t clocks[kMaxBlock];
  // Frame i gets clock - 1 - i in 14 bits, so clock 0 gives 0x3FFF, 0x3FFE and so on. The update
  // after mixing continues that count into the next block.
  for (uint32_t i = 0; i < length; ++i) clocks[i] = uint16_t((clock - 1 - i) & 0x3FFF);
  clearBuses(length);

  int32_t reporter = -1;
  if (running) {
    const uint32_t limit = voiceLimit;
    bool watched[kVoices] = {};
    uint8_t watchedList[kVoices];
    uint32_t watchedCount = 0;
    for (uint32_t v = 0; v < limit; ++v) {
      const tone::Voice& voice = voices[v];
      if (isActive(v) && voice.reportLoop && !voice.loopReported) {
        watched[v] = true;
        watchedList[watchedCount++] = uint8_t(v);
      }
    }
    if (watchedCount > 0) {
      // Voices that may report are rendered first, from copies, so the
      // block can be cut after the report and rendered again to that length.
      tone::Voice copies[kVoices];
      // While a report is pending, watched voices still render, but their reports are ignored.
      const bool takeReport = pendingLoopVoice < 0;
      int32_t reportFrame = -1;
      for (uint32_t i = 0; i < watchedCount; ++i) {
        const uint32_t v = watchedList[i];
        copies[i] = voices[v];
        const int32_t r = renderVoice(v, length, clocks);
        // The earliest frame wins; on a tie the lower voice index stays, since the list is in
        // ascending order.
        if (takeReport && r >= 0 && (reportFrame < 0 || r < reportFrame)) {
          reportFrame = r;
          reporter = int32_t(v);
        }
      }
      if (reporter >= 0) {
        // A report at frame 5 of a 128-frame block cuts it to 6 frames. Every watched voice is
        // restored and re-rendered so none runs past the cut.
        if (uint32_t(reportFrame) + 1 < length) {
          length = uint32_t(reportFrame) + 1;
          clearBuses(length);
          for (uint32_t i = 0; i < watchedCount; ++i) {
            voices[watchedList[i]] = copies[i];
            renderVoice(watchedList[i], length, clocks);
          }
        }
        // Only the chosen voice is marked; the others stay watched in later blocks.
        voices[uint32_t(reporter)].loopReported = 1;
      }
    }

    uint8_t started[kVoices];
    uint32_t startedCount = 0;
    for (uint32_t v = 0; v < limit; ++v) {
      if (watched[v]) continue;
      tone::Voice& voice = voices[v];
      // Watched voices were already rendered and are skipped above. Inactive voices are reset,
      // unstarted ones are rendered singly for their first-frame setup, and started ones are
      // batched.
      if (!isActive(v)) {
        clearInactive(voice);
      } else if (voice.started) {
        started[startedCount++] = uint8_t(v);
      } else {
        renderVoice(v, length, clocks);
      }
    }
    if (quadEnabled) {
      renderLaneGroups(started, startedCount, length, clocks);
    } else {
      for (uint32_t i = 0; i < startedCount; ++i) renderVoice(started[i], length, clocks);
    }
  }

  mixFrames(frames, length, clocks);
  clock = uint16_t((clock - length) & 0x3FFF);
  // Set after mixing, so the next block is one frame long.
  if (reporter >= 0) pendingLoopVoice = reporter;
  return length;
}

namespace {

// The mix loop is compiled twice, as the effect processor's own loop is:
// with the fused multiply-add instruction where x86-64 has it, and without.
// Both give the same floats.
template <class Body>
__attribute__((flatten)) void RunPortable(const Body& body) {
  // flatten inlines the mix loop into each wrapper so it is compiled under that wrapper's target.
  body();
}

#if defined(__x86_64__)
template <class Body>
__attribute__((target("fma"), flatten)) void RunFused(const Body& body) {
  body();
}
#endif

}  // namespace

void ToneGenerator::mixFrames(std::span<Frame> frames, uint32_t n, const uint16_t* clocks) {
  const auto loop = [&] { mixLoop(frames, n, clocks); };
#if defined(__x86_64__)
  if (cpu_features::fma()) {
    RunFused(loop);
    return;
  }
#endif
  RunPortable(loop);
}

void ToneGenerator::mixLoop(std::span<Frame> frames, uint32_t n, const uint16_t* clocks) {
  for (uint32_t i = 0; i < n; ++i) {
    noise = nextNoise(noise);
    // The mix lags the voices by one frame.
    frames[i] = {int32_t(uint32_t(mixLeft) << 12), int32_t(uint32_t(mixRight) << 12)};

    float main[EffectUnit::kOutputs];
    float send[EffectUnit::kOutputs];
    // Uses last frame's reverb and chorus inputs. The very first frame runs with running and warm
    // both false, and warm turns true from the second.
    effect_frame::ProcessFrame(effects, EnvelopeClock::of(clocks[i], running), warm, float(reverbIn), float(chorusIn),
                               main, send);
    std::array<int32_t, 6> mainWords, sendWords;
    for (int k = 0; k < EffectUnit::kOutputs; ++k) {
      mainWords[k] = roundClamped(main[k]);
      sendWords[k] = roundClamped(send[k]);
    }
    std::array<int32_t, 4> bus;
    // Buses hold 32-bit wrapped sums; the mix takes their low 20 bits as signed.
    for (int k = 0; k < 4; ++k) bus[k] = tone::wrap20(buses[k][i]);
    const MixedBuses m = MixVoiceAndEffectBuses(bus, mainWords, sendWords);
    mixLeft = m.mixLeft;
    mixRight = m.mixRight;
    reverbIn = m.reverbIn;
    chorusIn = m.chorusIn;

    if (running) warm = true;
    frameCount += 1;
    running = true;
  }
}

void clearVoiceSlot(ToneGenerator& generator, uint32_t voice) {
  // Bounded by kVoices rather than voiceLimit, so slots above a lowered limit can be cleared.
  if (voice >= ToneGenerator::kVoices) return;
  generator.voices[voice] = tone::Voice{};
  generator.pitch[voice] = 0;
}

}  // namespace sc55
