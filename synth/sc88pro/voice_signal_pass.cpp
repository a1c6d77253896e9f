/*
 * Runs the voice filter and amplifier of `VoiceSignal::step` over a block of frames for many
 * voices at once, with one lane per voice. Each pass loads the lanes' state from `SignalLanes`
 * arrays of four into registers. It then steps every frame, reading wave, cutoff, resonance and
 * gain from inputs laid out `kindStride` apart per kind and `frameStride` apart per frame, writes
 * each voice's output into its block from index 1 on, and stores the state back so the next block
 * continues the recursion. `runSignalBundles` takes eight-voice bundles (two `SignalLanes`) and
 * picks the AVX-512, AVX2 or four-lane path from processor flags read once at start-up. Every path
 * keeps the truncations toward zero and the 24-bit clamps of `step`.
 */
#include "synth/sc88pro/voice_signal_pass.h"

#include "synth/sc88pro/voice_signal.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#include "synth/sc88pro/transpose_avx2.h"
#endif

namespace gs88 {

// Four voices side by side, each through `VoiceSignal::step`. Lane `lane`'s wave is `in[lane]`,
// and its cutoff, resonance and gain follow at 1, 2 and 3 times `kindStride` past it.
void runSignalLanesPortable(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride,
                            int frames, int32_t* const blocks[4]) {
  // Lanes inner: four independent filter recursions overlap in the core.
  VoiceSignal::State state[4];
  // The state is copied out so the frame loop works on locals and writes `lanes` only once at the
  // end.
  for (int lane = 0; lane < 4; ++lane) {
    state[lane] = {lanes.low[lane], lanes.band[lane], lanes.output[lane], lanes.voiceOutput[lane]};
  }
  const int32_t* in = inputs;
  for (int t = 0; t < frames; ++t, in += frameStride) {
    for (int lane = 0; lane < 4; ++lane) {
      state[lane] = VoiceSignal::step(state[lane], lanes.filterType[lane], in[lane], in[kindStride + lane],
                                      in[2 * kindStride + lane], in[3 * kindStride + lane]);
      // Frame t lands at index t + 1: frames 0..frames-1 fill indices 1..frames, and index 0 of
      // each block is never written here.
      blocks[lane][t + 1] = state[lane].voiceOutput;
    }
  }
  // Written back so the next call picks the filter recursion up where this block left off.
  for (int lane = 0; lane < 4; ++lane) {
    lanes.low[lane] = state[lane].low;
    lanes.band[lane] = state[lane].band;
    lanes.output[lane] = state[lane].output;
    lanes.voiceOutput[lane] = state[lane].voiceOutput;
  }
}

#if defined(__aarch64__)

namespace {

// (a x b) / 2^19 truncated toward zero, for the filter's products: 24-bit
// state times a coefficient in [0, 2^20), the cutoff's (`decodeCutoff`
// gives 20 even bits, and 0 before the first decode) or the resonance's
// (its ramp stays clamped to [0, FFFFFh]). The quotient of the magnitudes,
// formed in 64 bits and below 2^24, takes the sign of a back; `magnitude`
// is |a| and `negative` a's sign spread over the lane, shared by a's
// products.
inline int32x4_t scaledByCoefficient(uint32x4_t magnitude, int32x4_t negative, int32x4_t b) {
  // The coefficient is masked and below 2^20, so reading it as unsigned does not change its value.
  const uint32x4_t coefficient = vreinterpretq_u32_s32(b);
  // Widening 32x32 to 64-bit products of two lanes, then a narrowing shift by 19. The quotient is
  // below 2^24, so nothing is lost in 32 bits.
  const uint32x2_t lo = vshrn_n_u64(vmull_u32(vget_low_u32(magnitude), vget_low_u32(coefficient)), 19);
  const uint32x2_t hi = vshrn_n_u64(vmull_high_u32(magnitude, coefficient), 19);
  const int32x4_t quotient = vreinterpretq_s32_u32(vcombine_u32(lo, hi));
  // Conditional two's-complement negation. Quotient 5 with mask -1 gives 5 ^ -1 = -6, then -6 -
  // (-1) = -5; a mask of 0 leaves it alone.
  return vsubq_s32(veorq_s32(quotient, negative), negative);
}

}  // namespace

// The NEON form of `runSignalLanesPortable`: the same recursion, four lanes per instruction.
void runSignalLanes(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride, int frames,
                    int32_t* const blocks[4]) {
  const int32x4_t lowest = vdupq_n_s32(-0x800000);
  const int32x4_t highest = vdupq_n_s32(0x7FFFFF);
  const int32x4_t highPassLowest = vdupq_n_s32(-0x7FFFFF);
  const int32x4_t coefficientMask = vdupq_n_s32(~0xF);
  // Added to negative products before the arithmetic shift by 19, so the shift truncates toward
  // zero as `scaleDown` does.
  const int64x2_t bias = vdupq_n_s64((int64_t(1) << 19) - 1);
  const int64x2_t lowest64 = vdupq_n_s64(-0x800000);
  const int64x2_t highest64 = vdupq_n_s64(0x7FFFFF);

  int32x4_t low = vld1q_s32(lanes.low);
  int32x4_t band = vld1q_s32(lanes.band);
  int32x4_t output = vld1q_s32(lanes.output);
  int32x4_t voiceOutput = vld1q_s32(lanes.voiceOutput);
  // The filter type is fixed for the block, so the three output masks are built once, outside the
  // frame loop.
  const int32x4_t type = vld1q_s32(lanes.filterType);
  const uint32x4_t isLow = vceqq_s32(type, vdupq_n_s32(0));
  const uint32x4_t isBand = vceqq_s32(type, vdupq_n_s32(1));
  const uint32x4_t isHigh = vceqq_s32(type, vdupq_n_s32(2));

  const int32_t* in = inputs;
  for (int t = 0; t < frames; ++t, in += frameStride) {
    const int32x4_t wave = vld1q_s32(in);
    // The low four bits of cutoff and resonance are cleared, as `step` does with `& ~0xF`.
    const int32x4_t f = vandq_s32(vld1q_s32(in + kindStride), coefficientMask);
    const int32x4_t q = vandq_s32(vld1q_s32(in + 2 * kindStride), coefficientMask);
    const int32x4_t gain = vld1q_s32(in + 3 * kindStride);

    // The old band's magnitude and sign serve both of its products: the low update with f and the
    // resonance term with q.
    const uint32x4_t bandMagnitude = vreinterpretq_u32_s32(vabsq_s32(band));
    const int32x4_t bandNegative = vshrq_n_s32(band, 31);
    // Low is updated first, because high below is formed from the new low, matching `step`'s
    // order.
    low = vmaxq_s32(vminq_s32(vaddq_s32(low, scaledByCoefficient(bandMagnitude, bandNegative, f)), highest), lowest);
    int32x4_t high = vsubq_s32(wave, vaddq_s32(low, scaledByCoefficient(bandMagnitude, bandNegative, q)));
    // The high-pass range is [-7FFFFFh, 7FFFFFh], one short of the negative 24-bit limit.
    high = vmaxq_s32(vminq_s32(high, highest), highPassLowest);
    // Band takes the new, clamped high, so it must come after the line above.
    const int32x4_t highShare =
        scaledByCoefficient(vreinterpretq_u32_s32(vabsq_s32(high)), vshrq_n_s32(high, 31), f);
    band = vmaxq_s32(vminq_s32(vaddq_s32(band, highShare), highest), lowest);
    // Notch is high minus the new low, clamped. It is the output for any type other than 0, 1 or
    // 2.
    const int32x4_t notch = vmaxq_s32(vminq_s32(vsubq_s32(high, low), highest), lowest);
    // Nested selects give type 0 low, 1 band, 2 high, and every other type notch, as `step`'s
    // default case.
    output = vbslq_s32(isLow, low, vbslq_s32(isBand, band, vbslq_s32(isHigh, high, notch)));

    // The gain is not bounded by the filter's ranges: keep the whole 64-bit
    // product and clamp before narrowing.
    int64x2_t lo = vshlq_n_s64(vmull_s32(vget_low_s32(gain), vget_low_s32(output)), 4);
    int64x2_t hi = vshlq_n_s64(vmull_high_s32(gain, output), 4);
    // Example: a product of -(2^19 + 1) plus the bias 2^19 - 1 gives -2, and -2 >> 19 = -1, which
    // is the truncated quotient. A product of -16 plus the bias gives 524271, and that shifts to
    // 0.
    lo = vshrq_n_s64(vaddq_s64(lo, vandq_s64(vshrq_n_s64(lo, 63), bias)), 19);
    hi = vshrq_n_s64(vaddq_s64(hi, vandq_s64(vshrq_n_s64(hi, 63), bias)), 19);
    // Clamped while still 64-bit, because `vmovn_s64` below keeps only the low 32 bits.
    lo = vbslq_s64(vcgtq_s64(lo, highest64), highest64, vbslq_s64(vcltq_s64(lo, lowest64), lowest64, lo));
    hi = vbslq_s64(vcgtq_s64(hi, highest64), highest64, vbslq_s64(vcltq_s64(hi, lowest64), lowest64, hi));
    voiceOutput = vcombine_s32(vmovn_s64(lo), vmovn_s64(hi));

    // Lanes are stored one by one: each voice has its own block pointer.
    blocks[0][t + 1] = vgetq_lane_s32(voiceOutput, 0);
    blocks[1][t + 1] = vgetq_lane_s32(voiceOutput, 1);
    blocks[2][t + 1] = vgetq_lane_s32(voiceOutput, 2);
    blocks[3][t + 1] = vgetq_lane_s32(voiceOutput, 3);
  }
  // The final state goes back to `lanes` for the next block.
  vst1q_s32(lanes.low, low);
  vst1q_s32(lanes.band, band);
  vst1q_s32(lanes.output, output);
  vst1q_s32(lanes.voiceOutput, voiceOutput);
}

#else

// Processors without NEON take the scalar per-lane path.
void runSignalLanes(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride, int frames,
                    int32_t* const blocks[4]) {
  runSignalLanesPortable(lanes, inputs, frameStride, kindStride, frames, blocks);
}

#endif

namespace {

// A bundle is eight voices in two `SignalLanes`. The second four take their inputs 4 values
// further on and their blocks from `blocks[4]`.
void runSignalHalves(SignalLanes (&halves)[2], const int32_t* inputs, int frameStride, int kindStride, int frames,
                     int32_t* const blocks[8]) {
  runSignalLanes(halves[0], inputs, frameStride, kindStride, frames, blocks);
  runSignalLanes(halves[1], inputs + 4, frameStride, kindStride, frames, blocks + 4);
}

#if defined(__x86_64__)

// AVX2 code generation plus forced inlining, so these helpers only ever exist inside the AVX2
// entry points below.
#define GS88_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Aligned 128-bit loads, so each four-value array must sit on a 16-byte boundary. The first array
// fills the low half.
GS88_AVX2 __m256i loadHalves(const int32_t (&first)[4], const int32_t (&second)[4]) {
  return _mm256_set_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(second)),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(first)));
}

