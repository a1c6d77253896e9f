// The two LFOs of a note: LFO 1 per slot (the tone's), LFO 2 per voice (the
// partial's). Synced LFOs of successive notes of a part with the same tone
// share one running generator, handed on when its leader leaves.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// Caps the phase step per unit in lfoAdvance. Because the cap stays below 32768, a step from a
// non-negative phase can turn negative only by wrapping past 0x7FFF.
constexpr int kMaxLfoIncrement = 10486;
// The largest move the smoothed random waveform (6) makes toward its random target in one
// lfoShapeOutput call.
constexpr int kSmoothedRandomStep = 450;
// With t clamped to ±4000 the product stays within 32 bits: 4000 × 85902 = 343,608,000, which
// gives 5243 after >> 16.
constexpr int32_t kRateControlScale = 85902;
constexpr int kRateControlLimit = 4000;

// LFO generator numbers: LFO 2 of voice v is v, LFO 1 of slot s is 128 + s.
constexpr int lfo1Generator(int slot) { return ControlLayer::kVoices + slot; }

// Maps a 16-bit phase to a triangle that peaks near ±32767 at phase ±16384. The middle half rises
// as 2p, so -16384 gives -32768 and 16383 gives 32766. Outside it, the low 15 bits are read as
// signed and become ~(2x): 16384 gives 32767, 32767 gives 1, -16385 gives -32767 and -32768 gives
// -1.
int triangle(int p) {
  if (p >= -16384 && p <= 16383) return 2 * p;
  const int low15 = int(uint32_t(p) & 0x7FFF);
  const int signed15 = low15 >= 0x4000 ? low15 - 0x8000 : low15;
  return ~(2 * signed15);
}

// Reads a 128-cell table addressed by the top seven phase bits, so i runs 0..127 and the second
// point i + 1 reaches 128. Each cell spans 512 phase units, so an increment above 511 steps over a
// whole cell per unit and the plain cell is returned.
template <class Entry>
int interpolatedRead(Entry entry, int phase, int increment) {
  const int p = int16_t(phase);
  const int i = (p >> 9) & 127;
  if (increment > 511) return entry(i);
  const int a = entry(i);
  const int b = entry(i + 1);
  // The weight carries phase bits 1-8 in its high byte and i in its low byte. With a = 100, b =
  // 300 and w = 32768 the result is 200, wrapped to 16 bits.
  const int w = (((p >> 1) & 0xFF) << 8) | i;
  return int16_t(uint16_t(uint32_t(a + (b - a) * w / 65536)));
}

}  // namespace

int lfoTableRead(const SoundData& sound, int table, int phase, int increment) {
  return interpolatedRead([&](int i) { return sound.lfoWaveTables(table, i); }, phase, increment);
}

// Turns a phase into output by waveform number: 0 sine table, 1 square, 3 triangle, 4 folded
// triangle, 5 held random value, 6 smoothed random, and 8-19 the twelve wave tables. Every other
// number gives the raw phase as a sawtooth. previousOutput matters only to 6, and randomValue only
// to 5 and 6.
int lfoShapeOutput(const SoundData& sound, int waveform, int phase, int increment, int previousOutput,
                   int randomValue) {
  const int p = int16_t(phase);
  switch (waveform) {
    case 0: return interpolatedRead([&](int i) { return sound.lfoSineTable(i); }, p, increment);
    case 1: return p >= 0 ? 0x7FFF : -0x8000;
    case 3: return triangle(p);
    case 4: {
      const int v = triangle(p);
      // The negative half is shifted by -0x7FFF and wrapped, which folds it above zero: v = -32768
      // becomes 1 and v = -2 becomes 32767.
      return v < 0 ? int16_t(uint16_t(uint32_t(v - 0x7FFF))) : v;
    }
    case 5: return int16_t(randomValue);
    case 6: {
      const int y = int16_t(previousOutput);
      const int r = int16_t(randomValue);
      // Moves from the previous output toward r by at most 450: y = 1000 with r = 5000 gives 1450,
      // and with r = 1200 gives 1200. Within 450 of the 16-bit limit in the direction of travel, r
      // is taken directly, so y ± 450 never overflows.
      if (r >= y && y <= 32767 - kSmoothedRandomStep) return std::min(y + kSmoothedRandomStep, r);
      if (r < y && y >= -32768 + kSmoothedRandomStep) return std::max(y - kSmoothedRandomStep, r);
      return r;
    }
    default:
      if (waveform >= 8 && waveform <= 19) return lfoTableRead(sound, waveform - 8, p, increment);
      return p;  // 2, 7, 20 and above: sawtooth
  }
}

