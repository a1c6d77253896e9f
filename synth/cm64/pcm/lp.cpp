#include "synth/cm64/pcm/lp.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/cpu_features.h"
#endif

#include "synth/cm64/pcm/lp_decode.h"
#include "synth/cm64/pcm/lp_tables.h"

namespace cm64sim::pcm {

namespace {

inline int32_t clampTo(int64_t v, int32_t lo, int32_t hi) { return int32_t(v < lo ? lo : v > hi ? hi : v); }
// The accumulator is a 12-bit two's complement register. Wrapping commutes
// with addition, so the readers keep a plain running sum (a few hundred
// deltas of at most 2048 cannot overflow it) and wrap only what they store.
inline int32_t wrap12(int32_t v) { return int32_t(uint32_t(v) << 20) >> 20; }

#if defined(__x86_64__)
// The interpolation weights as the vector form multiplies them: a weight w
// below 4096 times 8 against a delta d times 2 keeps the top half of the
// 16-bit product, (16 w d) >> 16, which is (w d) >> 12. The first word of a
// phase holds weights 0 and 1 in its halves, the second weight 2 in its
// upper half.
struct PackedTaps {
  std::array<int32_t, 128> first{}, third{};
};
constexpr PackedTaps kPackedTaps = [] {
  PackedTaps p;
  for (size_t k = 0; k < 128; ++k) {
    for (int32_t w : lp_tab::kTaps[k]) {
      if (w < 0 || w > 4095) throw "a weight outside 12 bits";
    }
    p.first[k] = int32_t(uint32_t(lp_tab::kTaps[k][0] * 8) | uint32_t(lp_tab::kTaps[k][1] * 8) << 16);
    p.third[k] = int32_t(uint32_t(lp_tab::kTaps[k][2] * 8) << 16);
  }
  return p;
}();

// Eight output samples per step of Lp::samples, lane for lane its integer
// arithmetic; returns how many it wrote (whole groups of eight). The 16-bit
// stream words are gathered as 32-bit pairs starting at the word wanted (or
// the one before), so no read passes the words the scalar loop reads. The
// interpolated value stays in 16 bits: the value before a delta and each
// weighted delta lie within 2048 of zero.
template <int E>
__attribute__((target("avx2"))) int samplesAvx2(int n, uint32_t fraction, uint32_t step, const int16_t* d,
                                                const int16_t* s, int words, int32_t c, int32_t inc, int32_t lo,
                                                int32_t hi, int* out) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i stepOf8 = _mm256_set1_epi32(int32_t(8 * step));
  __m256i p = _mm256_add_epi32(_mm256_set1_epi32(int32_t(fraction)),
                               _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(step)), lanes));
  // (t + 1) x inc stays far inside 32 bits: 64 frames of an increment below
  // 2^22.
  __m256i moved = _mm256_mullo_epi32(_mm256_add_epi32(lanes, _mm256_set1_epi32(1)), _mm256_set1_epi32(inc));
  const __m256i incOf8 = _mm256_set1_epi32(8 * inc);
  int t = 0;
  for (; t + 8 <= n; t += 8) {
    const __m256i k = _mm256_srli_epi32(p, 14);
    const __m256i row = _mm256_and_si256(_mm256_srli_epi32(p, 7), _mm256_set1_epi32(0x7F));
    const __m256i w01 = _mm256_i32gather_epi32(kPackedTaps.first.data(), row, 4);
    const __m256i w2 = _mm256_i32gather_epi32(kPackedTaps.third.data(), row, 4);
    __m256i d01, d12, s0;
    const uint32_t k0 = (fraction + uint32_t(t) * step) >> 14;
    const uint32_t k7 = (fraction + uint32_t(t + 7) * step) >> 14;
    if (k7 - k0 <= 13 && k0 + 17 <= uint32_t(words)) {
      // The eight samples read within sixteen words of the first: the word
      // pairs are picked from two windows (pairs from an even and from an
      // odd offset) instead of gathered.
      const __m256i at = _mm256_sub_epi32(k, _mm256_set1_epi32(int32_t(k0)));
      const __m256i half = _mm256_srli_epi32(at, 1);
      const __m256i halfNext = _mm256_srli_epi32(_mm256_add_epi32(at, _mm256_set1_epi32(1)), 1);
      const __m256i odd = _mm256_cmpeq_epi32(_mm256_and_si256(at, _mm256_set1_epi32(1)), _mm256_set1_epi32(1));
      const __m256i dEven = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k0));
      const __m256i dOdd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + k0 + 1));
      const __m256i sEven = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k0));
      const __m256i sOdd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k0 + 1));
      d01 = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(dEven, half), _mm256_permutevar8x32_epi32(dOdd, half), odd);
      d12 = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(dOdd, halfNext),
                               _mm256_permutevar8x32_epi32(dEven, halfNext), odd);
      s0 = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(sEven, half), _mm256_permutevar8x32_epi32(sOdd, half), odd);
    } else {
      d01 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(d), k, 2);
      d12 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(d + 1), k, 2);
      s0 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), k, 2);
    }
    // Low halves: the value and the first weighted delta; high halves: the
    // second and third.
    __m256i v = _mm256_blend_epi16(s0, _mm256_setzero_si256(), 0xAA);
    v = _mm256_add_epi16(v, _mm256_mulhi_epi16(_mm256_add_epi16(d01, d01), w01));
    v = _mm256_add_epi16(v, _mm256_mulhi_epi16(_mm256_add_epi16(d12, d12), w2));
    const __m256i x = _mm256_madd_epi16(v, ones);
    __m256i l;
    if constexpr (E == Lp::Constant) {
      l = _mm256_set1_epi32(c);
    } else if constexpr (E == Lp::Ramp) {
      l = _mm256_add_epi32(_mm256_set1_epi32(c), moved);
    } else {
      l = _mm256_add_epi32(_mm256_set1_epi32(c),
                           _mm256_min_epi32(_mm256_max_epi32(moved, _mm256_set1_epi32(lo)), _mm256_set1_epi32(hi)));
    }
    const __m256i y = _mm256_srai_epi32(_mm256_mullo_epi32(x, _mm256_srai_epi32(l, 10)), 10);
    alignas(32) int lane[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lane), y);
    for (int j = 0; j < 8; ++j) out[32 * (t + j)] = lane[j];
    p = _mm256_add_epi32(p, stepOf8);
    moved = _mm256_add_epi32(moved, incOf8);
  }
  return t;
}
#endif