// The inverse of `loadHalves`: the low 128 bits go to `first` and the high 128 bits to `second`.
GS88_AVX2 void storeHalves(int32_t (&first)[4], int32_t (&second)[4], __m256i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(v));
  _mm_store_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(v, 1));
}

// Bits 19..50 of the even and odd products, back in their 32-bit lanes:
// the quotient by 2^19 wherever it fits in 32 bits.
GS88_AVX2 __m256i joinQuotients(__m256i even, __m256i odd) {
  // Even products shift down 19 into their low 32 bits. Odd products shift up 13, which moves bit
  // 19 to bit 32, the odd lane, and blend mask AAh takes the odd lanes from that.
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 19), _mm256_slli_epi64(odd, 13), 0xAA);
}

// (a x b) / 2^19 truncated toward zero, for the filter's products, whose
// quotients fit in 32 bits (24-bit state times 20-bit coefficients), and
// whose coefficients lie in [0, 2^20): the cutoff's (`decodeCutoff` gives
// 20 even bits, and 0 before the first decode) and the resonance's (its
// ramp stays clamped to [0, FFFFFh]). The quotient of the magnitudes
// carries the sign of `a`. `bOdd` is b's odd lanes moved down, shared by
// both products of a frame.
GS88_AVX2 __m256i scaledByCoefficient(__m256i a, __m256i b, __m256i bOdd) {
  // The state is within 24 bits, so its absolute value fits in the unsigned 32-bit lane.
  const __m256i magnitude = _mm256_abs_epi32(a);
  // `_mm256_mul_epu32` multiplies only the low 32 bits of each 64-bit lane, so this covers lanes
  // 0, 2, 4 and 6.
  const __m256i even = _mm256_mul_epu32(magnitude, b);
  const __m256i odd = _mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), bOdd);
  // `_mm256_sign_epi32` negates where a < 0 and zeroes where a == 0, and in that case the
  // magnitude is already 0.
  return _mm256_sign_epi32(joinQuotients(even, odd), a);
}

