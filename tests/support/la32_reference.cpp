/*
 * Reference models computed the plain way: synthSample and pcmSample build one sample from its own
 * phase, job.phase + step * (index + 1), so any sample can be checked alone. Stepper holds
 * per-slot registers that the write methods set and each tick advances by one sample; all of them
 * read the chip's shared tables.
 */
#include "support/la32_reference.h"

#include <algorithm>

namespace la32_reference {
namespace {

int32_t bitsOf(uint32_t x, int lo, int width) { return int32_t((x >> lo) & ((1u << width) - 1)); }
// Reads the low width bits as two's complement, e.g. width 13 turns 0x1FFF into -1.
int32_t asSigned(uint32_t x, int width) {
  int32_t v = int32_t(x & ((1u << width) - 1));
  return v >= (1 << (width - 1)) ? v - (1 << width) : v;
}
// Unlike /, which truncates, floorShift(-3, 1) gives -2.
int32_t floorShift(int32_t x, int k) {  // arithmetic shift as floor division
  int64_t d = int64_t(1) << k;
  int64_t q = x / d;
  if (x % d != 0 && x < 0) --q;
  return int32_t(q);
}
int32_t exp16(const cm64sim::la32::Tables& t, int32_t index) { return int16_t(t.expFull[index]); }

}  // namespace

int32_t synthSample(const La32& chip, const La32::SynthJob& job, int i, bool saw, bool res,
                    bool moving) {
  const auto& t = *chip.tables;
  int32_t T = job.threshold, F = job.slopeFine, K = job.slopeCoarse, R = job.resAmp, B = job.baseLevel;
  // With moving inputs T, F, K, R and B are rebuilt for sample i from the per-sample lines;
  // otherwise the job's fixed values stand.
  if (moving) {
    // s is D above 8192, capped at 7167, or 0 below 8192.
    int32_t D = job.cutoffLevel[i] + std::clamp(64 * job.cutoff + job.cutoffLine[i] - 8192, 0, 16383);
    int32_t s = D < 8192 ? 0 : std::min(D, 15359) - 8192;
    int32_t pw = 64 * job.pulseWidth + job.pwLine[i];
    int32_t p = pw < 8192 ? 0 : (std::min(pw, 24575) - 8192) / 4;
    B = (job.fixedLevel < 0 ? int32_t(job.levelLine[i]) : job.fixedLevel) + 2 * std::min(D, 8191) - 32766;
    F = bitsOf(t.slopeTable[s], 4, 7);
    K = bitsOf(t.slopeTable[s], 11, 7);
    T = t.thresholdTable[std::min(p, s)];
    R = std::max(job.resLevel - int32_t(t.quarterLogSine[std::min(s / 2, 511)]), 0);
  }
  uint32_t P = job.phase + job.step * uint32_t(i + 1);
  // u, q and c read bits 3-18, bits 6-18 as signed, and bits 8-17 with the top bit flipped, all of
  // the same phase.
  int32_t u = bitsOf(P, 3, 16);
  int32_t q = asSigned(P >> 6, 13);
  int32_t c = bitsOf(P, 8, 10) ^ 0x200;
  int32_t cs = saw ? (bitsOf(P, 17, 1) ^ bitsOf(P, 18, 1)) : 0;
  int32_t rise = floorShift(q * K, 1) + floorShift(q * F, 8);
  int32_t d = floorShift(T - u, 3);
  int32_t fall = floorShift(d * F, 8) + floorShift(d * K, 1);
  int32_t Lr = t.halfLogSine[floorShift(rise, 1) & 0x3FF];
  int32_t Lf = t.halfLogSine[floorShift(fall, 1) & 0x3FF];
  int32_t Lc = saw ? t.halfLogSine[c] : 0;
  bool second = T < u;
  int32_t o = second ? 1024 : 0;
  bool inRise = rise + o >= 0 && rise + o < 1024;
  bool inFall = fall + o >= 0 && fall + o < 1024;
  int32_t lvl = std::max(B + job.ampLevel[i], 0);
  if (saw) lvl = std::max(lvl - Lc, 0);
  int32_t a = 0;
  // Where both rise and fall are in range their log values are ANDed, a side out of range counts
  // as 8191, and with neither in range a stays 0.
  if (inRise || inFall) a = (inRise ? Lr : 8191) & (inFall ? Lf : 8191);
  int32_t main = std::max(lvl - a, 0);
  int32_t mainSign = job.invert ^ int32_t(second) ^ cs;
  int32_t e = exp16(t, main);
  int32_t out = mainSign ? -((e + 1) / 2) : (e + 1) / 2;
  if (!res) return out;
  int32_t x;
  if (second) {
    int32_t f5 = floorShift(fall, 5);
    int32_t m = f5 < -8192 ? 0x1FF : 0x1FFF;
    x = (-2 * (f5 & m)) & 0x3FFE;
  } else {
    x = floorShift(rise, 4) & ~1;
  }
  int32_t v = (job.resDecay + (second ? 1 : 0)) * x;
  // Below 65536 the decay is 16383 - v / 4, e.g. v 4000 gives 15383; from there only the low 10
  // bits of ~(v / 4) remain.
  int32_t decay = v < 65536 ? 16383 - v / 4 : (~(v / 4)) & 0x3FF;
  int32_t risePart = inRise ? 16382 - 2 * Lr : second ? 16383 : 16383 - Lr;
  int32_t fallPart = inFall ? 16382 - 2 * Lf : second ? 16383 - Lf : 16383;
  int32_t level = std::max(risePart + fallPart + R + lvl + decay - 65532, 0);
  int32_t sign = level <= 2047 ? 0 : bitsOf(uint32_t(second ? fall : rise), 11, 1) ^ job.invert ^ cs;
  int32_t er = exp16(t, level);
  return out + (sign ? -er - 1 : er);
}

int32_t pcmSample(const La32& chip, const La32::PcmJob& job, int k, bool interp) {
  const auto& t = *chip.tables;
  uint32_t p = job.phase + job.step * uint32_t(k + 1);
  uint32_t a = (p >> 8) & 0x3FFFF;
  auto word = [&](uint32_t address, uint32_t mask, uint32_t base) {
    return chip.pcm[((address & mask) | base) & chip.pcmMask];
  };
  // e.g. level 0x2000 with log 0x2000 gives 0x2000 - 1 + 0x2000 - 0x3FFF = 0, the floor.
  auto index = [](int32_t level, int32_t log) { return std::max(std::max(level, 1) - 1 + log - 0x3FFF, 0); };
  auto entry = [](const uint16_t* table, int32_t i, int32_t sign) {
    int32_t e = int16_t(table[i]);
    return sign ? -e - 1 : e;
  };
  int32_t inv = int32_t(job.invert);
  if (!interp) {
    uint16_t wA = word(a, job.maskA, job.baseA), wB = word(a, job.maskB, job.baseB);
    int32_t iA = index(job.levelA[k], k < job.lenA ? wA & 0x3FFF : 0);
    int32_t iB = index(job.levelB[k], k < job.lenB ? wB & 0x3FFF : 0);
    int32_t sA = ((wA >> 14) & 1) ^ inv;
    // Stream B's sign counts only once its index passes 2047; A is halved with floor rounding
    // before the two are summed.
    int32_t sB = iB > 2047 ? ((wB >> 14) & 1) ^ inv : 0;
    return entry(t.expFull, iB, sB) + floorShift(entry(t.expFull, iA, sA) + 1, 1);
  }
  uint16_t wC = word(a, job.maskA, job.baseA), wN = word(a + 1, job.maskA, job.baseA);
  int32_t iC = index(job.levelA[k], k < job.lenA ? wC & 0x3FFF : 0);
  int32_t iN = index(job.levelA[k], k < job.lenB ? wN & 0x3FFF : 0);
  int32_t sC = iC > 2047 ? ((wC >> 14) & 1) ^ inv : 0;
  int32_t sN = iN > 2047 ? ((wN >> 14) & 1) ^ inv : 0;
  // f, phase bits 1-7, weighs the next word by f / 128 and the current word by (127 - f) / 128.
  int32_t f = int32_t((p >> 1) & 0x7F);
  return floorShift(entry(t.expHalf, iN, sN) * f, 7) + floorShift(entry(t.expHalf, iC, sC) * (127 - f), 7);
}

Stepper::Stepper() = default;

// Groups of 1 << pairShift[slot / 8] slots share the pitch of the group's first slot, e.g.
// pairShift 1 makes slot 5 read slot 4's; the group is active while that pitch is below 0xF000.
bool Stepper::active(int slot) const {
  int size = 1 << pairShift[slot / 8];
  return pitch[slot / size * size] < 0xF000;
}

// e.g. p = 4108 takes the value halfway between exp2Steps[1] and exp2Steps[2], doubles it for p /
// 4096 = 1, then divides by 512.
uint32_t Stepper::stepOf(int slot) const {
  const auto& t = cm64sim::la32::tables();
  uint16_t p = pitch[slot];
  uint32_t i = (p / 8) % 512;
  uint32_t w = t.exp2Steps[i] + (uint32_t(t.exp2Steps[i + 1] - t.exp2Steps[i]) * (p % 8)) / 8;
  return (w << (p / 4096)) / 512;
}

// Only slots with mode bit 7 end, and never a stream of size 7 or with its loop bit set; stream A,
// or B without interpolation, ends from 0x80000 << size, e.g. 0x200000 at size 2, while
// interpolated B uses A's size and loop bits.
bool Stepper::inEndWindow(int slot, int stream, uint32_t q) const {
  if (!(mode[slot] & 0x80)) return false;
  int sizeA = (param[slot] >> 4) & 7, sizeB = param[slot] & 7;
  bool loopA = param[slot] & 0x80, loopB = param[slot] & 0x08;
  bool interp = mode[slot] >= 0xC0;
  if (stream == 0) return sizeA != 7 && !loopA && q >= (0x80000u << sizeA);
  if (!interp) return sizeB != 7 && !loopB && q >= (0x80000u << sizeB);
  if (sizeA == 7 || loopA) return false;
  uint32_t lastWord = (2048u << sizeA) - 1;
  return q >= lastWord * 256 && q < 0x3FFFFu * 256;
}

void Stepper::writePitch(int slot, uint16_t p) { pitch[slot] = p; }

void Stepper::writeRamp(int which, int slot, cm64sim::RampSeg seg) {
  target[which][slot] = uint8_t(seg & 0xFF);
  down[which][slot] = (seg >> 8) & 1;
  rate[which][slot] = (seg >> 16) & 0x7F;
}

void Stepper::writeMode(int slot, uint8_t packedMode, uint8_t p) {
  mode[slot] = packedMode;
  param[slot] = p;
}

// Register 0 (mod 4) sets one 2-bit pair shift per group of 8 slots; register 3 takes the idle
// level from the high nibble.
void Stepper::writeControl(int reg, uint8_t v) {
  if ((reg & 3) == 0)
    for (int k = 0; k < 4; ++k) pairShift[k] = (v >> (2 * k)) & 3;
  if ((reg & 3) == 3) idleLevel = v >> 4;
}

void Stepper::writeGroup(int bank, int index, uint16_t v) {
  index &= 7;
  if (index <= 2) targetValue[bank][index] = v;
  if (index >= 5 && bank != 0) smoothValue[bank][index - 5] = v & 0x7FFF;
}

void Stepper::tick() {
  const auto& t = cm64sim::la32::tables();
  for (int s = 0; s < 32; ++s) {
    bool on = active(s);
    for (int which = 0; which < 2; ++which) {
      uint32_t& v = value[which][s];
      uint32_t r = rate[which][s];
      uint32_t step = (uint32_t(t.exp2Steps[(r % 8) * 64]) << (r / 8)) / 512;
      if (on) {
        if (r == 0) continue;
        // Targets scale by 2^18; a falling ramp moves by step + 1, and either direction stops
        // exactly on the target.
        int64_t g = int64_t(target[which][s]) * 262144;
        if (down[which][s]) {
          int64_t next = int64_t(v) - int64_t(step) - 1;
          v = next < g ? uint32_t(g) : uint32_t(next);
        } else {
          int64_t next = int64_t(v) + step;
          v = next >= g ? uint32_t(g) : uint32_t(next);
        }
      } else {
        // Inactive ramps keep counting modulo 65536, falling ones adding step XOR 0x3FFFFFF; ramp
        // 1 then carries the idle level from bit 22 up.
        uint32_t inc = r == 0 ? 0 : down[which][s] ? step ^ 0x3FFFFFFu : step;
        v = (v + inc) % 65536;
        if (which == 1) v |= uint32_t(idleLevel) << 22;
      }
    }
    if (on) {
      phase[s] = (phase[s] + stepOf(s)) % (1u << 26);
      for (int stream = 0; stream < 2; ++stream)
        if (inEndWindow(s, stream, phase[s])) ended[stream][s] = true;
    } else {
      // Going inactive zeroes the phase and clears both end flags, which otherwise stay set once
      // set.
      phase[s] = 0;
      ended[0][s] = ended[1][s] = false;
    }
  }
  // c moves by d / 64 + 1 when d >= 0, else by -ceil(-d / 64); e.g. goal 100 and c 0 give d 100
  // and a move of 2.
  for (int b = 0; b < 4; ++b)
    for (int k = 0; k < 3; ++k) {
      int32_t goal = (targetValue[b][k] / 4) & 0x3FFE;
      int32_t c = smoothValue[b][k];
      int32_t d = goal - c / 2;
      int32_t move = d >= 0 ? d / 64 + 1 : -((-d + 63) / 64);
      smoothValue[b][k] = uint16_t((c + move) & 0x7FFF);
    }
  ++now;
}

}  // namespace la32_reference