// The samples the machine's vector form writes (whole groups of eight), or
// none where it has none; the scalar loop does the rest. `words`: the words
// d and s hold, readable whether or not the stream filled them.
template <int E>
int wideSamples(int n, uint32_t fraction, uint32_t step, const int16_t* d, const int16_t* s, int words, int32_t c,
                int32_t inc, int32_t lo, int32_t hi, int* out) {
#if defined(__x86_64__)
  if (cpu_features::avx2()) return samplesAvx2<E>(n, fraction, step, d, s, words, c, inc, lo, hi, out);
#endif
  (void)n, (void)fraction, (void)step, (void)d, (void)s, (void)words, (void)c, (void)inc, (void)lo, (void)hi, (void)out;
  return 0;
}

}  // namespace

void Lp::reset() {
  level.fill(0);
  target.fill(0);
  increment.fill(0);
  countdown.fill(kNever);
  position.fill(0);
  pitch.fill(0);
  endWord.fill(0);
  loopWord.fill(0);
  accumulator.fill(0);
  mode.fill(0);
  targetCode.fill(0);
  rateCode.fill(0);
  reverse.fill(0);
  moving.fill(0);
  active = 0;
  sounding = 0;
  for (int v = 0; v < kVoices; ++v) derive(v);
}

void Lp::derive(int v) {
  const size_t i = size_t(v & 31);
  bank[i] = wave ? wave + size_t(mode[i] & 0xF) * kBankBytes : nullptr;
  const int32_t end = int32_t(endWord[i]) * 4;
  const int32_t dir = (mode[i] & 0x10) ? int32_t(kAddressMask) : 1;
  const int32_t loop = int32_t(loopWord[i]) * 4;
  endAddress[i] = end;
  direction[i] = dir;
  loopStart[i] = loop == end ? end : int32_t(uint32_t(loop + dir) & kAddressMask);
  loopSpan[i] = int32_t((uint32_t(end - loopStart[i]) * uint32_t(dir)) & kAddressMask);
  pingPong[i] = uint8_t((mode[i] >> 5) & 1);
  int32_t length = (loopSpan[i] + 1) * (pingPong[i] ? 2 : 1);
  if (length > 64) length = 0;
  cacheLength[i] = length;
  // The loop as the stream reads it: forward from the loop start to the end,
  // and for a ping-pong loop back again from the end.
  for (int32_t k = 0; k < length; ++k) {
    const uint32_t a =
        k <= loopSpan[i] ? uint32_t(loopStart[i] + k * dir) : uint32_t(end - (k - loopSpan[i] - 1) * dir);
    loopCache[i][size_t(k)] = bank[i] ? lp_tab::kDelta[bank[i][a & kAddressMask]] : 0;
  }
}

