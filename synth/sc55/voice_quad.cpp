#include "synth/sc55/voice_quad.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace sc55::tone::simd {

namespace {

#if defined(__aarch64__)

// Four int32 lanes in one NEON register.
struct Lanes {
  int32x4_t v;

  static Lanes splat(int32_t x) { return {vdupq_n_s32(x)}; }
  static Lanes load(const int32_t* p) { return {vld1q_s32(p)}; }
  // Lane i = f(i), one lane at a time (there is no gather).
  template <class F>
  static Lanes gather(F f) {
    alignas(16) int32_t t[4] = {f(0), f(1), f(2), f(3)};
    return load(t);
  }
  int32_t lane(int i) const {
    switch (i) {
      case 0: return vgetq_lane_s32(v, 0);
      case 1: return vgetq_lane_s32(v, 1);
      case 2: return vgetq_lane_s32(v, 2);
      default: return vgetq_lane_s32(v, 3);
    }
  }
  void store(int32_t* p) const { vst1q_s32(p, v); }

  friend Lanes operator+(Lanes a, Lanes b) { return {vaddq_s32(a.v, b.v)}; }
  friend Lanes operator-(Lanes a, Lanes b) { return {vsubq_s32(a.v, b.v)}; }
  friend Lanes operator&(Lanes a, Lanes b) { return {vandq_s32(a.v, b.v)}; }
  friend Lanes operator|(Lanes a, Lanes b) { return {vorrq_s32(a.v, b.v)}; }
  friend Lanes operator^(Lanes a, Lanes b) { return {veorq_s32(a.v, b.v)}; }
  friend Lanes operator*(Lanes a, Lanes b) { return {vmulq_s32(a.v, b.v)}; }
  static Lanes mask(uint32x4_t m) { return {vreinterpretq_s32_u32(m)}; }
  static Lanes eq(Lanes a, Lanes b) { return mask(vceqq_s32(a.v, b.v)); }
  static Lanes lt(Lanes a, Lanes b) { return mask(vcltq_s32(a.v, b.v)); }
  static Lanes gt(Lanes a, Lanes b) { return mask(vcgtq_s32(a.v, b.v)); }
  static Lanes select(Lanes m, Lanes a, Lanes b) { return {vbslq_s32(vreinterpretq_u32_s32(m.v), a.v, b.v)}; }
  template <int N>
  Lanes sar() const {
    return {vshrq_n_s32(v, N)};
  }
  template <int N>
  Lanes shr() const {
    return {vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(v), N))};
  }
  template <int N>
  Lanes shl() const {
    return {vshlq_n_s32(v, N)};
  }
  Lanes sarBy(Lanes counts) const { return {vshlq_s32(v, vnegq_s32(counts.v))}; }
  // int32((a x b + add) >> N) with a 64-bit product.
  template <int N>
  static Lanes productShift(Lanes a, Lanes b, int64_t add) {
    const int64x2_t bias = vdupq_n_s64(add);
    const int64x2_t lo = vshrq_n_s64(vaddq_s64(vmull_s32(vget_low_s32(a.v), vget_low_s32(b.v)), bias), N);
    const int64x2_t hi = vshrq_n_s64(vaddq_s64(vmull_high_s32(a.v, b.v), bias), N);
    return {vcombine_s32(vmovn_s64(lo), vmovn_s64(hi))};
  }
  int32_t sum() const { return vaddvq_s32(v); }
};

#else

// Four int32 lanes in the compiler's generic vectors (SSE2 on x86-64).
// Sums and products go through unsigned lanes so that they wrap as the
// vector unit does.
typedef int32_t I4 __attribute__((vector_size(16)));
typedef uint32_t U4 __attribute__((vector_size(16)));

struct Lanes {
  I4 v;

  static Lanes splat(int32_t x) { return {I4{x, x, x, x}}; }
  static Lanes load(const int32_t* p) { return {I4{p[0], p[1], p[2], p[3]}}; }
  template <class F>
  static Lanes gather(F f) {
    return {I4{f(0), f(1), f(2), f(3)}};
  }
  int32_t lane(int i) const { return v[i]; }
  void store(int32_t* p) const {
    for (int i = 0; i < 4; ++i) p[i] = v[i];
  }

