// Wave position, sample memory, sample formats, the compressed-sample
// decoder and the 4-point interpolator.
#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "synth/mu2000/tone_generator/voice_bank.h"
#include "synth/mu2000/tone_generator/wave_tables.h"

namespace native_voice {

namespace {

using voice_flow::expand_table;
using voice_flow::pitch_table;
using voice_flow::tap_weights;

constexpr int kValueBits[4] = {16, 12, 8, 8};
constexpr int kCompressLimit[8] = {32767, 32766, 32764, 32760, 32752, 32736, 32704, 32640};
constexpr int kDecayNumer[3] = {7, 3, 1};
constexpr int kDecayShift[3] = {3, 2, 1};
// The widest span of positions one load covers for all turns of a looping
// block at once; wider spans load turn by turn.
constexpr int kSpanSamples = 1024;

// Increment in 1/32768 sample per frame for a pitch in 1/1024 octave; only
// its low 14 bits count.
int32_t increment_of(int p) {
  const unsigned bits = unsigned(p);
  return int32_t((uint32_t(pitch_table[bits & 1023]) * 1024u) >> (((bits >> 10) & 15) ^ 7));
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "word runs are read where they lie");

// Word k of a run of little-endian words.
uint32_t word_at(const uint8_t* run, int k) {
  uint32_t word;
  std::memcpy(&word, run + 4 * k, sizeof word);
  return word;
}

// 16-bit samples are read where they lie in the wave memory's bytes.
using wave_half = int16_t __attribute__((may_alias));

constexpr float kSampleScale = 1.0f / 131072.0f;  // a 16-bit sample is 0.25 inside the engine

// The 4-point interpolation of one frame: taps at..at + 3 weighted for
// fraction g, saturated to 16 bits.
int32_t interpolate_frame(const wave_half* taps, int at, int g) {
  const int16_t* w = tap_weights[size_t(g)].data();
  const int32_t sum = w[0] * taps[at] + w[1] * taps[at + 1] + w[2] * taps[at + 2] + w[3] * taps[at + 3];
  return std::clamp(sum >> 10, -32768, 32767);
}

// Frames f0..f1 of one segment into the lane (stride 4); `base` is the
// position of taps[0]. Returns the last value (`last` when there is no
// frame). A position the decoder has already passed (a step of several
// loop lengths at once) reads the nearest samples it still has. The sums
// are integers, so the four-frame vector forms give exactly the values
// of the frame-by-frame one. `kInside`: every position lies in base ..
// base + last_start (samples read where they lie, which advance from the
// first position of the segment to its last), so no clamp is needed.
// `taps_of(f)`: where frame f's four taps lie.
template <class TapsOf>
__attribute__((always_inline)) inline int32_t interpolate_taps(TapsOf taps_of, const voice_bank::position_run& run,
                                                               int f0, int f1, float* lane_out, int32_t last) {
  int f = f0;
#if defined(__x86_64__) || defined(__aarch64__)
  for (; f + 3 <= f1; f += 4) {
    const wave_half* t[4];
    const int16_t* w[4];
    for (int k = 0; k < 4; ++k) {
      t[k] = taps_of(f + k);
      w[k] = tap_weights[size_t(run.frame_fraction[f + k])].data();
    }
#if defined(__x86_64__)
    auto four = [](const wave_half* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    // Two frames a vector: each pair of products summed, then the pairs.
    const __m128i p01 = _mm_madd_epi16(_mm_unpacklo_epi64(four(t[0]), four(t[1])),
                                       _mm_unpacklo_epi64(four(w[0]), four(w[1])));
    const __m128i p23 = _mm_madd_epi16(_mm_unpacklo_epi64(four(t[2]), four(t[3])),
                                       _mm_unpacklo_epi64(four(w[2]), four(w[3])));
    const __m128 a = _mm_castsi128_ps(p01), b = _mm_castsi128_ps(p23);
    const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                                      _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    const __m128i narrow = _mm_packs_epi32(_mm_srai_epi32(sum, 10), _mm_setzero_si128());  // saturates
    const __m128i v = _mm_srai_epi32(_mm_unpacklo_epi16(narrow, narrow), 16);
    const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(kSampleScale));
    float* to = lane_out + f * 4;
    _mm_store_ss(to, scaled);
    _mm_store_ss(to + 4, _mm_shuffle_ps(scaled, scaled, _MM_SHUFFLE(1, 1, 1, 1)));
    _mm_store_ss(to + 8, _mm_movehl_ps(scaled, scaled));
    _mm_store_ss(to + 12, _mm_shuffle_ps(scaled, scaled, _MM_SHUFFLE(3, 3, 3, 3)));
    last = _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)));
#else
    int32x4_t p[4];
    for (int k = 0; k < 4; ++k) p[k] = vmull_s16(vld1_s16(t[k]), vld1_s16(w[k]));
    const int32x4_t sum = vpaddq_s32(vpaddq_s32(p[0], p[1]), vpaddq_s32(p[2], p[3]));
    const int32x4_t v = vmovl_s16(vqmovn_s32(vshrq_n_s32(sum, 10)));  // saturates
    const float32x4_t scaled = vmulq_n_f32(vcvtq_f32_s32(v), kSampleScale);
    float* to = lane_out + f * 4;
    vst1q_lane_f32(to, scaled, 0);
    vst1q_lane_f32(to + 4, scaled, 1);
    vst1q_lane_f32(to + 8, scaled, 2);
    vst1q_lane_f32(to + 12, scaled, 3);
    last = vgetq_lane_s32(v, 3);
#endif
  }
#endif
  for (; f <= f1; ++f) {
    last = interpolate_frame(taps_of(f), 0, run.frame_fraction[f]);
    lane_out[f * 4] = float(last) * kSampleScale;
  }
  return last;
}

template <bool kInside>
int32_t interpolate(const wave_half* taps, int base, int last_start, const voice_bank::position_run& run, int f0,
                    int f1, float* lane_out, int32_t last) {
  auto taps_of = [&](int f) {
    if constexpr (kInside) return taps + (run.frame_position[f] - base);
    return taps + std::clamp(run.frame_position[f] - base, 0, last_start);
  };
  return interpolate_taps(taps_of, run, f0, f1, lane_out, last);
}

// Frames whose taps were gathered four a frame (frame f's at gathered[4 f]).
int32_t interpolate_gathered(const int16_t* gathered, const voice_bank::position_run& run, int f0, int f1,
                             float* lane_out, int32_t last) {
  const wave_half* taps = gathered;
  auto taps_of = [&](int f) { return taps + 4 * f; };
  return interpolate_taps(taps_of, run, f0, f1, lane_out, last);
}

