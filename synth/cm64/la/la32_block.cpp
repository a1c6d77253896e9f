// Block rendering of one LA32: slot events, group lines, audibility
// planning, ring modulation and panning onto the four stereo buses.
#include <algorithm>
#include <cstring>

#include "synth/cm64/la/la32.h"

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace cm64sim {
namespace {

// The chip's slot outputs are 14 bits wide where they are mixed.
inline int32_t s14(int32_t x) { return int32_t(uint32_t(x) << 18) >> 18; }
inline int16_t saturate(int32_t x) { return int16_t(std::clamp(x, -32768, 32767)); }

// Resonance decay per value of the top three bits of modeParam (modeParam >> 5 picks one of the
// eight), copied into SynthJob.resDecay by runSlot.
constexpr int32_t kResDecay[8] = {127, 64, 48, 32, 20, 12, 8, 4};

// Eight 32-bit lanes with the scalar loops' integer arithmetic, lane for lane.
typedef int32_t Ints __attribute__((vector_size(32)));
// Unsigned lanes make the left shift by 18 well defined; casting back to Ints makes the right
// shift sign-extend, giving the same 14-bit value as s14 in every lane.
typedef uint32_t Words __attribute__((vector_size(32)));

// A slot's samples added to its bus pair: all to the left bus at pan 7,
// otherwise split by the pan weight. Whole groups of eight in lanes, the rest
// one by one.
inline __attribute__((always_inline)) void mixBody(const int32_t* sample, int count, int pan, int32_t* left,
                                                   int32_t* right) {
  // Pan 7 scales the 14-bit sample by 127/128 with rounding and leaves the right bus untouched,
  // e.g. 8191 gives (8191 * 127 + 64) >> 7 = 8127.
  int k = 0;
  if (pan == 7) {
    for (; k + 8 <= count; k += 8) {
      Ints x, l;
      std::memcpy(&x, sample + k, sizeof x);
      std::memcpy(&l, left + k, sizeof l);
      l += ((Ints(Words(x) << 18) >> 18) * 127 + 64) >> 7;
      std::memcpy(left + k, &l, sizeof l);
    }
    for (; k < count; ++k) left[k] += (s14(sample[k]) * 127 + 64) >> 7;
    return;
  }
  // Pan 0 to 6 gives weight 0, 18, 36, 54, 73, 91, 109 out of 128; the right bus takes the raw
  // sample minus the left part, so pan 0 puts everything on the right.
  const int32_t weight = (pan * 73) >> 2;
  for (; k + 8 <= count; k += 8) {
    Ints x, l, r;
    std::memcpy(&x, sample + k, sizeof x);
    std::memcpy(&l, left + k, sizeof l);
    std::memcpy(&r, right + k, sizeof r);
    // Same rounding as the scalar tail, so the vector and scalar paths agree sample for sample.
    const Ints part = ((Ints(Words(x) << 18) >> 18) * weight + 64) >> 7;
    l += part;
    r += x - part;
    std::memcpy(left + k, &l, sizeof l);
    std::memcpy(right + k, &r, sizeof r);
  }
  for (; k < count; ++k) {
    const int32_t l = (s14(sample[k]) * weight + 64) >> 7;
    left[k] += l;
    right[k] += sample[k] - l;
  }
}

// Baseline build of the mixer; mixAvx2 below compiles the same body with AVX2 enabled so each
// eight-lane group becomes single instructions, with identical results.
void mixPortable(const int32_t* sample, int count, int pan, int32_t* left, int32_t* right) {
  mixBody(sample, count, pan, left, right);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void mixAvx2(const int32_t* sample, int count, int pan, int32_t* left, int32_t* right) {
  mixBody(sample, count, pan, left, right);
}
#endif

using Mix = void (*)(const int32_t*, int, int, int32_t*, int32_t*);

typedef int16_t Shorts __attribute__((vector_size(16)));
typedef int32_t Pairs __attribute__((vector_size(16)));
typedef int64_t Quads __attribute__((vector_size(16)));

// Eight frames from eight channel rows: column `from` to from + 7 of each
// row saturated to 16 bits, then the 8 x 8 block transposed so that each
// frame's eight channels lie together.
inline void framesFromRows(const int32_t (*rows)[La32::kAccLead + 32], int from, La32Frame* frames) {
  // The clamp runs before narrowing because __builtin_convertvector to 16 bits keeps only the low
  // bits and would wrap out-of-range sums.
  const Ints lo = Ints{} - 32768, hi = Ints{} + 32767;
  Shorts r[8];
  for (int c = 0; c < 8; ++c) {
    Ints x;
    std::memcpy(&x, rows[c] + from, sizeof x);
    x = x < lo ? lo : x;
    x = x > hi ? hi : x;
    r[c] = __builtin_convertvector(x, Shorts);
  }
  // Channel pairs frame by frame, then pairs of pairs, then whole frames.
  Pairs a[8], b[8];
  for (int c = 0; c < 8; c += 2) {
    // Interleaves channels c and c + 1 so each 32-bit lane holds one frame's pair: a[c] covers
    // frames 0-3, a[c + 1] frames 4-7.
    a[c] = Pairs(__builtin_shufflevector(r[c], r[c + 1], 0, 8, 1, 9, 2, 10, 3, 11));
    a[c + 1] = Pairs(__builtin_shufflevector(r[c], r[c + 1], 4, 12, 5, 13, 6, 14, 7, 15));
  }
  for (int c = 0; c < 8; c += 4) {
    // b[c] and b[c + 1] hold four channels for frames 0-1 and 2-3, b[c + 2] and b[c + 3] for
    // frames 4-5 and 6-7; c = 4 repeats this for channels 4-7.
    b[c] = __builtin_shufflevector(a[c], a[c + 2], 0, 4, 1, 5);
    b[c + 1] = __builtin_shufflevector(a[c], a[c + 2], 2, 6, 3, 7);
    b[c + 2] = __builtin_shufflevector(a[c + 1], a[c + 3], 0, 4, 1, 5);
    b[c + 3] = __builtin_shufflevector(a[c + 1], a[c + 3], 2, 6, 3, 7);
  }
  for (int j = 0; j < 4; ++j) {
    // b[j] carries channels 0-3 and b[j + 4] channels 4-7 of frames 2j and 2j + 1, so joining
    // their matching halves yields each frame's eight channels in order.
    const Quads first = Quads(b[j]), second = Quads(b[j + 4]);
    const Quads even = __builtin_shufflevector(first, second, 0, 2);
    const Quads odd = __builtin_shufflevector(first, second, 1, 3);
    std::memcpy(frames[2 * j].channel, &even, sizeof even);
    std::memcpy(frames[2 * j + 1].channel, &odd, sizeof odd);
  }
}

// Called once through the function-local static in block, so the CPU check happens at most once
// per process.
Mix pickMix() {
#if defined(__x86_64__)
  if (cpu_features::avx2()) return mixAvx2;
#endif
  return mixPortable;
}

}  // namespace

void La32::planLevels(const RampPlan& plan, int n, int32_t* out, bool wide) {
  int k = 0;
  if (wide) {
    // Four lanes: the width every target compares in one instruction. The
    // ramp's value at sample k + 1 steps on by four increments a group,
    // wrapping as the scalar form's product does.
    typedef int32_t Ints4 __attribute__((vector_size(16)));
    typedef uint32_t Words4 __attribute__((vector_size(16)));
    Ints4 ordinal = {0, 1, 2, 3};
    const Ints4 count = Ints4{} + plan.count, four = Ints4{} + 4;
    const Words4 target = Words4{} + plan.target, mask = Words4{} + plan.mask, orBits = Words4{} + plan.orBits;
    // Lane i starts at the ramp's value for sample i, start + inc * (i + 1), matching planLevel
    // with k = i.
    Words4 v = Words4{} + plan.start + plan.inc * Words4{1, 2, 3, 4};
    const Words4 stride = Words4{} + plan.inc * 4u;
    for (; k + 4 <= n; k += 4) {
      // All-ones lanes where the sample is still before plan.count pick the ramp value, the rest
      // the target; with count 2, lanes 0-1 ramp and lanes 2-3 hold the target.
      const Words4 ramping = Words4(ordinal < count);
      const Words4 value = (v & ramping) | (target & ~ramping);
      const Ints4 level = Ints4(((value & mask) | orBits) >> 12);
      std::memcpy(out + k, &level, sizeof level);
      v += stride;
      ordinal += four;
    }
  }
  // Finishes the samples left over from the groups of four, or computes all of them when `wide` is
  // false.
  for (; k < n; ++k) out[k] = planLevel(plan, k);
}

// Keys are sample * 32 + slot, so sorting them orders by time and then by slot; a key of kNone
// means no event, and inactive slots never report one. Ramp A's end gives code 0xC0 + slot, and
// ramp B replaces it only if strictly earlier (0xE0 + slot). Ends already in the past count as
// now.
La32::CachedEvent La32::slotEvent(int slot) const {
  if (!active(slot)) return {kNone, 0};
  uint64_t e = kNone;
  uint8_t code = 0;
  const Ramp& a = rampA[slot];
  const Ramp& b = rampB[slot];
  if (a.rate != 0) {
    e = std::max(a.endTime, now);
    code = uint8_t(0xC0 + slot);
  }
  if (b.rate != 0 && std::max(b.endTime, now) < e) {
    e = std::max(b.endTime, now);
    code = uint8_t(0xE0 + slot);
  }
  if (mode[slot] & 0x80) {
    bool interp = mode[slot] & 0x40;
    uint8_t p = modeParam[slot];
    // Bit 0x80 of the parameter removes stream A's end; stream B is removed by the same bit in
    // interpolating mode and by bit 0x08 otherwise.
    uint64_t tA = (p & 0x80) ? kNone : streamEndedA[slot] ? now : std::max(streamEndA[slot], now);
    bool loopB = interp ? (p & 0x80) : (p & 0x08);
    uint64_t tB = loopB ? kNone : streamEndedB[slot] ? now : std::max(streamEndB[slot], now);
    uint64_t m = std::min(tA, tB);
    // A stream end wins only if strictly before the ramp end; its code has 0x20 set when stream B
    // ends first and names the next slot, wrapping 31 to 0.
    if (m < e) return {m * 32 + uint64_t(slot), uint8_t(0x40 + (tA > tB ? 0x20 : 0) + ((slot + 1) & 31))};
  }
  if (e != kNone) return {e * 32 + uint64_t(slot), code};
  return {kNone, code};
}

// Rebuilds cached per-slot events only for dirty slots, stale entries (keys before now) or when
// forced, then takes the smallest key. That minimum lets later calls skip the scan. Every slot
// whose key falls below `limit` is recorded once in endMask, endCode and endTime; an entry already
// set is kept. endTime receives the key, not a sample.
void La32::collectEnds(uint64_t limit) {
  uint64_t floorKey = now * 32;
  if (recomputeEvents || dirtyMask != 0 || !eventCacheValid || nextEventKey < floorKey) {
    for (int s = 0; s < 32; ++s)
      if (recomputeEvents || (dirtyMask >> s & 1) || eventCache[s].key < floorKey) eventCache[s] = slotEvent(s);
    nextEventKey = kNone;
    nextEventCode = 0;
    bool found = false;
    for (int s = 0; s < 32; ++s) {
      if (!found || eventCache[s].key < nextEventKey) {
        nextEventKey = eventCache[s].key;
        nextEventCode = eventCache[s].code;
        found = true;
      }
    }
    dirtyMask = 0;
    eventCacheValid = 1;
  }
  // limit is in key units; block passes (now + count) * 32, so only events inside the coming block
  // are recorded.
  if (nextEventKey >= limit) return;
  for (int s = 0; s < 32; ++s) {
    if (eventCache[s].key < limit && !(endMask >> s & 1)) {
      endMask |= 1u << s;
      endCode[s] = eventCache[s].code;
      endTime[s] = eventCache[s].key;
    }
  }
}

// Settled groups fill their lines once and set steady, so later blocks skip them. Other groups
// write each sample's value before its smoothing step and track the peak. (smooth >> 1) & 0x3FFE
// maps 0x7FFF to 0x3FFE.
void La32::prepareGroups(int count) {
  for (int b = 0; b < 4; ++b) {
    Group& g = groups[b];
    GroupLines& l = lines[b];
    if (g.settled) {
      if (!l.steady) {
        for (int k = 0; k < 3; ++k) {
          uint16_t v = (g.smooth[k] >> 1) & 0x3FFE;
          std::fill(l.line[k], l.line[k] + 32, v);
          l.peak[k] = v;
        }
        l.steady = 1;
      }
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      uint16_t peak = 0;
      for (int j = 0; j < count; ++j) {
        uint16_t v = (g.smooth[k] >> 1) & 0x3FFE;
        l.line[k][j] = v;
        peak = std::max(peak, v);
        g.smooth[k] = la32::smoothStep(g.smooth[k], g.target[k]);
      }
      l.peak[k] = peak;
    }
    l.steady = 0;
    g.lastTime = now + uint64_t(count);
    // A group counts as settled when two more smoothing steps give back its current value, which
    // holds for a fixed point.
    bool cycles = true;
    for (int k = 0; k < 3; ++k) {
      uint16_t twice = la32::smoothStep(la32::smoothStep(g.smooth[k], g.target[k]), g.target[k]);
      cycles = cycles && twice == g.smooth[k];
    }
    g.settled = cycles;
  }
}

// Fills both ramp plans and decides whether the slot can be heard this block; it returns false
// without rendering, and it may also mark the slot in silentMask.
bool La32::planSlot(int slot, int count) {
  SlotPlan& plan = plans[slot];
  bool on = active(slot);
  int32_t first[2], last[2], peak[2], future[2];
  for (int which = 0; which < 2; ++which) {
    const Ramp& r = which ? rampB[slot] : rampA[slot];
    RampPlan& p = which ? plan.b : plan.a;
    // The 8-bit target sits in bits 18 and up, so planLevel's >> 12 gives target * 64: target 0x80
    // plays at level 8192.
    p.target = uint32_t(r.target) << 18;
    if (on) {
      // A finished ramp holds its target from sample 0; a running one is carried from lastTime by
      // activeInc and moves for at most count samples.
      if (r.endTime < now) {
        p.start = p.target;
        p.count = 0;
      } else {
        p.start = r.value + r.activeInc * uint32_t(now - r.lastTime);
        p.count = r.endTime == kNone ? count : int32_t(std::min<uint64_t>(r.endTime - now, uint64_t(count)));
      }
      p.inc = r.activeInc;
      p.mask = ~0u;
      p.orBits = 0;
    } else {
      // An idle ramp is a 16-bit wrapping counter, so its level is at most 15; ramp B adds
      // idleLevel in bits 22 and up, which is idleLevel * 1024 as a level.
      p.orBits = which ? uint32_t(idleLevel) << 22 : 0;
      p.start = r.lastTime == now ? r.value : ((r.value + r.idleInc * uint32_t(now - r.lastTime)) & 0xFFFF) | p.orBits;
      p.inc = r.idleInc;
      p.mask = 0xFFFF;
      p.count = count;
    }
    first[which] = planLevel(p, 0);
    last[which] = planLevel(p, count - 1);
    if (on) {
      peak[which] = std::max(first[which], last[which]);
    } else {
      peak[which] = which ? (int32_t(idleLevel) << 10) + 15 : 15;
    }
    // A ramp still moving (rate not zero) may reach target * 64 in later blocks, so the future
    // level allows for that.
    future[which] = r.rate != 0 ? std::max(int32_t(r.target) * 64, peak[which]) : peak[which];
  }
  const GroupLines& l = lines[slot >> 3];
  bool audible, stillSilent;
  if (mode[slot] & 0x80) {
    bool interp = mode[slot] & 0x40;
    // Interpolating PCM plays only ramp A, so ramp B's level counts only for two-stream slots;
    // levels up to 2048 count as silent.
    audible = (interp ? peak[0] : std::max(peak[0], peak[1])) >= 2049;
    stillSilent = (interp ? future[0] : std::max(future[0], future[1])) <= 2048;
  } else {
    // Synthesised slots sum a fixed or group level, ramp B, and twice the cutoff term capped at
    // 8191. Audible needs 34814, e.g. 16382 + 2050 + 2 * 8191.
    int32_t fixed = (slot & 1) && (mode[slot] & 0x20) ? 16382 : l.peak[2];
    int32_t cut = std::clamp(int32_t(l.peak[1]) + shapeA[slot] * 64 - 8192, 0, 16383);
    int32_t total = fixed + peak[1] + 2 * std::min(cut + peak[0], 8191);
    audible = total >= 34814;
    int32_t futureTotal = fixed + future[1] + 2 * std::min(cut + future[0], 8191);
    stillSilent = futureTotal < 34814;
    if (audible) {
      int32_t r = modeParam[slot] & 31;
      // moving marks slots whose per-block constants can't be taken from sample 0: off slots,
      // groups still smoothing, or ramp A changing within the block.
      plan.resonant = r != 0 && total + r * 256 > 43004;
      plan.moving = !on || !l.steady || first[0] != last[0];
    }
  }
  if (audible) return true;
  // Only with a steady group can the slot be dropped from later blocks' candidates, and only if it
  // is off or its future level stays below the threshold.
  if (l.steady && (!on || stillSilent)) silentMask |= 1u << slot;
  return false;
}

void La32::runSlot(int slot, int count, int32_t* out) const {
  bool on = active(slot);
  // The 26-bit phase is carried forward from phaseTime; a slot that is off renders with phase and
  // step 0.
  uint32_t startPhase = on ? (phase[slot] + phaseStep[slot] * uint32_t(now - phaseTime[slot])) & 0x3FFFFFF : 0;
  uint32_t step = on ? phaseStep[slot] : 0;
  const SlotPlan& plan = plans[slot];
  int32_t levelsA[32], levelsB[32];
  uint8_t m = mode[slot];
  bool interp = m & 0x40;
  int n = std::clamp(count, 0, 32);
  if (m & 0x80) {
    planLevels(plan.a, n, levelsA, wideForms);
    if (!interp) planLevels(plan.b, n, levelsB, wideForms);
    uint8_t p = modeParam[slot];
    // Each stream reads a window of 2048 << s words; the shape byte supplies the bits above it
    // plus bit 0x80. For s = 3 the mask is 0x3FFF and the base is (shape & 0xF8) << 11.
    uint32_t sA = (p >> 4) & 7, sB = p & 7;
    // Number of block samples for which a stream still supplies words; after that its log
    // magnitude is taken as 0.
    auto length = [&](bool loop, uint8_t ended, uint64_t end) -> int32_t {
      if (!on || loop) return count;
      if (ended) return 0;
      if (end == kNone) return count;
      if (end < now) return 0;
      return int32_t(std::min<uint64_t>(end - now, uint64_t(count)));
    };
    PcmJob job{};
    job.phase = startPhase;
    job.step = step;
    job.baseA = (shapeA[slot] & ((0x7Fu << sA) | 0x80)) << 11;
    job.maskA = (2048u << sA) - 1;
    job.baseB = (shapeB[slot] & ((0x7Fu << sB) | 0x80)) << 11;
    job.maskB = (2048u << sB) - 1;
    // Bit 2 of the slot number flips the sign of the output, e.g. slots 4-7 and 12-15.
    job.invert = (slot >> 2) & 1;
    job.lenA = length(p & 0x80, streamEndedA[slot], streamEndA[slot]);
    job.lenB = length(interp ? (p & 0x80) : (p & 0x08), streamEndedB[slot], streamEndB[slot]);
    job.levelA = levelsA;
    job.levelB = levelsB;
    // Counts of 32 and 16 use instantiations with a fixed loop bound; other counts use N = 0,
    // which takes the bound from count.
    if (count == 32) {
      interp ? pcmRun<true, 32>(job, count, out) : pcmRun<false, 32>(job, count, out);
    } else if (count == 16) {
      interp ? pcmRun<true, 16>(job, count, out) : pcmRun<false, 16>(job, count, out);
    } else {
      interp ? pcmRun<true, 0>(job, count, out) : pcmRun<false, 0>(job, count, out);
    }
    return;
  }
  const GroupLines& l = lines[slot >> 3];
  planLevels(plan.b, n, levelsB, wideForms);
  SynthJob job{};
  job.phase = startPhase;
  job.step = step;
  job.invert = (slot >> 2) & 1;
  job.resDecay = kResDecay[modeParam[slot] >> 5];
  job.cutoff = shapeA[slot];
  job.pulseWidth = shapeB[slot];
  int32_t r = modeParam[slot] & 31;
  // Five resonance bits scale into the level, e.g. 31 gives 31 * 256 + 8192 = 16128; 0 turns
  // resonance off.
  job.resLevel = r != 0 ? r * 256 + 8192 : 0;
  job.fixedLevel = (slot & 1) && (m & 0x20) ? 16382 : -1;
  job.pwLine = l.line[0];
  job.cutoffLine = l.line[1];
  job.levelLine = l.line[2];
  job.ampLevel = levelsB;
  job.cutoffLevel = levelsA;
  if (plan.moving) {
    planLevels(plan.a, n, levelsA, wideForms);
    // Counts runs of equal ramp-A levels; per-run work is chosen only when at most half the
    // samples start a new run, e.g. 11 runs in 32 samples.
    int runs = 1;
    for (int k = 1; k < n; ++k) runs += levelsA[k] != levelsA[k - 1];
    job.perRun = on && l.steady && 2 * runs <= count;
  } else {
    job.perRun = 0;
    // Without movement, every constant is worked out once from sample 0 of the group lines and
    // ramp A.
    int32_t a0 = planLevel(plan.a, 0);
    int32_t pw = l.line[0][0] + shapeB[slot] * 64;
    int32_t cut = l.line[1][0] + shapeA[slot] * 64;
    int32_t pIndex = pw < 8192 ? 0 : std::min(pw - 8192, 16383) >> 2;
    int32_t d = (cut < 8192 ? 0 : std::min(cut - 8192, 16383)) + a0;
    job.baseLevel = (job.fixedLevel < 0 ? l.line[2][0] : 16382) - 32766 + 2 * std::min(d, 8191);
    // The slope index is the cutoff excess above 8192, capped at 7167 by the 15359 limit.
    int32_t j = d < 8192 ? 0 : std::min(d, 15359) - 8192;
    job.slopeFine = (tables->slopeTable[j] >> 4) & 127;
    job.slopeCoarse = (tables->slopeTable[j] >> 11) & 127;
    job.threshold = tables->thresholdTable[std::min(pIndex, j)];
    job.resAmp = std::max(job.resLevel - int32_t(tables->quarterLogSine[std::min(j >> 1, 511)]), 0);
  }
  // Three flags (moving, resonant and mode bit 0x40) pick one of eight synthesised loops.
  int index = plan.moving + 2 * plan.resonant + 4 * ((m >> 6) & 1);
  if (count == 32) {
    synthSel<32>(index, job, count, out);
  } else if (count == 16) {
    synthSel<16>(index, job, count, out);
  } else {
    synthSel<0>(index, job, count, out);
  }
}

void La32::block(int count, La32Frame* frames) {
  // Events must be collected while now is still the block start, and groups prepared before
  // planning, since planSlot reads the group line peaks.
  collectEnds((now + uint64_t(count)) * 32);
  prepareGroups(count);
  // A nonzero idleLevel gives ramp B a level even on slots that are off, so every slot becomes a
  // candidate.
  uint32_t candidates = (idleLevel != 0 ? ~0u : activeMask);
  if (!planEverything) candidates &= ~silentMask;
  uint32_t planned = 0;
  for (int s = 0; s < 32; ++s)
    if ((candidates >> s & 1) && planSlot(s, count)) planned |= 1u << s;
  uint32_t ringSet = 0, muteSet = 0;
  for (int s = 0; s < 32; ++s) {
    if (!(planned >> s & 1) || !(mode[s] & 0x20)) continue;
    // Bit 0x20 on a planned slot mutes the even slot of a pair and, below mode 0xC0,
    // ring-modulates the odd one.
    if (mode[s] < 0xC0) ringSet |= 1u << s;
    if (!(s & 1)) muteSet |= 1u << s;
  }
  ringSet &= ~muteSet;
  // An even ring slot only feeds its odd partner; it is heard through it.
  uint32_t rendered = planned & ~muteSet;
  for (int s = 0; s < 32; s += 2)
    if ((muteSet >> s & 1) && (ringSet >> (s + 1) & 1)) rendered |= 1u << s;
  renderedMask = rendered;
  // Output runs one sample late: frame 0 carries the last block's final sum, so a silent block
  // still emits it before the zeros.
  if (rendered == 0) {
    for (int c = 0; c < 8; ++c) {
      frames[0].channel[c] = saturate(lastOut[c]);
      lastOut[c] = 0;
    }
    for (int k = 1; k < count; ++k) std::memset(frames[k].channel, 0, sizeof frames[k].channel);
    now += uint64_t(count);
    return;
  }
  std::memset(acc, 0, sizeof acc);
  static const Mix mix = pickMix();
  static constexpr int32_t kZeros[32] = {};
  int previous = -1;
  const int32_t* previousOut = nullptr;
  bool useB = false;
  for (int s = 0; s < 32; ++s) {
    if (!(rendered >> s & 1)) continue;
    // Alternating buffers keep the previous slot's output intact while the next slot renders, as
    // the ring modulator needs it.
    int32_t* own = useB ? bufB : bufA;
    useB = !useB;
    runSlot(s, count, own);
    const int32_t* sample = own;
    if (ringSet >> s & 1) {
      // The modulator is used only when the slot just rendered is the even partner; otherwise the
      // carrier is multiplied by zero.
      const int32_t* mod = previous == s - 1 ? previousOut : kZeros;
      for (int k = 0; k < count; ++k) {
        // Splits the 14-bit carrier into bits 7-13 (signed) and 0-6, giving about mod * carrier /
        // 8192: 4096 and 4096 give 4096 * 32 >> 6 = 2048.
        int32_t hi = int32_t(uint32_t(own[k]) << 18) >> 25;
        int32_t lo = own[k] & 0x7F;
        int32_t m = s14(mod[k]);
        ringBuf[k] = ((m * hi) >> 6) + ((m * lo) >> 13);
      }
      sample = ringBuf;
    }
    if (!(muteSet >> s & 1)) {
      // Bits 3-4 of the mode select the bus, bits 0-2 the pan; the bus's right channel is row bus
      // + 4.
      const int bus = (mode[s] >> 3) & 3;
      (wideForms ? mix : mixPortable)(sample, count, mode[s] & 7, acc[bus] + kAccLead, acc[bus + 4] + kAccLead);
    }
    previous = s;
    previousOut = own;
  }
  int k = 0;
  if (wideForms) {
    // Column kAccLead - 1 receives the carried sample, so the transposed frame 0 reads it just as
    // the scalar path does.
    for (int c = 0; c < 8; ++c) acc[c][kAccLead - 1] = lastOut[c];
    for (; k + 8 <= count; k += 8) framesFromRows(acc, kAccLead - 1 + k, frames + k);
  }
  for (int c = 0; c < 8; ++c) {
    if (k == 0) frames[0].channel[c] = saturate(lastOut[c]);
    for (int j = std::max(k, 1); j < count; ++j) frames[j].channel[c] = saturate(acc[c][kAccLead + j - 1]);
    // The carry keeps the full sum; it is saturated only when it becomes frame 0 of the next
    // block.
    lastOut[c] = acc[c][kAccLead + count - 1];
  }
  now += uint64_t(count);
}

}  // namespace cm64sim
