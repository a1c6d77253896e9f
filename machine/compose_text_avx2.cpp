// The AVX2 form of the text passes: two text words (32 dots) a register.
// Each plane's byte that holds a dot is copied to the dot's byte by a byte
// shuffle, and the dot's own bit is tested there.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "machine/compose_text.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX2 __attribute__((target("avx2")))

namespace {

// The 16 source bytes hold plane j's two words at 4j (little-endian, so a
// word's high byte, its left dots, comes second). Byte d of half k takes
// plane j's byte of word k that holds dot d, and tests bit 7 - d % 8.
struct PlaneBytes {
  alignas(32) uint8_t plane[4][32];
  alignas(32) uint8_t dot_bit[32];
  constexpr PlaneBytes() : plane{}, dot_bit{} {
    for (int k = 0; k < 2; ++k) {
      for (int d = 0; d < 16; ++d) {
        for (int j = 0; j < 4; ++j) plane[j][16 * k + d] = uint8_t(4 * j + 2 * k + (d < 8 ? 1 : 0));
        dot_bit[16 * k + d] = uint8_t(0x80 >> (d & 7));
      }
    }
  }
};
constexpr PlaneBytes kPlaneBytes;

COMPOSE_AVX2 inline __m256i load(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

// Bit j of each dot's code: plane j's bit of the dot, in the dot's byte.
COMPOSE_AVX2 inline __m256i plane_bit(__m256i source, __m256i dot_bit, int j) {
  const __m256i bytes = _mm256_shuffle_epi8(source, load(kPlaneBytes.plane[j]));
  return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(bytes, dot_bit), dot_bit),
                          _mm256_set1_epi8(int8_t(1 << j)));
}

}  // namespace

bool text_rows_avx2_available() { return cpu_features::avx2(); }

COMPOSE_AVX2 void text_codes_avx2(const uint16_t* plane0, int first_word, int words, uint8_t* codes) {
  const __m256i dot_bit = load(kPlaneBytes.dot_bit);
  int k = 0;
  for (; k + 2 <= words; k += 2, codes += 32) {
    const uint16_t* p = plane0 + first_word + k;
    // The planes' words go straight into the register: gathered through
    // memory, four narrow stores would stall the wide load that follows.
    uint32_t planes[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&planes[j], p + j * 65536, 4);
    const __m128i plane_words = _mm_insert_epi32(
        _mm_insert_epi32(_mm_insert_epi32(_mm_cvtsi32_si128(int(planes[0])), int(planes[1]), 1), int(planes[2]), 2),
        int(planes[3]), 3);
    const __m256i source = _mm256_broadcastsi128_si256(plane_words);
    const __m256i c = _mm256_or_si256(
        _mm256_or_si256(plane_bit(source, dot_bit, 0), plane_bit(source, dot_bit, 1)),
        _mm256_or_si256(plane_bit(source, dot_bit, 2), plane_bit(source, dot_bit, 3)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(codes), c);
  }
  // A last odd word by the plain rule.
  for (; k < words; ++k, codes += 16) {
    const uint16_t* p = plane0 + first_word + k;
    const unsigned w[4] = {p[0], p[65536], p[2 * 65536], p[3 * 65536]};
    for (int d = 0; d < 16; ++d) {
      uint8_t c = 0;
      for (int j = 0; j < 4; ++j) c = uint8_t(c | ((w[j] >> (15 - d)) & 1) << j);
      codes[d] = c;
    }
  }
}

COMPOSE_AVX2 void text_merge_avx2(uint16_t* colours, uint8_t* flags, const uint8_t* codes, int n, bool opaque,
                                  const uint8_t* slice0) {
  const __m128i one = _mm_set1_epi8(1);
  const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(slice0));
  const __m256i join = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                        11, 4, 12, 5, 13, 6, 14, 7, 15);
  for (int x = 0; x < n; x += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + x));
    const __m128i blank = _mm_cmpeq_epi8(c, _mm_setzero_si128());
    // The codes' low palette bytes in the first half, their high bytes in
    // the second, joined into words.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(table, _mm256_broadcastsi128_si256(c)), 0xD8);
    const __m256i colour = _mm256_shuffle_epi8(bytes, join);
    __m256i* to = reinterpret_cast<__m256i*>(colours + x);
    __m128i* flags_at = reinterpret_cast<__m128i*>(flags + x);
    if (opaque) {
      _mm256_storeu_si256(to, colour);
      _mm_storeu_si128(flags_at, _mm_andnot_si128(blank, one));
    } else {
      const __m256i old = _mm256_loadu_si256(to);
      _mm256_storeu_si256(to, _mm256_blendv_epi8(colour, old, _mm256_cvtepi8_epi16(blank)));
      _mm_storeu_si128(flags_at, _mm_or_si128(_mm_loadu_si128(flags_at), _mm_andnot_si128(blank, one)));
    }
  }
}

}  // namespace x68k_compose

#endif