GS88_AVX2 __m256i clampTo(__m256i v, __m256i lowest, __m256i highest) {
  return _mm256_max_epi32(_mm256_min_epi32(v, highest), lowest);
}

// The amplifier: gain x output x 16 / 2^19 clamped to 24 bits. The gain is
// not bounded, so the magnitudes' whole 64-bit product is kept (|gain| up
// to 2^31 as an unsigned lane): its quotient by 2^15 is clamped to 2^23,
// takes the product's sign, and then stops at 7FFFFFh on the positive side.
GS88_AVX2 __m256i amplify(__m256i gain, __m256i output) {
  // abs of -2^31 stays 80000000h, which the unsigned multiply reads as 2^31.
  const __m256i g = _mm256_abs_epi32(gain);
  const __m256i o = _mm256_abs_epi32(output);
  const __m256i limit = _mm256_set1_epi64x(0x800000);
  // A shift by 15 equals x16 / 2^19 on the magnitude. The largest value, 2^31 x 2^23 / 2^15 =
  // 2^39, keeps the signed 64-bit compare below exact.
  __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(g, o), 15);
  __m256i odd = _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(g, 32), _mm256_srli_epi64(o, 32)), 15);
  // Magnitudes above 2^23 become 2^23, so the signed result can reach -800000h.
  even = _mm256_blendv_epi8(even, limit, _mm256_cmpgt_epi64(even, limit));
  odd = _mm256_blendv_epi8(odd, limit, _mm256_cmpgt_epi64(odd, limit));
  const __m256i magnitude = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  // OR-ing in 1 keeps each lane nonzero, so `sign_epi32` never zeroes the magnitude; its sign bit
  // is set only where gain and output differ in sign.
  const __m256i signs = _mm256_or_si256(_mm256_xor_si256(gain, output), _mm256_set1_epi32(1));
  // Example: magnitude 2^23 with a negative sign becomes -800000h, the lower limit, and with a
  // positive sign it is cut to 7FFFFFh.
  return _mm256_min_epi32(_mm256_sign_epi32(magnitude, signs), _mm256_set1_epi32(0x7FFFFF));
}

