/*
 * Renders a group of four or eight voices at once, one voice per vector lane, into per-lane sums
 * for four output buses, and then folds those lanes into the shared buses. For each frame, the
 * kernel walks each lane's sample address forward or backward, with loop and ping-pong handling.
 * It blends three samples with table weights, runs a state-variable filter, steps three ramps (two
 * amplitudes and the cutoff) and scales the result by four bus gains. The caller picks a width
 * with laneWidth and must pass that same width to renderLanes and then to addLaneSums.
 */
#include "synth/sc55/voice_quad.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

namespace sc55::tone::simd {

namespace {

// N int32 lanes in the compiler's generic vectors: NEON on AArch64, SSE2 on
// x86-64, AVX2 where the caller is compiled for it. Sums and products go
// through unsigned lanes so that they wrap as the vector unit does;
// comparisons give all-ones masks.
template <int N>
struct Lanes {
  typedef int32_t I __attribute__((vector_size(4 * N)));
  typedef uint32_t U __attribute__((vector_size(4 * N)));
};

#define SC55_LANES [[gnu::always_inline]] inline

// The helpers are always inlined, so no eight-lane vector is ever passed
// between functions built for different processors (the compiler warns
// about such calls at the end of the file, so the warning stays off to
// the end).
#pragma GCC diagnostic ignored "-Wpsabi"

template <class I>
SC55_LANES I splat(int32_t x) {
  // Adding a scalar to a zero vector broadcasts it into every lane.
  return I{} + x;
}

template <class I>
SC55_LANES I add(const I& a, const I& b) {
  typedef uint32_t UV __attribute__((vector_size(sizeof(I))));
  return I(UV(a) + UV(b));
}

template <class I>
SC55_LANES I sub(const I& a, const I& b) {
  typedef uint32_t UV __attribute__((vector_size(sizeof(I))));
  return I(UV(a) - UV(b));
}

template <class I>
SC55_LANES I mul(const I& a, const I& b) {
  typedef uint32_t UV __attribute__((vector_size(sizeof(I))));
  return I(UV(a) * UV(b));
}

template <class I>
SC55_LANES I shl(const I& a, int n) {
  typedef uint32_t UV __attribute__((vector_size(sizeof(I))));
  // The shift goes through unsigned lanes, so negative lanes lose their high bits instead of
  // hitting a signed shift.
  return I(UV(a) << n);
}

template <class I>
SC55_LANES I fromArray(const int32_t* p) {
  I v;
  // memcpy reads N values from an int32 array without needing the vector type's alignment.
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class I>
SC55_LANES I select(const I& mask, const I& a, const I& b) {
  // A bitwise blend: mask lanes must be all ones or all zeros, as vector comparisons give.
  return (mask & a) | (~mask & b);
}

template <class I>
SC55_LANES I wrap20(const I& x) {
  // Keeps the low 20 bits, sign-extended by the arithmetic right shift: 0x80000 becomes -524288
  // and 0xFFFFF becomes -1.
  return shl(x, 12) >> 12;
}

// int32((a x b + 8192) >> 14) of the 64-bit product, for 0 <= a < 2^15:
// with b = h x 2^14 + l (0 <= l < 2^14) it is a x h + ((a x l + 8192) >> 14)
// exactly, and a x l + 8192 stays below 2^30.
template <class I>
SC55_LANES I productShift14(const I& a, const I& b) {
  // Example: a = 16384, b = 20000 splits into h = 1, l = 3616, giving 16384 + ((59244544 + 8192)
  // >> 14) = 16384 + 3616 = 20000, the same as the 64-bit result.
  return add(mul(a, b >> 14), add(mul(a, b & 0x3FFF), splat<I>(8192)) >> 14);
}

// int32(uint32((a x b + 8192) >> 2)) of the 64-bit product, for
// 0 <= a < 2^15: the same split, the high part shifted up 12 bits and
// both parts wrapped to 32 bits.
template <class I>
SC55_LANES I productShift2(const I& a, const I& b) {
  return add(shl(mul(a, b >> 14), 12), add(mul(a, b & 0x3FFF), splat<I>(8192)) >> 2);
}

// Lane summaries per ramp, so the frame loop can skip a ramp no lane moves and take only the
// linear or curved path it needs.
struct RampKinds {
  bool moving = false;     // some lane's level is not its own next step
  bool anyLinear = false;  // some lane steps linearly
  bool anyCurved = false;  // some lane steps by a fraction of the distance
};

// Loads every lane's state into vectors, runs n frames, and writes the state back. A null voice's
// lane runs on a default Voice at pitch 0; its state is not written back, but its bus values are
// still stored.
template <int N>
SC55_LANES void renderKernel(const std::array<Voice*, kMaxLanes>& voices, const std::array<uint16_t, kMaxLanes>& pitches,
                             uint32_t n, const uint16_t* clocks, LaneBuses& out, bool accumulate) {
  using I = typename Lanes<N>::I;
  const Interpolation& table = interpolation();
  const Voice silent{};

  const int32_t* samples[N];
  uint32_t sampleMask[N];
  // Staging area as field by lane: each field is filled one lane at a time, then loaded as one
  // vector.
  alignas(32) int32_t load[24][N];
  enum {
    kAddress, kBackward, kPhase, kAccumulator, kLowpass, kBandpass, kLoop, kEnd, kPingPong, kDirection, kPitch,
    kResonance, kHighpass, kGain0, kCurrent0 = kGain0 + 4, kTarget0 = kCurrent0 + 3, kFields = kTarget0 + 3
  };
  static_assert(kFields <= 24);
  alignas(32) int32_t rampLoad[3][5][N];  // step up, step down, shift, clock mask, linear
  RampKinds kinds[3];
  // The most address steps any lane can take in a frame. The first frame uses the voice's phase,
  // and later frames have a phase of at most 0x3FFF. Example: phase 0x3000 and pitch 0x9000 give
  // 0xC000 >> 14 = 3. With a 16-bit pitch, the second term is at most 4.
  uint32_t maxSteps = 0;
  for (int i = 0; i < N; ++i) {
    const Voice& v = voices[size_t(i)] ? *voices[size_t(i)] : silent;
    const uint32_t pitch = voices[size_t(i)] ? pitches[size_t(i)] : 0;
    samples[i] = v.samples;
    sampleMask[i] = uint32_t(v.addressMask);
    load[kAddress][i] = int32_t(v.address);
    load[kBackward][i] = v.backward ? -1 : 0;
    load[kPhase][i] = v.phase;
    load[kAccumulator][i] = v.accumulator;
    load[kLowpass][i] = v.lowpass;
    load[kBandpass][i] = v.bandpass;
    load[kLoop][i] = int32_t(v.loopAddress);
    load[kEnd][i] = int32_t(v.endAddress);
    load[kPingPong][i] = v.pingPong ? -1 : 0;
    // The address step per sample, +1 or -1; against is its negation for lanes running backward.
    load[kDirection][i] = v.reverse ? -1 : 1;
    load[kPitch][i] = int32_t(pitch);
    load[kResonance][i] = v.resonance;
    load[kHighpass][i] = v.highpassOut ? -1 : 0;
    for (int k = 0; k < 4; ++k) load[kGain0 + k][i] = v.gains[size_t(k)];
    maxSteps = std::max({maxSteps, (uint32_t(v.phase) + pitch) >> 14, (0x3FFFu + pitch) >> 14});
    for (int r = 0; r < 3; ++r) {
      const Ramp& ramp = v.ramps[size_t(r)];
      load[kCurrent0 + r][i] = ramp.current;
      load[kTarget0 + r][i] = ramp.target;
      rampLoad[r][0][i] = ramp.step >> ramp.shift;
      // The step with every bit above the low six inverted, arithmetically shifted. Example: step
      // 256 with shift 2 gives 64 up and 0xFFFFFEC0 = -320 >> 2 = -80 down.
      rampLoad[r][1][i] = int32_t(uint32_t(ramp.step) ^ 0xFFFFFFC0u) >> ramp.shift;
      rampLoad[r][2][i] = ramp.shift;
      // The ramp moves only on frames whose clock value ANDed with this mask is 0.
      rampLoad[r][3][i] = ramp.clockMask;
      rampLoad[r][4][i] = ramp.linear ? -1 : 0;
      // A level that is its own next step stays put for good.
      kinds[r].moving |= ramp.stepFrom(ramp.current) != ramp.current;
      kinds[r].anyLinear |= ramp.linear != 0;
      kinds[r].anyCurved |= ramp.linear == 0;
    }
  }

  I address = fromArray<I>(load[kAddress]), backward = fromArray<I>(load[kBackward]), phase = fromArray<I>(load[kPhase]);
  I accumulator = fromArray<I>(load[kAccumulator]), lowpass = fromArray<I>(load[kLowpass]), bandpass = fromArray<I>(load[kBandpass]);
  const I loop = fromArray<I>(load[kLoop]), end = fromArray<I>(load[kEnd]), pingPong = fromArray<I>(load[kPingPong]);
  const I direction = fromArray<I>(load[kDirection]), against = -direction;
  const I pitch = fromArray<I>(load[kPitch]), resonance = fromArray<I>(load[kResonance]), highpass = fromArray<I>(load[kHighpass]);
  I gains[4];
  for (int k = 0; k < 4; ++k) gains[k] = fromArray<I>(load[kGain0 + k]);
  I current[3], target[3], stepUp[3], stepDown[3], shift[3], clockMask[3], linear[3];
  for (int r = 0; r < 3; ++r) {
    current[r] = fromArray<I>(load[kCurrent0 + r]);
    target[r] = fromArray<I>(load[kTarget0 + r]);
    stepUp[r] = fromArray<I>(rampLoad[r][0]);
    stepDown[r] = fromArray<I>(rampLoad[r][1]);
    shift[r] = fromArray<I>(rampLoad[r][2]);
    clockMask[r] = fromArray<I>(rampLoad[r][3]);
    linear[r] = fromArray<I>(rampLoad[r][4]);
  }
  // Moved addresses wrap at kAddressMask; each lane's own mask applies again when its sample is
  // read.
  const I addressMask = splat<I>(int32_t(kAddressMask));

  for (uint32_t frame = 0; frame < n; ++frame) {
    // Address walk: the positions after the current one, as far as any
    // lane's phase can carry this block.
    I a[5], b[5];
    a[0] = address;
    b[0] = backward;
    auto walk = [&](int k) {
      // A backward lane stops at the loop address, a forward lane at the end address.
      const I limit = select(b[k - 1], loop, end);
      const I atLimit = I(a[k - 1] == limit);
      const I moved = add(a[k - 1], select(b[k - 1], against, direction)) & addressMask;
      // At the limit, a ping-pong lane stays on the same address and turns around, and any other
      // lane jumps to the loop address.
      a[k] = select(atLimit, select(pingPong, a[k - 1], loop), moved);
      // The backward flag is kept only for ping-pong lanes, so other lanes always read 0 after a
      // step.
      b[k] = pingPong & (b[k - 1] ^ atLimit);
    };
    walk(1);
    walk(2);
    if (maxSteps >= 3) walk(3);
    if (maxSteps >= 4) walk(4);

    I s0, s1, s2, s3{}, w0, w1, w2;
    for (int i = 0; i < N; ++i) {
      const int32_t* base = samples[i];
      const uint32_t m = sampleMask[i];
      // A scalar gather: s0 is the current sample, s1 and s2 are the next ones along the walk.
      s0[i] = base[uint32_t(a[0][i]) & m];
      s1[i] = base[uint32_t(a[1][i]) & m];
      s2[i] = base[uint32_t(a[2][i]) & m];
      // The weight table is indexed by the top seven bits of the 14-bit phase.
      const InterpolationWeights& w = table[uint32_t(phase[i]) >> 7];
      w0[i] = w.w0;
      w1[i] = w.w1;
      w2[i] = w.w2;
    }
    if (maxSteps >= 4) {
      for (int i = 0; i < N; ++i) s3[i] = samples[i][uint32_t(a[3][i]) & sampleMask[i]];
    }
    // Adding 2048 rounds the weighted sum before it is shifted down by 12 bits.
    const I weighted = add(add(add(mul(w0, s0), mul(w1, s1)), mul(w2, s2)), splat<I>(2048));
    const I in = add(accumulator, weighted >> 12);

    const I r = add(phase, pitch);
    phase = r & 0x3FFF;
    // Every sample the phase carries past is added into the accumulator. Example: phase 0x3000 +
    // pitch 0x2000 = 0x5000, so s0 is passed, the new phase is 0x1000, and the address moves to
    // a[1].
    I passed = add(I(r > 0x3FFF) & s0, I(r > 0x7FFF) & s1);
    if (maxSteps >= 3) passed = add(passed, I(r > 0xBFFF) & s2);
    if (maxSteps >= 4) passed = add(passed, I(r > 0xFFFF) & s3);
    accumulator = wrap20(add(accumulator, passed));
    const I steps = r >> 14;
    // Lanes with zero steps keep their address and direction.
    for (uint32_t k = 1; k <= std::min(maxSteps, 4u); ++k) {
      const I here = I(steps == int32_t(k));
      address = select(here, a[k], address);
      backward = select(here, b[k], backward);
    }

    // State-variable filter on the cutoff before this frame's ramp step.
    const I f = (current[2] >> 4) & 0x7FFF;
    // Lowpass uses the old bandpass, and bandpass then uses the new highpass; this order decides
    // the filter's output.
    const I lowpassSum = add(lowpass, productShift14(f, bandpass));
    // Resonance damping is resonance x bandpass / 64, rounded.
    const I damping = add(mul(resonance, bandpass), splat<I>(32)) >> 6;
    const I hp = wrap20(sub(sub(in, lowpassSum), damping));
    bandpass = wrap20(add(bandpass, productShift14(f, hp)));
    lowpass = wrap20(lowpassSum);

    const I clock = splat<I>(clocks[frame]);
    for (int k = 0; k < 3; ++k) {
      if (!kinds[k].moving) continue;
      // Lanes whose clock gate is closed keep their current level this frame.
      const I gate = I((clock & clockMask[k]) == 0);
      const I d = sub(target[k], current[k]);
      I next;
      if (kinds[k].anyLinear) {
        const I falling = I(d < 0);
        const I stepped = add(current[k], select(falling, stepDown[k], stepUp[k]));
        // A linear step that would overshoot lands exactly on the target.
        const I crossed = select(falling, I(stepped < target[k]), I(stepped > target[k]));
        next = select(crossed, target[k], stepped);
        // Curved lanes move 1/2^shift of the remaining distance, and the mask picks per lane
        // between the two rules.
        if (kinds[k].anyCurved) next = select(linear[k], next, add(current[k], d >> shift[k]));
      } else {
        next = add(current[k], d >> shift[k]);
      }
      current[k] = select(gate, next, current[k]);
    }

    // The two amplitude ramps become even multipliers from 0 to 32766 (bits 5-18).
    const I q0 = (current[0] >> 4) & 0x7FFE;
    const I q1 = (current[1] >> 4) & 0x7FFE;
    // Highpass lanes output the highpass value, and all other lanes output lowpass.
    const I sig = select(highpass, hp, lowpass);
    const I a1 = productShift2(q0, sig) >> 12;
    const I a2 = productShift2(q1, a1) >> 12;
    for (int k = 0; k < 4; ++k) {
      I c = add(mul(a2, gains[k]), splat<I>(32)) >> 6;
      // One row per frame and bus holds N lane values; with accumulate set, this group adds onto
      // rows an earlier group already wrote.
      int32_t* row = out.sums[k][frame];
      if (accumulate) {
        I old;
        std::memcpy(&old, row, sizeof old);
        c = add(c, old);
      }
      std::memcpy(row, &c, sizeof c);
    }
  }

  // Only the changing state goes back: address, direction, phase, accumulator, filter and ramp
  // levels.
  for (int i = 0; i < N; ++i) {
    Voice* v = voices[size_t(i)];
    if (!v) continue;
    v->address = uint32_t(address[i]);
    v->backward = backward[i] ? 1 : 0;
    v->phase = uint16_t(phase[i]);
    v->accumulator = accumulator[i];
    v->lowpass = lowpass[i];
    v->bandpass = bandpass[i];
    for (int k = 0; k < 3; ++k) v->ramps[size_t(k)].current = current[k][i];
  }
}

void renderFour(const std::array<Voice*, kMaxLanes>& voices, const std::array<uint16_t, kMaxLanes>& pitches,
                uint32_t n, const uint16_t* clocks, LaneBuses& out, bool accumulate) {
  renderKernel<4>(voices, pitches, n, clocks, out, accumulate);
}

#if defined(__x86_64__)
// Built for AVX2 so the inlined kernel uses 256-bit lanes; it may run only where laneWidth
// returned 8.
__attribute__((target("avx2"))) void renderEight(const std::array<Voice*, kMaxLanes>& voices,
                                                 const std::array<uint16_t, kMaxLanes>& pitches, uint32_t n,
                                                 const uint16_t* clocks, LaneBuses& out, bool accumulate) {
  renderKernel<8>(voices, pitches, n, clocks, out, accumulate);
}

// The aligned load needs every lane row to sit on a 32-byte boundary.
__attribute__((target("avx2"))) void addEightLaneSums(uint32_t n, const LaneBuses& lanes, Buses& buses) {
  for (uint32_t i = 0; i < n; ++i) {
    __m256i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.sums[k][i]));
    // Each half: the sums of its four lanes of buses 0-3.
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
    alignas(16) int32_t sum[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sum),
                    _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1)));
    // Added through unsigned values so that overflow wraps.
    for (int k = 0; k < 4; ++k) buses[k][i] = int32_t(uint32_t(buses[k][i]) + uint32_t(sum[k]));
  }
}
#endif

}  // namespace