// Four lanes of 32-bit integers: SSE2 on x86-64, NEON on AArch64, the
// same integer results everywhere.
using lanes4 = int32_t __attribute__((vector_size(16)));

// The looping rule over a whole block at once, for a block that starts
// inside the loop (at < end) with a step of at most one loop turn
// (0 < step <= wrap_back = end - F, F >= 0 the loop fraction's part).
// Then the rule keeps every position below end, and frame i's position is
// the straight one, at + i step, less wrap_back once for each of the
// thresholds end, end + wrap_back, end + 2 wrap_back, ... it has reached:
// before the first wrap the two agree, and after a wrap the rule's value
// lies in F .. end, where one subtraction per threshold keeps it. A step
// passes at most one threshold, so each threshold is one frame's wrap.
// With n the straight offset less end's, frame i lies t = n (n < 0) or
// t = (n mod wrap_back) - wrap_back (n >= 0) below the next threshold:
// its position is end's offset plus t, and it wraps when t + step reaches
// 0. The quotient comes from a float reciprocal, within a thousandth (n
// stays below 33 wrap_backs, and wrap_back is 512 or more), and a
// correction makes it exact: no frame waits on another.
// Offsets count from the first frame's whole sample, in 32 bits (the
// caller keeps end below 2^30 and the step below 2^23).
void advance_by_thresholds(int64_t at, int64_t step64, int64_t end, int64_t wrap_back, int frames,
                           voice_bank::position_run& run, uint32_t& wrap_mask, int64_t& at_after) {
  using ulanes4 = uint32_t __attribute__((vector_size(16)));
  using floats4 = float __attribute__((vector_size(16)));
  const int32_t whole = int32_t(at >> 15);
  const int32_t part = int32_t(at & 0x7FFF);
  const int32_t step = int32_t(step64);
  const int32_t back = int32_t(wrap_back);
  // Both stay below 2^29 + 2^30, so the offsets never overflow.
  const int32_t furthest = part + frames * step;
  const int32_t first = int32_t(end - int64_t(whole) * 0x8000);
  const lanes4 four_steps = {4 * step, 4 * step, 4 * step, 4 * step};
  lanes4 straight = lanes4{0, step, 2 * step, 3 * step} + part;
  lanes4 offsets = straight;
  const int last_vector = frames >> 2;  // frames >= 1: shifts, not divisions
  auto store = [&](int v) {
    // The vector of frame `frames` is needed only for the position after
    // the block; past the arrays' end it is not stored.
    if (4 * v + 4 <= voice_bank::kFrames) {
      const lanes4 position = (offsets >> 15) + whole;
      const lanes4 fraction = (offsets & 0x7FFF) >> 4;
      std::memcpy(run.frame_position + 4 * v, &position, sizeof position);
      std::memcpy(run.frame_fraction + 4 * v, &fraction, sizeof fraction);
    }
  };
  if (first > furthest) {
    // Most blocks of a long loop reach no threshold: the straight positions.
    for (int v = 0;; ++v) {
      offsets = straight;
      store(v);
      if (v == last_vector) break;
      straight += four_steps;
    }
    wrap_mask = 0;
    at_after = int64_t(whole) * 0x8000 + offsets[frames & 3];
    return;
  }
  const float reciprocal = 1.0f / float(back);
  uint32_t mask = 0;
  for (int v = 0;; ++v) {
    const lanes4 n = straight - first;
    // Less a half, the quotient of n >= 0 comes out as q or q - 1, never
    // q + 1: one correction. Every product stays inside 32 bits.
    const lanes4 q = __builtin_convertvector(__builtin_convertvector(n, floats4) * reciprocal - 0.5f, lanes4);
    lanes4 t = n - lanes4(ulanes4(q) * uint32_t(back)) - back;
    t -= (t >= 0) & back;
    t = n < 0 ? n : t;
    offsets = t + first;
    store(v);
    if (v < 8) {
      // A frame wraps where t + step is not negative.
      const lanes4 ahead = t + step;
#if defined(__x86_64__)
      mask |= uint32_t(~_mm_movemask_ps(_mm_castsi128_ps(__m128i(ahead))) & 15) << (4 * v);
#elif defined(__aarch64__)
      mask |= vaddvq_u32(vandq_u32(uint32x4_t(ahead >= 0), uint32x4_t{1, 2, 4, 8})) << (4 * v);
#else
      for (int k = 0; k < 4; ++k) mask |= uint32_t(ahead[k] >= 0) << (4 * v + k);
#endif
    }
    if (v == last_vector) break;
    straight += four_steps;
  }
  // Only the block's frames wrap within it.
  wrap_mask = frames >= 32 ? mask : mask & ((uint32_t(1) << frames) - 1);
  at_after = int64_t(whole) * 0x8000 + offsets[frames & 3];
}