  friend Lanes operator+(Lanes a, Lanes b) { return {I4(U4(a.v) + U4(b.v))}; }
  friend Lanes operator-(Lanes a, Lanes b) { return {I4(U4(a.v) - U4(b.v))}; }
  friend Lanes operator&(Lanes a, Lanes b) { return {a.v & b.v}; }
  friend Lanes operator|(Lanes a, Lanes b) { return {a.v | b.v}; }
  friend Lanes operator^(Lanes a, Lanes b) { return {a.v ^ b.v}; }
  friend Lanes operator*(Lanes a, Lanes b) { return {I4(U4(a.v) * U4(b.v))}; }
  static Lanes eq(Lanes a, Lanes b) { return {I4(a.v == b.v)}; }
  static Lanes lt(Lanes a, Lanes b) { return {I4(a.v < b.v)}; }
  static Lanes gt(Lanes a, Lanes b) { return {I4(a.v > b.v)}; }
  static Lanes select(Lanes m, Lanes a, Lanes b) { return {(m.v & a.v) | (~m.v & b.v)}; }
  template <int N>
  Lanes sar() const {
    return {v >> N};
  }
  template <int N>
  Lanes shr() const {
    return {I4(U4(v) >> N)};
  }
  template <int N>
  Lanes shl() const {
    return {I4(U4(v) << N)};
  }
  Lanes sarBy(Lanes counts) const { return {v >> counts.v}; }
  template <int N>
  static Lanes productShift(Lanes a, Lanes b, int64_t add) {
    auto lane = [&](int i) { return int32_t(uint32_t(uint64_t((int64_t(a.v[i]) * b.v[i] + add) >> N))); };
    return {I4{lane(0), lane(1), lane(2), lane(3)}};
  }
  int32_t sum() const { return int32_t(uint32_t(v[0]) + uint32_t(v[1]) + uint32_t(v[2]) + uint32_t(v[3])); }
};

#endif

[[gnu::always_inline]] inline Lanes wrap20(Lanes x) { return x.shl<12>().sar<12>(); }

int32_t mask(bool b) { return b ? -1 : 0; }

}  // namespace

void VoiceQuad::load(const std::array<Voice*, 4>& voices, const std::array<uint16_t, 4>& pitches) {
  m_voices = voices;
  m_table = &interpolation();
  for (int i = 0; i < 4; ++i) {
    const Voice& v = *voices[i];
    m_samples[i] = v.samples;
    m_sampleMask[i] = uint32_t(v.addressMask);
    m_address[i] = int32_t(v.address);
    m_loop[i] = int32_t(v.loopAddress);
    m_end[i] = int32_t(v.endAddress);
    m_pingPong[i] = mask(v.pingPong);
    m_direction[i] = v.reverse ? -1 : 1;
    m_backward[i] = mask(v.backward);
    m_phase[i] = v.phase;
    m_pitch[i] = pitches[i];
    m_accumulator[i] = v.accumulator;
    m_lowpass[i] = v.lowpass;
    m_bandpass[i] = v.bandpass;
    m_resonance[i] = v.resonance;
    m_highpass[i] = mask(v.highpassOut);
    for (int k = 0; k < 4; ++k) m_gains[k][i] = v.gains[k];
    for (int r = 0; r < 3; ++r) {
      const Ramp& ramp = v.ramps[r];
      m_ramps[r].current[i] = ramp.current;
      m_ramps[r].target[i] = ramp.target;
      m_ramps[r].step[i] = ramp.step;
      m_ramps[r].shift[i] = ramp.shift;
      m_ramps[r].clockMask[i] = ramp.clockMask;
      m_ramps[r].linear[i] = mask(ramp.linear);
    }
  }
}

void VoiceQuad::store() {
  for (int i = 0; i < 4; ++i) {
    Voice& v = *m_voices[i];
    v.address = uint32_t(m_address[i]);
    v.backward = m_backward[i] ? 1 : 0;
    v.phase = uint16_t(m_phase[i]);
    v.accumulator = m_accumulator[i];
    v.lowpass = m_lowpass[i];
    v.bandpass = m_bandpass[i];
    for (int r = 0; r < 3; ++r) v.ramps[r].current = m_ramps[r].current[i];
  }
}

