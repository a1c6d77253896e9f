#include "synth/resample/minimum_phase_stream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/cpu_features.h"

namespace patchsrc {

namespace {

// Eight float lanes: the left and right sums of four output frames. Plain
// element-wise vector arithmetic, so every lane rounds as the scalar form.
typedef float Lanes __attribute__((vector_size(32)));
typedef uint64_t Pairs __attribute__((vector_size(32)));
typedef float Half __attribute__((vector_size(16)));

// Where one output frame reads: history frame k, kernel row v, weight d.
struct Spot {
  uint64_t k;
  uint64_t v;
  float d;
};

uint64_t pairAt(const float* history, uint64_t frame) {
  uint64_t bits;
  std::memcpy(&bits, history + 2 * frame, sizeof bits);
  return bits;
}

// Four frames that read the same kernel row. A strided group's frames lie
// two history frames apart and are stored in the order 0, 2, 1, 3, the
// order in which two overlapping loads of four frames blend into its lanes.
struct Group {
  const Spot* spot[4];
  unsigned member[4];
  unsigned count;
  const float* row;  // the blended row, when every frame has one weight
};

// How a group's frames lie in the history: four, three or two of them two
// frames apart (each read with whole-vector loads), or anyhow.
enum Layout : unsigned { kStrided, kStridedThree, kStridedTwo, kScattered, kLayouts };

Layout layoutOf(const Group& g) {
  const uint64_t k = g.spot[0]->k;
  const bool two = g.count >= 2 && g.spot[1]->k == k + 2;
  const bool three = two && g.count >= 3 && g.spot[2]->k == k + 4;
  if (g.count == 4 && three && g.spot[3]->k == k + 6) return kStrided;
  if (g.count == 3 && three) return kStridedThree;
  if (g.count == 2 && two) return kStridedTwo;
  return kScattered;
}

// The sums of G groups of four frames over all `taps` taps (each group
// reading its own kernel rows), each lane adding its taps in read()'s
// order; the groups run side by side so that their chains of additions
// overlap.
template <int G, bool Strided>
inline __attribute__((always_inline)) void groupSums(const float* table, uint64_t taps, const float* history,
                                                     const Group* groups, float (*out)[8]) {
  const float* h0[G];
  const float* h1[G];
  uint64_t k[G][4];
  Lanes d[G], sum[G];
  for (int g = 0; g < G; ++g) {
    const Spot* const* s = groups[g].spot;
    h0[g] = table + s[0]->v * taps;
    h1[g] = h0[g] + taps;
    for (int i = 0; i < 4; ++i) k[g][i] = s[i]->k;
    d[g] = Lanes{s[0]->d, s[0]->d, s[1]->d, s[1]->d, s[2]->d, s[2]->d, s[3]->d, s[3]->d};
    sum[g] = Lanes{0, 0, 0, 0, 0, 0, 0, 0};
  }
  for (uint64_t j = 0; j < taps; ++j) {
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) {
      Lanes x;
      if constexpr (Strided) {
        // Frames k..k+3 and k+3..k+6: lanes 0-1 of each half from the first
        // load, lanes 2-3 from the second.
        Lanes a, b;
        std::memcpy(&a, history + 2 * (k[g][0] - j), sizeof a);
        std::memcpy(&b, history + 2 * (k[g][0] + 3 - j), sizeof b);
        x = __builtin_shufflevector(a, b, 0, 1, 10, 11, 4, 5, 14, 15);
      } else {
        const Pairs bits = {pairAt(history, k[g][0] - j), pairAt(history, k[g][1] - j), pairAt(history, k[g][2] - j),
                            pairAt(history, k[g][3] - j)};
        x = (Lanes)bits;
      }
      const Lanes c = h0[g][j] + (h1[g][j] - h0[g][j]) * d[g];
      sum[g] = sum[g] + x * c;
    }
  }
  for (int g = 0; g < G; ++g) std::memcpy(out[g], &sum[g], sizeof sum[g]);
}

// groupSums for G groups whose frames share one weight each: every lane's
// coefficient is then the group's blended row value, formed once instead of
// at every tap, and each lane still adds its taps in read()'s order. A group
// of three or two strided frames reads no frame past its last.
template <int G, Layout L>
inline __attribute__((always_inline)) void blendedSums(uint64_t taps, const float* history, const Group* groups,
                                                       float (*out)[8]) {
  const float* row[G];
  uint64_t k[G][4];
  Lanes sum[G];
  for (int g = 0; g < G; ++g) {
    row[g] = groups[g].row;
    for (int i = 0; i < 4; ++i) k[g][i] = groups[g].spot[i]->k;
    sum[g] = Lanes{0, 0, 0, 0, 0, 0, 0, 0};
  }
  for (uint64_t j = 0; j < taps; ++j) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      Lanes x;
      // The loads go through a pointer the compiler cannot follow: left to
      // itself it carries each load over to the tap three (or one) later,
      // which with four groups side by side holds more vectors than there
      // are registers, and spills.
      const float* at = history + 2 * (k[g][0] - j);
      asm("" : "+r"(at));
      if constexpr (L == kStrided) {
        Lanes a, b;
        std::memcpy(&a, at, sizeof a);
        std::memcpy(&b, at + 6, sizeof b);
        x = __builtin_shufflevector(a, b, 0, 1, 10, 11, 4, 5, 14, 15);
      } else if constexpr (L == kStridedThree) {
        // Frames k..k+3 and k+1..k+4: k, k+2, k+4 and k+4 again.
        Lanes a, b;
        std::memcpy(&a, at, sizeof a);
        std::memcpy(&b, at + 2, sizeof b);
        x = __builtin_shufflevector(a, b, 0, 1, 4, 5, 14, 15, 14, 15);
      } else if constexpr (L == kStridedTwo) {
        // Frames k, k+1 and k+1, k+2: k, k+2, k, k+2.
        Half a, b;
        std::memcpy(&a, at, sizeof a);
        std::memcpy(&b, at + 2, sizeof b);
        x = __builtin_shufflevector(a, b, 0, 1, 6, 7, 0, 1, 6, 7);
      } else {
        const Pairs bits = {pairAt(history, k[g][0] - j), pairAt(history, k[g][1] - j), pairAt(history, k[g][2] - j),
                            pairAt(history, k[g][3] - j)};
        x = (Lanes)bits;
      }
      sum[g] = sum[g] + x * row[g][j];
    }
  }
  for (int g = 0; g < G; ++g) std::memcpy(out[g], &sum[g], sizeof sum[g]);
}