// One core for both advance forms, so they cannot drift apart.
void advance(const voice_bank& b, int s, int frames, const int* pitches, int pitch, const int* lfo, int lfo_value,
             voice_bank::position_run& run) {
  int32_t position = b.position[s];
  int32_t fraction = b.position_fraction[s];
  uint8_t fresh = b.fresh[s];
  uint8_t in_loop = b.in_loop[s];
  const bool ends = b.one_shot[s] || b.reverse[s];
  const int32_t length = b.loop_length[s] == 0 && !ends ? 1024 : b.loop_length[s];
  run.end_frame = -1;
  run.wrap_mask = 0;
  // The pitch seldom changes within a block: keep the last increment.
  int last_pitch = 0;
  int32_t increment = increment_of(0);
  if (!pitches && !lfo && in_loop && !fresh) {
    // In the loop with one pitch for the block: the same rule on the
    // position held as one number in 1/32768 sample, with one increment.
    const int64_t step = increment_of(std::clamp(lfo_value + pitch + b.loop_pitch[s], -8192, 8191));
    const int64_t end = int64_t(length) * 0x8000;
    int64_t at = int64_t(position) * 0x8000 + fraction;
    // A plain wrap is taken without a branch (short loops wrap every few
    // frames, at no pattern a predictor could follow); the end of a wave
    // and a step over more than one loop length take the full rule.
    const int64_t rule_from = ends ? end : 2 * end;
    const int64_t wrap_back = end - b.loop_fraction[s] * 512;
    // The wrap bits gather in a register: kept in `run`, whose frame
    // arrays the loop stores to, every frame would wait on the last one's
    // store.
    uint32_t wrap_mask = 0;
    // Eight frames whose steps all stay short of the loop's end need no
    // rule: their positions follow from the first, eight at a time. The
    // offsets from its whole sample stay below 2^31 for any step of less
    // than 256 samples. A loop shorter than sixteen steps wraps too often
    // for the test to pay.
    const bool straight_runs = step > 0 && step < (int64_t(1) << 23) && 16 * step < end;
    // One frame by the rule; false once a one-shot or reverse wave ends.
    auto frame_by_rule = [&](int i) {
      run.frame_position[i] = int32_t(at >> 15);
      run.frame_fraction[i] = int32_t((at & 0x7FFF) >> 4);
      at += step;
      if (at < rule_from) {
        const bool wraps = at >= end;
        at -= wraps ? wrap_back : 0;
        wrap_mask |= uint32_t(wraps) << i;
        return true;
      }
      if (ends) {
        run.end_frame = i;
        return false;
      }
      at -= end;
      if (at >= end) at = ((at >> 15) % length) * 0x8000 + (at & 0x7FFF);
      at += b.loop_fraction[s] * 512;
      wrap_mask |= uint32_t(1) << i;
      return true;
    };
    const int64_t fraction_part = b.loop_fraction[s] * 512;
    const bool whole_block = !b.reference_forms && !ends && step > 0 && step < (int64_t(1) << 23) &&
                             fraction_part >= 0 && step <= wrap_back && at < end && at >= 0 &&
                             end < (int64_t(1) << 30);
    if (whole_block) {
      advance_by_thresholds(at, step, end, wrap_back, frames, run, wrap_mask, at);
    } else if (straight_runs && !b.reference_forms) {
      for (int i = 0; i < frames; ++i) {
        while (i + 8 <= frames && at + 8 * step < end) {
          const int32_t whole = int32_t(at >> 15);
          const int32_t part = int32_t(at & 0x7FFF);
          const int32_t stride = int32_t(step);
          for (int j = 0; j < 8; ++j) {
            const int32_t offset = part + j * stride;
            run.frame_position[i + j] = whole + (offset >> 15);
            run.frame_fraction[i + j] = (offset & 0x7FFF) >> 4;
          }
          at += 8 * step;
          i += 8;
        }
        if (i == frames || !frame_by_rule(i)) break;
      }
    } else {
      for (int i = 0; i < frames; ++i) {
        if (!frame_by_rule(i)) break;
      }
    }
    run.wrap_mask = wrap_mask;
    run.position = int32_t(at >> 15);
    run.fraction = int32_t(at & 0x7FFF);
    run.fresh = fresh;
    run.in_loop = in_loop;
    return;
  }
  uint32_t wrap_mask = 0;
  for (int i = 0; i < frames; ++i) {
    run.frame_position[i] = position;
    run.frame_fraction[i] = fraction >> 4;
    int p = (lfo ? lfo[i] : lfo_value) + (pitches ? pitches[i] : pitch);
    if (in_loop) p = std::clamp(p + b.loop_pitch[s], -8192, 8191);
    if (p != last_pitch) {
      last_pitch = p;
      increment = increment_of(p);
    }
    fraction += increment;
    if (fraction >= 0x8000) {
      position += fraction >> 15;
      fraction &= 0x7FFF;
      fresh = 0;
      if (position >= 0) in_loop = 1;
    }
    if (position >= length) {
      if (ends) {
        run.end_frame = i;
        break;
      }
      // A step longer than a tiny loop goes round it as often as it must.
      position -= length;
      if (position >= length) position %= length;
      fraction += b.loop_fraction[s] * 512;
      if (fraction >= 0x8000) {
        fraction -= 0x8000;
        position += 1;
      }
      wrap_mask |= uint32_t(1) << i;
    }
  }
  run.wrap_mask = wrap_mask;
  run.position = position;
  run.fraction = fraction;
  run.fresh = fresh;
  run.in_loop = in_loop;
}

}  // namespace

void voice_bank::advance_position_moving(int s, int frames, const int* pitches, int pitch, const int* lfo,
                                         int lfo_value, position_run& run) const {
  advance(*this, s, frames, pitches, pitch, lfo, lfo_value, run);
}

void voice_bank::advance_position_constant(int s, int frames, int pitch, int lfo_value, position_run& run) const {
  advance(*this, s, frames, nullptr, pitch, nullptr, lfo_value, run);
}

const uint8_t* voice_bank::load_positions(int s, int first, int count, int& bit_offset) {
  const int bits = kValueBits[sample_format[s]];
  const int64_t bit = int64_t(wave_address[s]) * 32 + int64_t(first) * bits;
  const int64_t word = bit >> 5;  // floor, also for a negative index
  bit_offset = int(bit & 31);
  const int64_t words = (bit_offset + int64_t(count) * bits + 31) / 32 + (bits == 12 ? 1 : 0);
  assert(words <= kScratchWords);
  const int64_t window_start = memory.window_base_word;
  const int64_t window_end = window_start + memory.window_words;
  // A run inside one memory in one piece is read where it lies (both
  // memories hold little-endian words, as this machine does); one that
  // crosses the window's edge or the wave memory's end is gathered word by
  // word through the address map.
  if (memory.window && word >= window_start && word + words <= window_end) {
    return memory.window + 4 * (word - window_start);
  }
  const uint32_t mask = memory.wave_words - 1;
  const bool clear_of_window = word + words <= window_start || word >= window_end;
  if (memory.wave && memory.wave_words != 0 && clear_of_window && int64_t(uint64_t(word) & mask) + words <= memory.wave_words) {
    return memory.wave + 4 * (uint64_t(word) & mask);
  }
  for (int64_t k = 0; k < words; ++k) {
    const int64_t w = word + k;
    const uint8_t* from = nullptr;
    if (w >= window_start && w < window_end && memory.window) {
      from = memory.window + 4 * (w - window_start);
    } else if (memory.wave_words != 0 && memory.wave) {
      from = memory.wave + 4 * (uint64_t(w) & mask);
    }
    uint8_t* to = scratch + 4 * k;
    for (int b = 0; b < 4; ++b) to[b] = from ? from[b] : 0;
  }
  return scratch;
}

void voice_bank::load_values(int s, int first, int count, int16_t* out) {
  if (count <= 0) return;
  // Reverse waves run down the memory from index 2 - s.
  const int lowest = reverse[s] ? 2 - (first + count - 1) : first;
  int offset = 0;
  const uint8_t* words = load_positions(s, lowest, count, offset);
  const int format = sample_format[s];
  const int bits = kValueBits[format];
  if (format == 0) {
    // 16-bit samples always start on a half word: copy them as they lie.
    std::memcpy(out, words + offset / 8, sizeof(int16_t) * size_t(count));
    if (reverse[s]) std::reverse(out, out + count);
    return;
  }
  for (int k = 0; k < count; ++k) {
    const int at = offset + k * bits;
    const uint32_t word = word_at(words, at >> 5);
    int16_t value;
    if (format == 0) {
      value = int16_t(uint16_t(word >> (at & 31)));
    } else if (format == 1) {
      const uint64_t pair = uint64_t(word) | uint64_t(word_at(words, (at >> 5) + 1)) << 32;
      value = int16_t(uint16_t(((pair >> (at & 31)) & 0xFFF) << 4));
    } else {
      value = int16_t(uint16_t(((word >> (at & 31)) & 0xFF) << 8));
    }
    out[k] = value;
  }
  if (reverse[s]) std::reverse(out, out + count);
}