void Lp::recount(int v) {
  const size_t i = size_t(v & 31);
  if (rateCode[i] == 0 || rateCode[i] == 255) {
    countdown[i] = kNever;
  } else if (level[i] == target[i]) {
    countdown[i] = moving[i] ? 1 : kNever;
  } else {
    const int64_t gap = std::llabs(int64_t(target[i]) - level[i]);
    countdown[i] = int32_t((gap + increment[i] - 1) / increment[i]);
  }
}

void Lp::setModeLevelHigh(int v, uint16_t a) {
  const size_t i = size_t(v & 31);
  level[i] = (level[i] & 0xFFFF) | int32_t(a & 0x3FF) << 16;
  recount(v);
  const uint8_t m = uint8_t((a >> 10) & 0x3F);
  if (m != mode[i]) {
    mode[i] = m;
    derive(v);
  }
}

void Lp::setLevelLow(int v, uint16_t value) {
  const size_t i = size_t(v & 31);
  level[i] = (level[i] & ~0xFFFF) | value;
  recount(v);
}

void Lp::setEnvelope(int v, uint8_t code, uint8_t rate) {
  const size_t i = size_t(v & 31);
  targetCode[i] = code;
  rateCode[i] = rate;
  target[i] = lp_tab::kLevel[code];
  increment[i] = lp_tab::kIncrement[rate];
  moving[i] = uint8_t(((active >> i) & 1) && rate != 0);
  recount(v);
}

void Lp::setEnd(int v, uint16_t word) {
  endWord[size_t(v & 31)] = word;
  derive(v);
}

void Lp::setLoop(int v, uint16_t word) {
  loopWord[size_t(v & 31)] = word;
  derive(v);
}

void Lp::setPositionLow(int v, uint16_t value) {
  uint32_t& p = position[size_t(v & 31)];
  p = (p & 0xFFFF0000u) | value;
}

void Lp::setPositionHigh(int v, uint16_t value) {
  uint32_t& p = position[size_t(v & 31)];
  p = (p & 0xFFFFu) | uint32_t(value) << 16;
}

void Lp::enableGroup(int first, uint8_t mask) {
  for (int k = 0; k < 8; ++k) {
    const int v = (first + k) & 31;
    const bool on = (mask >> k) & 1;
    if (on && !((active >> v) & 1)) {
      accumulator[size_t(v)] = 0;
      reverse[size_t(v)] = 0;
      moving[size_t(v)] = 1;
      recount(v);
    }
  }
  const uint32_t bits = uint32_t(0xFF) << (first & 31);
  active = (active & ~bits) | (uint32_t(mask) << (first & 31));
}

