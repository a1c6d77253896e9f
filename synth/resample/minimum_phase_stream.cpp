#include "synth/resample/minimum_phase_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/cpu_features.h"

namespace patchsrc {

namespace {

// Eight float lanes: the left and right sums of four output frames. Plain
// element-wise vector arithmetic, so every lane rounds as the scalar form.
typedef float Lanes __attribute__((vector_size(32)));
typedef uint64_t Pairs __attribute__((vector_size(32)));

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

// The sums of four frames that read the same kernel row (rows h0, h1) over
// all `taps` taps, each lane adding its taps in read()'s order.
inline __attribute__((always_inline)) void groupSums(const float* h0, const float* h1, uint64_t taps,
                                                     const float* history, const Spot* const* group, float* out) {
  const uint64_t k0 = group[0]->k, k1 = group[1]->k, k2 = group[2]->k, k3 = group[3]->k;
  const Lanes d = {group[0]->d, group[0]->d, group[1]->d, group[1]->d,
                   group[2]->d, group[2]->d, group[3]->d, group[3]->d};
  Lanes sum = {0, 0, 0, 0, 0, 0, 0, 0};
  for (uint64_t j = 0; j < taps; ++j) {
    const Pairs bits = {pairAt(history, k0 - j), pairAt(history, k1 - j), pairAt(history, k2 - j),
                        pairAt(history, k3 - j)};
    const Lanes x = (Lanes)bits;
    const Lanes c = h0[j] + (h1[j] - h0[j]) * d;
    sum = sum + x * c;
  }
  std::memcpy(out, &sum, sizeof sum);
}

void groupSumsPortable(const float* h0, const float* h1, uint64_t taps, const float* history, const Spot* const* group,
                       float* out) {
  groupSums(h0, h1, taps, history, group, out);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void groupSumsAvx2(const float* h0, const float* h1, uint64_t taps,
                                                   const float* history, const Spot* const* group, float* out) {
  groupSums(h0, h1, taps, history, group, out);
}
#endif

using GroupSums = void (*)(const float*, const float*, uint64_t, const float*, const Spot* const*, float*);

GroupSums pickGroupSums(bool wide) {
#if defined(__x86_64__)
  static const bool avx2 = cpu_features::avx2();
  if (wide && avx2) return groupSumsAvx2;
#else
  (void)wide;
#endif
  return groupSumsPortable;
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
  restart();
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
  const uint64_t taps = uint64_t(kernel->taps);
  constexpr unsigned kSpan = 64;
  Spot spots[kSpan];
  bool done[kSpan];
  for (unsigned start = 0; start < count; start += kSpan) {
    const unsigned n = std::min(count - start, kSpan);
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
    for (unsigned i = 0; i < n; ++i) {
      if (done[i]) continue;
      const Spot& s = spots[i];
      const float* h0 = kernel->table.data() + s.v * taps;
      if (s.k + 1 < taps) {
        // Too close to the start for every tap: the short sum of read().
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
      unsigned members[4] = {i, i, i, i};
      unsigned m = 1;
      for (unsigned t = i + 1; t < n && m < 4; ++t) {
        if (!done[t] && spots[t].v == s.v && spots[t].k + 1 >= taps) members[m++] = t;
      }
      const Spot* group[4] = {&spots[members[0]], &spots[members[1]], &spots[members[2]], &spots[members[3]]};
      float out[8];
      sums(h0, h0 + taps, taps, history.data(), group, out);
      for (unsigned g = 0; g < m; ++g) {
        l[members[g]] = out[2 * g];
        r[members[g]] = out[2 * g + 1];
        done[members[g]] = true;
      }
    }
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