// Runs the delay and then the fade for ticks units, returning the fade level in the high 32 bits
// and the delay progress in the low 16. While the fade is zero, progress grows by delayRate modulo
// 0x10000. The unit whose sum reaches 0x10000 starts the fade, which then adds fadeRate per unit,
// saturating at 0xFFFF. Example: rate and progress both 0x4000 reach the fade on the third unit,
// leaving progress 0 and fade equal to fadeRate. A fadeRate of 0 keeps the fade at zero, so the
// delay keeps cycling.
uint64_t lfoDelayFade(int delayRate, int delayProgress, int fadeLevel, int fadeRate, int ticks) {
  uint32_t progress = uint32_t(delayProgress) & 0xFFFF;
  uint32_t fade = uint32_t(fadeLevel) & 0xFFFF;
  for (int unit = 0; unit < ticks; ++unit) {
    if (fade == 0) {
      const uint32_t next = progress + (uint32_t(delayRate) & 0xFFFF);
      progress = next & 0xFFFF;
      if (next < 0x10000) continue;
      // The unit that ends the delay is the first unit of the fade.
    }
    const uint32_t next = fade + (uint32_t(fadeRate) & 0xFFFF);
    fade = next >= 0x10000 ? 0xFFFF : next;
  }
  return uint64_t(fade) << 32 | progress;
}

// Picks the slot's LFO 1 generator. Mode 0 (no sync) and mode 1 (sync leader) use the slot's own
// generator, which is reset here. Mode 2 is used when the part's previous slot has the same
// toneId: it takes that slot's generator without resetting it, so a chain of same-tone notes all
// run on the first one's generator. The slot must already be in its part's list to follow; if it
// is absent or first, it leads.
void ControlLayer::assignLfo1(int s) {
  NoteSlot& slot = m_slots[size_t(s)];
  const ToneCommon& common = slot.tone.common;
  slot.lfo1Mode = 0;
  if (common.lfo1Sync) {
    slot.lfo1Mode = 1;
    const std::vector<uint8_t>& slots = m_parts[slot.part].slots;
    auto at = std::find(slots.begin(), slots.end(), uint8_t(s));
    if (at != slots.end() && at != slots.begin()) {
      const NoteSlot& previous = m_slots[*(at - 1)];
      if (previous.toneId == slot.toneId) {
        slot.lfo1Generator = previous.lfo1Generator;
        slot.lfo1Mode = 2;
        return;
      }
    }
  }
  slot.lfo1Generator = uint8_t(lfo1Generator(s));
  LfoGenerator& g = m_lfo[slot.lfo1Generator];
  // The start phase byte becomes the phase's high byte: 64 gives 16384, and 128 gives -32768.
  g.phase = int16_t(uint16_t(common.lfo1StartPhase << 8));
  g.output = 0;
  g.randomValue = 0;
  g.waveform = uint8_t(common.lfo1Waveform >> 1);
}

// Makes the same choice for a voice's LFO 2, matched by partial index. The voice follows only if
// the previous slot has a voice for this partial; its own generator's number is the voice number.
void ControlLayer::assignLfo2(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  const NoteSlot& slot = m_slots[voice.slot];
  const Partial& partial = slot.tone.partials[voice.partialIndex];
  voice.lfo2Mode = 0;
  if (partial.lfo2Sync) {
    voice.lfo2Mode = 1;
    const std::vector<uint8_t>& slots = m_parts[slot.part].slots;
    auto at = std::find(slots.begin(), slots.end(), voice.slot);
    if (at != slots.end() && at != slots.begin()) {
      const NoteSlot& previous = m_slots[*(at - 1)];
      const int leader = previous.voices[voice.partialIndex];
      if (previous.toneId == slot.toneId && leader != kNone) {
        voice.lfo2Generator = m_voices[size_t(leader)].lfo2Generator;
        voice.lfo2Mode = 2;
        return;
      }
    }
  }
  voice.lfo2Generator = uint8_t(v);
  LfoGenerator& g = m_lfo[size_t(v)];
  g.phase = int16_t(uint16_t(partial.lfo2StartPhase << 8));
  g.output = 0;
  g.randomValue = 0;
  g.waveform = uint8_t(partial.lfo2Waveform >> 1);
}