void Lp::gather(int v, uint32_t address, int phase, int count, int index, int acc, int16_t* d, int16_t* s,
                uint32_t& addressAtIndex, int& phaseAtIndex) const {
  const size_t i = size_t(v & 31);
  const uint8_t* b = bank[i];
  const uint32_t end = uint32_t(endAddress[i]);
  const uint32_t start = uint32_t(loopStart[i]);
  const uint32_t dir = uint32_t(direction[i]);
  const bool pp = pingPong[i] != 0;
  uint32_t a = address & kAddressMask;
  int r = phase;
  int32_t value = wrap12(acc);
  for (int k = 0; k < count;) {
    // A straight run first: the reads before the end address going forward,
    // or (ping-pong) before the loop start coming back, each stepping on by
    // the direction without a test.
    uint32_t run = 0;
    if (r == 0) {
      run = ((end - a) * dir) & kAddressMask;
    } else if (pp) {
      run = ((a - start) * dir) & kAddressMask;
    }
    if (run > 0) {
      const int last = k + int(std::min<uint32_t>(run, uint32_t(count - k)));
      const uint32_t way = r == 0 ? dir : 0u - dir;
      const uint32_t length = uint32_t(last - k);
      if (b && (way & kAddressMask) == 1 && a + length - 1 <= kAddressMask) {
        // Forward through the bank without passing the end of the address
        // space: the bytes lie side by side.
        if (index >= k && index < last) {
          addressAtIndex = a + uint32_t(index - k);
          phaseAtIndex = r;
        }
        value = lp_decode::forward(b + a, int(length), int(kBankBytes - a), value, d + k, s + k, wideForms);
        a = (a + length) & kAddressMask;
        k = last;
        continue;
      }
      for (; k < last; ++k) {
        if (k == index) {
          addressAtIndex = a;
          phaseAtIndex = r;
        }
        d[k] = b ? lp_tab::kDelta[b[a]] : 0;
        s[k] = int16_t(wrap12(value));
        value += d[k];
        a = (a + way) & kAddressMask;
      }
      continue;
    }
    if (k == index) {
      addressAtIndex = a;
      phaseAtIndex = r;
    }
    d[k] = b ? lp_tab::kDelta[b[a]] : 0;
    s[k] = int16_t(wrap12(value));
    value += d[k];
    ++k;
    if (r == 0) {
      if (a == end) {
        if (pp) {
          r = 1;
        } else {
          a = start;
        }
      } else {
        a = (a + dir) & kAddressMask;
      }
    } else if (pp) {
      if (a == start) {
        r = 0;
      } else {
        a = (a - dir) & kAddressMask;
      }
    } else {
      // The mode lost its ping-pong bit during a backward run.
      if (a != start) a = (a - dir) & kAddressMask;
      r = 0;
    }
  }
  if (index >= count) {
    addressAtIndex = a;
    phaseAtIndex = r;
  }
  s[count] = int16_t(wrap12(value));
}

bool Lp::readDirect(int v, uint32_t address, int phase, int count, int index, int acc, int16_t* d, int16_t* s,
                    uint32_t& addressAtIndex, int& phaseAtIndex) const {
  const size_t i = size_t(v & 31);
  const uint8_t* b = bank[i];
  if (phase != 0 || !b || count < 1) return false;
  const uint32_t a = address & kAddressMask;
  const uint32_t end = uint32_t(endAddress[i]);
  const bool forward = direction[i] == 1;
  const uint32_t last = uint32_t(count - 1);
  // Every read but the last must step on by the direction: none may be the
  // end address, and the run may not pass either end of the address space.
  if (forward) {
    if (a + last > kAddressMask) return false;
    if (end >= a && end < a + last) return false;
  } else {
    if (a < last) return false;
    if (end <= a && end > a - last) return false;
  }
  int32_t value = wrap12(acc);
  if (forward) {
    value = lp_decode::forward(b + a, count, int(kBankBytes - a), value, d, s, wideForms);
  } else {
    for (int k = 0; k < count; ++k) {
      d[k] = lp_tab::kDelta[b[a - uint32_t(k)]];
      s[k] = int16_t(wrap12(value));
      value += d[k];
    }
  }
  s[count] = int16_t(wrap12(value));
  addressAtIndex = forward ? a + uint32_t(index) : a - uint32_t(index);
  phaseAtIndex = 0;
  return true;
}

bool Lp::readCache(int v, uint32_t address, int phase, int count, int index, int acc, int16_t* d, int16_t* s,
                   uint32_t& addressAtIndex, int& phaseAtIndex) const {
  const size_t i = size_t(v & 31);
  const int32_t length = cacheLength[i];
  if (length == 0 || count < 1) return false;
  const uint32_t dir = uint32_t(direction[i]);
  const uint32_t span = uint32_t(loopSpan[i]);
  const uint32_t a = address & kAddressMask;
  // Where the state sits in the loop as the stream reads it: the forward
  // half from the loop start, then (ping-pong) the backward half from the
  // end.
  uint32_t at;
  if (phase == 0) {
    at = ((a - uint32_t(loopStart[i])) * dir) & kAddressMask;
    if (at > span) return false;
  } else {
    if (!pingPong[i]) return false;
    const uint32_t back = ((uint32_t(endAddress[i]) - a) * dir) & kAddressMask;
    if (back > span) return false;
    at = span + 1 + back;
  }
  const int16_t* cache = loopCache[i].data();
  int32_t value = wrap12(acc);
  uint32_t k = at;
  for (int n = 0; n < count; ++n) {
    d[n] = cache[k];
    s[n] = int16_t(wrap12(value));
    value += d[n];
    if (++k == uint32_t(length)) k = 0;
  }
  s[count] = int16_t(wrap12(value));
  const uint32_t j = (at + uint32_t(index)) % uint32_t(length);
  if (j <= span) {
    addressAtIndex = (uint32_t(loopStart[i]) + j * dir) & kAddressMask;
    phaseAtIndex = 0;
  } else {
    addressAtIndex = (uint32_t(endAddress[i]) - (j - span - 1) * dir) & kAddressMask;
    phaseAtIndex = 1;
  }
  return true;
}

