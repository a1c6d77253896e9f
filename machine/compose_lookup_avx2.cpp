// Palette look-ups of whole rows for hosts with AVX2. Codes are looked up
// by gathers. The 65536-colour pixels need two look-ups each, where gathers
// are slow on many of these hosts, so there a 256-entry byte table is read
// by byte shuffles instead: sixteen shuffles read the sixteen 16-entry slices by the low
// nibble of each index, and a tree of fifteen blends picks the slice by the
// high nibble. Each 128-bit half of a slice register may hold another
// table, so one pass reads two tables for sixteen indices each.
#if defined(__x86_64__)

#include <immintrin.h>

#include "machine/compose_lookup.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX2 __attribute__((target("avx2")))

namespace {

// The entries of eight 32-bit indices, in the low halves of the lanes. A
// gather reads 32 bits at each entry, so the table needs one readable entry
// past its end.
COMPOSE_AVX2 inline __m256i gather(const uint16_t* table, __m256i index) {
  return _mm256_and_si256(_mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 2),
                          _mm256_set1_epi32(0xFFFF));
}

// Sixteen lanes' low halves as sixteen words in order.
COMPOSE_AVX2 inline __m256i narrow(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), 0xD8);
}

COMPOSE_AVX2 inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }

// Byte shuffles, the same in each 128-bit half.
struct Patterns {
  alignas(32) uint8_t split_words[32];  // a half's 8 words as low bytes, then high bytes
  alignas(32) uint8_t high_then_low[32];  // a half's 8 words as high bytes, then low bytes
  alignas(32) uint8_t join_words[32];   // 8 first bytes and 8 second bytes as words, first low
  alignas(32) uint8_t join_swapped[32];  // the same, first high
  constexpr Patterns() : split_words{}, high_then_low{}, join_words{}, join_swapped{} {
    for (int half = 0; half < 2; ++half) {
      for (int j = 0; j < 8; ++j) {
        split_words[16 * half + j] = uint8_t(2 * j);
        split_words[16 * half + 8 + j] = uint8_t(2 * j + 1);
        high_then_low[16 * half + j] = uint8_t(2 * j + 1);
        high_then_low[16 * half + 8 + j] = uint8_t(2 * j);
        join_words[16 * half + 2 * j] = uint8_t(j);
        join_words[16 * half + 2 * j + 1] = uint8_t(8 + j);
        join_swapped[16 * half + 2 * j] = uint8_t(8 + j);
        join_swapped[16 * half + 2 * j + 1] = uint8_t(j);
      }
    }
  }
};
constexpr Patterns kPatterns;

// Entry `index` of each half's table, for 32 byte indices; slices[k] holds
// entries 16k to 16k + 15 of both tables.
COMPOSE_AVX2 inline __m256i lookup(const __m256i* slices, __m256i index) {
  const __m256i low = _mm256_and_si256(index, _mm256_set1_epi8(0x0F));
  __m256i level[8];
  // Bit 4 of each byte moved to its sign bit picks between slice pairs.
  const __m256i bit4 = _mm256_slli_epi16(index, 3);
  for (int k = 0; k < 8; ++k) {
    level[k] = _mm256_blendv_epi8(_mm256_shuffle_epi8(_mm256_load_si256(slices + 2 * k), low),
                                  _mm256_shuffle_epi8(_mm256_load_si256(slices + 2 * k + 1), low), bit4);
  }
  const __m256i bit5 = _mm256_slli_epi16(index, 2);
  for (int k = 0; k < 4; ++k) level[k] = _mm256_blendv_epi8(level[2 * k], level[2 * k + 1], bit5);
  const __m256i bit6 = _mm256_slli_epi16(index, 1);
  for (int k = 0; k < 2; ++k) level[k] = _mm256_blendv_epi8(level[2 * k], level[2 * k + 1], bit6);
  return _mm256_blendv_epi8(level[0], level[1], index);
}

}  // namespace

bool row_lookup_avx2_available() { return cpu_features::avx2(); }

COMPOSE_AVX2 void lookup_slices_avx2(uint8_t* slices, const uint16_t* table) {
  // Sixteen words become their low bytes in the first half and their high
  // bytes in the second.
  const __m256i split = load(kPatterns.split_words);
  for (int k = 0; k < 16; ++k) {
    const __m256i halves = _mm256_shuffle_epi8(load(table + 16 * k), split);
    _mm256_store_si256(reinterpret_cast<__m256i*>(slices + 32 * k), _mm256_permute4x64_epi64(halves, 0xD8));
  }
}

COMPOSE_AVX2 void lookup_codes_avx2(uint16_t* out, const uint8_t* codes, const uint16_t* table, int n) {
  // Here the gathers win: the index register would carry only 16 codes.
  // Sixteen codes below 16, the usual text row, take two byte shuffles.
  const __m256i slice0 = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(load(table), load(kPatterns.split_words)), 0xD8);
  const __m256i join = load(kPatterns.join_words);
  const __m128i above_15 = _mm_set1_epi8(int8_t(0xF0));
  for (int x = 0; x < n; x += 16) {
    const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + x));
    __m256i colours;
    if (_mm_testz_si128(i, above_15)) {
      const __m256i bytes = _mm256_shuffle_epi8(slice0, _mm256_broadcastsi128_si256(i));
      colours = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(bytes, 0xD8), join);
    } else {
      const __m256i first = _mm256_cvtepu8_epi32(i), second = _mm256_cvtepu8_epi32(_mm_srli_si128(i, 8));
      colours = narrow(gather(table, first), gather(table, second));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), colours);
  }
}

COMPOSE_AVX2 void lookup_split_avx2(uint16_t* out, const uint16_t* words, const uint8_t* slices, int n) {
  const __m256i* s = reinterpret_cast<const __m256i*>(slices);
  const __m256i high_then_low = load(kPatterns.high_then_low);
  const __m256i join = load(kPatterns.join_swapped);
  const __m256i five_bits = _mm256_set1_epi16(31);
  for (int x = 0; x < n; x += 16) {
    const __m256i w = load(words + x);
    // The words' high bytes in the first half, their low bytes in the second.
    const __m256i index = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(w, high_then_low), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(lookup(s, index), 0xD8);
    // The palette word G5 R5 B5 I as RGB565 with I as the lowest green bit.
    const __m256i e = _mm256_shuffle_epi8(bytes, join);
    const __m256i r = _mm256_slli_epi16(_mm256_and_si256(_mm256_srli_epi16(e, 6), five_bits), 11);
    const __m256i g = _mm256_slli_epi16(_mm256_srli_epi16(e, 11), 6);
    const __m256i i = _mm256_slli_epi16(_mm256_and_si256(e, _mm256_set1_epi16(1)), 5);
    const __m256i b = _mm256_and_si256(_mm256_srli_epi16(e, 1), five_bits);
    const __m256i colour = _mm256_or_si256(_mm256_or_si256(r, g), _mm256_or_si256(i, b));
    const __m256i blank = _mm256_cmpeq_epi16(w, _mm256_setzero_si256());
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_andnot_si256(blank, colour));
  }
}

}  // namespace x68k_compose

#endif