namespace {

// The predictor state a compressed run carries from one call to the next.
struct DecoderState {
  int32_t last_out, delta, remainder;
};

// Without a decay, eight bytes decode at once as a prefix over vector lanes
// instead of a chain of eight additions and clamps. Each byte's step is
// the map x -> clamp(x + step, low, high), and two such maps compose to
// one of the same form: clamp(clamp(x + p1, l1, h1) + p2, l2, h2) is
// clamp(x + p1 + p2, clamp(l1 + p2, l2, h2), clamp(h1 + p2, l2, h2)). The
// steps of eight bytes sum to at most 8 x 472 in size, so the sums fit
// 16-bit lanes; the bounds' sums saturate, which leaves their clamps as
// they are, since every value lies inside 16 bits. Lanes shifted in at the
// bottom hold the map that moves no value of 16 bits (0, -32768, 32767).
constexpr int kPrefixBlock = 8;

#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
using steps8 = __m128i;
#else
using steps8 = int16x8_t;
#endif

// Eight steps (16-bit lanes) from `previous`, each clamped: the prefix of
// the maps as above, then the eight values, shifted up, into out.
__attribute__((always_inline)) inline void clamped_walk_block(steps8 steps, int k_shift, int32_t low, int32_t high,
                                                              int32_t& previous, int16_t* out) {
#if defined(__x86_64__)
  __m128i sums = steps;
  __m128i lows = _mm_set1_epi16(int16_t(low));
  __m128i highs = _mm_set1_epi16(int16_t(high));
  auto compose = [&](__m128i earlier_sums, __m128i earlier_lows, __m128i earlier_highs) {
    const __m128i new_lows = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(earlier_lows, sums), lows), highs);
    const __m128i new_highs = _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(earlier_highs, sums), lows), highs);
    sums = _mm_add_epi16(earlier_sums, sums);
    lows = new_lows;
    highs = new_highs;
  };
  // The bottom lanes of each shift, as the map that moves nothing.
  const __m128i bottom1 = _mm_setr_epi16(-1, 0, 0, 0, 0, 0, 0, 0);
  const __m128i bottom2 = _mm_setr_epi16(-1, -1, 0, 0, 0, 0, 0, 0);
  const __m128i bottom4 = _mm_setr_epi16(-1, -1, -1, -1, 0, 0, 0, 0);
  const __m128i least = _mm_set1_epi16(-32768), most = _mm_set1_epi16(32767);
  compose(_mm_slli_si128(sums, 2), _mm_or_si128(_mm_slli_si128(lows, 2), _mm_and_si128(bottom1, least)),
          _mm_or_si128(_mm_slli_si128(highs, 2), _mm_and_si128(bottom1, most)));
  compose(_mm_slli_si128(sums, 4), _mm_or_si128(_mm_slli_si128(lows, 4), _mm_and_si128(bottom2, least)),
          _mm_or_si128(_mm_slli_si128(highs, 4), _mm_and_si128(bottom2, most)));
  compose(_mm_slli_si128(sums, 8), _mm_or_si128(_mm_slli_si128(lows, 8), _mm_and_si128(bottom4, least)),
          _mm_or_si128(_mm_slli_si128(highs, 8), _mm_and_si128(bottom4, most)));
  const __m128i values =
      _mm_min_epi16(_mm_max_epi16(_mm_adds_epi16(_mm_set1_epi16(int16_t(previous)), sums), lows), highs);
  // Every value is a multiple of 2^shift inside the bounds, so the shifted
  // form fits 16 bits and the lanes' shift gives the scalar value exactly.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_sll_epi16(values, _mm_cvtsi32_si128(k_shift)));
  previous = int16_t(_mm_extract_epi16(values, 7));
#else
  int16x8_t sums = steps;
  int16x8_t lows = vdupq_n_s16(int16_t(low));
  int16x8_t highs = vdupq_n_s16(int16_t(high));
  const int16x8_t nothing = vdupq_n_s16(0), least = vdupq_n_s16(-32768), most = vdupq_n_s16(32767);
  auto compose = [&](int16x8_t earlier_sums, int16x8_t earlier_lows, int16x8_t earlier_highs) {
    const int16x8_t new_lows = vminq_s16(vmaxq_s16(vqaddq_s16(earlier_lows, sums), lows), highs);
    const int16x8_t new_highs = vminq_s16(vmaxq_s16(vqaddq_s16(earlier_highs, sums), lows), highs);
    sums = vaddq_s16(earlier_sums, sums);
    lows = new_lows;
    highs = new_highs;
  };
  compose(vextq_s16(nothing, sums, 7), vextq_s16(least, lows, 7), vextq_s16(most, highs, 7));
  compose(vextq_s16(nothing, sums, 6), vextq_s16(least, lows, 6), vextq_s16(most, highs, 6));
  compose(vextq_s16(nothing, sums, 4), vextq_s16(least, lows, 4), vextq_s16(most, highs, 4));
  const int16x8_t values = vminq_s16(vmaxq_s16(vqaddq_s16(vdupq_n_s16(int16_t(previous)), sums), lows), highs);
  // Every value is a multiple of 2^shift inside the bounds, so the shifted
  // form fits 16 bits and the lanes' shift gives the scalar value exactly.
  vst1q_s16(out, vshlq_s16(values, vdupq_n_s16(int16_t(k_shift))));
  previous = vgetq_lane_s16(values, 7);
#endif
}

template <bool kReverse>
__attribute__((always_inline)) inline void decode_prefix_block(const uint8_t* bytes, int count, int k, int k_shift,
                                                               int32_t low, int32_t high, int32_t& previous,
                                                               int16_t* out) {
  auto step = [&](int j) { return expand_table[size_t(bytes[kReverse ? count - 1 - (k + j) : k + j])]; };
#if defined(__x86_64__)
  const steps8 steps = _mm_setr_epi16(step(0), step(1), step(2), step(3), step(4), step(5), step(6), step(7));
#else
  const int16_t lanes[kPrefixBlock] = {step(0), step(1), step(2), step(3), step(4), step(5), step(6), step(7)};
  const steps8 steps = vld1q_s16(lanes);
#endif
  clamped_walk_block(steps, k_shift, low, high, previous, out);
}

