// AVX-512 form of the channel output pass for x86-64 hosts that have F, BW
// and VL (checked at run time). The AVX2 form spends most of its time
// waiting on its eight table gathers per sample, one after the other down
// the operator chain; here both ROM tables sit in registers and each read is
// four word permutes and two blends. The sine is read from its first
// quarter: the waveform mirrors every other quarter and takes the sign from
// the half, as the ROM table is built. Gives the scalar rule's result bit
// for bit.
#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "machine/fmcore/fmcore_fmout.h"
#include "platform/cpu_features.h"

#define FMCORE_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl")))
#define FMCORE_X8 __attribute__((target("avx2,avx512f,avx512bw,avx512vl"), always_inline))
#include "machine/fmcore/fmcore_fmout_x86.h"

namespace fmcore {

bool cpu_has_avx512bw() { return cpu_features::avx512bw(); }

namespace {

// A 256-entry word table as eight registers of 32 entries.
struct WordTable {
  __m512i part[8];
};

FMCORE_X8 inline WordTable load_table(const uint16_t* entries) {
  WordTable t;
  for (int i = 0; i < 8; ++i) t.part[i] = _mm512_loadu_si512(entries + 32 * i);
  return t;
}

// Widening and narrowing without the headers' undefined-value helpers,
// which this compiler flags as maybe uninitialised.
FMCORE_X8 inline __m512i widen(__m256i v) {
  return reinterpret_cast<__m512i>(
      __builtin_shufflevector(reinterpret_cast<__v4di>(v), __v4di{}, 0, 1, 2, 3, 4, 5, 6, 7));
}
FMCORE_X8 inline __m256i narrow(__m512i v) {
  return reinterpret_cast<__m256i>(__builtin_shufflevector(reinterpret_cast<__v8di>(v), __v8di{}, 0, 1, 2, 3));
}

// Entry (index & 0xFF) of the table in each 32-bit lane, zero-extended. Only
// the low eight bits of an index are read, so callers need not mask it.
FMCORE_X8 inline __m256i lookup(const WordTable& t, __m256i index) {
  const __m512i i = widen(index);
  // Odd words are the lanes' upper halves: zeroed.
  constexpr __mmask32 kLowWords = 0x55555555;
  const __m512i r0 = _mm512_maskz_permutex2var_epi16(kLowWords, t.part[0], i, t.part[1]);
  const __m512i r1 = _mm512_maskz_permutex2var_epi16(kLowWords, t.part[2], i, t.part[3]);
  const __m512i r2 = _mm512_maskz_permutex2var_epi16(kLowWords, t.part[4], i, t.part[5]);
  const __m512i r3 = _mm512_maskz_permutex2var_epi16(kLowWords, t.part[6], i, t.part[7]);
  const __mmask32 bit6 = _mm512_test_epi16_mask(i, _mm512_set1_epi16(0x40));
  const __mmask32 bit7 = _mm512_test_epi16_mask(i, _mm512_set1_epi16(0x80));
  const __m512i low = _mm512_mask_blend_epi16(bit6, r0, r1);
  const __m512i high = _mm512_mask_blend_epi16(bit6, r2, r3);
  return narrow(_mm512_mask_blend_epi16(bit7, low, high));
}

// Operator volumes of one slot on the sine, with both tables in registers.
struct RegisterTableSlot {
  const fm_output_block& b;
  const WordTable& sine_quarter;
  const WordTable& power;
  FMCORE_X8 x8::signed_slot operator()(uint32_t op0, __m256i p, __m256i am) const {
    // Bit 8 mirrors the quarter, bit 9 is the sign.
    const __m256i mirror = _mm256_srai_epi32(_mm256_slli_epi32(p, 23), 31);
    const __m256i negative = _mm256_srai_epi32(_mm256_slli_epi32(p, 22), 31);
    const __m256i w = lookup(sine_quarter, _mm256_xor_si256(p, mirror));
    const __m256i a = _mm256_add_epi32(w, x8::envelope8(b, op0, am));
    // Off the chain from phase to volume: an operator below the audible
    // floor shifts its power entry out whole (shifts past 31 give zero).
    const __m256i silent = _mm256_cmpgt_epi32(x8::load8(b.attenuations + op0), x8::splat(0x380));
    const __m256i shift = _mm256_or_si256(_mm256_srli_epi32(a, 8), silent);
    return {_mm256_srlv_epi32(lookup(power, a), shift), _mm256_or_si256(negative, x8::splat(1))};
  }
};

// True when all 32 operators read the sine ROM table itself.
FMCORE_AVX512 bool all_on_sine(const fm_output_block& b) {
  const __m512i sine = _mm512_set1_epi64(reinterpret_cast<long long>(g_sine_waveform.data()));
  __m512i differ = _mm512_setzero_si512();
  for (uint32_t slot = 0; slot < 4; ++slot)
    differ = _mm512_or_si512(differ, _mm512_xor_si512(_mm512_loadu_si512(b.waveforms + b.slot_base[slot]), sine));
  return _mm512_test_epi64_mask(differ, differ) == 0;
}

}  // namespace

FMCORE_AVX512 void fm_output_4op_x8_avx512(const fm_output_block& b, int32_t* left, int32_t* right) {
  if (!all_on_sine(b)) {
    fm_output_4op_x8_avx2(b, left, right);
    return;
  }
  const WordTable sine_quarter = load_table(g_sine_waveform.data());
  const WordTable power = load_table(g_power_table.data());
  x8::output_4op(b, left, right, RegisterTableSlot{b, sine_quarter, power});
}

FMCORE_AVX512 bool fm_output_4op_x8_pair_avx512(const fm_output_block& a, const fm_output_block& b, int32_t* sums,
                                               int32_t* fb0, int32_t* fb1) {
  if (!all_on_sine(a) || !all_on_sine(b)) return false;
  const WordTable sine_quarter = load_table(g_sine_waveform.data());
  const WordTable power = load_table(g_power_table.data());
  x8::output_4op_pair(a, b, sums, fb0, fb1, RegisterTableSlot{a, sine_quarter, power},
                      RegisterTableSlot{b, sine_quarter, power});
  return true;
}

}  // namespace fmcore

#endif
