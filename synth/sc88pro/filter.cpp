// Cutoff and resonance of a voice's filter: the partial's values, the
// part's modify values, key follow, the cutoff controllers, both LFOs and the
// TVF envelope, with a resonance ceiling that depends on the cutoff.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// Bit 7 of the partial's filter byte means no filter; initFilter then opens it fully.
constexpr int kNoFilter = 0x80;
// filterMode is the filter byte shifted right by 2; mode A with resonance index 64, or mode B,
// reads the cutoff-tracked resonance tables.
constexpr int kTrackedModeA = 0;  // with resonance index 64
constexpr int kTrackedResonanceIndex = 64;
constexpr int kTrackedModeB = 8;
// Controller cutoff is clamped to ±4000 and multiplied by this, then shifted right by 17, about
// ×2.05: 1000 becomes 2047.
constexpr int32_t kCutoffControlScale = 268432;
constexpr int kCutoffControlLimit = 4000;
// LFO depth is clamped to ±4032 and scaled the same way (1000 becomes 2031), then multiplied by
// the LFO output and shifted right by 16.
constexpr int32_t kCutoffLfoScale = 266304;
constexpr int kCutoffLfoLimit = 4032;
constexpr int32_t kOpenFilterResonanceStart = 0x80000;
constexpr int32_t kOpenFilterResonance = 0x20000;
constexpr int kOpenFilterType = 2;

int32_t lfoCutoff(int32_t depth, int output) {
  return (output * ((std::clamp(depth, -kCutoffLfoLimit, kCutoffLfoLimit) * kCutoffLfoScale) >> 17)) >> 16;
}

}  // namespace

void ControlLayer::filterModulation(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  const NoteSlot& slot = m_slots[v.slot];
  const PartParams& params = m_parts[v.part].params;
  const Partial& p = v.partial;
  // Tone-modify values of 64 and 64 leave the partial's resonance unchanged; the result is clamped
  // to 0..127.
  const int r = std::clamp(p.resonance - (2 * params.toneModify[0][kResonance] + 2 * params.toneModify[1][kResonance] - 256),
                           0, 127);
  // Never below 4, or below the partial's own resonance if that is under 4.
  v.resonanceIndex = uint8_t(std::max(r, std::min<int>(p.resonance, 4)));

  int32_t t = controlSum(vi, ControlDestination::TvfCutoff) + polyPressureTerm(vi, ControlDestination::TvfCutoff);
  // A sum whose low 16 bits are zero counts as no modulation.
  int32_t u = (t & 0xFFFF) == 0 ? 0 : (std::clamp(t, -kCutoffControlLimit, kCutoffControlLimit) * kCutoffControlScale) >> 17;
  // LFO2 is per voice and LFO1 per note slot; each partial depth is faded by its LFO's fadeLevel.
  t = controlSum(vi, ControlDestination::Lfo2TvfDepth) +
      (p.lfo2TvfDepth != 0 ? (int32_t(p.lfo2TvfDepth) * v.lfo2.fadeLevel) >> 16 : 0) +
      polyPressureTerm(vi, ControlDestination::Lfo2TvfDepth);
  if ((t & 0xFFFF) != 0) u += lfoCutoff(t, m_lfo[v.lfo2Generator].output);
  t = controlSum(vi, ControlDestination::Lfo1TvfDepth) +
      (p.lfo1TvfDepth != 0 ? (int32_t(p.lfo1TvfDepth) * slot.lfo1.fadeLevel) >> 16 : 0) +
      polyPressureTerm(vi, ControlDestination::Lfo1TvfDepth);
  if ((t & 0xFFFF) != 0) u += lfoCutoff(t, m_lfo[slot.lfo1Generator].output);

  const int h = params.toneModify[0][kCutoff] + p.cutoff + params.toneModify[1][kCutoff];
  // Partial cutoff 64 with both modify values at 64 gives h = 192, which is index 64; sums below
  // 128 read index 0 and sums from 255 read index 127.
  const int index = h < 128 ? 0 : h < 255 ? h - 128 : 127;
  const int32_t c = m_sound.cutoffTable(index);
  // Modulation plus key follow wraps to signed 16 bits before being added to the table cutoff.
  const int32_t i = c + int16_t(uint16_t(uint32_t(u + v.keyFollow)));
  v.modulatedCutoff = uint16_t(std::clamp(i, 0, 0xFFFF) >> 1);
}