// Eight frames of eight lanes (frame-major) into the lanes' blocks from
// index `at` on.
GS88_AVX2 void storeTransposed(const int32_t (&frames)[8][8], int32_t* const* blocks, int at) {
  __m256i rows[8];
  // Aligned 256-bit loads: `produced` is declared `alignas(32)`.
  for (int f = 0; f < 8; ++f) rows[f] = _mm256_load_si256(reinterpret_cast<const __m256i*>(frames[f]));
  transpose8x8(rows);
  // After the transpose, row `lane` holds that lane's eight frames, and they go out in one
  // unaligned store per voice.
  for (int lane = 0; lane < 8; ++lane) _mm256_storeu_si256(reinterpret_cast<__m256i*>(blocks[lane] + at), rows[lane]);
}

// Up to two bundles' recursions side by side: each frame's chain of
// products is long, so independent chains fill the core.
template <int kBundles>
__attribute__((target("avx2"), always_inline)) inline void runSignalBundlesAvx2(
    SignalLanes (*halves)[2], const int32_t* const inputs[], int frameStride, int kindStride, int frames,
    int32_t* const* blocks) {
  const __m256i lowest = _mm256_set1_epi32(-0x800000);
  const __m256i highest = _mm256_set1_epi32(0x7FFFFF);
  const __m256i highPassLowest = _mm256_set1_epi32(-0x7FFFFF);
  const __m256i coefficientMask = _mm256_set1_epi32(~0xF);

  __m256i low[kBundles], band[kBundles], output[kBundles], voiceOutput[kBundles];
  __m256i isLow[kBundles], isBand[kBundles], isHigh[kBundles];
  // Each bundle's two halves of state are joined into one register of eight lanes, and its type
  // masks are built once.
  for (int b = 0; b < kBundles; ++b) {
    low[b] = loadHalves(halves[b][0].low, halves[b][1].low);
    band[b] = loadHalves(halves[b][0].band, halves[b][1].band);
    output[b] = loadHalves(halves[b][0].output, halves[b][1].output);
    voiceOutput[b] = loadHalves(halves[b][0].voiceOutput, halves[b][1].voiceOutput);
    const __m256i type = loadHalves(halves[b][0].filterType, halves[b][1].filterType);
    isLow[b] = _mm256_cmpeq_epi32(type, _mm256_setzero_si256());
    isBand[b] = _mm256_cmpeq_epi32(type, _mm256_set1_epi32(1));
    isHigh[b] = _mm256_cmpeq_epi32(type, _mm256_set1_epi32(2));
  }

  // Eight frames of outputs gather here and go out to the voices' blocks
  // transposed, eight frames per store.
  alignas(32) int32_t produced[kBundles][8][8];
  // Frames outer and bundles inner, so the two bundles' independent chains interleave within each
  // frame.
  for (int t = 0; t < frames; ++t) {
    for (int b = 0; b < kBundles; ++b) {
      // `inputs[b]` points at bundle b's eight lanes of frame 0. The size_t product keeps t x
      // frameStride from overflowing int.
      const int32_t* in = inputs[b] + size_t(t) * size_t(frameStride);
      const __m256i wave = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
      const __m256i f =
          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + kindStride)), coefficientMask);
      const __m256i q = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * kindStride)),
                                         coefficientMask);
      const __m256i gain = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 3 * kindStride));

      // The odd coefficients are moved down once per frame and shared by all the products that use
      // them.
      const __m256i fOdd = _mm256_srli_epi64(f, 32);
      const __m256i qOdd = _mm256_srli_epi64(q, 32);
      low[b] = clampTo(_mm256_add_epi32(low[b], scaledByCoefficient(band[b], f, fOdd)), lowest, highest);
      const __m256i high =
          clampTo(_mm256_sub_epi32(wave, _mm256_add_epi32(low[b], scaledByCoefficient(band[b], q, qOdd))),
                  highPassLowest, highest);
      band[b] = clampTo(_mm256_add_epi32(band[b], scaledByCoefficient(high, f, fOdd)), lowest, highest);
      const __m256i notch = clampTo(_mm256_sub_epi32(high, low[b]), lowest, highest);
      // The isLow select is outermost and the notch innermost, giving the same precedence as the
      // NEON selects.
      output[b] = _mm256_blendv_epi8(
          _mm256_blendv_epi8(_mm256_blendv_epi8(notch, high, isHigh[b]), band[b], isBand[b]), low[b], isLow[b]);
      voiceOutput[b] = amplify(gain, output[b]);
      // Row t & 7 of the eight-frame staging buffer.
      _mm256_store_si256(reinterpret_cast<__m256i*>(produced[b][t & 7]), voiceOutput[b]);
    }
    // After the eighth frame of a group, frames t-7..t go to indices t-6..t+1. Example: at t = 7
    // they fill indices 1..8.
    if ((t & 7) == 7) {
      for (int b = 0; b < kBundles; ++b) storeTransposed(produced[b], blocks + 8 * b, t - 6);
    }
  }
  // Frames past the last full group of eight are still only in `produced`. Example: frames = 13
  // gives done = 8, and t = 8..12 go out one by one to indices 9..13.
  const int done = frames & ~7;
  for (int b = 0; b < kBundles; ++b) {
    for (int t = done; t < frames; ++t) {
      for (int lane = 0; lane < 8; ++lane) blocks[b * 8 + lane][t + 1] = produced[b][t & 7][lane];
    }
  }
  // Each bundle's state is split back into its two halves.
  for (int b = 0; b < kBundles; ++b) {
    storeHalves(halves[b][0].low, halves[b][1].low, low[b]);
    storeHalves(halves[b][0].band, halves[b][1].band, band[b]);
    storeHalves(halves[b][0].output, halves[b][1].output, output[b]);
    storeHalves(halves[b][0].voiceOutput, halves[b][1].voiceOutput, voiceOutput[b]);
  }
}