template <Layout L>
inline __attribute__((always_inline)) void oneToFour(uint64_t taps, const float* history, const Group* groups,
                                                     unsigned count, float (*out)[8]) {
  switch (count) {
    case 1:
      blendedSums<1, L>(taps, history, groups, out);
      break;
    case 2:
      blendedSums<2, L>(taps, history, groups, out);
      break;
    case 3:
      blendedSums<3, L>(taps, history, groups, out);
      break;
    default:
      blendedSums<4, L>(taps, history, groups, out);
      break;
  }
}

inline __attribute__((always_inline)) void anyLayout(uint64_t taps, const float* history, const Group* groups,
                                                     unsigned count, Layout layout, float (*out)[8]) {
  switch (layout) {
    case kStrided:
      oneToFour<kStrided>(taps, history, groups, count, out);
      break;
    case kStridedThree:
      oneToFour<kStridedThree>(taps, history, groups, count, out);
      break;
    case kStridedTwo:
      oneToFour<kStridedTwo>(taps, history, groups, count, out);
      break;
    default:
      oneToFour<kScattered>(taps, history, groups, count, out);
      break;
  }
}

template <bool Strided>
inline __attribute__((always_inline)) void oneOrTwo(const float* table, uint64_t taps, const float* history,
                                                    const Group* groups, bool two, float (*out)[8]) {
  if (two) {
    groupSums<2, Strided>(table, taps, history, groups, out);
  } else {
    groupSums<1, Strided>(table, taps, history, groups, out);
  }
}

// One group, or two side by side, all strided or none.
void groupSumsPortable(const float* table, uint64_t taps, const float* history, const Group* groups, bool two,
                       bool strided, float (*out)[8]) {
  if (strided) {
    oneOrTwo<true>(table, taps, history, groups, two, out);
  } else {
    oneOrTwo<false>(table, taps, history, groups, two, out);
  }
}