// The eight steps at[j + 1] - at[j], j = 0 .. 7, of a run of step sums.
__attribute__((always_inline)) inline steps8 steps_of_sums(const int32_t* at) {
#if defined(__x86_64__)
  auto four = [&](int j) {
    return _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + j + 1)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + j)));
  };
  return _mm_packs_epi32(four(0), four(4));  // steps lie within +-472
#else
  auto four = [&](int j) { return vsubq_s32(vld1q_s32(at + j + 1), vld1q_s32(at + j)); };
  return vcombine_s16(vqmovn_s32(four(0)), vqmovn_s32(four(4)));
#endif
}
#endif

// Decodes `count` bytes; a reversed wave takes them from the top down. The
// mode and the direction are template arguments so that the per-byte loop
// holds neither test: short loops at high pitch decode many bytes a block.
// Every output is a clamp of a multiple of 2^shift to bounds that are
// multiples of 2^shift too (-32768 and 32768 - 2^shift; 32767 when the
// shift is 0), so the loop runs on the outputs shifted down, where the clamp
// is the same one scaled, and each byte's chain is an addition and a clamp.
template <int kMode, bool kReverse>
void decode_run(const uint8_t* bytes, int count, int k_shift, int limit, DecoderState& state, int16_t* out) {
  const int32_t low = -32768 >> k_shift;
  const int32_t high = limit >> k_shift;
  int32_t previous = state.last_out >> k_shift;
  int32_t delta = state.delta;
  int32_t remainder = state.remainder;
  if constexpr (kMode == 3) {
    // Only the first byte of a call adds the delta the last call left; the
    // others' chain is the addition and the clamp alone.
    previous = std::clamp(previous + delta + expand_table[size_t(bytes[kReverse ? count - 1 : 0])], low, high);
    out[0] = int16_t(previous * (1 << k_shift));
    auto clamped_step = [&](int k) {
      previous = std::clamp(previous + expand_table[size_t(bytes[kReverse ? count - 1 - k : k])], low, high);
      out[k] = int16_t(previous * (1 << k_shift));
    };
    int k = 1;
#if defined(__x86_64__) || defined(__aarch64__)
    for (; k + kPrefixBlock <= count; k += kPrefixBlock) {
      decode_prefix_block<kReverse>(bytes, count, k, k_shift, low, high, previous, out + k);
    }
    // The tail as the last whole block again, from the value before it:
    // its first bytes come out as they were decoded.
    if (k < count && count > kPrefixBlock) {
      const int start = count - kPrefixBlock;
      previous = out[start - 1] >> k_shift;
      decode_prefix_block<kReverse>(bytes, count, start, k_shift, low, high, previous, out + start);
      k = count;
    }
#endif
    for (; k < count; ++k) clamped_step(k);
    state = {previous * (1 << k_shift), 0, remainder};
  } else {
    constexpr int h = kDecayShift[kMode];
    for (int k = 0; k < count; ++k) {
      const int step = expand_table[size_t(bytes[kReverse ? count - 1 - k : k])];
      const int32_t value = std::clamp(previous + delta + step, low, high);
      const int32_t a = kDecayNumer[kMode] * (value - previous) - remainder;
      delta = a >> h;
      remainder = (a & ((1 << h) - 1)) == 0 ? 0 : (1 << h) + (delta * (1 << h)) - a;
      previous = value;
      out[k] = int16_t(value * (1 << k_shift));
    }
    state = {previous * (1 << k_shift), delta, remainder};
  }
}

template <int kMode>
void decode_run(bool reverse, const uint8_t* bytes, int count, int k_shift, int limit, DecoderState& state,
                int16_t* out) {
  if (reverse) {
    decode_run<kMode, true>(bytes, count, k_shift, limit, state, out);
  } else {
    decode_run<kMode, false>(bytes, count, k_shift, limit, state, out);
  }
}

// The lowest and highest of positions[0 .. count - 1] (count >= 1), four
// lanes at a time.
void position_span(const int32_t* positions, int count, int& lowest, int& highest) {
  int f = 0;
  int32_t low = positions[0], high = low;
  if (count >= 4) {
    lanes4 lows, highs;
    std::memcpy(&lows, positions, sizeof lows);
    highs = lows;
    for (f = 4; f + 4 <= count; f += 4) {
      lanes4 v;
      std::memcpy(&v, positions + f, sizeof v);
      lows = v < lows ? v : lows;
      highs = v > highs ? v : highs;
    }
    low = std::min(std::min(lows[0], lows[1]), std::min(lows[2], lows[3]));
    high = std::max(std::max(highs[0], highs[1]), std::max(highs[2], highs[3]));
  }
  for (; f < count; ++f) {
    low = std::min(low, positions[f]);
    high = std::max(high, positions[f]);
  }
  lowest = low;
  highest = high;
}

}  // namespace

// The loop's indices 0 .. length - 1, the three after it that the taps of
// its last position read, and as many before it as the table has room for:
// after a wrap the decoder goes on from a little before the loop's start.
// Entry i + 1 + before of `step_sums` is the sum up to index i.
bool voice_bank::ready_sums(int s) {
  const int length = loop_length[s] == 0 ? 1024 : loop_length[s];
  const int before = kStepSums - (length + 3);
  if (before < 0) return false;
  if (sums_ready[s] && sums_address[s] == wave_address[s] && sums_length[s] == length) return true;
  int32_t* sums = step_sums[s];
  int offset = 0;
  const uint8_t* bytes = load_positions(s, -before, kStepSums, offset) + offset / 8;
  int32_t sum = 0;
  sums[0] = 0;
  for (int i = 0; i < kStepSums; ++i) {
    sum += expand_table[bytes[i]];
    sums[i + 1] = sum;
  }
  sums_ready[s] = 1;
  sums_address[s] = wave_address[s];
  sums_length[s] = length;
  maps_key[s] = 0;
  return true;
}

