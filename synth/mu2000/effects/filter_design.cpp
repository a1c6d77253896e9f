// Filter coefficients for the effect DSP: bilinear designs from the program
// ROM's prewarped frequencies and gain factors, quantised to the 16-bit
// words the DSP holds. The precision of every step is the firmware's: the
// ROM values and their products are singles, sums and quotients doubles
// rounded once, except where a type rounds earlier.
#include <cmath>

#include "synth/mu2000/effects/effect_helpers.h"

namespace zar2000::xg::effect_tables::detail {

namespace {

// Byte offsets of three ROM tables of 4-byte floats; each is read at offset + 4 × index.
constexpr int64_t kFrequencies = 0x18A5E8;
constexpr int64_t kGains = 0x18A6DC;
constexpr int64_t kGainsB = 0x18A740;

// c = 64 reads entry 12 on both paths; 63 and 65 both read entry 13.
int gain_slot(int c) { return c >= 64 ? c - 52 : 76 - c; }

}  // namespace

// Reads the prewarped K at `frequency` and three gain factors, then builds the coefficients of
// `type` into `d.c`. Types 0–3 fill c[0..2] as b0, b1 and the pole term; the others fill c[0..4]
// as b0, b1, b2 and two pole terms. The value of `count` tells the caller which layout it has.
filter_design filt_coefs(const uint8_t* rom, int type, int frequency, int gain, int q10) {
  const native_fx::rom_reader r(rom);
  const float K = r.f32(kFrequencies + 4 * int64_t(frequency));
  const float K2 = K * K;
  // u is K divided by q10 / 10; for example, q10 = 7 gives u = K × 10 / 7. A q10 of 0 makes u
  // non-finite. Only types 4, 5, 8, 9 and the default read u.
  const float u = float(double(K) * 10.0 / double(q10));
  // Gains from 64 upward boost and gains below 64 cut; `gain_slot` mirrors both sides onto the
  // same table entry.
  const bool boost = gain >= 64;
  const int s = gain_slot(gain);
  const float G = r.f32(kGains + 4 * int64_t(s));
  const float Gb = r.f32(kGainsB + 4 * int64_t(s));
  // G_plain indexes gain − 52 without mirroring. Gain 58 reads entry 6 here, while G reads entry
  // 18.
  const float G_plain = r.f32(kGains + 4 * (int64_t(gain) - 52));
  // Double copies, so that sums and quotients below are formed in double and rounded once by
  // `single`.
  const double k = K, k2 = K2, uu = u;
  filter_design d;
  double* c = d.c;
  // Rounds a double result to single precision and widens it back, so each stored coefficient
  // carries exactly one rounding.
  auto single = [](double v) { return double(native_fx::to_single(v)); };
  switch (type) {
    // Equal taps, b0 = b1 = K·G / (K + 1), with pole term (1 − K) / (1 + K). K = 1 gives a pole
    // term of 0.
    case 0: {
      // The product is rounded to float before it is widened for the division.
      const float num = K * G_plain;
      c[0] = c[1] = single(double(num) / (k + 1.0));
      c[2] = single((1.0 - k) / (1.0 + k));
      break;
    }
    // Opposite taps, b1 = −b0, sharing the pole term of case 0.
    case 1:
      c[0] = single(double(G_plain) / (k + 1.0));
      c[1] = -c[0];
      c[2] = single((1.0 - k) / (1.0 + k));
      break;
    // Boost puts K·G in the numerator and K in the denominator; cut swaps them. A cut and a boost
    // that read the same slot therefore give inverse responses.
    case 2: {
      const double N = boost ? double(K * G) : k;
      const double M = boost ? k : double(K * G);
      c[0] = single((N + 1.0) / (M + 1.0));
      c[1] = single((N - 1.0) / (M + 1.0));
      c[2] = single((1.0 - M) / (M + 1.0));
      break;
    }
    // Every step here is float, so each sum and quotient rounds on its own, unlike case 2.
    case 3: {
      const float P = boost ? G : 1.0f;
      const float R = boost ? 1.0f : G;
      const float divisor = R + K;
      c[0] = (P + K) / divisor;
      c[1] = (K - P) / divisor;
      c[2] = (R - K) / divisor;
      break;
    }
    case 4:
    case 5: {
      // The denominator K² + u + 1 is rounded to single before any division uses it.
      const double D = single(k2 + uu + 1.0);
      c[0] = type == 4 ? single(double(K2 * G_plain) / D) : single(1.0 / D);
      // Doubling c[0] in float is exact. Type 4 gives b1 = 2·b0 and type 5 gives b1 = −2·b0.
      c[1] = type == 4 ? double(float(c[0]) + float(c[0])) : double(-float(c[0]) - float(c[0]));
      c[2] = c[0];
      c[3] = single((2.0 - k2 - k2) / D);
      c[4] = single((uu - k2 - 1.0) / D);
      break;
    }
    // Second-order form: numerator (N + 1)² terms and denominator (M + 1)² terms, with Ks = K·Gb
    // swapped between them by boost or cut.
    case 6: {
      const float Ks = K * Gb;
      const float N = boost ? Ks : K;
      const float M = boost ? K : Ks;
      const double N2 = double(N * N), M2 = double(M * M), n = N, m = M;
      const double D = single(M2 + 2.0 * m + 1.0);
      c[0] = single((N2 + 2.0 * n + 1.0) / D);
      c[1] = single((2.0 * N2 - 2.0) / D);
      // Evaluated left to right in double, as N² − n − n + 1, rather than as N² − 2n + 1.
      c[2] = single((N2 - n - n + 1.0) / D);
      c[3] = single((2.0 - M2 - M2) / D);
      c[4] = single((2.0 * m - M2 - 1.0) / D);
      break;
    }
    case 7: {
      const float g2 = Gb, g1 = G;
      if (boost) {
        // Here D is a float. c[0..2] are float quotients, while c[3] and c[4] are double quotients
        // rounded once.
        const float D = float(2.0 * k + k2 + 1.0);
        const float a = K + g2, b = g2 - K;
        c[0] = (a * a) / D;
        c[2] = (b * b) / D;
        float t = K2 + K2;
        // g1 is subtracted twice, one step at a time, so that each step rounds in float.
        t = t - g1;
        t = t - g1;
        c[1] = t / D;
        c[3] = single((2.0 - k2 - k2) / double(D));
        c[4] = single((2.0 * k - k2 - 1.0) / double(D));
      } else {
        // For a cut the denominator is (K + g2)², formed in float.
        const float a = K + g2;
        const float D = a * a;
        c[0] = single((2.0 * k + k2 + 1.0) / double(D));
        c[1] = single((2.0 * k2 - 2.0) / double(D));
        c[2] = single((k2 - k - k + 1.0) / double(D));
        c[3] = (((g1 - K2) - K2) + g1) / D;
        c[4] = ((g2 - K) * (K - g2)) / D;
      }
      break;
    }
    // Taps u, 0 and −u over the same D as types 4 and 5.
    case 8: {
      const double D = single(k2 + uu + 1.0);
      c[0] = single(uu / D);
      c[1] = 0.0;
      c[2] = -c[0];
      c[3] = single((2.0 - k2 - k2) / D);
      c[4] = single((uu - k2 - 1.0) / D);
      break;
    }
    // Taps K² + 1, 2K² − 2 and K² + 1; the first pole term is −b1.
    case 9: {
      const double D = single(k2 + uu + 1.0);
      c[0] = single((k2 + 1.0) / D);
      c[1] = single((2.0 * k2 - 2.0) / D);
      c[2] = c[0];
      c[3] = -c[1];
      c[4] = single((uu - k2 - 1.0) / D);
      break;
    }
    // Only a gain, G_plain. The type is still outside 0–3, so `count` becomes 5.
    case 11:
      c[0] = G_plain;
      break;
    default: {
      // As in case 2, boost puts u·G in the numerator and u in the denominator, and cut swaps
      // them.
      const double U = boost ? double(u * G) : uu;
      const double V = boost ? uu : double(u * G);
      const double D = single(V + k2 + 1.0);
      c[0] = single((U + k2 + 1.0) / D);
      c[1] = single((2.0 * k2 - 2.0) / D);
      c[2] = single((k2 - U + 1.0) / D);
      c[3] = -c[1];
      c[4] = single((V - k2 - 1.0) / D);
      break;
    }
  }
  // Any type outside 0–3, including unknown ones, reports five coefficients.
  d.count = type >= 0 && type <= 3 ? 3 : 5;
  return d;
}

int16_t word_of(float r) {
  // A design with an infinite or undefined quotient (a Q of 0 in a type
  // that reads it) gives the word 0 instead of an undefined conversion.
  if (!std::isfinite(r)) return 0;
  // The clamp keeps the conversion to int64 defined. The value is truncated toward zero and only
  // its low 16 bits are kept, so 40000 becomes −25536.
  const double t = std::trunc(std::fmax(std::fmin(double(r), 4e18), -4e18));
  return int16_t(uint16_t(uint64_t(int64_t(t))));
}

// Scales in float and adds ±0.5 in double, so that truncation in `word_of` rounds half away from
// zero. The error is the stored word minus the scaled value: v = 10.7 gives r = 11.2, word 11 and
// error 0.3, and v = −10.7 gives word −11 and error −0.3.
rounded round_scaled(double x, float scale) {
  const float v = float(x) * scale;
  const float r = float(double(v) + (x < 0 ? -0.5 : 0.5));
  return {r, float(double(word_of(r)) - double(v))};
}

// When the summed rounding error passes ±0.5, moves by one the word that erred most in that
// direction, so the sum of the words tracks the sum of the scaled values. For errors −0.4 and
// −0.3, E = −0.7 and b0 is raised. Ties go to b0 when raising and to b1 when lowering. The errors
// themselves are not updated.
void correct_pair(rounded& b0, rounded& b1) {
  const float E = b0.error + b1.error;
  if (E < -0.5f) {
    rounded& t = b0.error <= b1.error ? b0 : b1;
    t.r = t.r + 1.0f;
  } else if (E > 0.5f) {
    rounded& t = b0.error > b1.error ? b0 : b1;
    t.r = t.r - 1.0f;
  }
}

// As `correct_pair` over three taps. Raising picks the most negative error, with ties going to the
// lowest index. Lowering scans from b2 down with a strict comparison, so ties go to b2.
void correct_numerator(rounded& b0, rounded& b1, rounded& b2) {
  rounded* n[3] = {&b0, &b1, &b2};
  const float E = (b0.error + b1.error) + b2.error;
  if (E < -0.5f) {
    int pick = 0;
    for (int i = 1; i < 3; ++i)
      if (n[i]->error < n[pick]->error) pick = i;
    n[pick]->r = n[pick]->r + 1.0f;
  } else if (E > 0.5f) {
    int pick = 2;
    for (int i = 1; i >= 0; --i)
      if (n[i]->error > n[pick]->error) pick = i;
    n[pick]->r = n[pick]->r - 1.0f;
  }
}

// Raising picks a1 when a2.error is greater than or equal to a1.error. Lowering picks a1 only when
// its error is strictly larger, so ties go to a2.
void correct_denominator(rounded& a1, rounded& a2) {
  const float E = a2.error + a1.error;
  if (E < -0.5f) {
    (a2.error >= a1.error ? a1 : a2).r += 1.0f;
  } else if (E > 0.5f) {
    (a2.error < a1.error ? a1 : a2).r -= 1.0f;
  }
}

uint64_t filt1(const uint8_t* rom, int type, int shift, int frequency, int gain) {
  // q10 is 0 here, so only designs that ignore u give finite coefficients.
  const filter_design d = filt_coefs(rom, type, frequency, gain, 0);
  // Shift 0 gives 32768, shift 1 gives 16384 and shift 4 gives 2048; any shift of 5 or more gives
  // 0.
  const float scale = float((16 >> shift) * 2048);
  rounded b0 = round_scaled(d.c[0], scale);
  rounded b1 = round_scaled(d.c[1], scale);
  correct_pair(b0, b1);
  // The pole term takes no correction and keeps a 32-bit clamped integer rather than a 16-bit
  // word. It fills bits 32–63, after b0 in bits 0–15 and b1 in bits 16–31.
  const rounded a1 = round_scaled(d.c[2], scale);
  int32_t a1_word = 0;
  if (std::isfinite(a1.r)) a1_word = int32_t(std::fmax(std::fmin(double(a1.r), 2147483647.0), -2147483648.0));
  return uint64_t(uint16_t(word_of(b0.r))) | uint64_t(uint16_t(word_of(b1.r))) << 16 | uint64_t(uint32_t(a1_word))
                                                                                         << 32;
}

filt2_words filt2(const uint8_t* rom, int type, int shift, int frequency, int gain, int q10) {
  const filter_design d = filt_coefs(rom, type, frequency, gain, q10);
  // First-order designs are placed in the biquad slots with b2 = a2 = 0, so both layouts go
  // through the same rounding and corrections.
  const bool first_order = d.count == 3;
  const double b2 = first_order ? 0.0 : d.c[2];
  const double a1 = first_order ? d.c[2] : d.c[3];
  const double a2 = first_order ? 0.0 : d.c[4];
  const float scale = float((16 >> shift) * 2048);
  rounded w[5] = {round_scaled(d.c[0], scale), round_scaled(d.c[1], scale), round_scaled(b2, scale),
                  round_scaled(a1, scale), round_scaled(a2, scale)};
  correct_numerator(w[0], w[1], w[2]);
  correct_denominator(w[3], w[4]);
  uint64_t first = 0;
  // `first` holds b0, b1, b2 and a1 in successive 16-bit fields; `second` holds a2 alone.
  for (int i = 0; i < 4; ++i) first |= uint64_t(uint16_t(word_of(w[i].r))) << (16 * i);
  return {first, uint64_t(uint16_t(word_of(w[4].r)))};
}

}  // namespace zar2000::xg::effect_tables::detail