// A non-inline AVX2 entry point: the always-inline template body is compiled under the AVX2 target
// here.
__attribute__((target("avx2"))) void runSignalOneAvx2(SignalLanes (*halves)[2], const int32_t* const inputs[],
                                                      int frameStride, int kindStride, int frames,
                                                      int32_t* const* blocks) {
  runSignalBundlesAvx2<1>(halves, inputs, frameStride, kindStride, frames, blocks);
}

__attribute__((target("avx2"))) void runSignalTwoAvx2(SignalLanes (*halves)[2], const int32_t* const inputs[],
                                                      int frameStride, int kindStride, int frames,
                                                      int32_t* const* blocks) {
  runSignalBundlesAvx2<2>(halves, inputs, frameStride, kindStride, frames, blocks);
}

// AVX-512 BW and VL together with AVX2, because the AVX2 helpers `loadHalves` and `storeHalves`
// are inlined into this code too.
#define GS88_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl"), always_inline)) inline

// Two bundles in one register: bundle 2z in the low eight lanes, 2z + 1 in
// the high eight.
GS88_AVX512 __m512i joinBundles(__m256i first, __m256i second) {
  // Mask FFh keeps all eight 64-bit elements: `first` in the low 256 bits, `second` in the high
  // 256 bits.
  return _mm512_maskz_inserti64x4(__mmask8(0xFF), _mm512_castsi256_si512(first), second, 1);
}

GS88_AVX512 __m512i loadInputs(const int32_t* first, const int32_t* second, int offset) {
  return joinBundles(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + offset)),
                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + offset)));
}