std::array<int32_t, 4> VoiceQuad::frame(uint16_t clock) {
  const Lanes addressMask = Lanes::splat(int32_t(kAddressMask));
  const Lanes zero = Lanes::splat(0);

  // Address walk, the four positions after the current one.
  const Lanes loop = Lanes::load(m_loop), end = Lanes::load(m_end);
  const Lanes pingPong = Lanes::load(m_pingPong), direction = Lanes::load(m_direction);
  const Lanes against = zero - direction;
  Lanes a[5], b[5];
  a[0] = Lanes::load(m_address);
  b[0] = Lanes::load(m_backward);
  for (int k = 1; k < 5; ++k) {
    const Lanes limit = Lanes::select(b[k - 1], loop, end);
    const Lanes atLimit = Lanes::eq(a[k - 1], limit);
    const Lanes moved = (a[k - 1] + Lanes::select(b[k - 1], against, direction)) & addressMask;
    a[k] = Lanes::select(atLimit, Lanes::select(pingPong, a[k - 1], loop), moved);
    b[k] = pingPong & (b[k - 1] ^ atLimit);
  }

  // The vector unit has no gather: the samples and weights come lane by lane.
  const Interpolation& table = *m_table;
  Lanes s[4];
  for (int k = 0; k < 4; ++k) {
    s[k] = Lanes::gather([&](int i) { return m_samples[i][uint32_t(a[k].lane(i)) & m_sampleMask[i]]; });
  }
  const Lanes s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
  const Lanes w0 = Lanes::gather([&](int i) { return table[m_phase[i] >> 7].w0; });
  const Lanes w1 = Lanes::gather([&](int i) { return table[m_phase[i] >> 7].w1; });
  const Lanes w2 = Lanes::gather([&](int i) { return table[m_phase[i] >> 7].w2; });
  Lanes accumulator = Lanes::load(m_accumulator);
  const Lanes weighted = w0 * s0 + w1 * s1 + w2 * s2 + Lanes::splat(2048);
  const Lanes in = accumulator + weighted.sar<12>();

  const Lanes r = Lanes::load(m_phase) + Lanes::load(m_pitch);
  (r & Lanes::splat(0x3FFF)).store(m_phase);
  const Lanes passed = (Lanes::gt(r, Lanes::splat(0x3FFF)) & s0) + (Lanes::gt(r, Lanes::splat(0x7FFF)) & s1) +
                       (Lanes::gt(r, Lanes::splat(0xBFFF)) & s2) + (Lanes::gt(r, Lanes::splat(0xFFFF)) & s3);
  accumulator = wrap20(accumulator + passed);
  accumulator.store(m_accumulator);
  const Lanes steps = r.sar<14>();
  Lanes address = a[4], backward = b[4];
  for (int k = 3; k >= 0; --k) {
    const Lanes here = Lanes::eq(steps, Lanes::splat(k));
    address = Lanes::select(here, a[k], address);
    backward = Lanes::select(here, b[k], backward);
  }
  address.store(m_address);
  backward.store(m_backward);

  // State-variable filter on the cutoff before this frame's ramp step.
  const Lanes f = Lanes::load(m_ramps[2].current).sar<4>() & Lanes::splat(0x7FFF);
  const Lanes bandpass = Lanes::load(m_bandpass);
  const Lanes lowpass = Lanes::load(m_lowpass) + Lanes::productShift<14>(f, bandpass, 8192);
  const Lanes damping = (Lanes::load(m_resonance) * bandpass + Lanes::splat(32)).sar<6>();
  const Lanes hp = wrap20(in - lowpass - damping);
  wrap20(bandpass + Lanes::productShift<14>(hp, f, 8192)).store(m_bandpass);
  const Lanes lowpassOut = wrap20(lowpass);
  lowpassOut.store(m_lowpass);

  const Lanes clockLanes = Lanes::splat(clock);
  const Lanes fallMask = Lanes::splat(int32_t(0xFFFFFFC0u));
  for (RampLanes& ramp : m_ramps) {
    const Lanes current = Lanes::load(ramp.current), target = Lanes::load(ramp.target);
    const Lanes step = Lanes::load(ramp.step), shift = Lanes::load(ramp.shift);
    const Lanes gate = Lanes::eq(clockLanes & Lanes::load(ramp.clockMask), zero);
    const Lanes d = target - current;
    const Lanes falling = Lanes::lt(d, zero);
    Lanes linear = current + Lanes::select(falling, step ^ fallMask, step).sarBy(shift);
    const Lanes crossed = (falling & Lanes::lt(linear, target)) | ((falling ^ Lanes::splat(-1)) & Lanes::gt(linear, target));
    linear = Lanes::select(crossed, target, linear);
    const Lanes curved = current + d.sarBy(shift);
    const Lanes next = Lanes::select(Lanes::load(ramp.linear), linear, curved);
    Lanes::select(gate, next, current).store(ramp.current);
  }

  const Lanes levelMask = Lanes::splat(0x7FFE);
  const Lanes q0 = Lanes::load(m_ramps[0].current).shr<4>() & levelMask;
  const Lanes q1 = Lanes::load(m_ramps[1].current).shr<4>() & levelMask;
  const Lanes sig = Lanes::select(Lanes::load(m_highpass), hp, lowpassOut);
  const Lanes a1 = Lanes::productShift<2>(q0, sig, 8192).sar<12>();
  const Lanes a2 = Lanes::productShift<2>(q1, a1, 8192).sar<12>();

  std::array<int32_t, 4> sums;
  for (int k = 0; k < 4; ++k) sums[k] = (a2 * Lanes::load(m_gains[k]) + Lanes::splat(32)).sar<6>().sum();
  return sums;
}

}  // namespace sc55::tone::simd