// When a sync leader leaves, its generator passes to the newest slot of the part still using it.
// The running state is copied into that slot's own generator, so the phase carries on without
// restarting, and the heir becomes a leader. Because the scan starts from the newest slot, every
// other slot still on the old generator lies before the heir and is repointed to it. Followers and
// unsynced slots hand nothing on.
void ControlLayer::releaseLfo1(int s) {
  NoteSlot& leaving = m_slots[size_t(s)];
  if (leaving.lfo1Mode != 1) return;
  const int generator = leaving.lfo1Generator;
  const std::vector<uint8_t>& slots = m_parts[leaving.part].slots;
  for (size_t i = slots.size(); i-- > 0;) {
    NoteSlot& heir = m_slots[slots[i]];
    if (heir.lfo1Generator != generator) continue;
    const int own = lfo1Generator(slots[i]);
    m_lfo[size_t(own)] = m_lfo[size_t(generator)];
    heir.lfo1Generator = uint8_t(own);
    heir.lfo1Mode = 1;
    for (size_t j = 0; j < i; ++j) {
      if (m_slots[slots[j]].lfo1Generator == generator) m_slots[slots[j]].lfo1Generator = uint8_t(own);
    }
    return;
  }
}

// The LFO 2 counterpart. It searches one partial index across the part's slots, skips empty
// entries and the leaving voice itself, and uses the heir's voice number as its generator.
void ControlLayer::releaseLfo2(int part, int partialIndex, int v) {
  if (m_voices[size_t(v)].lfo2Mode != 1) return;
  const int generator = m_voices[size_t(v)].lfo2Generator;
  const std::vector<uint8_t>& slots = m_parts[size_t(part)].slots;
  auto voiceOf = [&](size_t i) { return m_slots[slots[i]].voices[size_t(partialIndex)]; };
  for (size_t i = slots.size(); i-- > 0;) {
    const int heirVoice = voiceOf(i);
    if (heirVoice == kNone || heirVoice == v || m_voices[size_t(heirVoice)].lfo2Generator != generator) continue;
    VoiceControl& heir = m_voices[size_t(heirVoice)];
    m_lfo[size_t(heirVoice)] = m_lfo[size_t(generator)];
    heir.lfo2Generator = uint8_t(heirVoice);
    heir.lfo2Mode = 1;
    for (size_t j = 0; j < i; ++j) {
      const int older = voiceOf(j);
      if (older != kNone && m_voices[size_t(older)].lfo2Generator == generator) {
        m_voices[size_t(older)].lfo2Generator = uint8_t(heirVoice);
      }
    }
    return;
  }
}

// A non-negative delay byte is shifted by both vibrato-delay modifies, each counted twice from 64
// (74 and 64 give +20), then clamped to 0..127 and looked up. The table value serves as both the
// rate and the starting progress. A value of 0xFFFF skips the delay by starting the fade at
// fadeRate.
void ControlLayer::initLfo1DelayFade(int s) {
  NoteSlot& slot = m_slots[size_t(s)];
  const ToneCommon& common = slot.tone.common;
  LfoEnvelope& lfo = slot.lfo1;
  lfo.fadeRate = common.lfo1FadeRate;
  const int delay = int8_t(common.lfo1Delay);
  if (delay < 0) {
    lfo.delayRate = lfo.delayProgress = lfo.fadeLevel = 0;  // starts at note off
    return;
  }
  const PartParams& params = m_parts[slot.part].params;
  const int32_t offset = 2 * params.toneModify[0][kVibratoDelay] + 2 * params.toneModify[1][kVibratoDelay] - 256;
  // Sign-extends the low 10 bits of the offset; modifies within 0..127 give -256..252, which pass
  // through unchanged.
  const int index = std::clamp(delay + (int32_t(uint32_t(offset) << 22) >> 22), 0, 127);
  const int r = m_sound.lfoDelayTable(index);
  lfo.delayProgress = lfo.delayRate = uint16_t(r);
  lfo.fadeLevel = r == 0xFFFF ? lfo.fadeRate : 0;
}

