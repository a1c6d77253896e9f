#include "synth/sc88pro/voice_signal_pass.h"

#include "synth/sc88pro/voice_signal.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace gs88 {

void runSignalLanesPortable(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride,
                            int frames, int32_t* const blocks[4]) {
  // Lanes inner: four independent filter recursions overlap in the core.
  VoiceSignal::State state[4];
  for (int lane = 0; lane < 4; ++lane) {
    state[lane] = {lanes.low[lane], lanes.band[lane], lanes.output[lane], lanes.voiceOutput[lane]};
  }
  const int32_t* in = inputs;
  for (int t = 0; t < frames; ++t, in += frameStride) {
    for (int lane = 0; lane < 4; ++lane) {
      state[lane] = VoiceSignal::step(state[lane], lanes.filterType[lane], in[lane], in[kindStride + lane],
                                      in[2 * kindStride + lane], in[3 * kindStride + lane]);
      blocks[lane][t + 1] = state[lane].voiceOutput;
    }
  }
  for (int lane = 0; lane < 4; ++lane) {
    lanes.low[lane] = state[lane].low;
    lanes.band[lane] = state[lane].band;
    lanes.output[lane] = state[lane].output;
    lanes.voiceOutput[lane] = state[lane].voiceOutput;
  }
}

#if defined(__aarch64__)

namespace {

// (a x b) / 2^19 truncated toward zero, a x b formed in 64 bits; every
// caller's quotient fits in 32 bits (24-bit state times 20-bit coefficients).
inline int32x4_t scaledProduct(int32x4_t a, int32x4_t b) {
  int64x2_t lo = vmull_s32(vget_low_s32(a), vget_low_s32(b));
  int64x2_t hi = vmull_high_s32(a, b);
  const int64x2_t bias = vdupq_n_s64((int64_t(1) << 19) - 1);
  lo = vshrq_n_s64(vaddq_s64(lo, vandq_s64(vshrq_n_s64(lo, 63), bias)), 19);
  hi = vshrq_n_s64(vaddq_s64(hi, vandq_s64(vshrq_n_s64(hi, 63), bias)), 19);
  return vcombine_s32(vmovn_s64(lo), vmovn_s64(hi));
}

}  // namespace

void runSignalLanes(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride, int frames,
                    int32_t* const blocks[4]) {
  const int32x4_t lowest = vdupq_n_s32(-0x800000);
  const int32x4_t highest = vdupq_n_s32(0x7FFFFF);
  const int32x4_t highPassLowest = vdupq_n_s32(-0x7FFFFF);
  const int32x4_t coefficientMask = vdupq_n_s32(~0xF);
  const int64x2_t bias = vdupq_n_s64((int64_t(1) << 19) - 1);
  const int64x2_t lowest64 = vdupq_n_s64(-0x800000);
  const int64x2_t highest64 = vdupq_n_s64(0x7FFFFF);

  int32x4_t low = vld1q_s32(lanes.low);
  int32x4_t band = vld1q_s32(lanes.band);
  int32x4_t output = vld1q_s32(lanes.output);
  int32x4_t voiceOutput = vld1q_s32(lanes.voiceOutput);
  const int32x4_t type = vld1q_s32(lanes.filterType);
  const uint32x4_t isLow = vceqq_s32(type, vdupq_n_s32(0));
  const uint32x4_t isBand = vceqq_s32(type, vdupq_n_s32(1));
  const uint32x4_t isHigh = vceqq_s32(type, vdupq_n_s32(2));

  const int32_t* in = inputs;
  for (int t = 0; t < frames; ++t, in += frameStride) {
    const int32x4_t wave = vld1q_s32(in);
    const int32x4_t f = vandq_s32(vld1q_s32(in + kindStride), coefficientMask);
    const int32x4_t q = vandq_s32(vld1q_s32(in + 2 * kindStride), coefficientMask);
    const int32x4_t gain = vld1q_s32(in + 3 * kindStride);

    low = vmaxq_s32(vminq_s32(vaddq_s32(low, scaledProduct(band, f)), highest), lowest);
    int32x4_t high = vsubq_s32(wave, vaddq_s32(low, scaledProduct(band, q)));
    high = vmaxq_s32(vminq_s32(high, highest), highPassLowest);
    band = vmaxq_s32(vminq_s32(vaddq_s32(band, scaledProduct(high, f)), highest), lowest);
    const int32x4_t notch = vmaxq_s32(vminq_s32(vsubq_s32(high, low), highest), lowest);
    output = vbslq_s32(isLow, low, vbslq_s32(isBand, band, vbslq_s32(isHigh, high, notch)));

    // The gain is not bounded by the filter's ranges: keep the whole 64-bit
    // product and clamp before narrowing.
    int64x2_t lo = vshlq_n_s64(vmull_s32(vget_low_s32(gain), vget_low_s32(output)), 4);
    int64x2_t hi = vshlq_n_s64(vmull_high_s32(gain, output), 4);
    lo = vshrq_n_s64(vaddq_s64(lo, vandq_s64(vshrq_n_s64(lo, 63), bias)), 19);
    hi = vshrq_n_s64(vaddq_s64(hi, vandq_s64(vshrq_n_s64(hi, 63), bias)), 19);
    lo = vbslq_s64(vcgtq_s64(lo, highest64), highest64, vbslq_s64(vcltq_s64(lo, lowest64), lowest64, lo));
    hi = vbslq_s64(vcgtq_s64(hi, highest64), highest64, vbslq_s64(vcltq_s64(hi, lowest64), lowest64, hi));
    voiceOutput = vcombine_s32(vmovn_s64(lo), vmovn_s64(hi));

    blocks[0][t + 1] = vgetq_lane_s32(voiceOutput, 0);
    blocks[1][t + 1] = vgetq_lane_s32(voiceOutput, 1);
    blocks[2][t + 1] = vgetq_lane_s32(voiceOutput, 2);
    blocks[3][t + 1] = vgetq_lane_s32(voiceOutput, 3);
  }
  vst1q_s32(lanes.low, low);
  vst1q_s32(lanes.band, band);
  vst1q_s32(lanes.output, output);
  vst1q_s32(lanes.voiceOutput, voiceOutput);
}

#else

void runSignalLanes(SignalLanes& lanes, const int32_t* inputs, int frameStride, int kindStride, int frames,
                    int32_t* const blocks[4]) {
  runSignalLanesPortable(lanes, inputs, frameStride, kindStride, frames, blocks);
}

#endif

}  // namespace gs88