// `field` selects one of the state arrays. Bundles 2z and 2z + 1 fill the low and high eight
// lanes.
GS88_AVX512 __m512i loadBundles(SignalLanes (*halves)[2], int z, int32_t (SignalLanes::*field)[4]) {
  return joinBundles(loadHalves(halves[2 * z][0].*field, halves[2 * z][1].*field),
                     loadHalves(halves[2 * z + 1][0].*field, halves[2 * z + 1][1].*field));
}

GS88_AVX512 void storeBundles(SignalLanes (*halves)[2], int z, int32_t (SignalLanes::*field)[4], __m512i v) {
  // The low 256 bits go back to bundle 2z and the high 256 bits to bundle 2z + 1.
  storeHalves(halves[2 * z][0].*field, halves[2 * z][1].*field, _mm512_maskz_extracti64x4_epi64(__mmask8(0xF), v, 0));
  storeHalves(halves[2 * z + 1][0].*field, halves[2 * z + 1][1].*field, _mm512_maskz_extracti64x4_epi64(__mmask8(0xF), v, 1));
}

// The even products' bits 19..50 and the odd ones' back in their lanes.
GS88_AVX512 __m512i joinQuotients512(__m512i even, __m512i odd) {
  // The same shifts and lane blend as `joinQuotients`, over sixteen lanes.
  return _mm512_mask_blend_epi32(__mmask16(0xAAAA), _mm512_maskz_srli_epi64(__mmask8(0xFF), even, 19), _mm512_maskz_slli_epi64(__mmask8(0xFF), odd, 13));
}

// As `scaledByCoefficient`; the sign goes back on under a mask.
GS88_AVX512 __m512i scaledByCoefficient512(__m512i a, __m512i b, __m512i bOdd) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i magnitude = _mm512_maskz_abs_epi32(__mmask16(0xFFFF), a);
  const __m512i even = _mm512_maskz_mul_epu32(__mmask8(0xFF), magnitude, b);
  const __m512i odd = _mm512_maskz_mul_epu32(__mmask8(0xFF), _mm512_maskz_srli_epi64(__mmask8(0xFF), magnitude, 32), bOdd);
  const __m512i quotient = joinQuotients512(even, odd);
  // Lanes whose a is negative get 0 - quotient, and the others keep the quotient, which truncates
  // toward zero.
  return _mm512_mask_sub_epi32(quotient, _mm512_cmplt_epi32_mask(a, zero), zero, quotient);
}

GS88_AVX512 __m512i clampTo512(__m512i v, __m512i lowest, __m512i highest) {
  return _mm512_maskz_max_epi32(__mmask16(0xFFFF), _mm512_maskz_min_epi32(__mmask16(0xFFFF), v, highest), lowest);
}

// As `amplify`.
GS88_AVX512 __m512i amplify512(__m512i gain, __m512i output) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i g = _mm512_maskz_abs_epi32(__mmask16(0xFFFF), gain);
  const __m512i o = _mm512_maskz_abs_epi32(__mmask16(0xFFFF), output);
  const __m512i limit = _mm512_set1_epi64(0x800000);
  // An unsigned 64-bit minimum clamps each magnitude to 2^23. The magnitudes are never negative,
  // so an unsigned compare is enough.
  const __m512i even = _mm512_maskz_min_epu64(__mmask8(0xFF), _mm512_maskz_srli_epi64(__mmask8(0xFF), _mm512_maskz_mul_epu32(__mmask8(0xFF), g, o), 15), limit);
  const __m512i odd = _mm512_maskz_min_epu64(__mmask8(0xFF), 
      _mm512_maskz_srli_epi64(__mmask8(0xFF), _mm512_maskz_mul_epu32(__mmask8(0xFF), _mm512_maskz_srli_epi64(__mmask8(0xFF), g, 32), _mm512_maskz_srli_epi64(__mmask8(0xFF), o, 32)), 15), limit);
  const __m512i magnitude = _mm512_mask_blend_epi32(__mmask16(0xAAAA), even, _mm512_maskz_slli_epi64(__mmask8(0xFF), odd, 32));
  // Negative exactly where gain and output differ in sign. The negation is masked, so a zero xor
  // needs no adjustment.
  const __mmask16 negative = _mm512_cmplt_epi32_mask(_mm512_xor_si512(gain, output), zero);
  // As in `amplify`, a negated 2^23 stays at -800000h and a positive 2^23 is cut to 7FFFFFh.
  return _mm512_maskz_min_epi32(__mmask16(0xFFFF), _mm512_mask_sub_epi32(magnitude, negative, zero, magnitude), _mm512_set1_epi32(0x7FFFFF));
}