// LFO 2 takes its delay rate straight from the partial, with no part modifies; 0xFFFF again means
// no delay.
void ControlLayer::initLfo2DelayFade(int v) {
  VoiceControl& voice = m_voices[size_t(v)];
  LfoEnvelope& lfo = voice.lfo2;
  lfo.fadeRate = voice.partial.lfo2FadeRate;
  lfo.delayProgress = lfo.delayRate = voice.partial.lfo2DelayRate;
  lfo.fadeLevel = lfo.delayRate == 0xFFFF ? lfo.fadeRate : 0;
}

// A sum whose low 16 bits are zero adds nothing. Otherwise the sum is clamped and scaled: 100
// gives 131, and -100 gives -132 because the shift rounds down.
int ControlLayer::lfoRateControl(int v, ControlDestination destination) {
  const int t = controlSum(v, destination) + polyPressureTerm(v, destination);
  if ((t & 0xFFFF) == 0) return 0;
  return (std::clamp(t, -kRateControlLimit, kRateControlLimit) * kRateControlScale) >> 16;
}

// The rate index is the tone's rate shifted by both vibrato-rate modifies around 64 (50 with 70
// and 64 gives 56). The rate control term is added to the table value and the sum wrapped to 16
// bits; a result at or below zero leaves the generator frozen in lfoAdvance.
int ControlLayer::lfo1Increment(int s, int v) {
  const NoteSlot& slot = m_slots[size_t(s)];
  const PartParams& params = m_parts[slot.part].params;
  const int index = std::clamp(slot.tone.common.lfo1Rate + (params.toneModify[0][kVibratoRate] - 64) +
                                   (params.toneModify[1][kVibratoRate] - 64),
                               0, 127);
  return int16_t(uint16_t(m_sound.lfoRateTable(index) + lfoRateControl(v, ControlDestination::Lfo1Rate)));
}

// LFO 2 uses the partial's rate as the increment itself, with no table lookup.
int ControlLayer::lfo2Increment(int v) {
  return int16_t(uint16_t(m_voices[size_t(v)].partial.lfo2Rate + lfoRateControl(v, ControlDestination::Lfo2Rate)));
}

// Advances one generator by ticks units and computes its output once, from the final phase, so the
// smoothed random waveform moves at most one step per call. A non-positive increment leaves phase
// and output unchanged.
void ControlLayer::lfoAdvance(int generator, int increment, int ticks) {
  LfoGenerator& g = m_lfo[size_t(generator)];
  if (increment <= 0) return;
  increment = std::min(increment, kMaxLfoIncrement);
  for (int unit = 0; unit < ticks; ++unit) {
    const int16_t old = g.phase;
    g.phase = int16_t(uint16_t(g.phase + increment));
    // Once per cycle, as the phase wraps from 0x7FFF into the negative half, the shared
    // sample-and-hold word is mixed with the new phase and byte-swapped to give this generator's
    // next random value. Because the word is shared, each generator's values depend on the order
    // in which all generators advance.
    if (old >= 0 && g.phase < 0) {
      const uint16_t sum = uint16_t(m_sampleAndHold + g.phase);
      m_sampleAndHold = uint16_t(sum << 8 | sum >> 8);
      g.randomValue = m_sampleAndHold;
    }
  }
  g.output = int16_t(lfoShapeOutput(m_sound, g.waveform, g.phase, increment, g.output, g.randomValue));
}

static void delayFadeStep(ControlLayer::LfoEnvelope& lfo, int ticks) {
  const uint64_t result = lfoDelayFade(lfo.delayRate, lfo.delayProgress, lfo.fadeLevel, lfo.fadeRate, ticks);
  lfo.fadeLevel = uint16_t(result >> 32);
  lfo.delayProgress = uint16_t(result);
}

// A follower (mode 2) does not advance the shared generator, so the generator moves once per tick,
// through its leader. The delay and fade belong to the slot and always step.
void ControlLayer::lfo1Tick(int s, int v, int ticks) {
  NoteSlot& slot = m_slots[size_t(s)];
  if (slot.lfo1Mode != 2) lfoAdvance(slot.lfo1Generator, lfo1Increment(s, v), ticks);
  delayFadeStep(slot.lfo1, ticks);
}

void ControlLayer::lfo2Tick(int v, int ticks) {
  VoiceControl& voice = m_voices[size_t(v)];
  if (voice.lfo2Mode != 2) lfoAdvance(voice.lfo2Generator, lfo2Increment(v), ticks);
  delayFadeStep(voice.lfo2, ticks);
}

}  // namespace gs88