namespace zar2000::fx_settings {

namespace {

float over16384(const xg::effect_tables::detail::rounded& r) {
  return float(xg::effect_tables::detail::word_of(r.r)) / 16384.0f;
}

// The same pole term as case 0 of `filt_coefs`, taken from the caller's F and rounded at scale
// 16384.
float pole_of(float F) {
  return over16384(xg::effect_tables::detail::round_scaled((1.0 - double(F)) / (1.0 + double(F)), 16384.0f));
}

}  // namespace

first_order_section rom_lowpass(float F, float G) {
  using namespace xg::effect_tables::detail;
  const float FG = F * G;
  // q0 and q1 start with the same error, so `correct_pair` sees it twice. Errors of 0.3 give E =
  // 0.6, and q1 is lowered because ties go to the second word.
  rounded q0 = round_scaled(double(FG) / (double(F) + 1.0), 16384.0f), q1 = q0;
  correct_pair(q0, q1);
  return {over16384(q0), over16384(q1), pole_of(F)};
}

first_order_section rom_highpass(float F, float G) {
  using namespace xg::effect_tables::detail;
  // No error correction is applied here; the taps are b0 and −b0.
  const float b0 = over16384(round_scaled(double(G) / (double(F) + 1.0), 16384.0f));
  return {b0, -b0, pole_of(F)};
}

shelf_pair first_order_shelves(const uint8_t* rom, int low_frequency, int low_gain, int high_frequency,
                               int high_gain, int high_shift) {
  using namespace xg::effect_tables::detail;
  const uint64_t low = filt1(rom, 2, 1, low_frequency, low_gain);
  const uint64_t high = filt1(rom, 3, high_shift, high_frequency, high_gain);
  // The high section was scaled by (16 >> high_shift) × 2048 = 2^(15 − high_shift) for shifts up
  // to 4, and this factor undoes that. The low section used shift 1, so it is divided by 16384.
  const float high_scale = std::ldexp(1.0f, high_shift - 15);
  // The field at bit 32 reads only the low 16 bits of the 32-bit pole word.
  auto field = [](uint64_t words, int at) { return float(int16_t(uint16_t(words >> at))); };
  return {field(low, 0) / 16384.0f,       field(low, 16) / 16384.0f,       field(low, 32) / 16384.0f,
          field(high, 0) * high_scale,    field(high, 16) * high_scale,    field(high, 32) * high_scale};
}

}  // namespace zar2000::fx_settings
