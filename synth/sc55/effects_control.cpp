/*
 * Moves the effect unit from one reverb or chorus program to another in small steps. request
 * compares new parameters with the stored ones. It picks either a full reprogram (levels fade out,
 * clear, wait, set up, input filter fades in) or an adjust that glides only the changed values,
 * each marked by a flag bit. Each advance call does one step of the reverb and then one of the
 * chorus, keeping stage and counters between calls. A false return means bad parameters or an
 * unknown stage, and the chorus is then not stepped that call.
 */
#include "synth/sc55/effects_control.h"

#include <algorithm>

namespace sc55 {

namespace {

enum ReverbStage : uint16_t {
  kReverbIdle = 0,
  kReverbFadeOut = 2,
  kReverbClear = 4,
  kReverbWait = 6,
  kReverbSetUp = 8,
  kReverbFadeIn = 10,
  kReverbAdjust = 12,
};

enum ChorusStage : uint16_t {
  kChorusIdle = 0,
  kChorusFadeOut = 2,
  kChorusWait = 4,
  kChorusSetUp = 6,
  kChorusFadeIn = 8,
  kChorusAdjust = 10,
};

// Frames of silence the delay memory needs before a new program can use it.
constexpr uint8_t kClearSteps = 33;

uint8_t high(uint16_t w) { return uint8_t(w >> 8); }
uint8_t low(uint16_t w) { return uint8_t(w); }
uint16_t word(uint8_t hi, uint8_t lo) { return uint16_t(hi << 8 | lo); }

// Saturating: fall(2, 3) is 0.
uint8_t fall(uint8_t v, uint8_t by) { return v > by ? uint8_t(v - by) : 0; }

// Gliding a level to its target: up by 2, down by 3, landing exactly.
// Returns true once the target is reached.
bool approach(uint8_t& v, uint8_t target) {
  // From 10 towards 11 it lands on 11; from 200 towards 190 it takes 197, 194, 191, then 190.
  if (v < target) {
    v = v + 2 < target ? uint8_t(v + 2) : target;
  } else if (v > target) {
    v = v >= 3 && v - 3 >= target ? uint8_t(v - 3) : target;
  }
  return v == target;
}

// The filter word's low byte (the input gain) rising towards the target's.
void raiseLow(uint16_t& w, uint16_t target, uint8_t by) {
  // Callers start the low byte at 0, so it climbs by `by` and stops on the target's low byte: by 2
  // towards 7 gives 2, 4, 6, 7.
  w = word(high(w), uint8_t(std::min<int>(low(w) + by, low(target))));
}

// A chorus coefficient from an 8-bit level: hi (and half of it) or lo with
// the large flag, as the level word with that byte would give.
EffectCoefficient chorusLevels(uint8_t hi, uint8_t lo) { return EffectCoefficient::of(word(hi, lo)); }

void setHi(EffectCoefficient& c, uint8_t level) {
  // Replaces only hi and hiHalf, as if level were the word's high byte; lo and large stay as they
  // are.
  const EffectCoefficient w = EffectCoefficient::of(word(level, 0));
  c.hi = w.hi;
  c.hiHalf = w.hiHalf;
}

void setLo(EffectCoefficient& c, uint8_t level) {
  const EffectCoefficient w = EffectCoefficient::of(level);
  c.lo = w.lo;
  c.large = w.large;
}

void clearLo(EffectCoefficient& c) {
  c.lo = 0;
  c.large = 0;
}

void clearHi(EffectCoefficient& c) {
  c.hi = 0;
  c.hiHalf = 0;
}

}  // namespace

void EffectsControl::Reverb::request(const std::array<uint8_t, 6>& n) {
  // The last parameter is kept halved and compared halved below.
  const uint8_t n5 = n[5] >> 1;
  auto storeAll = [&] {
    for (int i = 0; i < 5; ++i) p[i] = n[i];
    p[5] = n5;
  };
  // A type change, or any stage still running (an adjust included), means a full reprogram with
  // every value stored.
  if (p[0] != n[0] || stage != kReverbIdle) {
    storeAll();
    stage = kReverbFadeOut;
    return;
  }
  stage = kReverbAdjust;
  if (p[1] != n[1]) {
    p[1] = n[1];
    // Clearing 0x20 stops a filter fade-in in progress, so the filter first falls to zero again.
    flags = uint8_t((flags | 0x01) & ~0x20);
  }
  if (p[2] != n[2]) {
    p[2] = n[2];
    flags |= 0x02;
  }
  if (p[3] != n[3]) {
    p[3] = n[3];
    flags |= 0x04;
    // A delay's length is in its taps: it must be reprogrammed.
    if (n[0] > 5) {
      storeAll();
      stage = kReverbFadeOut;
    }
  }
  if (p[4] != n[4]) {
    p[4] = n[4];
    flags |= 0x08;
  }
  if (p[5] != n5) {
    p[5] = n5;
    flags |= 0x10;
  }
}

void EffectsControl::Chorus::request(const std::array<uint8_t, 7>& n) {
  const uint8_t n2 = n[2] >> 1, n6 = n[6] >> 1;
  // Parameters 3, 4 and 5 fix the LFO sweep in set-up. Changing any of them, or a request during a
  // reprogram, restarts the chorus.
  if (q[3] == n[3] && q[4] == n[4] && q[5] == n[5] && (stage == kChorusIdle || stage == kChorusAdjust)) {
    stage = kChorusAdjust;
    if (q[0] != n[0]) {
      q[0] = n[0];
      flags = uint8_t((flags | 0x01) & ~0x10);
    }
    if (q[1] != n[1]) {
      q[1] = n[1];
      flags |= 0x02;
    }
    if (q[2] != n2) {
      q[2] = n2;
      flags |= 0x04;
    }
    if (q[6] != n6) {
      q[6] = n6;
      flags |= 0x08;
    }
    return;
  }
  q = n;
  q[2] = n2;
  q[6] = n6;
  stage = kChorusFadeOut;
}

ReverbSetup MakeReverbSetup(const EffectsTables& tables, const std::array<uint8_t, 6>& p) {
  // Only the type's low three bits pick the record. Words 22-25 are taken in the order r22, r24,
  // r25, r23.
  const std::array<uint16_t, 26>& r = tables.reverbRecords[p[0] & 7];
  const bool delay = p[0] >= 6;
  ReverbSetup s;
  for (int i = 0; i < 22; ++i) s.words[i] = r[i];
  s.words[22] = r[22];
  s.words[23] = r[24];
  s.words[24] = r[25];
  s.words[25] = r[23];
  s.words[26] = word(p[2], p[5]);
  // Reverb time 64 gives 64 * 454 >> 8 = 113; a delay's feedback 100 gives 200, which is capped at
  // 0xBF.
  const uint32_t decay = delay ? uint32_t(p[4] & 0x7F) << 1 : uint32_t(p[3]) * 454 >> 8;
  s.words[27] = uint16_t(std::min<uint32_t>(decay, 0xBF) << 8 | 0xBA);
  if (delay) {
    // Delays set their length through the output taps.
    const uint16_t a = uint16_t((p[0] == 6 ? 112 : 56) * p[3] + 22);
    const uint16_t b = uint16_t(112 * p[3] + 22);
    for (int i : {6, 10, 14, 18}) s.words[i] = a;
    for (int i : {7, 11, 15, 19, 20}) s.words[i] = b;
  }
  s.delay = delay ? 1 : 0;
  return s;
}

bool EffectsControl::advance(const EffectsTables& tables, uint8_t currentReverbType, EffectUnit& unit, bool& warm) {
  if (reverb.stage != kReverbIdle && !stepReverb(tables, currentReverbType, unit)) return false;
  if (chorus.stage != kChorusIdle && !stepChorus(tables, unit, warm)) return false;
  return true;
}

bool EffectsControl::stepReverb(const EffectsTables& tables, uint8_t currentType, EffectUnit& unit) {
  Reverb& r = reverb;
  auto& c = unit.coefficients;
  auto applyLevels = [&] {
    c[7] = EffectCoefficient::of(r.levels);
    c[8] = c[7];
  };
  switch (r.stage) {
    case kReverbFadeOut:
      // Both bytes fall 3 per step, so a level of 127 reaches 0 in 43 steps, and c7 and c8 follow.
      r.levels = word(fall(high(r.levels), 3), fall(low(r.levels), 3));
      applyLevels();
      if (r.levels == 0) r.stage = kReverbClear;
      return true;
    case kReverbClear:
      // The chorus filter c1 and the chorus coefficients c9-c12 are kept, so the chorus keeps
      // running while the reverb is rebuilt.
      unit.timeRamp.control = 0x00B6;
      c[0] = {};
      for (int i = 2; i <= 8; ++i) c[i] = {};
      for (int i = 0; i < 8; ++i) unit.taps[i] = int16_t(i);
      for (int i = 0; i < 4; ++i) unit.taps[8 + i] = int16_t(0x2000 + i);
      r.filterWord = 0;
      r.counter = kClearSteps;
      r.stage = kReverbWait;
      return true;
    case kReverbWait:
      // From 33 the stage waits 33 calls, the last of which brings the counter to zero.
      if (--r.counter == 0) r.stage = kReverbSetUp;
      return true;
    case kReverbSetUp:
      // p0 and p1 index the tables. On failure the stage stays as it is, so every later call fails
      // too until a new request.
      if (r.p[0] > 7 || r.p[1] > 7) return false;
      r.levels = word(r.p[2], r.p[5]);
      unit.configureReverb(MakeReverbSetup(tables, r.p));
      r.filterTarget = tables.reverbInputLevels[r.p[1]];
      // The filter starts at the target's high byte with input gain 0 and rises by 2 per call; the
      // coefficient is set before each raise.
      r.filterWord = r.filterTarget & 0xFF00;
      r.stage = kReverbFadeIn;
      return true;
    case kReverbFadeIn:
      c[0] = EffectCoefficient::of(r.filterWord);
      if (r.filterWord == r.filterTarget) {
        r.stage = kReverbIdle;
      } else {
        raiseLow(r.filterWord, r.filterTarget, 2);
      }
      return true;
    case kReverbAdjust:
      break;
    default:
      return false;
  }

  // Each flagged value moves one step per call, all together, and the stage ends when every flag
  // is clear.
  if (r.p[1] > 7) return false;
  if (r.flags & 0x01) {
    c[0] = EffectCoefficient::of(r.filterWord);
    // The input gain falls by 3 per call to 0, then the new table value fades in under flag 0x20.
    if (low(r.filterWord) != 0) {
      r.filterWord = word(high(r.filterWord), fall(low(r.filterWord), 3));
    } else {
      r.filterTarget = tables.reverbInputLevels[r.p[1]];
      r.filterWord = r.filterTarget & 0xFF00;
      r.flags = uint8_t((r.flags & ~0x01) | 0x20);
    }
  }
  if (r.flags & 0x02) {
    uint8_t level = high(r.levels);
    if (approach(level, r.p[2])) r.flags &= uint8_t(~0x02);
    r.levels = word(level, low(r.levels));
    applyLevels();
  }
  if (r.flags & 0x04) {
    r.flags &= uint8_t(~0x04);
    // Time applies only while a reverb type plays, and feedback (0x08) only while a delay does. p3
    // = 64 gives 29056, high byte 0x71, so the control word is 0x710A.
    if (currentType <= 5) unit.timeRamp.control = uint16_t((std::min(r.p[3] * 454, 0xBF00) & 0xFF00) | 0x0A);
  }
  if (r.flags & 0x08) {
    r.flags &= uint8_t(~0x08);
    if (currentType >= 6) unit.timeRamp.control = uint16_t(std::min((r.p[4] & 0x7F) << 1, 0xBF) << 8 | 0x0A);
  }
  if (r.flags & 0x10) {
    uint8_t send = low(r.levels);
    if (approach(send, r.p[5])) r.flags &= uint8_t(~0x10);
    r.levels = word(high(r.levels), send);
    applyLevels();
  }
  if (r.flags & 0x20) {
    c[0] = EffectCoefficient::of(r.filterWord);
    if (r.filterWord == r.filterTarget) {
      r.flags &= uint8_t(~0x20);
    } else {
      raiseLow(r.filterWord, r.filterTarget, 2);
    }
  }
  if (r.flags == 0) r.stage = kReverbIdle;
  return true;
}

bool EffectsControl::stepChorus(const EffectsTables& tables, EffectUnit& unit, bool& warm) {
  Chorus& ch = chorus;
  auto& c = unit.coefficients;
  switch (ch.stage) {
    case kChorusFadeOut:
      // Chorus A goes to the main mix at the level, to the send at the send level, and through
      // c10's lo at the feedback value; chorus B goes to the main mix at the level only.
      ch.level = fall(ch.level, 3);
      ch.feedback = fall(ch.feedback, 3);
      ch.send = fall(ch.send, 3);
      setHi(c[9], ch.level);
      setHi(c[12], ch.level);
      setLo(c[9], ch.send);
      setLo(c[10], ch.feedback);
      clearHi(c[10]);
      c[11] = {};
      clearLo(c[12]);
      if (ch.level == 0 && ch.feedback == 0 && ch.send == 0) {
        // The chorus input is cut and the wait starts only once all three values are zero.
        c[1] = {};
        ch.filterWord = 0;
        ch.counter = kClearSteps;
        ch.stage = kChorusWait;
      }
      return true;
    case kChorusWait:
      if (--ch.counter == 0) ch.stage = kChorusSetUp;
      return true;
    case kChorusSetUp: {
      if (ch.q[0] > 7) return false;
      const auto& q = ch.q;
      ch.level = q[1];
      ch.feedback = q[2];
      ch.send = q[6];
      // The sweep runs between 6 q3 + 1 and 6 q3 + 10 q5 + 12 frames
      // behind the chorus write tap.
      unit.lfoPosition = 6 * q[3] + 14338;
      unit.lfoLow = 6 * q[3] + 14337;
      unit.lfoHigh = 6 * q[3] + 10 * q[5] + 14347;
      // q5 = 2 and q4 = 8 give a rate of 20, so the phase wraps about every 820 frames and the
      // sweep moves one step each time.
      unit.lfoRate = uint16_t((10 * q[5] * q[4]) >> 3);
      unit.lfoPhase = 0;
      unit.lfoDown = 0;
      c[9] = chorusLevels(q[1], q[6]);
      c[10] = chorusLevels(0, q[2]);
      c[11] = {};
      c[12] = chorusLevels(q[1], 0);
      unit.taps[21] = 0x3800;
      // The frame moves lfoPosition only while warm is set.
      warm = true;
      ch.filterTarget = tables.chorusInputLevels[q[0]];
      ch.filterWord = ch.filterTarget & 0xFF00;
      ch.stage = kChorusFadeIn;
      return true;
    }
    case kChorusFadeIn:
      c[1] = EffectCoefficient::of(ch.filterWord);
      if (ch.filterWord == ch.filterTarget) {
        ch.stage = kChorusIdle;
      } else {
        raiseLow(ch.filterWord, ch.filterTarget, 2);
      }
      return true;
    case kChorusAdjust:
      break;
    default:
      return false;
  }

  if (ch.q[0] > 7) return false;
  if (ch.flags & 0x01) {
    c[1] = EffectCoefficient::of(ch.filterWord);
    if (low(ch.filterWord) != 0) {
      ch.filterWord = word(high(ch.filterWord), fall(low(ch.filterWord), 3));
    } else {
      ch.filterTarget = tables.chorusInputLevels[ch.q[0]];
      ch.filterWord = ch.filterTarget & 0xFF00;
      ch.flags = uint8_t((ch.flags & ~0x01) | 0x10);
    }
  }
  if (ch.flags & 0x02) {
    if (approach(ch.level, ch.q[1])) ch.flags &= uint8_t(~0x02);
    setHi(c[9], ch.level);
    setHi(c[12], ch.level);
    setLo(c[9], ch.send);
    clearLo(c[12]);
  }
  if (ch.flags & 0x04) {
    if (approach(ch.feedback, ch.q[2])) ch.flags &= uint8_t(~0x04);
    setLo(c[10], ch.feedback);
    clearHi(c[10]);
  }
  if (ch.flags & 0x08) {
    if (approach(ch.send, ch.q[6])) ch.flags &= uint8_t(~0x08);
    setLo(c[9], ch.send);
    setHi(c[9], ch.level);
  }
  if (ch.flags & 0x10) {
    c[1] = EffectCoefficient::of(ch.filterWord);
    if (ch.filterWord == ch.filterTarget) {
      ch.flags &= uint8_t(~0x10);
    } else {
      // Raised by 3 here, against 2 in the set-up fade-in.
      raiseLow(ch.filterWord, ch.filterTarget, 3);
    }
  }
  if (ch.flags == 0) ch.stage = kChorusIdle;
  return true;
}

}  // namespace sc55
