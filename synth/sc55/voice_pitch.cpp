/*
 * Turns a note into a 24-bit pitch in thousandths of a semitone (key*1000 + fine, 12000 per
 * octave) and from there into a frequency word. PreparePartialPitch applies key shift, key follow
 * and scale tuning. PreparedPartPitch::prepare adds the pitch table, fine tune and random detune,
 * and keeps the glide offset and portamento base in step. Pitch-envelope preparation builds five
 * target pitches and rates, which PitchEnvelopeRunner walks stage by stage. Each pass,
 * VoicePitchRunner advances the envelope, moves the glide offset toward 0, applies control, both
 * vibratos and tuning through PrepareModulatedPitch, and converts the result through VoicePitch
 * and PitchConversion.
 */
#include "synth/sc55/voice_pitch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "synth/resample/same_math.h"
#include "synth/sc55/envelope_segment.h"

namespace sc55 {

namespace {

constexpr uint32_t kPitchMask = 0xFFFFFF;
// 127 semitones at 1000 per semitone, the ceiling for a positive pitch control.
constexpr uint32_t kHighestNotePitch = 127000;

// For example, 0xFFFFFF becomes -1 and 0x7FFFFF stays positive.
int32_t SignExtend24(uint32_t v) { return int32_t(v << 8) >> 8; }

// 2^x the same on every machine, through exp.
double Exp2(double x) { return patchsrc::same_math::exp(x * 0.6931471805599453); }

// Adds a signed amount, a fall below 0 giving 0.
uint32_t AddFloored(uint32_t pitch, int32_t amount) {
  // A positive amount wraps within 24 bits rather than clamping; only a fall below 0 is floored.
  if (amount >= 0) return (pitch + uint32_t(amount)) & kPitchMask;
  const uint32_t magnitude = uint32_t(-amount);
  return pitch >= magnitude ? pitch - magnitude : 0;
}

// An LFO's vibrato term: depth and control meet capped at 6000 when they
// pull the same way.
uint32_t ApplyVibrato(uint32_t pitch, int16_t depth, int16_t control, int16_t value) {
  int32_t s = int32_t(depth) + control;
  bool sNegative = s < 0;
  uint32_t magnitude = uint32_t(std::abs(s));
  if ((depth < 0) == (control < 0)) {
    sNegative = depth < 0;
    magnitude = std::min<uint32_t>(magnitude, 6000);
  }
  // Scaled with rounding. For example, magnitude 6000 and value 16384 give a term of 3000, half
  // the capped depth.
  const int32_t term = int32_t((uint32_t(std::abs(int32_t(value))) * 2 * magnitude + 0x8000) >> 16);
  // The term is subtracted when the sum's direction and the value's sign differ.
  return AddFloored(pitch, sNegative != (value < 0) ? -term : term);
}

}  // namespace

PartialPitch PreparePartialPitch(uint8_t key, uint8_t followKey, uint8_t scaleNote, const uint8_t* partial,
                                 const std::array<uint8_t, 12>& scaleTuning) {
  PartialPitch out;
  // Byte 10 shifts the key around 64, clamped to 0..127.
  const int32_t k = std::clamp(int32_t(key) + partial[10] - 64, 0, 127);
  const uint8_t follow = partial[13];
  const uint32_t m = uint32_t(std::abs(int32_t(follow) - 64));
  if (followKey >= 128 || m > 20) return out;
  // The follow step per key in 1/32768 semitone: follow byte 74 (m = 10) gives 32767, about one
  // semitone per key, and m = 20 gives about two. Bytes more than 20 from 64 fail.
  const uint32_t v = m == 0 ? 0 : (m * 65536 - 1) / 20;
  const uint32_t a = v * uint32_t(std::abs(int32_t(followKey) - 60));  // key follow in 1/32768 semitone
  const bool positive = (follow < 64) == (followKey < 60);
  // The fractional semitone becomes thousandths. For example, a = 81920 (2.5 semitones) gives 2
  // semitones and fine 503 when positive, and 3 semitones with fine 497 when negative, borrowing
  // one. Fractions at or above 65000 round up to the next whole semitone.
  const uint32_t x = (a & 0x7FFF) * 2;
  int32_t semitones;
  int32_t fine;
  if (x < 65000) {
    const uint32_t d = uint32_t((uint64_t(x) * 999 * 67662255) >> 42);
    semitones = int32_t(a >> 15) + (positive ? 0 : 1);
    fine = positive ? int32_t(d) : 1000 - int32_t(d);
  } else {
    semitones = int32_t(a >> 15) + 1;
    fine = 0;
  }
  const int32_t unshifted = k - followKey + 60;
  int32_t note = unshifted + (positive ? semitones : -semitones);
  // A note out of range clamps to 0 for a downward shift or a negative unshifted note, and to 127
  // otherwise.
  if (note < 0 || note > 127) note = (!positive || unshifted < 0) ? 0 : 127;
  const uint8_t t = scaleTuning[scaleNote % 12];
  // Tuning bytes of 128 or more fail; 64 means no tuning.
  if (t >= 128) return out;
  if (t != 64) {
    // The tuning's distance from 64 is scaled by the same per-key step v and turned into
    // thousandths, ten per whole unit of r>>15, with a fraction near a whole unit rounding up to
    // the next ten.
    const uint32_t r = v * uint32_t(std::abs(int32_t(t) - 64));
    const uint32_t whole = (r >> 15) * 10;
    const uint32_t e = ((r * 2) & 0xFFF8) > 64998 ? whole + 10 : whole + ((((r * 2) & 0xFFFF) * 20649) >> 27);
    fine += (follow < 64) == (t < 64) ? int32_t(e) : -int32_t(e);
    // A strong key follow can scale a tuning past a whole semitone; the
    // fine part is carried into the note until it is back in 0..999.
    while (fine < 0) fine += 1000, --note;
    while (fine > 999) fine -= 1000, ++note;
  }
  out.note = uint8_t(note);
  out.fine = uint16_t(fine);
  out.valid = true;
  return out;
}

bool PreparedPartPitch::prepare(const PartPitchInputs& in, const PartPitchTables* tables, uint16_t noise) {
  // Starts at key*1000 plus fine; a nonzero table index of 1..39 adds the table word as an offset
  // from 0x8000, and a larger index or a missing table fails.
  uint32_t f = in.key * 1000u + in.fine;
  if (in.pitchTableIndex != 0) {
    if (in.pitchTableIndex > 39 || !tables) return false;
    f = AddFloored(f, int32_t((*tables)[in.pitchTableIndex][in.key]) - 0x8000);
  }
  // Fine tune is centred on 64, ten thousandths per step.
  f = AddFloored(f, int32_t(in.fineTune) * 10 - 640);
  const uint32_t magnitude = noise < 0x8000 ? noise >> 8 : 256u - (noise >> 8);
  // For example, noise 0x4000 with random depth 100 gives magnitude 64 and a detune of +250; noise
  // 0xC000 gives -250.
  const int32_t random = int32_t(((magnitude * in.randomDepth + 128) >> 8) * 10);
  const uint32_t u = AddFloored(f, noise < 0x8000 ? random : -random);
  // The change from the previous note pitch, kept in 24 bits.
  const uint32_t diff = (notePitch - u) & kPitchMask;
  const bool keepBase = (in.flags & PartPitchInputs::kKeepPortamentoBase) != 0;
  if (in.flags & PartPitchInputs::kNewNote) {
    glideOffset = 0;
    // A source key glides from that key's pitch. Without one, unless the base is kept, the glide
    // starts from the previous note pitch and the portamento base shifts by the same amount.
    if (in.sourceKey != 255) {
      glideOffset = (in.sourceKey * 1000u - u) & kPitchMask;
    } else if (!keepBase) {
      portamentoBase = (portamentoBase - diff) & kPitchMask;
      glideOffset = diff;
    }
  } else {
    if (!keepBase) portamentoBase = (portamentoBase - diff) & kPitchMask;
    // Accumulating the change keeps notePitch plus glideOffset equal to what it was before, so a
    // retarget glides from where the voice was sounding.
    glideOffset = (glideOffset + diff) & kPitchMask;
  }
  // Both references carry a +1024 bias, and the loop reference lies loopTuning below the sample
  // reference.
  referencePitch = (in.rootKey * 1000u - in.rootFine + 1024) & kPitchMask;
  loopReference = (referencePitch - in.loopTuning + 1024) & kPitchMask;
  notePitch = u;
  randomByte = uint8_t(noise >> 8);
  return true;
}

PitchConversion::PitchConversion() {
  // Coarse steps are 256 thousandths (25.6 cents) each, scaled by 32768; 46*256 = 11776 covers
  // 0..11999.
  for (int i = 0; i < 47; ++i) m_coarse[i] = uint16_t(std::lround(Exp2(i * 25.6 / 1200) * 32768));
  // Fine steps are 0.1 cent each, stored as the excess over 1 scaled by 2^22.
  for (int j = 0; j < 256; ++j) m_fine[j] = uint32_t(std::lround((Exp2(j * 0.1 / 1200) - 1) * 4194304));
}

uint32_t PitchConversion::convert(int32_t x) const {
  if (x < 0) {
    const uint32_t down = uint32_t(-int64_t(x));
    // Octaves are rounded up and the remainder is read within one octave. For example, -12000
    // gives r = 0 and 32768>>1 = 16384.
    const uint32_t octaves = (down + 11999) / 12000;
    // More than 15 octaves down gives 0.
    if (octaves > 15) return 0;
    const uint32_t r = (12000 - down % 12000) % 12000;
    return (convert(int32_t(r)) & 0xFFFF) >> octaves;
  }
  if (x > 11999) {
    // Only the frequency offset's divisor reaches above the octave (a high
    // sample root); it keeps doubling there instead of reading past the
    // coarse table.
    const uint32_t octaves = uint32_t(x) / 12000;
    if (octaves >= 16) return 0xFFFFFFFF;
    return convert(int32_t(uint32_t(x) % 12000)) << octaves;
  }
  const uint32_t c = m_coarse[uint32_t(x) >> 8];
  // The coarse entry times (1 + fine/2^22); x = 0 gives 32768.
  return c + uint32_t((uint64_t(m_fine[x & 0xFF]) * c) >> 22);
}

uint32_t PrepareModulatedPitch(uint32_t envelopePitch, const PitchModulationInputs& in) {
  uint32_t p = AddFloored(envelopePitch, in.pitchControl);
  // Only an upward pitch control is capped at 127000.
  if (in.pitchControl > 0) p = std::min(p, kHighestNotePitch);
  p = ApplyVibrato(p, in.lfo1Depth, in.lfo1DepthControl, in.lfo1Value);
  p = ApplyVibrato(p, in.lfo2Depth, in.lfo2DepthControl, in.lfo2Value);
  // Master tune is centred on 1024.
  p = AddFloored(p, int32_t(in.masterTune) - 1024);
  return AddFloored(p, in.fineTune);
}

std::optional<PitchEnvelopeKeyScales> PreparePitchEnvelopeKeyScales(const uint8_t* partial, uint8_t key,
                                                                    const PitchEnvelopeKeyCurves& curves,
                                                                    const std::array<uint16_t, 256>& factorTable) {
  if (partial[31] > 15 || key >= 128) return std::nullopt;
  if (!SensitivityInRange(partial[32]) || !SensitivityInRange(partial[33])) return std::nullopt;
  PitchEnvelopeKeyScales scales;
  // The low nibble of byte 30 selects the first curve; byte 31 (checked to be 15 or less) selects
  // the second.
  scales.factor1 = KeyScaleFactor(partial[32], curves.firstCurves[partial[30] & 0x0F][key], factorTable);
  scales.factor2 = KeyScaleFactor(partial[33], curves.secondCurves[partial[31]][key], factorTable);
  return scales;
}

std::optional<PitchEnvelopeTiming> PreparePitchEnvelopeTiming(const uint8_t* partial, uint8_t key, uint8_t velocity,
                                                              const PitchEnvelopeKeyCurves& curves,
                                                              const std::array<uint16_t, 256>& factorTable,
                                                              const std::array<uint16_t, 128>& timeTable) {
  if (!SensitivityInRange(partial[35])) return std::nullopt;
  const std::optional<PitchEnvelopeKeyScales> scales = PreparePitchEnvelopeKeyScales(partial, key, curves, factorTable);
  if (!scales) return std::nullopt;
  PitchEnvelopeTiming timing;
  timing.keyScales = *scales;
  timing.velocityFactor = VelocityTimeFactor(partial[35], velocity);
  for (int i = 0; i < 5; ++i) {
    const uint16_t keyFactor = i < 4 ? scales->factor1 : scales->factor2;
    // The first four segments use factor1 and the fifth uses factor2.
    const uint16_t t = ScaleTime(timeTable[partial[23 + i] & 0x7F], keyFactor, timing.velocityFactor);
    // The rate is 524288/t, so t = 512 gives 1024; times under 9 take the fastest rate.
    timing.rates[i] = t < 9 ? 0xFFFF : uint16_t(524288u / t);
  }
  return timing;
}

PitchEnvelopeTargets PreparePitchEnvelopeTargets(uint32_t notePitch, const uint8_t* partial, uint8_t velocity,
                                                 uint8_t randomByte, const PitchEnvelopeDepthTables& depthTables,
                                                 const std::array<uint8_t, 256>& levelTable) {
  PitchEnvelopeTargets out;
  uint32_t g = depthTables.wordTable[partial[16]];
  const uint8_t sensitivity = partial[34];
  if (sensitivity != 64) {
    const uint32_t k = uint32_t(std::abs(int32_t(sensitivity) - 64));
    // A sensitivity away from 64 scales the depth by a velocity-dependent factor; below 64 it also
    // inverts the levels.
    const uint32_t scale = uint16_t(depthTables.first[k] + depthTables.second[k] * velocity);
    g = (scale * g + 0x8000) >> 16;
  }
  out.depth = uint16_t(g);
  for (int i = 0; i < 5; ++i) {
    int32_t level = int32_t(partial[18 + i]) - 64;
    if (sensitivity < 64) level = -level;
    // Bytes 18..22 are centred on 64, and the magnitude is truncated to 16 bits before it is
    // added.
    const int32_t magnitude = uint16_t((levelTable[std::abs(level)] * g) >> 7);
    out.pitches[i] = AddFloored(notePitch, level < 0 ? -magnitude : magnitude);
  }
  const uint32_t spread = randomByte >= 128 ? 256u - randomByte : randomByte;
  const int32_t random = int32_t(((spread * partial[17] + 128) >> 8) * 10);
  // Byte 17 sets how far randomByte moves the start pitch: below 128 moves it up, 128 and above
  // moves it down.
  out.pitches[0] = AddFloored(out.pitches[0], randomByte < 128 ? random : -random);
  // Direction 2 means the first segment falls.
  out.firstDirection = out.pitches[0] < out.pitches[1] ? 0 : 2;
  return out;
}

PitchEnvelopeRunner PitchEnvelopeRunner::begin(uint32_t notePitch, const PitchEnvelopeTargets& targets,
                                               const std::array<uint16_t, 5>& rates) {
  PitchEnvelopeRunner r;
  r.stage = 2;
  r.start = targets.pitches[0];
  r.target = targets.pitches[1];
  r.rate = rates[0];
  r.direction = targets.firstDirection;
  // Stages 4, 6 and 8 head for pitches[2], pitches[3] and back to the note pitch; the release
  // segment is held apart.
  r.stageTargets = {targets.pitches[2], targets.pitches[3], notePitch};
  r.stageRates = {rates[1], rates[2], rates[3]};
  r.releaseTarget = targets.pitches[4];
  r.releaseRate = rates[4];
  r.envelopePitch = targets.pitches[0];
  return r;
}

void PitchEnvelopeRunner::step(uint16_t ticks) {
  const uint16_t c = carry;
  carry = 0;
  // Ticks carried over from the previous call are added first. For example, progress 0xF000, rate
  // 256 and 32 ticks give 69632, so progress saturates at 0xFFFF and 16 ticks carry over.
  const uint32_t o = progress + uint32_t(uint16_t(ticks + c)) * rate;
  if (o >= 0x10000) {
    carry = rate == 0 ? 0 : uint16_t((o - 0xFFFF) / rate);
    progress = 0xFFFF;
  } else {
    progress = uint16_t(o);
  }
  // The distance is taken to 16 bits, and the position moves by distance*progress/65536 in the
  // segment's direction.
  const uint32_t distance = (target > start ? target - start : start - target) & 0xFFFF;
  const uint32_t moved = uint32_t((uint64_t(distance) * progress) >> 16);
  envelopePitch = (direction == 2 ? start - moved : start + moved) & kPitchMask;
}

int PitchEnvelopeRunner::advance(uint16_t ticks) {
  // Odd stages and stages above 22 fail.
  if ((stage & 1) || stage > 22) return 0;
  if (progress == 0xFFFF) {
    progress = 0;
    // A finished segment moves up two stages until 12, and from 12 jumps to 22.
    stage = stage < 12 ? stage + 2 : 22;
    if (stage == 4 || stage == 6 || stage == 8) {
      const int i = (stage - 4) / 2;
      start = target;
      target = stageTargets[i];
      rate = stageRates[i];
      direction = target < start ? 2 : 0;
    }
  }
  switch (stage) {
    case 2:
    case 4:
    case 6:
    case 8:
    case 12:
      step(ticks);
      return 2;
    case 10:
    // Holds the target without stepping. Progress was reset to 0 on entering stage 10, so advance
    // alone never leaves it.
    case 22:
      carry = 0;
      envelopePitch = target;
      return 2;
    default:
      // Stages 14 to 20 report 1 and change nothing.
      return 1;
  }
}

void PitchEnvelopeRunner::installTargets(uint32_t notePitch, const PitchEnvelopeTargets& targets,
                                         const std::array<uint16_t, 5>& rates) {
  // Replaces only future targets and rates; the running segment is untouched.
  stageTargets = {targets.pitches[2], targets.pitches[3], notePitch};
  stageRates = {rates[1], rates[2], rates[3]};
  releaseTarget = targets.pitches[4];
  releaseRate = rates[4];
}

int PitchEnvelopeRunner::retarget(uint16_t ticks) {
  if ((stage & 1) || stage > 22) return 0;
  auto segment = [&](uint32_t from, uint32_t to, uint16_t segmentRate) {
    start = from;
    target = to;
    rate = segmentRate;
    direction = target < start ? 2 : 0;
  };
  // Reloads the current stage's segment from the stored targets; stage 12 and above run from the
  // note pitch to the release target. Progress is kept, so the voice resumes partway along the
  // reloaded segment.
  if (stage == 4)
    segment(target, stageTargets[0], stageRates[0]);
  else if (stage == 6)
    segment(stageTargets[0], stageTargets[1], stageRates[1]);
  else if (stage == 8 || stage == 10)
    segment(stageTargets[1], stageTargets[2], stageRates[2]);
  else if (stage >= 12)
    segment(stageTargets[2], releaseTarget, releaseRate);
  if (stage == 10 || stage == 22) {
    carry = 0;
    envelopePitch = target;
  } else {
    step(ticks);
  }
  return 2;
}

uint32_t AdvanceGlide(uint32_t glideOffset, uint32_t step, uint16_t ticks) {
  // For example, offset -500 with step 200 over 2 ticks becomes -100, and a move past 0 stops at
  // 0.
  const int32_t g = SignExtend24(glideOffset & kPitchMask);
  const int64_t move = int64_t(step) * ticks;
  int64_t next = g > 0 ? std::max<int64_t>(g - move, 0) : std::min<int64_t>(g + move, 0);
  return uint32_t(next) & kPitchMask;
}

uint16_t VoicePitch::advance(uint32_t modulatedPitch, uint32_t glideOffset, uint32_t referencePitch,
                             uint8_t offsetByte, const PitchConversion& conversion) {
  currentPitch = (modulatedPitch + glideOffset) & kPitchMask;
  // A pitch exactly one octave above the reference gives x = 0 and word 32768; x above 11999
  // saturates.
  const int32_t x = SignExtend24((currentPitch - referencePitch - 12000) & kPitchMask);
  const uint32_t w = x > 11999 ? 0xFFFF : conversion.convert(x);
  // The offset is recomputed only when its byte changes.
  if (offsetByte != lastOffsetByte) {
    uint32_t q = conversion.convert(SignExtend24((referencePitch - 81000) & kPitchMask));
    // Floors the divisor at 1 so the division below is defined.
    if (q < 2) q = 1;
    const uint32_t distance = uint32_t(std::abs(int32_t(offsetByte) - 128));
    const int32_t magnitude = int32_t(std::min<uint32_t>(distance * 65536 / q, 0x7FFF));
    cachedOffset = int16_t(offsetByte < 128 ? -magnitude : magnitude);
    lastOffsetByte = offsetByte;
  }
  return uint16_t(std::clamp<int32_t>(int32_t(w) + cachedOffset, 0, 0xFFFF));
}

bool VoicePitchRunner::glide(uint16_t ticks, uint8_t portamentoTime, const std::array<uint16_t, 128>& stepTable) {
  // With bit 7 set there is no glide, and the step succeeds only if the offset is already 0.
  if (portamentoTime & 0x80) return (glideOffset & kPitchMask) == 0;
  glideOffset = AdvanceGlide(glideOffset, stepTable[portamentoTime], ticks);
  return true;
}

int VoicePitchRunner::initialize(const PitchModulationInputs& in, uint8_t portamentoTime,
                                 const std::array<uint16_t, 128>& stepTable, uint32_t referencePitch,
                                 uint8_t offsetByte, const PitchConversion& conversion) {
  // Initialization glides one tick before the first pitch word.
  if (!glide(1, portamentoTime, stepTable)) return 0;
  pitchWord = pitch.advance(PrepareModulatedPitch(envelope.envelopePitch, in), glideOffset, referencePitch, offsetByte,
                            conversion);
  return 2;
}

int VoicePitchRunner::advance(uint16_t ticks, bool retarget, const PitchModulationInputs& in, uint8_t portamentoTime,
                              const std::array<uint16_t, 128>& stepTable, uint32_t referencePitch, uint8_t offsetByte,
                              const PitchConversion& conversion) {
  const int result = retarget ? envelope.retarget(ticks) : envelope.advance(ticks);
  // Envelope results 0 and 1 pass through unchanged, before any glide.
  if (result != 2) return result;
  if (!glide(ticks, portamentoTime, stepTable)) return 0;
  pitchWord = pitch.advance(PrepareModulatedPitch(envelope.envelopePitch, in), glideOffset, referencePitch, offsetByte,
                            conversion);
  return 2;
}

}  // namespace sc55