// One to four groups side by side, all with blended rows and one layout.
void blendedSumsPortable(uint64_t taps, const float* history, const Group* groups, unsigned count, Layout layout,
                         float (*out)[8]) {
  anyLayout(taps, history, groups, count, layout, out);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void blendedSumsAvx2(uint64_t taps, const float* history, const Group* groups,
                                                     unsigned count, Layout layout, float (*out)[8]) {
  anyLayout(taps, history, groups, count, layout, out);
}

__attribute__((target("avx2"))) void groupSumsAvx2(const float* table, uint64_t taps, const float* history,
                                                   const Group* groups, bool two, bool strided, float (*out)[8]) {
  if (strided) {
    oneOrTwo<true>(table, taps, history, groups, two, out);
  } else {
    oneOrTwo<false>(table, taps, history, groups, two, out);
  }
}
#endif

using GroupSums = void (*)(const float*, uint64_t, const float*, const Group*, bool, bool, float (*)[8]);

GroupSums pickGroupSums(bool wide) {
#if defined(__x86_64__)
  static const bool avx2 = cpu_features::avx2();
  if (wide && avx2) return groupSumsAvx2;
#else
  (void)wide;
#endif
  return groupSumsPortable;
}

using BlendedSums = void (*)(uint64_t, const float*, const Group*, unsigned, Layout, float (*)[8]);

BlendedSums pickBlendedSums(bool wide) {
#if defined(__x86_64__)
  static const bool avx2 = cpu_features::avx2();
  if (wide && avx2) return blendedSumsAvx2;
#else
  (void)wide;
#endif
  return blendedSumsPortable;
}

}  // namespace

void MinimumPhaseStream::prepare(double inRate, double outRate, uint64_t block) {
  const double ratio = inRate / outRate;
  kernel.reset();
  if (std::fabs(ratio - 1.0) < 1e-9) {
    step = 1.0;
    historyLength = 0;
  } else {
    kernel = std::make_unique<MinimumPhaseKernel>(ratio);
    step = ratio;
    historyLength = uint64_t(kernel->taps - 1);
  }
  history.clear();
  history.reserve(2 * (block + historyLength));
  blended.assign(kernel ? kBlendedRows * size_t(kernel->taps) : 0, 0.0f);
  for (BlendedKey& key : blendedKeys) key = BlendedKey();
  blendedUse = 0;
  restart();
}

const float* MinimumPhaseStream::blendedRow(uint64_t v, float d) {
  const uint32_t dBits = std::bit_cast<uint32_t>(d);
  unsigned oldest = 0;
  for (unsigned i = 0; i < kBlendedRows; ++i) {
    BlendedKey& key = blendedKeys[i];
    if (key.lastUse != 0 && key.v == v && key.dBits == dBits) {
      key.lastUse = blendedUse;
      return blended.data() + i * size_t(kernel->taps);
    }
    if (key.lastUse < blendedKeys[oldest].lastUse) oldest = i;
  }
  // Every row handed out for the current span may still be read: when all
  // of them are, the frames take the unblended sums instead.
  if (blendedKeys[oldest].lastUse == blendedUse) return nullptr;
  const uint64_t taps = uint64_t(kernel->taps);
  const float* h0 = kernel->table.data() + v * taps;
  const float* h1 = h0 + taps;
  float* row = blended.data() + oldest * taps;
  for (uint64_t j = 0; j < taps; ++j) row[j] = h0[j] + (h1[j] - h0[j]) * d;
  blendedKeys[oldest] = {v, dBits, blendedUse};
  return row;
}

void MinimumPhaseStream::restart() {
  history.assign(2 * historyLength, 0.0f);
  position = double(historyLength);
}

void MinimumPhaseStream::read(float& left, float& right) {
  const uint64_t k = uint64_t(position);
  if (!kernel) {
    left = history[2 * k];
    right = history[2 * k + 1];
    position += step;
    return;
  }
  const double f = position - double(k);
  const uint64_t v = std::min<uint64_t>(uint64_t(f * 256), 255);
  const float d = float(f * 256 - double(v));
  const uint64_t taps = uint64_t(kernel->taps);
  const float* h0 = kernel->table.data() + v * taps;
  const float* h1 = h0 + taps;
  float l = 0, r = 0;
  for (uint64_t j = 0; j <= k && j < taps; ++j) {
    const float c = h0[j] + (h1[j] - h0[j]) * d;
    l += history[2 * (k - j)] * c;
    r += history[2 * (k - j) + 1] * c;
  }
  left = l;
  right = r;
  position += step;
}

