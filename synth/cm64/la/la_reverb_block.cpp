// The reverb's block renderer: the selected plan over whole 32-sample
// buffers, the delay transfers at the moving base, and the quiet tracking
// that lets a decayed reverb cost one pass over its input.
#include <algorithm>
#include <cmath>

#include "synth/cm64/la/la_reverb.h"

namespace cm64sim {

namespace {

constexpr float kLow = -32768.0f, kHigh = 32767.0f;

// Keeps every stored value in the signed 16-bit range.
inline float clampSample(float v) { return std::min(std::max(v, kLow), kHigh); }

// First term multiplied, the rest fused in order.
void sumTerms(float* scratch, float* out, const LaReverb::Term* terms, uint32_t count, int n) {
  // A form with no terms is zero, so the buffer is cleared rather than left stale.
  if (count == 0) {
    std::fill(out, out + n, 0.0f);
    return;
  }
  const float* s0 = scratch + terms[0].source;
  const float c0 = terms[0].coefficient;
  // The first term is a plain product, so out needs no zeroing before the fused sums.
  for (int k = 0; k < n; ++k) out[k] = c0 * s0[k];
  for (uint32_t j = 1; j < count; ++j) {
    const float* s = scratch + terms[j].source;
    const float c = terms[j].coefficient;
    for (int k = 0; k < n; ++k) out[k] = std::fma(c, s[k], out[k]);
  }
}

void copies(float* scratch, const LaReverb::Plan& plan, const LaReverb::Node& node, int n) {
  const float* from = scratch + node.slot;
  for (uint32_t i = 0; i < node.copyCount; ++i) {
    const LaReverb::Copy& copy = plan.copies[node.firstCopy + i];
    // The tap's first lag samples keep what memory held.
    if (int(copy.lag) >= n) continue;
    std::copy(from, from + (n - int(copy.lag)), scratch + copy.dest + copy.lag);
  }
}

}  // namespace

template <bool Pairs>
void LaReverb::chains(const Batch& batch, int count) {
  float* s = scratch.data();
  float prev[4];
  // The loop's first previous B is the tap's first sample, read from memory before the block.
  for (int c = 0; c < 4; ++c) prev[c] = s[batch.chains[size_t(c)].tap];
  for (int k = 0; k < count; ++k) {
    for (int c = 0; c < 4; ++c) {
      const Chain& chain = batch.chains[size_t(c)];
      // When a batch mixes kinds, a one-node chain runs the pair path with input zeroSlot and
      // coefB 1, so B equals A and goes to sinkSlot.
      const float a = clampSample(std::fma(chain.coefA, prev[c], s[chain.nodeA + uint32_t(k)]));
      s[chain.nodeA + uint32_t(k)] = a;
      if constexpr (Pairs) {
        prev[c] = clampSample(std::fma(chain.coefB, a, s[chain.nodeBIn + uint32_t(k)]));
        s[chain.nodeBOut + uint32_t(k)] = prev[c];
      } else {
        prev[c] = a;
      }
    }
  }
}

template void LaReverb::chains<true>(const Batch&, int);
template void LaReverb::chains<false>(const Batch&, int);

void LaReverb::block(const LaBusFrame* frames, float* outLeft, float* outRight, int count) {
  // Later buffers hold 32 samples, so longer requests are cut to one block.
  count = std::clamp(count, 0, kBlock);
  // Only 0 and 1 count as silence: the feed enters at half scale.
  bool silent = true;
  for (int k = 0; k < count; ++k)
    if (((frames[k].lane[0] | frames[k].lane[1]) >> 1) != 0) silent = false;
  if ((quiet && silent) || plans.empty()) {
    std::fill(outLeft, outLeft + count, 0.0f);
    std::fill(outRight, outRight + count, 0.0f);
    // The base still advances so delay offsets stay aligned with time.
    position = (position + uint32_t(count)) & (kDelayCells - 1);
    return;
  }
  quiet = 0;
  const Plan& plan = plans[selector & 0xFF];
  float* s = scratch.data();
  for (int k = 0; k < count; ++k) {
    s[k] = float(frames[k].lane[0] >> 1);
    s[32 + k] = float(frames[k].lane[1] >> 1);
  }
  for (const RingIo& io : plan.reads) {
    // The read wraps: at position 16380, address 0 and count 32, 4 samples come from the end and
    // 28 from the start.
    const uint32_t p = (position + io.address) & (kDelayCells - 1);
    const uint32_t first = std::min<uint32_t>(uint32_t(count), kDelayCells - p);
    std::copy_n(delay.data() + p, first, s + io.slot);
    std::copy_n(delay.data(), uint32_t(count) - first, s + io.slot + first);
  }
  for (const Step& step : plan.steps) {
    if (!step.isBatch) {
      const Node& node = plan.nodes[step.index];
      float* out = s + node.slot;
      sumTerms(s, out, plan.terms.data() + node.firstTerm, node.termCount, count);
      // Plain nodes are clamped before their values are forwarded to taps.
      for (int k = 0; k < count; ++k) out[k] = clampSample(out[k]);
      copies(s, plan, node, count);
      continue;
    }
    const Batch& batch = plan.batches[step.index];
    // The loops' outside sums are not clamped before the recursion.
    for (uint32_t i = 0; i < batch.nodeCount; ++i) {
      const Node& node = plan.nodes[batch.firstNode + i];
      sumTerms(s, s + node.slot, plan.terms.data() + node.firstTerm, node.termCount, count);
    }
    if (batch.hasPairs)
      chains<true>(batch, count);
    else
      chains<false>(batch, count);
    // Forwarding waits until the chains have rewritten the node buffers.
    for (uint32_t i = 0; i < batch.nodeCount; ++i) copies(s, plan, plan.nodes[batch.firstNode + i], count);
  }
  sumTerms(s, outLeft, plan.terms.data() + plan.leftFirst, plan.leftCount, count);
  sumTerms(s, outRight, plan.terms.data() + plan.rightFirst, plan.rightCount, count);
  for (int k = 0; k < count; ++k) {
    outLeft[k] = clampSample(outLeft[k]);
    outRight[k] = clampSample(outRight[k]);
  }
  float peak[kBlock] = {};
  for (const RingIo& io : plan.writes) {
    const float* from = s + io.slot;
    uint32_t p = (position + io.address) & (kDelayCells - 1);
    for (int k = 0; k < count; ++k) {
      // Writes go in plan order, so at a shared cell the later write wins.
      delay[p] = from[k];
      peak[k] = std::max(peak[k], std::fabs(from[k]));
      p = (p + 1) & (kDelayCells - 1);
    }
  }
  position = (position + uint32_t(count)) & (kDelayCells - 1);
  // peak starts at zero for all 32 entries, so a short block reads zeros past count.
  const float loudest = *std::max_element(peak, peak + kBlock);
  // Only blocks with silent input whose written samples all stay below 2 extend the run; any other
  // block resets it.
  if (loudest < 2.0f && silent)
    quietRun += uint32_t(count);
  else
    quietRun = 0;
  // After 0x8000 such samples (1024 full blocks) memory is cleared and quiet set, so silent input
  // takes the early return.
  if (quietRun >= 0x8000) {
    std::fill(delay.begin(), delay.end(), 0.0f);
    quiet = 1;
  }
}

}  // namespace cm64sim