// Two or four bundles, two to a register: half the instructions of the
// AVX2 form per bundle, and with four, two independent chains.
template <int kRegisters>
GS88_AVX512 void runSignalBundlesAvx512(SignalLanes (*halves)[2], const int32_t* const inputs[], int frameStride,
                                       int kindStride, int frames, int32_t* const* blocks) {
  const __m512i lowest = _mm512_set1_epi32(-0x800000);
  const __m512i highest = _mm512_set1_epi32(0x7FFFFF);
  const __m512i highPassLowest = _mm512_set1_epi32(-0x7FFFFF);
  const __m512i coefficientMask = _mm512_set1_epi32(~0xF);

  __m512i low[kRegisters], band[kRegisters], output[kRegisters], voiceOutput[kRegisters];
  __mmask16 isLow[kRegisters], isBand[kRegisters], isHigh[kRegisters];
  for (int z = 0; z < kRegisters; ++z) {
    low[z] = loadBundles(halves, z, &SignalLanes::low);
    band[z] = loadBundles(halves, z, &SignalLanes::band);
    output[z] = loadBundles(halves, z, &SignalLanes::output);
    voiceOutput[z] = loadBundles(halves, z, &SignalLanes::voiceOutput);
    const __m512i type = loadBundles(halves, z, &SignalLanes::filterType);
    isLow[z] = _mm512_cmpeq_epi32_mask(type, _mm512_setzero_si512());
    isBand[z] = _mm512_cmpeq_epi32_mask(type, _mm512_set1_epi32(1));
    isHigh[z] = _mm512_cmpeq_epi32_mask(type, _mm512_set1_epi32(2));
  }

  // Each row holds sixteen lanes: bundle 2z in columns 0..7 and bundle 2z + 1 in columns 8..15.
  alignas(64) int32_t produced[kRegisters][8][16];
  for (int t = 0; t < frames; ++t) {
    for (int z = 0; z < kRegisters; ++z) {
      // The two bundles' input rows are separate pointers. They are joined per kind by
      // `loadInputs`.
      const int32_t* first = inputs[2 * z] + size_t(t) * size_t(frameStride);
      const int32_t* second = inputs[2 * z + 1] + size_t(t) * size_t(frameStride);
      const __m512i wave = loadInputs(first, second, 0);
      const __m512i f = _mm512_and_si512(loadInputs(first, second, kindStride), coefficientMask);
      const __m512i q = _mm512_and_si512(loadInputs(first, second, 2 * kindStride), coefficientMask);
      const __m512i gain = loadInputs(first, second, 3 * kindStride);

      const __m512i fOdd = _mm512_maskz_srli_epi64(__mmask8(0xFF), f, 32);
      const __m512i qOdd = _mm512_maskz_srli_epi64(__mmask8(0xFF), q, 32);
      low[z] = clampTo512(_mm512_add_epi32(low[z], scaledByCoefficient512(band[z], f, fOdd)), lowest, highest);
      const __m512i high =
          clampTo512(_mm512_sub_epi32(wave, _mm512_add_epi32(low[z], scaledByCoefficient512(band[z], q, qOdd))),
                     highPassLowest, highest);
      band[z] = clampTo512(_mm512_add_epi32(band[z], scaledByCoefficient512(high, f, fOdd)), lowest, highest);
      const __m512i notch = clampTo512(_mm512_sub_epi32(high, low[z]), lowest, highest);
      // A mask blend takes its second operand where the mask is set, so isLow wins over isBand,
      // which wins over isHigh, and the notch is the default.
      output[z] = _mm512_mask_blend_epi32(
          isLow[z], _mm512_mask_blend_epi32(isBand[z], _mm512_mask_blend_epi32(isHigh[z], notch, high), band[z]),
          low[z]);
      voiceOutput[z] = amplify512(gain, output[z]);
      _mm512_store_si512(produced[z][t & 7], voiceOutput[z]);
    }
    // Each register's sixteen lanes go out as two 8x8 transposes, one per bundle, to indices
    // t-6..t+1.
    if ((t & 7) == 7) {
      for (int z = 0; z < kRegisters; ++z) {
        for (int side = 0; side < 2; ++side) {
          __m256i rows[8];
          for (int f = 0; f < 8; ++f) rows[f] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&produced[z][f][8 * side]));
          transpose8x8(rows);
          // Side 0 is bundle 2z and side 1 is bundle 2z + 1, each with eight block pointers.
          int32_t* const* lanes = blocks + 8 * (2 * z + side);
          for (int lane = 0; lane < 8; ++lane) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes[lane] + t - 6), rows[lane]);
          }
        }
      }
    }
  }
  // The tail of fewer than eight frames is stored lane by lane, over all sixteen lanes of each
  // register.
  const int done = frames & ~7;
  for (int z = 0; z < kRegisters; ++z) {
    for (int t = done; t < frames; ++t) {
      for (int lane = 0; lane < 16; ++lane) blocks[16 * z + lane][t + 1] = produced[z][t & 7][lane];
    }
  }
  // The state of both bundles in each register goes back to their `SignalLanes`.
  for (int z = 0; z < kRegisters; ++z) {
    storeBundles(halves, z, &SignalLanes::low, low[z]);
    storeBundles(halves, z, &SignalLanes::band, band[z]);
    storeBundles(halves, z, &SignalLanes::output, output[z]);
    storeBundles(halves, z, &SignalLanes::voiceOutput, voiceOutput[z]);
  }
}