// Returns 8 only when wide lanes are asked for and the processor reports AVX2 on x86-64; otherwise
// it returns 4.
uint32_t laneWidth(bool wide) {
#if defined(__x86_64__)
  if (wide && cpu_features::avx2()) return 8;
#else
  (void)wide;
#endif
  return 4;
}

void renderLanes(uint32_t width, const std::array<Voice*, kMaxLanes>& voices,
                 const std::array<uint16_t, kMaxLanes>& pitches, uint32_t n, const uint16_t* clocks, LaneBuses& out,
                 bool accumulate) {
#if defined(__x86_64__)
  // Any other width, and width 8 off x86-64, renders four lanes.
  if (width == 8) {
    renderEight(voices, pitches, n, clocks, out, accumulate);
    return;
  }
#endif
  (void)width;
  renderFour(voices, pitches, n, clocks, out, accumulate);
}

void addLaneSums(uint32_t width, uint32_t n, const LaneBuses& lanes, Buses& buses) {
#if defined(__x86_64__)
  if (width == 8) {
    addEightLaneSums(n, lanes, buses);
    return;
  }
#endif
  // Adds `width` lane values per frame and bus onto the bus, so width must match the lanes that
  // were rendered.
  for (int k = 0; k < 4; ++k) {
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t sum = uint32_t(buses[k][i]);
      for (uint32_t l = 0; l < width; ++l) sum += uint32_t(lanes.sums[k][i][l]);
      buses[k][i] = int32_t(sum);
    }
  }
}

}  // namespace sc55::tone::simd