bool voice_bank::ready_maps(int s) {
  if (!ready_sums(s)) return false;
  const int k_shift = predictor_shift[s];
  if (maps_key[s] == k_shift + 1) return true;
  const int32_t low = -32768 >> k_shift;
  const int32_t high = kCompressLimit[k_shift] >> k_shift;
  const int32_t* sums = step_sums[s];
  // The map that moves nothing, with bounds no value reaches.
  constexpr step_map kNothing = {0, -(1 << 24), 1 << 24};
  // Two maps in turn: clamp(clamp(x + a1, l1, h1) + a2, l2, h2) is
  // clamp(x + a1 + a2, clamp(l1 + a2, l2, h2), clamp(h1 + a2, l2, h2)).
  auto then = [&](step_map m, int32_t step) {
    return step_map{m.add + step, std::clamp(m.low + step, low, high), std::clamp(m.high + step, low, high)};
  };
  for (int b = 0; b < kStepSums / 8; ++b) {
    step_map m = kNothing;
    for (int e = 8 * b; e < 8 * b + 8; ++e) {
      m = then(m, sums[e + 1] - sums[e]);
      within_maps[s][e] = m;
    }
    block_maps[s][b] = m;
  }
  // From the loop's start up, and from each entry before it down to it:
  // a byte's map first, then the maps of the bytes after it.
  loop_map_rows& rows = loop_maps[s];
  const int before = kStepSums - (sums_length[s] + 3);
  step_map m = kNothing;
  for (int e = before; e < kStepSums; ++e) {
    m = then(m, sums[e + 1] - sums[e]);
    rows.add[e] = m.add, rows.low[e] = m.low, rows.high[e] = m.high;
  }
  m = kNothing;
  for (int e = before - 1; e >= 0; --e) {
    const int32_t step = sums[e + 1] - sums[e];
    m = {step + m.add, std::clamp(low + m.add, m.low, m.high), std::clamp(high + m.add, m.low, m.high)};
    rows.add[e] = m.add, rows.low[e] = m.low, rows.high[e] = m.high;
  }
  maps_key[s] = uint8_t(k_shift + 1);
  return true;
}

int voice_bank::gather_by_loop_maps(int s, const position_run& run, int f0, int count, int16_t* gathered) {
  const int length = sums_length[s];
  const int before = kStepSums - (length + 3);
  const int k_shift = predictor_shift[s];
  const loop_map_rows& rows = loop_maps[s];
  const int32_t* add = rows.add + before;
  const int32_t* low = rows.low + before;
  const int32_t* high = rows.high + before;
  // The decoder's state as the segments move it: the next index it reads
  // and the value before it.
  int first = decoder_position[s];
  int32_t x = decoder_last[s] >> k_shift;
  int last_read = -1;  // the last frame whose taps the decoder read up to
  int f = f0;
  while (f < count) {
    const uint32_t wraps_from = run.wrap_mask >> f;  // f < count <= 32
    const int wrap_frame = wraps_from != 0 ? f + __builtin_ctz(wraps_from) : 32;
    const int f1 = std::min(wrap_frame, count - 1);
    const int p0 = run.frame_position[f];
    const int p1 = run.frame_position[f1];
    // Positions rise within a segment. A frame before first - 4 reads the
    // decoder's oldest samples, one before the loop the bytes there: both
    // are left to the other forms, and so are the history's taps after
    // the first segment.
    if (p0 < 0 || p0 < first - 4 || p1 >= length || first < -before || first > length + 3) break;
    if (p0 < first && f != f0) break;
    // The value before index 0 that leads to x before `first`: through the
    // bytes up to the loop, or back through the map of the loop's bytes
    // before `first`, which reaches every value inside its bounds.
    int32_t x0 = x;
    if (first < 0) {
      x0 = std::clamp(x + add[first], low[first], high[first]);
    } else if (first > 0) {
      if (x < low[first - 1] || x > high[first - 1]) break;
      x0 = x - add[first - 1];
    }
    int k = f;
    // The first segment's taps before `first` come from the decoder's
    // history.
    for (; k <= f1 && run.frame_position[k] < first; ++k) {
      const int at = run.frame_position[k];
      for (int j = 0; j < 4; ++j) {
        const int i = at + j;
        gathered[4 * k + j] = i < first ? decoder_history[s][i - first + 4]
                                        : int16_t(std::clamp(x0 + add[i], low[i], high[i]) * (1 << k_shift));
      }
    }
    // The others from their maps, four taps a frame, no frame waiting on
    // another.
#if defined(__x86_64__)
    const __m128i x0s = _mm_set1_epi32(x0);
    const __m128i shift = _mm_cvtsi32_si128(k_shift);
#elif defined(__aarch64__)
    const int32x4_t x0s = vdupq_n_s32(x0);
    const int32x4_t shift = vdupq_n_s32(k_shift);
#endif
    for (; k <= f1; ++k) {
      const int at = run.frame_position[k];
      int16_t* to = gathered + 4 * k;
#if defined(__x86_64__)
      auto row = [&](const int32_t* r) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + at)); };
      const __m128i sum = _mm_add_epi32(x0s, row(add));
      // SSE2 has no 32-bit min and max: by comparison and selection.
      const __m128i lows = row(low), highs = row(high);
      const __m128i below = _mm_cmplt_epi32(sum, lows);
      __m128i v = _mm_or_si128(_mm_and_si128(below, lows), _mm_andnot_si128(below, sum));
      const __m128i above = _mm_cmpgt_epi32(v, highs);
      v = _mm_or_si128(_mm_and_si128(above, highs), _mm_andnot_si128(above, v));
      // Inside 16 bits once shifted: the saturating pack keeps every value.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packs_epi32(_mm_sll_epi32(v, shift), v));
#elif defined(__aarch64__)
      const int32x4_t v = vminq_s32(vmaxq_s32(vaddq_s32(x0s, vld1q_s32(add + at)), vld1q_s32(low + at)),
                                    vld1q_s32(high + at));
      vst1_s16(to, vmovn_s32(vshlq_s32(v, shift)));
#else
      for (int j = 0; j < 4; ++j) {
        to[j] = int16_t(std::clamp(x0 + add[at + j], low[at + j], high[at + j]) * (1 << k_shift));
      }
#endif
    }
    const int last = p1 + 3;
    if (last >= first) {
      first = last + 1;
      x = std::clamp(x0 + add[last], low[last], high[last]);
      last_read = f1;
    }
    if (f1 == wrap_frame) first -= length;
    f = f1 + 1;
  }
  // The last four values read are the decoder's new history.
  if (last_read >= 0) {
    std::memcpy(decoder_history[s], gathered + 4 * last_read, sizeof decoder_history[s]);
    decoder_last[s] = x * (1 << k_shift);
  }
  decoder_position[s] = first;
  return f;
}