void MinimumPhaseStream::readBlock(float* left, float* right, unsigned count) {
  if (!kernel) {
    for (unsigned i = 0; i < count; ++i) read(left[i], right[i]);
    return;
  }
  const GroupSums sums = pickGroupSums(wideForms);
  const BlendedSums blendedSums = pickBlendedSums(wideForms);
  const uint64_t taps = uint64_t(kernel->taps);
  // A span holds as many frames as the CM-64 front reads at once, so its
  // rows fill whole groups.
  constexpr unsigned kSpan = 96;
  Spot spots[kSpan];
  bool done[kSpan];
  for (unsigned start = 0; start < count; start += kSpan) {
    const unsigned n = std::min(count - start, kSpan);
    if (++blendedUse == 0) blendedUse = 1;  // 0 marks an empty row
    // The positions advance exactly as read() advances them.
    for (unsigned i = 0; i < n; ++i) {
      const uint64_t k = uint64_t(position);
      const double f = position - double(k);
      const uint64_t v = std::min<uint64_t>(uint64_t(f * 256), 255);
      spots[i] = {k, v, float(f * 256 - double(v))};
      done[i] = false;
      position += step;
    }
    float* l = left + start;
    float* r = right + start;
    // One list of groups for each layout.
    Group groups[kLayouts][kSpan];
    unsigned listed[kLayouts] = {};
    for (unsigned i = 0; i < n; ++i) {
      if (done[i]) continue;
      const Spot& s = spots[i];
      if (s.k + 1 < taps) {
        // Too close to the start for every tap: the short sum of read().
        const float* h0 = kernel->table.data() + s.v * taps;
        const float* h1 = h0 + taps;
        float sl = 0, sr = 0;
        for (uint64_t j = 0; j <= s.k; ++j) {
          const float c = h0[j] + (h1[j] - h0[j]) * s.d;
          sl += history[2 * (s.k - j)] * c;
          sr += history[2 * (s.k - j) + 1] * c;
        }
        l[i] = sl;
        r[i] = sr;
        done[i] = true;
        continue;
      }
      // Up to three later frames on the same row join this one; a group
      // short of four repeats its first frame in the spare lanes.
      Group g;
      g.member[0] = g.member[1] = g.member[2] = g.member[3] = i;
      g.count = 1;
      done[i] = true;
      for (unsigned t = i + 1; t < n && g.count < 4; ++t) {
        if (!done[t] && spots[t].v == s.v && spots[t].k + 1 >= taps) {
          g.member[g.count++] = t;
          done[t] = true;
        }
      }
      for (int m = 0; m < 4; ++m) g.spot[m] = &spots[g.member[m]];
      const uint32_t dBits = std::bit_cast<uint32_t>(s.d);
      g.row = nullptr;
      if (std::bit_cast<uint32_t>(g.spot[1]->d) == dBits && std::bit_cast<uint32_t>(g.spot[2]->d) == dBits &&
          std::bit_cast<uint32_t>(g.spot[3]->d) == dBits) {
        g.row = blendedRow(s.v, s.d);
      }
      const Layout layout = layoutOf(g);
      if (layout == kStrided) {
        std::swap(g.member[1], g.member[2]);
        std::swap(g.spot[1], g.spot[2]);
      }
      groups[layout][listed[layout]++] = g;
    }
    auto run = [&](Layout layout) {
      const Group* list = groups[layout];
      const unsigned to = listed[layout];
      for (unsigned g = 0; g < to;) {
        float out[4][8];
        unsigned batch = 0;
        while (batch < 4 && g + batch < to && list[g + batch].row) ++batch;
        if (batch > 0) {
          blendedSums(taps, history.data(), list + g, batch, layout, out);
        } else {
          // The unblended sums read only four strided frames whole; they
          // take shorter strided groups as scattered ones.
          batch = g + 1 < to ? 2 : 1;
          sums(kernel->table.data(), taps, history.data(), list + g, batch == 2, layout == kStrided, out);
        }
        for (unsigned h = 0; h < batch; ++h) {
          const Group& group = list[g + h];
          for (unsigned m = 0; m < group.count; ++m) {
            l[group.member[m]] = out[h][2 * m];
            r[group.member[m]] = out[h][2 * m + 1];
          }
        }
        g += batch;
      }
    };
    for (unsigned layout = 0; layout < kLayouts; ++layout) run(Layout(layout));
  }
}

void MinimumPhaseStream::dropConsumed() {
  const double whole = std::floor(position);
  uint64_t d = whole > double(historyLength) ? uint64_t(whole) - historyLength : 0;
  d = std::min(d, framesHeld());
  if (d == 0) return;
  history.erase(history.begin(), history.begin() + std::ptrdiff_t(2 * d));
  position -= double(d);
}

}  // namespace patchsrc
