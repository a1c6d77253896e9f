/*
 * Decodes wave ROMs into banks of 20-bit differences and renders one voice frame by frame. Each
 * frame, frameWith moves the address by the integer part of phase plus pitch and adds the passed
 * differences to an accumulator. It interpolates the next three differences with a weight table
 * built once, then applies a state-variable filter, two level ramps and four bus gains.
 * renderVoiceFrames loops it over a block and renderVoiceFrame runs one frame; both use the same
 * table and arithmetic.
 */
#include "synth/sc55/tone_voice.h"

#include <cmath>

#include "synth/resample/same_math.h"

namespace sc55::tone {

int32_t DecodeWaveSample(int8_t byte, uint8_t exponent) {
  // Exponent 10 shifts by 0 and exponent 0 by 10; 11 to 15 wrap to shifts 15 down to 11. Byte 1 at
  // exponent 10 gives 2048, halved to 1024.
  const int32_t v = int32_t(byte) * 2048 >> ((10 - exponent) & 0xF);
  return (v >> 1) + (v & 1);
}

std::vector<int32_t> DecodeWaveRom(std::span<const uint8_t> rom) {
  // Filled once: the decoded samples, then zeros past the ROM's end.
  std::vector<int32_t> bank;
  bank.reserve(kBankSamples);
  const size_t n = std::min<size_t>(rom.size(), kBankSamples);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t exponents = rom[i >> 5];
    // Bit 4 of the index selects the high nibble for the second 16 samples of each 32-sample run.
    const uint8_t exponent = (i & 0x10) ? uint8_t(exponents >> 4) : uint8_t(exponents & 0xF);
    bank.push_back(DecodeWaveSample(int8_t(rom[i]), exponent));
  }
  bank.resize(kBankSamples, 0);
  return bank;
}

namespace {

Interpolation buildInterpolation() {
  // The Gaussian's width: 2 x 0.66^2, as a literal so no rounding of the
  // product can differ between machines.
  constexpr double kWidth = 0.8712000000000001;
  // The C library's exp may differ in the last bit between machines.
  auto g = [](double t) { return patchsrc::same_math::exp(-(t * t) / kWidth); };
  Interpolation table{};
  // For each phase a = i / 128, both kernels give weights for the four taps at distances -1, 0, 1
  // and 2, and each kernel sums to 1.
  for (int i = 0; i < 128; ++i) {
    const double a = i / 128.0;
    const double gm1 = g(-1 - a), g0 = g(-a), g1 = g(1 - a), g2 = g(2 - a);
    const double sum = (((0 + gm1) + g0) + g1) + g2;
    const double b = 1 - a;
    const double a2 = a * a;
    const double bm1 = b * b * b / 6;
    const double b1 = (3 * a + (-3 * a2 * a + 3 * a2) + 1) / 6;
    const double b2 = a2 * a / 6;
    const double pm1 = std::fma(bm1, 0.8, gm1 * 0.2 / sum);
    const double p1 = std::fma(b1, 0.8, g1 * 0.2 / sum);
    const double p2 = std::fma(b2, 0.8, g2 * 0.2 / sum);
    // With w0 = p0 + p1 + p2, w1 = p1 + p2 and w2 = p2, adding w0·s0 + w1·s1 + w2·s2 to the
    // accumulator equals weighting the running sums acc, acc+s0, acc+s0+s1 and acc+s0+s1+s2 by
    // pm1, p0, p1 and p2.
    table[i] = {int32_t(std::lround((1 - pm1) * 4096)), int32_t(std::lround((p1 + p2) * 4096)),
                int32_t(std::lround(p2 * 4096))};
  }
  return table;
}

// The next step of the address walk from a with flag b.
struct WalkStep {
  uint32_t address;
  uint8_t backward;
};

WalkStep walk(const Voice& v, uint32_t a, uint8_t b) {
  const uint32_t limit = b ? v.loopAddress : v.endAddress;
  const bool atLimit = a == limit;
  const uint32_t forward = v.reverse ? uint32_t(-1) : 1u;
  // At the limit, which is the loop address while walking backward and the end otherwise, a
  // ping-pong walk stays put and a plain walk jumps to the loop. Elsewhere it steps one place in
  // the current direction, wrapping in 20 bits.
  const uint32_t next = atLimit ? (v.pingPong ? a : v.loopAddress) : (a + (b ? 0u - forward : forward)) & kAddressMask;
  // The backward flag flips only at the limit of a ping-pong walk and is always 0 otherwise.
  return {next, uint8_t(v.pingPong && (b != 0) != atLimit)};
}

int32_t sampleAt(const Voice& v, uint32_t address) { return v.samples[address & v.addressMask]; }

// int32((a x b + add) >> shift), the product and sum in 64 bits and the
// result truncated to 32 bits as the chip does.
int32_t productShift(int64_t a, int64_t b, int64_t add, int shift) {
  return int32_t(uint32_t(uint64_t((a * b + add) >> shift)));
}

}  // namespace

const Interpolation& interpolation() {
  static const Interpolation table = buildInterpolation();
  return table;
}