__attribute__((always_inline)) inline bool voice_bank::gather_by_maps(int s, const position_run& run, int f0, int f1,
                                                                   int16_t* gathered) {
  const int first = decoder_position[s];
  const int last = run.frame_position[f1] + 3;
  const int length = sums_length[s];
  const int before = kStepSums - (length + 3);
  if (last < first || first < -before || last >= length + 3) return false;
  const int k_shift = predictor_shift[s];
  const int32_t low = -32768 >> k_shift;
  const int32_t high = kCompressLimit[k_shift] >> k_shift;
  const int32_t* sums = step_sums[s];
  const step_map* within = within_maps[s];
  auto apply = [](const step_map& m, int32_t x) { return std::clamp(x + m.add, m.low, m.high); };
  auto step = [&](int32_t x, int e) { return std::clamp(x + (sums[e + 1] - sums[e]), low, high); };
  // Entries e0 .. e1 of the table are decoded: the values before each
  // block of eight from the first multiple of eight on, the entries before
  // it one by one.
  const int e0 = first + before, e1 = last + before;
  const int head_end = std::min((e0 + 7) & ~7, e1 + 1);
  int32_t head[8];
  const int32_t x = decoder_last[s] >> k_shift;
  int32_t v = x;
  for (int e = e0; e < head_end; ++e) head[e - e0] = v = step(v, e);
  const int b0 = head_end >> 3;
  int32_t block_start[kStepSums / 8 + 1];
  block_start[0] = v;
  const step_map* blocks = block_maps[s] + b0;
  const int whole_blocks = (e1 >> 3) - b0;  // those wholly before e1's block
  for (int b = 0; b < whole_blocks; ++b) block_start[b + 1] = v = apply(blocks[b], v);
  int16_t history[4];
  std::memcpy(history, decoder_history[s], sizeof history);
  // As the decoded run reads them: a position the decoder has passed
  // reads the oldest samples it still has. A frame's first tap past the
  // head comes from its block's map, the next ones by the rule. The last
  // frame's taps are the decoder's new history (its position is last - 3).
  for (int f = f0; f <= f1; ++f) {
    const int at = std::clamp(run.frame_position[f], first - 4, last - 3);
    int16_t* to = gathered + 4 * f;
    const int e = at + before;
    int k = 0;
    if (e < head_end) {
      // The history before the first decoded value, then the head's values.
      for (; k < 4 && at + k < first; ++k) to[k] = history[at + k - first + 4];
      v = x;
      for (; k < 4 && e + k < head_end; ++k) {
        v = head[e + k - e0];
        to[k] = int16_t(v * (1 << k_shift));
      }
    } else {
      v = apply(within[e], block_start[(e >> 3) - b0]);
      to[0] = int16_t(v * (1 << k_shift));
      k = 1;
    }
    for (; k < 4; ++k) {
      v = step(v, e + k);
      to[k] = int16_t(v * (1 << k_shift));
    }
  }
  std::memcpy(decoder_history[s], gathered + 4 * f1, sizeof decoder_history[s]);
  decoder_last[s] = gathered[4 * f1 + 3];
  decoder_position[s] = last + 1;
  return true;
}

bool voice_bank::decode_by_sums(int s, int first, int last, int16_t* out) {
  if (!ready_sums(s)) return false;
  const int length = sums_length[s];
  const int before = kStepSums - (length + 3);
  if (first < -before || last >= length + 3) return false;
  int32_t* sums = step_sums[s];
  const int k_shift = predictor_shift[s];
  const int32_t low = -32768 >> k_shift;
  const int32_t high = kCompressLimit[k_shift] >> k_shift;
  // Output k takes the step sums[at + k + 1] - sums[at + k]: while no
  // bound acts it is base + sums[at + k + 1], with base the value before
  // the run less sums[at].
  const int32_t* at = sums + first + before;
  const int count = last - first + 1;
  int32_t previous = decoder_last[s] >> k_shift;
  // The rule itself, byte by byte, from the steps the sums hold.
  auto by_rule = [&](int k0, int k1) {
    for (int k = k0; k < k1; ++k) {
      previous = std::clamp(previous + (at[k + 1] - at[k]), low, high);
      out[k] = int16_t(previous * (1 << k_shift));
    }
  };
  int k = 0;
#if defined(__x86_64__) || defined(__aarch64__)
  if (count >= 8) {
    // Eight outputs from k on, or false (nothing stored) if one of them
    // lies outside the bounds. While no bound acts, the base stays what it
    // was: the blocks do not wait on each other.
    int32_t base = previous - at[0];
#if defined(__x86_64__)
    const __m128i highs = _mm_set1_epi32(high), lows = _mm_set1_epi32(low);
    const __m128i shift = _mm_cvtsi32_si128(k_shift);
    __m128i bases = _mm_set1_epi32(base);
    auto eight = [&](int from) {
      const __m128i a = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from + 1)), bases);
      const __m128i b = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + from + 5)), bases);
      const __m128i outside = _mm_or_si128(_mm_or_si128(_mm_cmpgt_epi32(a, highs), _mm_cmplt_epi32(a, lows)),
                                           _mm_or_si128(_mm_cmpgt_epi32(b, highs), _mm_cmplt_epi32(b, lows)));
      if (_mm_movemask_epi8(outside) != 0) return false;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + from), _mm_sll_epi16(_mm_packs_epi32(a, b), shift));
      return true;
    };
    auto rebase = [&](int from) {
      base = previous - at[from];
      bases = _mm_set1_epi32(base);
    };
#else
    const int32x4_t highs = vdupq_n_s32(high), lows = vdupq_n_s32(low);
    const int16x8_t shift = vdupq_n_s16(int16_t(k_shift));
    int32x4_t bases = vdupq_n_s32(base);
    auto eight = [&](int from) {
      const int32x4_t a = vaddq_s32(vld1q_s32(at + from + 1), bases);
      const int32x4_t b = vaddq_s32(vld1q_s32(at + from + 5), bases);
      const uint32x4_t outside = vorrq_u32(vorrq_u32(vcgtq_s32(a, highs), vcltq_s32(a, lows)),
                                           vorrq_u32(vcgtq_s32(b, highs), vcltq_s32(b, lows)));
      if (vmaxvq_u32(outside) != 0) return false;
      vst1q_s16(out + from, vshlq_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b)), shift));
      return true;
    };
    auto rebase = [&](int from) {
      base = previous - at[from];
      bases = vdupq_n_s32(base);
    };
#endif
    // A block that reaches a bound goes by the rule from the value before
    // it, and the blocks after it from a new base.
    for (; k + 8 <= count; k += 8) {
      if (!eight(k)) {
        previous = base + at[k];
        clamped_walk_block(steps_of_sums(at + k), k_shift, low, high, previous, out + k);
        rebase(k + 8);
      }
    }
    // The tail as the last eight again, from the value before them.
    if (k < count) {
      const int start = count - 8;
      previous = out[start - 1] >> k_shift;
      rebase(start);
      if (!eight(start)) clamped_walk_block(steps_of_sums(at + start), k_shift, low, high, previous, out + start);
    }
    return true;
  }
#endif
  by_rule(k, count);
  return true;
}