void ControlLayer::cutoffAndResonance(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  // The envelope output, the release offset and the modulated cutoff are summed with 16-bit wrap,
  // then capped at half the resonance-dependent limit.
  const int32_t d = (v.tvfEg.output + v.tvfEg.releaseOutput + v.modulatedCutoff) & 0xFFFF;
  const int32_t limit = m_sound.resonanceCutoffLimitTable(v.resonanceIndex);
  const int32_t cutoff = std::min(limit >> 1, d);
  v.cutoffCoarse = uint8_t(cutoff >> 8);
  // The target is kept in the same ×8 units as start.cutoff, and resonanceTarget in the ×4 units
  // of start.resonance.
  v.cutoffTarget = cutoff << 3;
  int value;
  if (v.filterMode == kTrackedModeA && v.resonanceIndex == kTrackedResonanceIndex) {
    value = m_sound.cutoffTrackedResonanceTableA(v.cutoffCoarse & 127);
  } else if (v.filterMode == kTrackedModeB) {
    value = m_sound.cutoffTrackedResonanceTableB(v.cutoffCoarse & 127);
  } else {
    value = m_sound.resonanceTable(v.resonanceIndex);
  }
  v.resonanceTarget = value << 2;
}

void ControlLayer::filterTick(int vi, int ticks) {
  // Modulation is refreshed before the envelope advances, and both are combined last.
  filterModulation(vi);
  if (m_voices[size_t(vi)].tvfEg.depth != 0) tvfEgTick(vi, ticks);
  cutoffAndResonance(vi);
}

void ControlLayer::initFilter(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  VoiceStart& start = v.voiceStart;
  // Clears any release left over from the voice's previous note.
  v.tvfEg.releaseActive = false;
  v.tvfEg.leftover = 0;
  v.tvfEg.releaseOutput = 0;
  v.filterOff = false;
  start.cutoff.control = unpackRampControl(kLinearRate256);
  start.resonance.control = unpackRampControl(kResonanceRampControl);
  const int filter = v.partial.filter;
  if (filter & kNoFilter) {
    start.cutoff.initial = start.cutoff.destination = 0;
    start.resonance.initial = kOpenFilterResonanceStart;
    start.resonance.destination = kOpenFilterResonance;
    start.filterType = kOpenFilterType;
    v.filterOff = true;
    return;
  }
  v.filterMode = int8_t(filter >> 2);
  // filterMode keeps every bit above the low two, while the type takes only bits 2–3.
  start.filterType = uint8_t(filter >> 2 & 3);
  if (v.freshAttack) {
    const NoteSlot& slot = m_slots[v.slot];
    const int32_t curve = int16_t(m_sound.cutoffKeyCurve(v.toneCommon, v.partial)[slot.glideKey & 127]);
    // Curve × depth is shifted right by 15, and bit 0 is cleared.
    v.keyFollow = uint16_t(((curve * v.partial.cutoffKeyFollowDepth) >> 15) & 0xFFFE);
    filterModulation(vi);
    initTvfEg(vi);
    const int32_t limit = m_sound.resonanceCutoffLimitTable(v.resonanceIndex) >> 1;
    // The initial cutoff is taken before one envelope tick and the destination after it, so the
    // ramp starts one tick behind.
    start.cutoff.initial = std::min(limit, (v.tvfEg.output + v.modulatedCutoff) & 0xFFFF) << 3;
    if (v.tvfEg.depth != 0) tvfEgTick(vi, 1);
    const int32_t cutoff = std::min(limit, (v.tvfEg.output + v.modulatedCutoff) & 0xFFFF);
    v.cutoffCoarse = uint8_t(cutoff >> 8);
    start.cutoff.destination = cutoff << 3;
    const int value = v.filterMode == kTrackedModeB ? m_sound.cutoffTrackedResonanceTableB(v.cutoffCoarse & 127)
                                                    : m_sound.resonanceTable(v.resonanceIndex);
    // The initial resonance is four times the destination value.
    start.resonance.initial = value << 4;
    start.resonance.destination = value << 2;
  } else {
    // A continued note resumes from its saved cutoff and resonance without rerunning the envelope.
    start.cutoff.initial = start.cutoff.destination = v.savedCutoff * 8;
    start.resonance.initial = v.savedResonance << 4;
    start.resonance.destination = v.savedResonance << 2;
  }
  v.cutoffTarget = start.cutoff.destination;
  v.resonanceTarget = start.resonance.destination;
}

}  // namespace gs88