template <int E>
void Lp::samples(int first, int n, uint32_t fraction, uint32_t step, const int16_t* d, const int16_t* s, int32_t c,
                 int32_t inc, int32_t lo, int32_t hi, int* out) {
  for (int t = first; t < n; ++t) {
    const uint32_t p = fraction + uint32_t(t) * step;
    const uint32_t k = p >> 14;
    const auto& w = lp_tab::kTaps[(p >> 7) & 0x7F];
    const int32_t x = s[k] + ((w[0] * d[k]) >> 12) + ((w[1] * d[k + 1]) >> 12) + ((w[2] * d[k + 2]) >> 12);
    int32_t l;
    if constexpr (E == Constant) {
      l = c;
    } else if constexpr (E == Ramp) {
      l = c + (t + 1) * inc;
    } else {
      l = c + clampTo(int64_t(t + 1) * inc, lo, hi);
    }
    out[32 * t] = (x * (l >> 10)) >> 10;
  }
}

bool Lp::chunk(int v, int, int n, int* out, unsigned& done) {
  const size_t i = size_t(v & 31);
  n = std::clamp(n, 0, kMaxFrames);
  const int32_t goal = target[i];
  const bool jump = rateCode[i] == 255;
  const int32_t c = jump ? goal : level[i];
  const int32_t o = jump || rateCode[i] == 0 ? 0 : increment[i];
  const int32_t inc = c < goal ? o : c > goal ? -o : 0;
  const int32_t lo = std::min(goal - c, 0);
  const int32_t hi = std::max(goal - c, 0);
  const int32_t after = c + clampTo(int64_t(n) * inc, lo, hi);

  const uint32_t fraction = position[i] & 0x3FFF;
  const uint32_t reach = fraction + uint32_t(n) * pitch[i];
  const int whole = int(reach >> 14);
  const bool audible = c + clampTo(inc, lo, hi) > 1023 || after > 1023;
  int count = whole + 1;
  if (audible && n > 0) count = std::max(count, int((fraction + uint32_t(n - 1) * pitch[i]) >> 14) + 3);

  uint32_t address = 0;
  int phase = 0;
  const uint32_t from = position[i] >> 14;
  int16_t* d = deltas.data();
  int16_t* s = values.data();
  if (!readCache(v, from, reverse[i], count, whole, accumulator[i], d, s, address, phase) &&
      !readDirect(v, from, reverse[i], count, whole, accumulator[i], d, s, address, phase)) {
    gather(v, from, reverse[i], count, whole, accumulator[i], d, s, address, phase);
  }
  accumulator[i] = values[size_t(whole)];

  if (audible) {
    const uint32_t step = pitch[i];
    const bool wide = wideForms;
    constexpr int kWords = int(std::tuple_size_v<decltype(deltas)>);
    static_assert(std::tuple_size_v<decltype(values)> == kWords);
    if (inc == 0) {
      samples<Constant>(wide ? wideSamples<Constant>(n, fraction, step, d, s, kWords, c, inc, lo, hi, out) : 0, n,
                        fraction, step, d, s, c, inc, lo, hi, out);
    } else if (after != goal) {
      samples<Ramp>(wide ? wideSamples<Ramp>(n, fraction, step, d, s, kWords, c, inc, lo, hi, out) : 0, n, fraction,
                    step, d, s, c, inc, lo, hi, out);
    } else {
      samples<RampToTarget>(wide ? wideSamples<RampToTarget>(n, fraction, step, d, s, kWords, c, inc, lo, hi, out) : 0,
                            n, fraction, step, d, s, c, inc, lo, hi, out);
    }
    sounding |= 1u << i;
  }

  position[i] = address << 14 | (reach & 0x3FFF);
  reverse[i] = uint8_t(phase);
  level[i] = after;
  moving[i] = uint8_t(o != 0 && after != goal);
  if (countdown[i] <= n) {
    done |= 1u << i;
    countdown[i] = kNever;
  } else if (countdown[i] != kNever) {
    countdown[i] -= n;
  }
  return audible;
}

}  // namespace cm64sim::pcm
