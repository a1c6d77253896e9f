/* Plain C with no library calls, so the same source runs on the host and on
 * the 68000 (where gcc turns the 32- and 64-bit multiplications and
 * divisions into runtime helper calls). */
#include "m68k_programs.h"

#include <stddef.h>

typedef struct {
  uint32_t* out;
  uint32_t count;
} Results;

static void emit(Results* r, uint32_t v) {
  /* Words past M68K_PROGRAMS_MAX_RESULTS are dropped but still counted, so the returned count can
     exceed the buffer; the ROM main clips its copy to the limit. */
  if (r->count < M68K_PROGRAMS_MAX_RESULTS) r->out[r->count] = v;
  ++r->count;
}

static void emit64(Results* r, uint64_t v) {
  /* High word first. */
  emit(r, (uint32_t)(v >> 32));
  emit(r, (uint32_t)v);
}

/* A fixed pseudo-random sequence (32-bit LCG). */
static uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  /* Fixed seeds give the same sequence on the host and on the 68000. */
  return *state;
}

/* CRC-32 (reflected, polynomial 0xEDB88320), bit by bit and by table. */
static uint32_t crc32_bitwise(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    /* 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
       XORed in without a branch. */
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

static uint32_t crc_table[256];

static uint32_t crc32_table(const uint8_t* data, size_t size) {
  /* The table is built lazily on first use; entry 1 is nonzero once built, so it serves as the
     built flag. */
  if (crc_table[1] == 0) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      crc_table[n] = c;
    }
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = crc_table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

static void run_crc(Results* r) {
  static const uint8_t check[] = "123456789";
  emit(r, crc32_bitwise(check, 9));
  /* Both methods must give the same CRC for the same input. */
  emit(r, crc32_table(check, 9));
  static uint8_t block[1024];
  uint32_t seed = 1;
  for (size_t i = 0; i < sizeof block; ++i) block[i] = (uint8_t)(next_random(&seed) >> 24);
  emit(r, crc32_bitwise(block, sizeof block));
  emit(r, crc32_table(block, sizeof block));
}

/* Sorting: insertion sort of signed words and a quicksort of 32-bit keys. */
static void insertion_sort(int16_t* a, int n) {
  for (int i = 1; i < n; ++i) {
    int16_t v = a[i];
    int j = i - 1;
    /* Shifts larger elements right and stops at equal ones, so equal values keep their order. */
    while (j >= 0 && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

static void quick_sort(uint32_t* a, int lo, int hi) {
  while (lo < hi) {
    /* Hoare partition around the middle element; after the loop, everything in lo..j is at most
       the pivot and everything in i..hi is at least it. */
    uint32_t pivot = a[lo + (hi - lo) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        uint32_t t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    }
    /* Recurses into the smaller side and loops on the larger one, keeping recursion depth
       logarithmic. */
    if (j - lo < hi - i) {
      quick_sort(a, lo, j);
      lo = i;
    } else {
      quick_sort(a, i, hi);
      hi = j;
    }
  }
}

static void run_sort(Results* r) {
  static int16_t words[200];
  static uint32_t keys[600];
  uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) words[i] = (int16_t)(next_random(&seed) >> 16);
  for (int i = 0; i < 600; ++i) keys[i] = next_random(&seed) % 100000u;
  insertion_sort(words, 200);
  quick_sort(keys, 0, 599);
  uint32_t sum = 0, ordered = 1;
  for (int i = 0; i < 200; ++i) {
    sum = sum * 31u + (uint16_t)words[i];
    /* ordered stays 1 only if both arrays, checked here and in the keys loop, have no descending
       neighbour. */
    if (i && words[i - 1] > words[i]) ordered = 0;
  }
  emit(r, sum);
  sum = 0;
  for (int i = 0; i < 600; ++i) {
    sum = sum * 33u + keys[i];
    if (i && keys[i - 1] > keys[i]) ordered = 0;
  }
  emit(r, sum);
  emit(r, ordered);
  /* The smallest word and the largest key. */
  emit(r, (uint32_t)words[0]);
  emit(r, keys[599]);
}

/* 64-bit arithmetic over a spread of operands, signs and sizes. */
static void run_wide(Results* r) {
  static const uint64_t samples[] = {
      0, 1, 2, 3, 7, 10, 255, 65535, 65536, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu,
      0x100000000ull, 0x123456789ABCDEFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull,
      0xFFFFFFFFFFFFFFFFull, 1000000007ull, 0xDEADBEEFCAFEBABEull, 999999999999ull};
  const int n = (int)(sizeof samples / sizeof samples[0]);
  uint64_t mix = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      uint64_t a = samples[i], b = samples[j];
      mix = mix * 0x100000001B3ull + a * b;
      if (b) mix ^= (a / b) + (a % b) * 3u;
      int64_t sa = (int64_t)a, sb = (int64_t)b;
      mix = mix * 0x100000001B3ull + (uint64_t)sa * (uint64_t)(sb >> 7);
      /* Skips division by zero and the overflowing INT64_MIN / -1. */
      if (sb != 0 && !(sa == INT64_MIN && sb == -1)) mix ^= (uint64_t)(sa / sb) + (uint64_t)(sa % sb) * 5u;
    }
    /* One 64-bit result per outer sample: 20 rows, 40 words. */
    emit64(r, mix);
  }
  /* 32-bit helpers too: signed and unsigned divide and modulo. */
  uint32_t seed = 99;
  uint32_t acc = 0;
  for (int i = 0; i < 200; ++i) {
    uint32_t a = next_random(&seed);
    /* Shifting by i % 31 spreads divisors from full 32-bit values down to a couple of bits. */
    uint32_t b = next_random(&seed) >> (i % 31);
    if (b == 0) b = 1;
    int32_t sa = (int32_t)a, sb = (int32_t)b;
    /* A divisor of -1 is replaced by 3, which keeps INT32_MIN / -1 out. */
    if (sb == -1) sb = 3;
    acc = acc * 17u + a / b + a % b + (uint32_t)(sa / sb) + (uint32_t)(sa % sb) + a * b;
  }
  emit(r, acc);
}

/* Integer to text in several bases, signed and unsigned. */
static int to_text(char* buffer, int64_t value, unsigned base, int is_signed) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  /* 72 characters hold the 64 binary digits of the longest value. */
  char tmp[72];
  int len = 0, out = 0;
  uint64_t v = (uint64_t)value;
  if (is_signed && value < 0) {
    buffer[out++] = '-';
    /* Negation is done in unsigned, so INT64_MIN becomes 0x8000000000000000 and prints correctly. */
    v = 0u - v;
  }
  /* The do-while makes zero print as "0"; digits come out least significant first and are reversed
     below. */
  do {
    tmp[len++] = digits[v % base];
    v /= base;
  } while (v);
  while (len) buffer[out++] = tmp[--len];
  buffer[out] = 0;
  return out;
}