namespace {

[[gnu::always_inline]] inline VoiceFrameOutput frameWith(const Interpolation& table, Voice& voice, uint16_t pitch, uint16_t clock) {
  // Address walk: the positions after the current one. The third and the
  // fourth are needed only when the phase carries that far.
  const uint32_t r = uint32_t(voice.phase) + pitch;
  // Phase is below 0x4000 and pitch at most 0xFFFF, so steps is at most 0x13FFE >> 14 = 4, within
  // at[].
  const uint32_t steps = r >> 14;
  WalkStep at[5];
  at[0] = {voice.address, voice.backward};
  at[1] = walk(voice, at[0].address, at[0].backward);
  at[2] = walk(voice, at[1].address, at[1].backward);
  if (steps >= 3) at[3] = walk(voice, at[2].address, at[2].backward);
  if (steps >= 4) at[4] = walk(voice, at[3].address, at[3].backward);
  const int32_t s0 = sampleAt(voice, at[0].address), s1 = sampleAt(voice, at[1].address);
  const int32_t s2 = sampleAt(voice, at[2].address);

  // The phase's top 7 bits select one of the 128 rows.
  const InterpolationWeights& w = table[voice.phase >> 7];
  // Unsigned products wrap exactly; the int32 cast and arithmetic shift then round the signed sum
  // to nearest.
  const uint32_t weighted = uint32_t(w.w0) * uint32_t(s0) + uint32_t(w.w1) * uint32_t(s1) +
                            uint32_t(w.w2) * uint32_t(s2) + 2048u;
  const int32_t in = int32_t(uint32_t(voice.accumulator) + uint32_t(int32_t(weighted) >> 12));

  const uint32_t oldAddress = voice.address;
  voice.phase = uint16_t(r & 0x3FFF);
  int64_t passed = voice.accumulator;
  // Phase 0x3000 with pitch 0x2000 gives r 0x5000: one step, phase 0x1000, and only s0 is added.
  if (steps >= 1) passed += s0;
  if (steps >= 2) passed += s1;
  if (steps >= 3) passed += s2;
  if (steps >= 4) passed += sampleAt(voice, at[3].address);
  voice.accumulator = wrap20(passed);
  voice.address = at[steps].address;
  voice.backward = at[steps].backward;

  // Bit 20 is set once oldAddress has reached loopAddress: with a loop at 0x100, 0xFF gives
  // 0xFFFFF and 0x100 gives 0x100000. A loop at 0 adds nothing, so pastLoop is never set.
  const bool pastLoop = ((oldAddress + ((0x100000u - voice.loopAddress) & kAddressMask)) >> 20 & 1) != 0;
  const bool loop = voice.reportLoop && !voice.loopReported && (voice.reverse != 0) != pastLoop;

  // State-variable filter; the cutoff is the level before this frame's step.
  const int64_t f = voice.ramps[2].current >> 4 & 0x7FFF;
  const int64_t lowpass = voice.lowpass + ((f * voice.bandpass + 8192) >> 14);
  const int32_t hp = wrap20(int64_t(in) - lowpass - ((int64_t(voice.resonance) * voice.bandpass + 32) >> 6));
  voice.bandpass = wrap20(voice.bandpass + ((int64_t(hp) * f + 8192) >> 14));
  voice.lowpass = wrap20(lowpass);

  // Ticks after the filter, so the next frame reads the stepped cutoff.
  for (Ramp& ramp : voice.ramps) ramp.tick(clock);

  const int64_t q0 = uint32_t(voice.ramps[0].current) >> 4 & 0x7FFE;
  const int64_t q1 = uint32_t(voice.ramps[1].current) >> 4 & 0x7FFE;
  const int32_t sig = voice.highpassOut ? hp : voice.lowpass;
  // Together the two shifts form (q * sig + 8192) >> 14, so level 0x4000 is unity: 16384 × 1000
  // gives 1000.
  const int32_t a1 = productShift(q0, sig, 8192, 2) >> 12;
  const int32_t a2 = productShift(q1, a1, 8192, 2) >> 12;

  VoiceFrameOutput out;
  // Gain is signed and 64 is unity, with rounding to nearest.
  for (int k = 0; k < 4; ++k) out.buses[k] = int32_t((int64_t(a2) * voice.gains[k] + 32) >> 6);
  out.loop = loop;
  return out;
}

}  // namespace

VoiceFrameOutput renderVoiceFrame(Voice& voice, uint16_t pitch, uint16_t clock) {
  return frameWith(interpolation(), voice, pitch, clock);
}

int32_t renderVoiceFrames(Voice& voice, uint16_t pitch, const uint16_t* clocks, uint32_t first, uint32_t n,
                          Buses& buses) {
  const Interpolation& table = interpolation();
  int32_t report = -1;
  // Starting at first lets an unstarted voice skip frame 0 while keeping frame indices aligned
  // with the buses.
  for (uint32_t i = first; i < n; ++i) {
    const VoiceFrameOutput out = frameWith(table, voice, pitch, clocks[i]);
    for (int k = 0; k < 4; ++k) buses[k][i] = int32_t(uint32_t(buses[k][i]) + uint32_t(out.buses[k]));
    if (out.loop && report < 0) report = int32_t(i);
  }
  return report;
}

}  // namespace sc55::tone