int voice_bank::decode_compressed(int s, int last, int16_t* out) {
  const int first = decoder_position[s];
  if (last < first) return 0;
  const int count = last - first + 1;
  // A short loop without a decay: from the step sums.
  if (predictor_mode[s] == 3 && !reverse[s] && decoder_delta[s] == 0 && sample_format[s] == 3 && !reference_forms &&
      decode_by_sums(s, first, last, out)) {
    decoder_last[s] = out[count - 1];
    decoder_position[s] = last + 1;
    return count;
  }
  const int lowest = reverse[s] ? 2 - last : first;
  int offset = 0;
  const uint8_t* bytes = load_positions(s, lowest, count, offset) + offset / 8;
  const int k_shift = predictor_shift[s];
  const int limit = kCompressLimit[k_shift];
  const bool backward = reverse[s] != 0;
  DecoderState state{decoder_last[s], decoder_delta[s], decoder_remainder[s]};
  switch (predictor_mode[s]) {
    case 0: decode_run<0>(backward, bytes, count, k_shift, limit, state, out); break;
    case 1: decode_run<1>(backward, bytes, count, k_shift, limit, state, out); break;
    case 2: decode_run<2>(backward, bytes, count, k_shift, limit, state, out); break;
    default: decode_run<3>(backward, bytes, count, k_shift, limit, state, out); break;
  }
  decoder_last[s] = state.last_out;
  decoder_delta[s] = state.delta;
  decoder_remainder[s] = state.remainder;
  decoder_position[s] = last + 1;
  return count;
}

// The `count` values from memory index `first`: 16-bit samples of a
// forward wave where they lie, other formats decoded into `decoded`.
const int16_t* voice_bank::values_of(int s, int first, int count) {
  if (sample_format[s] == 0 && !reverse[s] && !reference_forms) {
    int offset = 0;
    const uint8_t* words = load_positions(s, first, count, offset);
    return reinterpret_cast<const wave_half*>(words + offset / 8);
  }
  load_values(s, first, count, decoded);
  return decoded;
}

void voice_bank::read_wave(int s, const position_run& run, bool was_fresh, int frames, int lane, lane_block& block) {
  const int count = run.end_frame >= 0 ? run.end_frame + 1 : frames;
  const bool compressed = sample_format[s] == 3;
  int32_t last_v = 0;
  int f0 = 0;
  // Uncompressed samples depend only on their position, so a block that
  // wraps a short loop can take all its frames from one load spanning
  // every position it reads, instead of one load and one pass per turn.
  // Not on the first block, whose first sample reads as 0 in the first
  // turn only.
  const uint32_t inner_wraps = run.wrap_mask & ((uint32_t(1) << (count - 1)) - 1);
  if (!compressed && inner_wraps != 0 && !was_fresh) {
    int lowest = 0, highest = 0;
    position_span(run.frame_position, count, lowest, highest);
    const int available = highest + 4 - lowest;
    if (available <= kSpanSamples) {
      const wave_half* taps = values_of(s, lowest, available);
      last_v = interpolate<true>(taps, lowest, available - 4, run, 0, count - 1, block.samples + lane, last_v);
      f0 = count;
    }
  }
  // Turns of a short compressed loop gather their taps through the clamp
  // maps; frames from `gathered_from` on wait to be interpolated in one
  // pass.
  alignas(16) int16_t gathered[kFrames * 4];
  int gathered_from = -1;
  // A loop without a decay keeps no delta from one turn to the next.
  const bool by_maps = compressed && predictor_mode[s] == 3 && !reverse[s] && decoder_delta[s] == 0 &&
                       !reference_forms && ready_maps(s);
  auto interpolate_waiting = [&](int end) {
    if (gathered_from < 0) return;
    last_v = interpolate_gathered(gathered, run, gathered_from, end - 1, block.samples + lane, last_v);
    gathered_from = -1;
  };
  if (by_maps && !was_fresh && f0 == 0) {
    f0 = gather_by_loop_maps(s, run, 0, count, gathered);
    if (f0 > 0) gathered_from = 0;
  }
  while (f0 < count) {
    // The segment ends at the next wrap, or at the last frame.
    const uint32_t wraps_from = run.wrap_mask >> f0;  // f0 < count <= 32
    const int f1 = wraps_from != 0 ? std::min(f0 + __builtin_ctz(wraps_from), count - 1) : count - 1;
    if (by_maps && !(f0 == 0 && was_fresh) && gather_by_maps(s, run, f0, f1, gathered)) {
      if (gathered_from < 0) gathered_from = f0;
      if ((run.wrap_mask >> f1) & 1) decoder_position[s] -= sums_length[s];
      f0 = f1 + 1;
      continue;
    }
    interpolate_waiting(f0);
    const int p0 = run.frame_position[f0];
    const int p1 = run.frame_position[f1];
    // `base` is the position of decoded[0].
    int base;
    int available;
    if (compressed) {
      base = decoder_position[s] - 4;
      std::memcpy(decoded, decoder_history[s], sizeof decoder_history[s]);
      // At most 32 frames of the highest pitch; the cap only guards memory.
      const int last = std::min(p1 + 3, decoder_position[s] + kDecodeSamples - 5);
      assert(last == p1 + 3);
      const int n = decode_compressed(s, last, decoded + 4);
      available = 4 + n;
      std::memcpy(decoder_history[s], decoded + available - 4, sizeof decoder_history[s]);
    } else {
      base = p0;
      available = p1 + 4 - p0;
      assert(available <= kDecodeSamples);
      if (f0 != 0 || !was_fresh) {
        const wave_half* taps = values_of(s, p0, available);
        last_v = interpolate<true>(taps, base, available - 4, run, f0, f1, block.samples + lane, last_v);
        f0 = f1 + 1;
        continue;
      }
      load_values(s, p0, available, decoded);
    }
    if (f0 == 0 && was_fresh) {
      const int at = p0 - base;
      if (at >= 0 && at < available) decoded[at] = 0;
    }
    if (compressed) {
      last_v = interpolate<false>(decoded, base, std::max(available - 4, 0), run, f0, f1, block.samples + lane, last_v);
    } else {
      last_v = interpolate<true>(decoded, base, available - 4, run, f0, f1, block.samples + lane, last_v);
    }
    if (compressed && ((run.wrap_mask >> f1) & 1)) {
      const int32_t length = loop_length[s] == 0 ? 1024 : loop_length[s];
      decoder_position[s] -= length;
    }
    f0 = f1 + 1;
  }
  interpolate_waiting(count);
  if (run.end_frame >= 0) {
    held_sample[s] = last_v;
    for (int f = count; f < frames; ++f) block.samples[f * 4 + lane] = float(last_v) * (1.0f / 131072.0f);
  }
}

}  // namespace native_voice