static void emit_text(Results* r, const char* text, int len) {
  uint32_t word = 0;
  for (int i = 0; i < len; ++i) {
    word = (word << 8) | (uint8_t)text[i];
    /* Packs four characters per word, first character highest. The trailing partial word is always
       emitted, 0 when len is a multiple of 4, followed by len. For example "-10" gives 0x2D3130
       and then 3. */
    if ((i & 3) == 3) {
      emit(r, word);
      word = 0;
    }
  }
  emit(r, word);
  emit(r, (uint32_t)len);
}

static void run_text(Results* r) {
  static const int64_t values[] = {0, 1, -1, 9, 10, -10, 12345, -32768, 65535, 2147483647, -2147483647 - 1,
                                   4294967295ll, 1234567890123ll, -987654321098765ll, INT64_MIN, INT64_MAX};
  static const unsigned bases[] = {10, 16, 2, 8, 36};
  char buffer[80];
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
    for (unsigned b = 0; b < sizeof bases / sizeof bases[0]; ++b) {
      /* Only base 10 is signed, so -1 in base 16 prints sixteen f's. */
      int len = to_text(buffer, values[i], bases[b], b == 0);
      /* Bases 10 and 16 emit the full text; the other bases emit only a check word, so value 9 in
         base 2 ("1001") gives 4 * 0x10001 ^ '1' = 0x40035. */
      if (b < 2) emit_text(r, buffer, len);
      else emit(r, (uint32_t)len * 0x10001u ^ (uint8_t)buffer[len - 1]);
    }
  }
}

/* The programs run in a fixed order, so result positions match between host and ROM; the returned
   count may exceed M68K_PROGRAMS_MAX_RESULTS. */
uint32_t m68k_programs_run(uint32_t* out) {
  Results r = {out, 0};
  run_crc(&r);
  run_sort(&r);
  run_wide(&r);
  run_text(&r);
  return r.count;
}