// Two bundles in a single 512-bit register.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void runSignalTwoAvx512(
    SignalLanes (*halves)[2], const int32_t* const inputs[], int frameStride, int kindStride, int frames,
    int32_t* const* blocks) {
  runSignalBundlesAvx512<1>(halves, inputs, frameStride, kindStride, frames, blocks);
}

// Four bundles in two registers, whose chains interleave per frame.
__attribute__((target("avx2,avx512f,avx512bw,avx512vl"))) void runSignalFourAvx512(
    SignalLanes (*halves)[2], const int32_t* const inputs[], int frameStride, int kindStride, int frames,
    int32_t* const* blocks) {
  runSignalBundlesAvx512<2>(halves, inputs, frameStride, kindStride, frames, blocks);
}

// Read once during static initialization. Every later dispatch uses these flags.
const bool g_avx2 = cpu_features::avx2();
const bool g_avx512 = cpu_features::avx512bw();

#endif

}  // namespace

// Runs `count` bundles. AVX-512 is tried first, then AVX2; otherwise each bundle goes through
// `runSignalHalves`, four lanes per step.
void runSignalBundles(SignalLanes (*halves)[2], int count, const int32_t* const inputs[], int frameStride,
                      int kindStride, int frames, int32_t* const* blocks) {
#if defined(__x86_64__)
  if (g_avx512) return runSignalBundlesAvx512(halves, count, inputs, frameStride, kindStride, frames, blocks);
  if (g_avx2) return runSignalBundlesAvx2(halves, count, inputs, frameStride, kindStride, frames, blocks);
#endif
  // Bundle b reads `inputs[b]` and writes the eight block pointers starting at `blocks[8 * b]`.
  for (int b = 0; b < count; ++b) runSignalHalves(halves[b], inputs[b], frameStride, kindStride, frames, blocks + 8 * b);
}

// Gives the number of bundles the widest path runs in one call: four when AVX-512 is in use, and
// two on every other path.
int signalBundlesAtOnce() {
#if defined(__x86_64__)
  if (g_avx512) return 4;
#endif
  return 2;
}

#if defined(__x86_64__)

// These report the same flags that `runSignalBundles` dispatches on.
bool signalPassHasAvx2() { return g_avx2; }
bool signalPassHasAvx512() { return g_avx512; }

// Bundles go in pairs through the two-bundle form. An odd last bundle runs alone through the
// one-bundle form.
void runSignalBundlesAvx2(SignalLanes (*halves)[2], int count, const int32_t* const inputs[], int frameStride,
                          int kindStride, int frames, int32_t* const* blocks) {
  for (int b = 0; b < count; b += 2) {
    if (count - b >= 2) {
      runSignalTwoAvx2(halves + b, inputs + b, frameStride, kindStride, frames, blocks + 8 * b);
    } else {
      runSignalOneAvx2(halves + b, inputs + b, frameStride, kindStride, frames, blocks + 8 * b);
    }
  }
}

// Exactly four bundles use two registers. Two, three or more than four start with one register for
// the first two bundles, and whatever is left goes to the AVX2 path. A count of 1 goes entirely to
// AVX2, and 0 does nothing.
void runSignalBundlesAvx512(SignalLanes (*halves)[2], int count, const int32_t* const inputs[], int frameStride,
                            int kindStride, int frames, int32_t* const* blocks) {
  int b = 0;
  if (count == 4) {
    runSignalFourAvx512(halves, inputs, frameStride, kindStride, frames, blocks);
    b = 4;
  } else if (count >= 2) {
    runSignalTwoAvx512(halves, inputs, frameStride, kindStride, frames, blocks);
    b = 2;
  }
  if (b < count) runSignalBundlesAvx2(halves + b, count - b, inputs + b, frameStride, kindStride, frames, blocks + 8 * b);
}

#endif

}  // namespace gs88
