// Eight dots of the four planes are one byte each; set side by side in the
// high half of a 64-bit lane (plane 0 highest), one affine transform over
// GF(2) transposes the 8 x 8 bit matrix, so that byte d of the lane holds
// dot d's bit of every plane.
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#include "machine/compose_text.h"
#include "platform/cpu_features.h"

namespace x68k_compose {

#define COMPOSE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi,gfni")))

namespace {

// Byte 8g + 4 + (3 - j) of the lanes takes plane j's byte of dot group g;
// the planes' eight bytes lie at 8j in the source, each word's high byte
// (its left dots) second.
struct PlaneIndices {
  alignas(64) uint8_t index[64];
  constexpr PlaneIndices() : index{} {
    for (int g = 0; g < 8; ++g) {
      for (int j = 0; j < 4; ++j) index[8 * g + 4 + (3 - j)] = uint8_t(8 * j + (g ^ 1));
    }
  }
};
constexpr PlaneIndices kPlanes;

// Input byte d of each lane picks bit 7 - d (dot d, left first) of the rows.
constexpr uint64_t kDotBits = 0x0102040810204080ull;

}  // namespace

bool text_rows_available() { return cpu_features::avx512vbmi() && cpu_features::gfni(); }

COMPOSE_AVX512 void text_codes_avx512(const uint16_t* plane0, int first_word, int words, uint8_t* codes) {
  const __m512i order = _mm512_load_si512(kPlanes.index);
  const __m512i dot_bits = _mm512_set1_epi64(int64_t(kDotBits));
  constexpr __mmask64 kHighHalves = 0xF0F0F0F0F0F0F0F0ull;
  int k = 0;
  for (; k + 4 <= words; k += 4, codes += 64) {
    const uint16_t* p = plane0 + first_word + k;
    uint64_t planes[4];
    for (int j = 0; j < 4; ++j) std::memcpy(&planes[j], p + j * 65536, 8);
    const __m512i source =
        _mm512_maskz_loadu_epi64(0x0F, planes);
    const __m512i rows = _mm512_maskz_permutexvar_epi8(kHighHalves, order, source);
    _mm512_storeu_si512(codes, _mm512_gf2p8affine_epi64_epi8(dot_bits, rows, 0));
  }
  // The last words one at a time, by the plain rule.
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

COMPOSE_AVX512 void text_merge_avx512(uint8_t* index, uint8_t* flags, const uint8_t* codes, int n, bool opaque) {
  const __m512i one = _mm512_set1_epi8(1);
  for (int x = 0; x < n; x += 64) {
    const __mmask64 dots = n - x >= 64 ? ~__mmask64(0) : (__mmask64(1) << (n - x)) - 1;
    const __m512i c = _mm512_maskz_loadu_epi8(dots, codes + x);
    const __mmask64 drawn = _mm512_test_epi8_mask(c, c);
    if (opaque) {
      _mm512_mask_storeu_epi8(index + x, dots, c);
      _mm512_mask_storeu_epi8(flags + x, dots, _mm512_maskz_mov_epi8(drawn, one));
    } else {
      _mm512_mask_storeu_epi8(index + x, drawn & dots, c);
      const __m512i f = _mm512_maskz_loadu_epi8(dots, flags + x);
      _mm512_mask_storeu_epi8(flags + x, dots, _mm512_or_si512(f, _mm512_maskz_mov_epi8(drawn, one)));
    }
  }
}

}  // namespace x68k_compose

#endif
