// The envelopes: amplitude and filter segments are ramps inside the LA32,
// one write per segment when the chip reports the previous one done; the
// pitch envelope and LFO are interpolated by the firmware one partial per
// pass. A partial whose amplitude envelope has ended goes back to the free
// list here.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "synth/cm64/la/la_firmware.h"

namespace cm64sim {

namespace {

// Arithmetic right shift with the count clamped to 0..31, so a negative count shifts by 0 and any
// count above 31 shifts by 31.
int32_t sra(int32_t v, int n) { return v >> std::clamp(n, 0, 31); }

// A partial with structure flag bit 0 set takes its amplitude on RampA, any other on RampB; bit 7
// of r becomes the direction flag and bits 0-6 the rate.
void ampRamp(const PartialState& q, LaOpBuffer& ops, int p, uint8_t target, uint8_t r) {
  const RampSeg seg = rampSeg(target, r >> 7, r & 0x7F);
  if (q.structFlags & 1) {
    ops.append(RampA{uint8_t(p), seg});
  } else {
    ops.append(RampB{uint8_t(p), seg});
  }
}

// Rate byte of a segment from level c to v over time E: an equal level is
// moved one step so that the chip still reports the segment's end.
// The amplitude's step up from 0 keeps the down flag and the slowest base
// rate; the filter's takes the up direction and the base of one step.
uint8_t segmentRate(const Cm32lRom& rom, int c, int& v, int E, bool amplitude) {
  // Example: c = v = 40 with E = 3 gives v = 39 and rate max(rampRate[1] - 3, 1) | 0x80. Otherwise
  // c = 10, v = 30 gives rampRate[20] - E, with bit 7 clear because the level rises.
  if (v == c) {
    if (v > 0) {
      v -= 1;
      return uint8_t(std::max(lut(rom.rampRate, 1) - E, 1) | 0x80);
    }
    v = 1;
    if (amplitude) return uint8_t(std::max(lut(rom.rampRate, 255) - E, 1) | 0x80);
    return uint8_t(std::max(lut(rom.rampRate, 1) - E, 1));
  }
  return uint8_t(std::max(lut(rom.rampRate, std::abs(v - c)) - E, 1) | (v <= c ? 0x80 : 0));
}

uint16_t pitchOf(const PartialState& q, int32_t x) {
  return uint16_t(std::clamp<int32_t>(int32_t(q.basePitch) + int16_t(x), 0, 0xE800));
}

// Pitch-envelope velocity factor, recomputed whenever a segment starts.
uint32_t pitchVelocityOf(const PartialState& q) {
  // Velocity 127 gives x = 0x8000 and 21845, the same as the params[9] = 0 value; velocity 63 with
  // params[9] = 3 gives x = 16384 and 10922.
  if (q.params[9] == 0) return 21845;
  const uint32_t x = uint32_t(0x8000 - sra((127 - q.velocity) * 256, 3 - q.params[9])) & 0xFFFF;
  return (x * 43690u) >> 16;
}

bool onChain(const LaState& s, int el) { return s.element[el].slotState != kSlotFree; }

}  // namespace

// The part's active count drops only for an element not already released, while used always drops.
// The old link and back are saved first because the free list reuses the link field. The returned
// slot config becomes the partner's x in irqEvent.
uint8_t lafw::freeSlot(LaState& s, LaOpBuffer& ops, int e, uint8_t x) {
  const int p = e / 2;
  ops.append(Pitch{uint8_t(p), uint16_t(0xFF00 | x)});
  Element& el = s.element[e];
  PartialState& q = s.partial[p];
  PartRuntime& r = s.parts[q.part];
  if (!(el.slotState & kSlotReleased)) --r.active;
  --r.used;
  el.slotState = kSlotFree;
  ++s.freeCount;
  const uint8_t oldLink = el.link;
  const uint8_t oldBack = el.back;

  // Free list: join a single neighbour into a pair placed before the
  // pairs; otherwise become a single at the head.
  const int g = e ^ 2;
  uint8_t* before = &s.freeHead;
  int guard = 0;
  // Singles come first as plain element numbers, then pairs, each reached through a link with bit
  // 7 set; the walk stops at a pair marker, at the end, or at the partner g = e ^ 2, and the guard
  // caps it at kLaElements steps.
  while (*before != kNone && !(*before & 0x80) && *before != g && guard++ < kLaElements)
    before = &s.element[*before].link;
  // A free partner leaves the singles, and both join as one pair, lower element first, in front of
  // the existing pairs.
  if (*before == g) {
    *before = s.element[g].link;
    uint8_t* last = &s.freeHead;
    guard = 0;
    while (*last != kNone && !(*last & 0x80) && guard++ < kLaElements) last = &s.element[*last].link;
    const uint8_t rest = *last;
    const int lo = std::min(e, g), hi = std::max(e, g);
    *last = uint8_t(lo | 0x80);
    s.element[lo].link = uint8_t(hi);
    s.element[hi].link = rest;
  } else {
    el.link = s.freeHead;
    s.freeHead = uint8_t(e);
  }

  // Note chain.
  const int n = q.noteSlot & 63;
  NoteSlot& slot = s.note[n];
  if (oldBack == kChainStart) {
    slot.partials = oldLink;
  } else {
    s.element[LaState::elementOf(oldBack)].link = oldLink;
  }
  if (oldLink != kNone) s.element[LaState::elementOf(oldLink)].back = oldBack;
  // An emptied note leaves its part's note list, bit 7 on prev marking the list head and bit 7 on
  // next the end, and goes onto the free notes.
  if (slot.partials == kNone) {
    PartRuntime& owner = s.parts[slot.part];
    if (slot.prev & 0x80) {
      owner.noteHead = slot.next;
    } else {
      s.note[slot.prev].next = slot.next;
    }
    if (!(slot.next & 0x80)) s.note[slot.next].prev = slot.prev;
    slot.next = s.freeNotes;
    slot.prev = kNone;
    s.freeNotes = uint8_t(n);
  }
  return el.slotConfig;
}

// Ramp events carry the partial in bits 0-4 with bit 7 set; other events number it from 1. Chip
// bit 0 selects partials 32-63. An event on a free element gets only a Pitch write.
int irqEvent(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, uint8_t event, int chip) {
  const bool ramp = event & 0x80;
  const int p = (ramp ? (event & 31) : ((event - 1) & 31)) + 32 * (chip & 1);
  const int e = 2 * p;
  if (s.element[e].slotState == kSlotFree) {
    ops.append(Pitch{uint8_t(p), 0xFF80});
    return 0;
  }
  PartialState& q = s.partial[p];
  uint8_t x;
  if (ramp) {
    // Bit 5 clear on a slot whose config bit 7 is clear goes to the filter envelope. Only the
    // amplitude's end, tvaEvent returning 1, frees the partial, with x one past the phase that
    // ended.
    if (!(event & 0x20) && !(s.element[e].slotConfig & 0x80)) {
      tvfEvent(rom, s, ops, p);
      return 2;
    }
    const uint8_t d = q.tvaPhase;
    if (tvaEvent(rom, s, ops, p) == 0) return 4;
    x = uint8_t(d + 1);
  } else {
    ops.append(Pitch{uint8_t(p), 0xFFFF});
    const uint8_t c = s.element[e].slotConfig;
    const SlotMode mode{uint8_t(c >> 7), uint8_t((c >> 6) & 1), uint8_t((c >> 5) & 1), uint8_t((c >> 3) & 3),
                        uint8_t(c & 7)};
    const PcmMode end{uint8_t(p), mode, uint8_t(((q.waveInfo >> 4) & 7) | 8), uint8_t(q.waveInfo & 15)};
    ops.append(end);
    ops.append(end);
    q.tvaPhase = 6;
    tvaEvent(rom, s, ops, p);
    x = 7;
  }
  // When an even partial's next chain element is its partner, and that partner has config bit 5
  // set, both are freed; the second gets the first's slot config as x.
  if (!(p & 1) && s.element[e].link == e + 2 && (s.element[e + 2].slotConfig & 0x20) && onChain(s, e + 2)) {
    const uint8_t y = lafw::freeSlot(s, ops, e, uint8_t(e + 2));
    lafw::freeSlot(s, ops, e + 2, y);
  } else {
    lafw::freeSlot(s, ops, e, x);
  }
  return 28;
}

// Returns 1 when the envelope has ended and 0 after writing a segment. Levels are params 54-57
// added to the base, and times are params 49-53.
int tvaEvent(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p) {
  PartialState& q = s.partial[p];
  const uint8_t* params = q.params;
  const int d = q.tvaPhase;
  q.tvaPhase = uint8_t(d + 1);
  if (d >= 6) {
    ops.append(RampB{uint8_t(p), rampSeg(0, false, 0)});
    ops.append(RampA{uint8_t(p), rampSeg(0, false, 0)});
    return 1;
  }
  int v = 0;
  const int from = d >= 4 ? 54 : 54 + d;
  bool allZero = true;
  for (int i = from; i <= 57; ++i) allZero = allZero && params[i] == 0;
  if (!allZero) {
    v = std::max(amplitudeLevel(rom, s, p) - params[24] / 2, 0);
    q.tvaBase = uint8_t(v);
    if (d == 4 || d == 5) {
      if (params[57] == 0) {
        ops.append(RampB{uint8_t(p), rampSeg(0, false, 0)});
        ops.append(RampA{uint8_t(p), rampSeg(0, false, 0)});
        return 1;
      }
      // Sustain-mode bit 0 skips the hold and releases straight to 0, using the rate from
      // params[53].
      if (q.sustainMode & 1) {
        q.tvaPhase = 6;
        q.tvaLevel = 0;
        const uint8_t r = releaseRate(params[53]);
        q.tvaRate = r;
        ampRamp(q, ops, p, 0, r);
      } else {
        q.tvaLevel = uint8_t(v + params[57]);
        q.tvaRate = 0;
        ampRamp(q, ops, p, q.tvaLevel, 0);
      }
      return 0;
    }
    v = (v + params[54 + d]) & 0xFF;
  }
  const int T = params[49 + d];
  bool immediate;
  int E = 0;
  // Velocity 100 with params[48] = 2 gives F = 36 >> 4 = 2, so T = 10 leaves E = 8; only a zero
  // attack time is taken at once.
  if (d == 0) {
    const int F = sra(q.velocity - 64, 6 - params[48]);
    immediate = F >= T && T == 0;
    E = F < T ? T - F : 1;
  } else {
    const int F = q.tvaTimeShift;
    immediate = F >= T;
    E = T - F;
  }
  const int c = q.tvaLevel;
  uint8_t r;
  if (immediate) {
    r = v < c ? 0x7F : 0xFF;
  } else {
    r = segmentRate(rom, c, v, E, true);
  }
  q.tvaLevel = uint8_t(v);
  q.tvaRate = r;
  ampRamp(q, ops, p, uint8_t(v), r);
  return 0;
}

void tvfEvent(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p) {
  PartialState& q = s.partial[p];
  const uint8_t* params = q.params;
  const int a = q.tvfPhase;
  q.tvfPhase = uint8_t(a + 1);
  const uint8_t slot = uint8_t(p);
  if (a >= 6) {
    ops.append(RampA{slot, rampSeg(0, false, 0)});
    return;
  }
  if (a == 4 || a == 5) {
    int target = 0;
    uint8_t r = 0;
    if (q.sustainMode & 1) {
      q.tvfPhase = 6;
      r = releaseRate(params[36]);
    } else {
      target = params[40] * q.tvfDepth >> 8;
    }
    q.tvfLevel = uint8_t(target);
    ops.append(RampA{slot, rampSeg(uint8_t(target), r >> 7, r & 0x7F)});
    return;
  }
  // Levels are scaled by tvfDepth / 256: params[37 + a] = 200 at depth 128 targets 100.
  int g = params[37 + a] * q.tvfDepth >> 8;
  const int T = params[32 + a];
  const int shift = q.tvfTimeShift;
  const int c = q.tvfLevel;
  uint8_t r;
  if (shift >= T) {
    r = g < c ? 0x7F : 0xFF;
  } else {
    r = segmentRate(rom, c, g, T - shift, false);
  }
  q.tvfLevel = uint8_t(g);
  ops.append(RampA{slot, rampSeg(uint8_t(g), r >> 7, r & 0x7F)});
}

// The Pitch write adds the master tune unless the partial is PCM with wave bit 0 set, and adds the
// part's bend when params[3] bit 0 is set. The result packs the path flags and the count of
// skipped segments.
TvpPath tvpPass(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p, uint16_t tick1, uint16_t tick2) {
  PartialState& q = s.partial[p];
  const uint8_t* params = q.params;
  uint32_t flags = 0;
  int32_t offset = 0;
  if (!((q.structFlags & 1) && (q.waveInfo & 1))) {
    offset += s.tuneOffset;
    flags |= 0x80;
  }
  if (params[3] & 1) {
    offset += s.parts[q.part].bend;
    flags |= 0x100;
  }
  uint32_t count = 0;
  auto write = [&] {
    ops.append(Pitch{uint8_t(p), pitchOf(q, q.pitchLevel + offset)});
    return flags | count << 16;
  };
  enum Mode { kEvaluate, kAdvance, kLfo } mode;
  if (q.pitchPhase == 5) {
    mode = kAdvance;
  } else if (q.pitchPhase == 0 || int16_t(uint16_t(tick1 - q.pitchDue)) >= 0) {
    mode = kEvaluate;
  } else {
    flags |= 0x02;
    const int32_t diff = int16_t(uint16_t(tick1 - q.pitchDue));
    const int M = q.pitchShift;
    q.pitchLevel = int16_t(q.pitchTarget + q.lfoOffset +
                           sra(sra(diff, std::max(M - 13, 0)) * q.pitchStep, std::min(M, 13)));
    return write();
  }
  for (int iteration = 0; iteration < 16; ++iteration) {
    int32_t P;
    int N;
    if (mode == kEvaluate) {
      flags |= 0x04;
      q.pitchLevel = int16_t(q.pitchTarget + q.lfoOffset);
      if (q.pitchPhase == 6) return write();
      mode = (q.pitchPhase == 3 || q.pitchPhase == 4) ? kLfo : kAdvance;
      continue;
    }
    if (mode == kAdvance) {
      const int U = q.pitchPhase;
      q.pitchPhase = uint8_t(U + 1);
      // Phases 0-3 use index U + 1 capped at 4, and phase 5 repeats 4. A level of 50 means no
      // offset, and a time of zero after the key shift skips the segment.
      const int k = U == 5 ? 4 : std::min(U + 1, 4);
      const int L = params[15 + k];
      const int time = params[10 + k];
      q.pitchTarget = L == 50 ? 0 : int16_t(sra(int32_t(pitchVelocityOf(q)) * (L - 50), 16 - params[8]));
      const int t = std::max(time - q.pitchTimeShift, 0);
      if (t == 0) {
        flags |= 0x30;
        ++count;
        mode = kEvaluate;
        continue;
      }
      N = t - 1;
      flags |= 0x10;
      P = q.pitchTarget;
    } else {
      // The LFO offset takes the sign opposite to the current step; a rate byte over 100 skips the
      // LFO segment.
      const int qm = params[22] * s.parts[q.part].modulation >> 7;
      const int A = 2 * ((qm & 0x100) | ((qm + params[21]) & 0xFF));
      q.lfoOffset = int16_t(q.pitchStep >= 0 ? -A : A);
      if (params[20] > 100) {
        flags |= 0x28;
        ++count;
        mode = kEvaluate;
        continue;
      }
      N = 100 - params[20];
      P = q.pitchTarget + q.lfoOffset;
      flags |= 0x08;
    }
    // Start a segment from the current level to P.
    flags |= 0x40;
    const int32_t O = q.pitchLevel;
    const int32_t delta = P - O;
    // The distance is normalised: a counts its leading zeros in 16 bits, and V moves the top bit
    // to bit 30, so D = 0x100 gives a = 7 and V = 0x40000000. N >> 3 adds to the shift and also
    // scales the due time.
    const uint32_t D = delta > 32767 ? 0x7FFF : delta < -32768 ? 0x8001 : uint32_t(std::abs(delta)) & 0xFFFF;
    const int a = D == 0 ? 31 : std::countl_zero(D << 16);
    const uint32_t V = (((D << 16) << a) >> 1) & 0xFFFF0000u;
    const uint32_t Tm = lut(rom.pitchEnvTime, N & 7);
    q.pitchShift = uint8_t(a + (N >> 3) + 2);
    uint16_t step = uint16_t((Tm ? V / Tm : 0) >> 1);
    if (P < O) step = uint16_t(-step);
    q.pitchStep = int16_t(step);
    q.pitchDue = (N >> 3) > 12 ? tick2 : uint16_t(tick2 + std::min<uint32_t>(Tm >> (12 - (N >> 3)), 0x7FFF));
    return write();
  }
  return write();
}

// Retargets a sustaining partial to the current amplitude level less params[24] / 2, plus
// params[57]. A fall uses rampRate[c - o] + 126 with the down flag, and a rise uses rampRate[o -
// c] - 2. Phase 4 sends the next amplitude event back to tvaEvent's sustain branch.
void sustainFollow(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p) {
  PartialState& q = s.partial[p];
  const int g = std::max(amplitudeLevel(rom, s, p) - q.params[24] / 2, 0) + q.params[57];
  const uint8_t o = uint8_t(g);
  const uint8_t c = q.tvaLevel;
  const uint8_t r = o < c ? uint8_t((lut(rom.rampRate, c - o) + 126) | 0x80) : uint8_t(lut(rom.rampRate, o - c) - 2);
  q.tvaLevel = o;
  q.tvaPhase = 4;
  ampRamp(q, ops, p, o, r);
}

}  // namespace cm64sim
