// Note-on: which timbre and key value a note uses, cutting a note of the
// same key, choosing a note to steal, taking partials from the free list in
// structure pairs and computing every starting register value.
#include <algorithm>
#include <cstdlib>

#include "synth/cm64/la/la_firmware.h"

namespace cm64sim {

namespace {

// Shifts whose amounts come from parameter bytes: a real module keeps those
// bytes in a small range; bytes beyond it shift by the nearest legal amount
// rather than by a negative or oversized count.
int32_t sra(int32_t v, int n) { return v >> std::clamp(n, 0, 31); }

// Bit 6 of a note's flags marks it released.
bool released(const NoteSlot& n) { return n.flags & 0x40; }

// The list must not be empty. A pair head gives its lower element and leaves the upper one as a
// single; that single's link already holds what followed the pair, as freeSlot builds it.
uint8_t takeHead(LaState& s) {
  const uint8_t head = s.freeHead;
  const int e = LaState::elementOf(head);
  if (head & 0x80) {
    // A pair gives its first partial; the second stays as a single.
    s.freeHead = uint8_t(e + 2);
  } else {
    s.freeHead = s.element[e].link;
  }
  return uint8_t(e);
}

// The chain's last link is left open here; allocateNote terminates it with kNone once both pairs
// are placed.
void appendToChain(LaState& s, lafw::AllocCursor& c, uint8_t e) {
  if (c.first == kNone) {
    c.first = e;
    s.element[e].back = kChainStart;
  } else {
    s.element[c.last].link = e;
    s.element[e].back = c.last;
  }
  c.last = e;
}

void startInPair(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, lafw::AllocCursor& c, uint8_t e, uint8_t flags,
                 const uint8_t* params, int part, int key, int velocity, const uint8_t* rhythmEntry) {
  appendToChain(s, c, e);
  const int p = e / 2;
  startPartial(rom, s, ops, p, flags, params, part, key, velocity, rhythmEntry);
  PartRuntime& r = s.parts[part];
  ++r.active;
  ++r.used;
  s.element[e].slotState = kSlotSounding;
  s.element[e].slotConfig = s.partial[p].config;
  s.partial[p].sustainMode = r.sustainMode;
  const int k = c.paired >> 4;
  // paired counts started partials in bits 4-7 and sets bit k & 3 when the k-th partial is PCM:
  // PCM, then synth, then PCM gives 0x11, 0x21, 0x35.
  c.paired = uint8_t(c.paired + 16 + ((flags & 1) << (k & 3)));
}

// Bias distance of a key from a bias point: below it for points 0-63,
// above it for 64-127; 0 on the other side.
int biasDistance(int point, int key) {
  // Example: point 70 sits at key 39, so key 45 gives 6; point 10 sits at key 43, so key 40 gives
  // 3.
  const int pointKey = (point & 63) + 33;
  if (point < 64) return key < pointKey ? pointKey - key : 0;
  return key > pointKey ? key - pointKey : 0;
}

}  // namespace

// Example: key 20 with no shift goes 20, 32, 44 and gives 20; key 127 with shift 12 goes 139, 127
// and gives 103.
int foldedKey(const LaState& s, int part, int key) {
  int v = key + s.patchTemp[part][2];
  while (v < 36) v += 12;
  while (v > 132) v -= 12;
  return v - 24;
}

int amplitudeLevel(const Cm32lRom& rom, const LaState& s, int p) {
  const PartialState& q = s.partial[p];
  int sum = 0;
  // The odd partial of a pair with config bit 5 set skips the volume, level and expression terms
  // and keeps only its own bias, level and velocity terms.
  if (!((p & 1) && (q.config & 0x20))) {
    const uint8_t* patch = s.patchTemp[q.part];
    const PartRuntime& r = s.parts[q.part];
    sum += lut(rom.masterAtten, s.appliedVolume) + lut(rom.levelAtten, patch[8]) + lut(rom.levelAtten, r.level) +
           lut(rom.levelAtten, r.expression);
    if (q.rhythmEntry) sum += lut(rom.levelAtten, q.rhythmEntry[1]);
  }
  sum += q.tvaBias + lut(rom.levelAtten, q.params[41]) + q.tvaVelocity;
  return sum > 155 ? 0 : 155 - sum;
}

// Both fade writes go to the amplitude's ramp register, RampA when config bit 7 is set. Phase 6
// makes the next amplitude event end the partial, so irqEvent frees it.
void lafw::fastRelease(LaState& s, LaOpBuffer& ops, int noteSlot) {
  int guard = 0;
  for (uint8_t e = s.note[noteSlot].partials; e != kNone && guard < kLaPartials; e = s.element[e & 0x7F].link, ++guard) {
    const int el = LaState::elementOf(e);
    const int p = el / 2;
    const RampSeg fade = rampSeg(0x40, true, 0x7F);
    for (int i = 0; i < 2; ++i) {
      if (s.element[el].slotConfig & 0x80) {
        ops.append(RampA{uint8_t(p), fade});
      } else {
        ops.append(RampB{uint8_t(p), fade});
      }
    }
    s.partial[p].tvaPhase = 6;
  }
}

// Returns 1 when the job must wait for the note in waitSlot to be cut, and 0 when the note-on is
// finished. A rhythm key outside 24..108 and a timbre needing no partials also end with nothing
// allocated.
int noteOnBegin(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, NoteOnJob& job, int part, int key, int velocity,
                ReleaseClock clock) {
  job = NoteOnJob{uint8_t(part), 0, uint8_t(velocity), 2, kNone, nullptr, nullptr, clock, 0};
  const uint8_t* timbre;
  int keyValue;
  if (part == kRhythmPart) {
    if (key < 24 || key > 108) return 0;
    const uint8_t* entry = s.rhythmTemp[key - 24];
    job.rhythmEntry = entry;
    const uint8_t e = entry[0];
    keyValue = key;
    // Entry bit 6 selects a ROM rhythm timbre; otherwise bits 0-5 pick a timbre from timbre
    // memory.
    if (!(e & 0x40)) {
      timbre = s.timbreMemory[e & 63];
    } else {
      timbre = rom.rhythmTimbres[e & 63].data();
      if ((e & 0x3E) == 6) {
        // Timbres 6 and 7 choke each other: the first open note of key
        // value 0 is released.
        int guard = 0;
        for (uint8_t n = s.parts[part].noteHead; !(n & 0x80) && guard < kLaPartials; n = s.note[n].next, ++guard) {
          NoteSlot& slot = s.note[n];
          if (slot.key != 0 || released(slot)) continue;
          uint32_t k = 0;
          int g2 = 0;
          for (uint8_t x = slot.partials; x != kNone && g2 < kLaPartials; x = s.element[x & 0x7F].link, ++g2) {
            const int el = LaState::elementOf(x);
            // The k-th released partial starts decaying at the clock's k-th release tick, and its
            // part's active count drops.
            startDecay(s, ops, el / 2, clock.releaseTick(k++));
            --s.parts[s.partial[el / 2].part].active;
            s.element[el].slotState = kSlotReleased;
          }
          slot.flags |= 0x40;
          break;
        }
        // Timbre 7 notes get key value 0 and timbre 6 notes get 1, so a new note of either timbre
        // chokes only a timbre 7 note.
        keyValue = (e & 1) ? 0 : 1;
      }
    }
  } else {
    timbre = s.timbreTemp[part];
    keyValue = foldedKey(s, part, key);
  }
  job.timbre = timbre;
  job.key = uint8_t(keyValue);
  PartRuntime& r = s.parts[part];
  r.sustainMode = timbre[13];
  r.needed = lut(rom.partialCountByMute, timbre[12] & 15);
  if (r.needed == 0) return 0;
  job.stage = 1;
  // Unless patch byte 5 bit 1 is set, an open note of the same key value (ignoring bit 7) is cut
  // first and the job waits for it.
  if (!(s.patchTemp[part][5] & 2)) {
    int guard = 0;
    for (uint8_t n = r.noteHead; !(n & 0x80) && guard < kLaPartials; n = s.note[n].next, ++guard) {
      if ((s.note[n].key & 0x7F) != keyValue) continue;
      lafw::fastRelease(s, ops, n);
      job.waitSlot = n;
      return 1;
    }
  }
  return lafw::noteOnSteal(rom, s, ops, job);
}

// Allocates only when enough partials are free. Otherwise it cuts the chosen note and waits, or
// ends with nothing allocated when no note can be stolen.
int lafw::noteOnSteal(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, NoteOnJob& job) {
  if (s.parts[job.part].needed > s.freeCount) {
    const int n = stealChoice(s, job.part);
    if (n >= 0) {
      fastRelease(s, ops, n);
      job.waitSlot = uint8_t(n);
      return 1;
    }
    job.stage = 2;
    return 0;
  }
  job.allocated = allocateNote(rom, s, ops, job.part, job.timbre, job.key, job.velocity, job.rhythmEntry);
  job.stage = 2;
  return 0;
}

// Any part from 7 down to 0 using more than its reserve first gives up its first released note. If
// the own reserve cannot cover active plus needed partials, patch byte 5 bit 0 refuses; otherwise
// a higher part over its reserve is chosen before the part itself, and the part itself only if its
// reserve covers the need. In the other case the choice is the highest part over its reserve, then
// part 0, then the rhythm part, else the part itself.
int stealChoice(const LaState& s, int k) {
  auto overReserve = [&](int part) { return s.parts[part].used > s.parts[part].reserve; };
  for (int part = 7; part >= 0; --part) {
    if (!overReserve(part)) continue;
    int guard = 0;
    for (uint8_t n = s.parts[part].noteHead; !(n & 0x80) && guard < kLaPartials; n = s.note[n].next, ++guard)
      if (released(s.note[n])) return n;
  }
  const PartRuntime& own = s.parts[k];
  const int g = own.needed;
  int victim = k;
  if (own.reserve < own.active + g) {
    if (s.patchTemp[k][5] & 1) return -1;
    bool decided = false;
    for (int part = 7; part >= 0 && !decided; --part) {
      if (part == k) {
        if (own.reserve < g) return -1;
        victim = k;
        decided = true;
      } else if (overReserve(part)) {
        victim = part;
        decided = true;
      }
    }
    if (!decided) {
      if (k != 0 && overReserve(kRhythmPart)) {
        victim = kRhythmPart;
      } else if (own.reserve < g) {
        return -1;
      } else {
        victim = k;
      }
    }
  } else {
    victim = k;
    bool found = false;
    for (int part = 7; part >= 1 && !found; --part) {
      if (overReserve(part)) {
        victim = part;
        found = true;
      }
    }
    if (!found) {
      if (overReserve(0)) {
        victim = 0;
      } else if (overReserve(kRhythmPart)) {
        victim = kRhythmPart;
      }
    }
  }
  int guard = 0;
  // In the victim part a note with key bit 7 is preferred, then the list head; an empty list gives
  // -1.
  for (uint8_t n = s.parts[victim].noteHead; !(n & 0x80) && guard < kLaPartials; n = s.note[n].next, ++guard)
    if (s.note[n].key & 0x80) return n;
  const uint8_t head = s.parts[victim].noteHead;
  return (head & 0x80) ? -1 : head;
}

uint8_t allocateNote(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int part, const uint8_t* timbre, int key,
                     int velocity, const uint8_t* rhythmEntry) {
  lafw::AllocCursor c;
  // Timbre bytes 10 and 11 give each pair's structure flags, and bits 0-1 and 2-3 of byte 12 give
  // each pair's type: 0 none, 1 first partial only, 2 second only, any other both. Parameters
  // start at offsets 14 and 130, with each pair's second partial kPartialBytes after its first.
  uint16_t structure = lut(rom.structureFlags, timbre[10]);
  c.flagsFirst = uint8_t(structure);
  c.flagsSecond = uint8_t(structure >> 8);
  lafw::allocPair(rom, s, ops, c, part, timbre, 14, timbre[12] & 3, key, velocity, rhythmEntry);
  structure = lut(rom.structureFlags, timbre[11]);
  c.flagsFirst = uint8_t(structure);
  c.flagsSecond = uint8_t(structure >> 8);
  lafw::allocPair(rom, s, ops, c, part, timbre, 130, (timbre[12] >> 2) & 3, key, velocity, rhythmEntry);
  if (c.last == kNone) {
    // The firmware stores its chain end through the empty cursor, which
    // lands in partial 31's filter level.
    s.partial[31].tvfLevel = kNone;
    return c.paired;
  }
  s.element[c.last].link = kNone;
  const uint8_t n = s.freeNotes;
  assert(!(n & 0x80));
  s.freeNotes = s.note[n].next;
  PartRuntime& r = s.parts[part];
  NoteSlot& slot = s.note[n];
  // With patch byte 5 bit 0 set the note goes to the front of the part's list; otherwise it is
  // appended at the tail.
  if (s.patchTemp[part][5] & 1) {
    slot.next = r.noteHead;
    slot.prev = kNone;
    if (!(r.noteHead & 0x80)) s.note[r.noteHead].prev = n;
    r.noteHead = n;
  } else {
    slot.next = kNone;
    if (r.noteHead & 0x80) {
      slot.prev = kNone;
      r.noteHead = n;
    } else {
      uint8_t tail = r.noteHead;
      int guard = 0;
      while (!(s.note[tail].next & 0x80) && guard++ < kLaPartials) tail = s.note[tail].next;
      s.note[tail].next = n;
      slot.prev = tail;
    }
  }
  slot.partials = c.first;
  slot.key = uint8_t(key);
  slot.velocity = uint8_t(velocity);
  slot.part = uint8_t(part);
  slot.flags = 0;
  slot.noSustain = r.sustainMode;
  int guard = 0;
  for (uint8_t e = c.first; e != kNone && guard < kLaPartials; e = s.element[e].link, ++guard) {
    PartialState& q = s.partial[e / 2];
    q.noteSlot = n;
    q.sustainMode = r.sustainMode;
    // Each partial's pitch is written now, after startPartial's 0xFFFF write.
    ops.append(Pitch{uint8_t(e / 2), q.basePitch});
  }
  return c.paired;
}

void lafw::allocPair(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, AllocCursor& c, int part,
                     const uint8_t* timbre, int offset, int type, int key, int velocity, const uint8_t* rhythmEntry) {
  const uint8_t* first = timbre + offset;
  const uint8_t* second = first + kPartialBytes;
  if (type == 0) return;
  // A timbre may ask for more partials than the ROM's count table said it
  // needed; an empty list then starts nothing.
  if (s.freeHead == kNone) return;
  // A single partial takes the free head. Type 2 clears bit 5 of the second flags and copies bit 7
  // into bit 6.
  if (type == 1 || type == 2) {
    const uint8_t e = takeHead(s);
    --s.freeCount;
    uint8_t flags;
    if (type == 1) {
      flags = uint8_t(c.flagsFirst & ~0x20);
    } else {
      flags = uint8_t(c.flagsSecond & ~0x20);
      if (flags & 0x80) flags |= 0x40;
    }
    startInPair(rom, s, ops, c, e, flags, type == 1 ? first : second, part, key, velocity, rhythmEntry);
    return;
  }
  uint8_t a, b;
  // A ring pair takes the first pair after the singles. With no pair left only the first partial
  // starts, and even that does not start if its flags also have bit 5 set.
  if (c.flagsSecond & 0x20) {
    // A ring pair needs neighbouring slots: the head pair, or the first
    // pair after the singles.
    uint8_t* before = &s.freeHead;
    int guard = 0;
    while (*before != kNone && !(*before & 0x80) && guard++ < kLaElements) before = &s.element[*before].link;
    if (*before == kNone) {
      if (c.flagsFirst & 0x20) return;
      const uint8_t e = takeHead(s);
      --s.freeCount;
      startInPair(rom, s, ops, c, e, c.flagsFirst, first, part, key, velocity, rhythmEntry);
      return;
    }
    a = uint8_t(LaState::elementOf(*before));
    b = uint8_t(a + 2);
    *before = s.element[b].link;
  } else {
    // Without a ring, a head pair is taken whole, and a single followed by a pair takes that pair.
    // With two singles C and F followed by H, C and F are taken when bit 3 of C + F is clear, when
    // H ends the list, or when H is a pair with exactly 4 free. Otherwise H's pair is taken, or F
    // and H when bit 3 of C + H is set, or else C and H, which leaves F at the head.
    const uint8_t head = s.freeHead;
    const int C = LaState::elementOf(head);
    const uint8_t F = s.element[C].link;
    if (head & 0x80) {
      a = uint8_t(C);
      b = uint8_t(C + 2);
      s.freeHead = s.element[b].link;
    } else if (F == kNone) {
      return;  // one free partial for two: see above
    } else if (F & 0x80) {
      a = uint8_t(LaState::elementOf(F));
      b = uint8_t(a + 2);
      s.element[C].link = s.element[b].link;
    } else {
      const uint8_t H = s.element[F].link;
      auto takeCF = [&] {
        a = uint8_t(C);
        b = F;
        s.freeHead = H;
      };
      if (!((C + F) & 8)) {
        takeCF();
      } else if (H == kNone || ((H & 0x80) && s.freeCount == 4)) {
        takeCF();
      } else if (H & 0x80) {
        a = uint8_t(LaState::elementOf(H));
        b = uint8_t(a + 2);
        s.element[F].link = s.element[b].link;
      } else if ((C + H) & 8) {
        a = F;
        b = H;
        s.element[C].link = s.element[H].link;
      } else {
        a = uint8_t(C);
        b = H;
        s.freeHead = F;
        s.element[F].link = s.element[H].link;
      }
    }
  }
  s.freeCount = uint8_t(s.freeCount - 2);
  startInPair(rom, s, ops, c, a, c.flagsFirst, first, part, key, velocity, rhythmEntry);
  startInPair(rom, s, ops, c, b, c.flagsSecond, second, part, key, velocity, rhythmEntry);
}

// PCM partials take their amplitude on RampA and get no filter envelope; synth partials take the
// filter on RampA and the amplitude on RampB.
void startPartial(const Cm32lRom& rom, LaState& s, LaOpBuffer& ops, int p, uint8_t flags, const uint8_t* params,
                  int part, int key, int velocity, const uint8_t* rhythmEntry) {
  PartialState& q = s.partial[p];
  const uint8_t* patch = s.patchTemp[part];
  q.structFlags = flags;
  q.params = params;
  q.part = uint8_t(part);
  q.key = uint8_t(key);
  q.velocity = uint8_t(velocity);
  q.rhythmEntry = rhythmEntry;
  const uint8_t slot = uint8_t(p);
  ops.append(Pitch{slot, 0xFFFF});
  const bool pcm = flags & 1;

  // Slot mode: bus and pan from the reverb switch and panpot.
  uint8_t v = lut(rom.reverbSwitchBits, rhythmEntry ? rhythmEntry[3] : patch[6]);
  // When bit 7 of the reverb bits is set, pan bits from panBits, shifted by flag bits 2-3 (0, 4, 8
  // or 12), fill bits 0-2; a synth partial keeps only bits 0-4 of v.
  if (v & 0x80) {
    const int panpot = rhythmEntry ? rhythmEntry[2] : patch[9];
    v = uint8_t((pcm ? v : v & 0x1F) | ((lut(rom.panBits, panpot) >> (flags & 0x0C)) & 7));
  }
  // A PCM partial takes config bits 5-7 from the flags; a synth partial takes params[4] bit 0 as
  // bit 6 along with flag bit 5.
  const uint8_t high = pcm ? uint8_t(flags & 0xE0) : uint8_t((params[4] & 1) << 6 | (flags & 0x20));
  q.config = uint8_t(high | v);
  const SlotMode mode{uint8_t(q.config >> 7), uint8_t((q.config >> 6) & 1), uint8_t((q.config >> 5) & 1),
                      uint8_t((q.config >> 3) & 3), uint8_t(q.config & 7)};

  std::array<uint8_t, 4> wave{};
  if (pcm) {
    // The wave index adds 128 times params[4] bits 1-2 to params[5] and is masked with the table
    // count less 1, with the count taken as at least 1.
    const uint32_t w = params[5] + 128u * ((params[4] >> 1) & 3);
    const uint32_t count = std::max<uint32_t>(rom.layout[pcmCount], 1);
    wave = rom.pcmEntry(w & (count - 1));
    q.waveInfo = uint8_t(wave[1] | 8);
    q.waveByte = wave[0];
    ops.append(PcmMode{slot, mode, uint8_t(q.waveInfo >> 4), uint8_t(q.waveInfo & 15)});
    ops.append(PcmPages{slot, q.waveByte, q.config});
  } else {
    const int r = params[24] + 1;
    // Example: params[24] = 5 gives r = 6 and waveInfo 0x26, with low field 6 and high field 1.
    q.waveInfo = uint8_t(r | ((r << 3) & 0xE0));
    ops.append(SynthMode{slot, mode, uint8_t(q.waveInfo & 31), uint8_t(q.waveInfo >> 5)});
  }

  // Pitch.
  const int16_t keyPitch = int16_t(lut(rom.semitonePitch, (key + 12) % 12) + rom.semitonePitch[0] +
                                   ((key + 12) / 12) * 4096 + 0xA000);
  // keyPitch counts 4096 per octave of key + 12 and is scaled by the key-follow factor >> 13; a
  // synth partial adds a fixed base chosen by params[4] bit 0.
  int32_t base = lut(rom.coarsePitch, params[0]) + lut(rom.finePitch, params[1]) + lut(rom.finePitch, patch[3]) +
                 ((int32_t(keyPitch) * lut(rom.keyFollowScale, params[2])) >> 13);
  if (pcm) {
    base += wave[2] | wave[3] << 8;
  } else {
    base += (params[4] & 1) ? 33037 : 37133;
  }
  q.basePitch = uint16_t(std::clamp(base, 0, 0xE800));

  const int Y = velocity - 64;
  const int E = key - 60;
  if (pcm) {
    ops.append(RampB{slot, rampSeg(0, false, 0)});
    q.tvfLevel = 0;
    q.tvfPhase = 6;
  } else {
    const int J = std::clamp((params[7] - 7) * Y + lut(rom.pulseWidthBase, params[6]), 0, 255);
    int32_t K = int8_t(uint8_t(lut(rom.keyFollowIndex, params[25]) - lut(rom.keyFollowIndex, params[2]))) * E;
    K -= biasDistance(params[26], key) * lut(rom.tvfBiasScale, params[27]);
    const int32_t h = int16_t(K) + 16 * (params[23] - 50);
    // The cutoff offset is clamped to -2048 below and 3584 - basePitch / 16 above. L = -2048 gives
    // cutoff 0, L = 0 gives 128, and anything over 2023 gives 255.
    const int32_t L = h < 0 ? std::max(h, -2048) : std::min(h, 3584 - (q.basePitch >> 4));
    const uint8_t cutoff = L > 2023 ? 255 : uint8_t((L + 2056) >> 4);
    q.waveByte = cutoff;
    ops.append(SynthShape{slot, cutoff, uint8_t(J)});
    // tvfDepth saturates at 255 once n reaches 0x4000.
    int32_t n = sra(E, 4 - params[30]) + ((params[29] * velocity / 64 - params[29] + 109) & 0xFF);
    n = (n > 0 ? n & 0xFF : 0) * params[28];
    q.tvfDepth = n < 0x4000 ? uint8_t(n >> 6) : 0xFF;
    q.tvfTimeShift = int8_t(params[31] ? sra(E, 5 - params[31]) : 0);
    const int target = q.tvfDepth * params[37] >> 8;
    const int time = params[32] - q.tvfTimeShift;
    // The first filter segment starts from level 0 here, so phase 1 is next; a time of 0 or less
    // takes rate 0xFF.
    const int rate = time <= 0 ? 0xFF : std::max(lut(rom.rampRate, target) - time, 1);
    ops.append(RampA{slot, rampSeg(uint8_t(target), (rate >> 7) & 1, uint8_t(rate & 0x7F))});
    q.tvfLevel = uint8_t(target);
    q.tvfPhase = 1;
  }

  // Amplitude bias, velocity and start level.
  const int M1 = biasDistance(params[43], key) * lut(rom.tvaBiasScale, params[44]);
  const int M2 = biasDistance(params[45], key) * lut(rom.tvaBiasScale, params[46]);
  // The bias saturates at 255 when either term reaches 8192 or their sum / 32 exceeds 255.
  q.tvaBias = (M1 >= 8192 || M2 >= 8192 || M1 / 32 + M2 / 32 > 255) ? 255 : uint8_t(M1 / 32 + M2 / 32);
  const int O = params[42] - 50;
  // Example: params[42] = 70 and velocity 100 give O = 20 and Y = 36, so the value is 20 - 11 = 9.
  // Bias and velocity must be set before amplitudeLevel, which reads both.
  q.tvaVelocity = uint8_t(std::abs(O) - ((O * Y) >> 6));
  const int S = amplitudeLevel(rom, s, p) - params[24] / 2;
  q.tvaBase = uint8_t(std::max(S, 0));
  // A zero attack time starts straight at the first level, base plus params[54], already in phase
  // 1.
  const bool instant = params[49] == 0;
  const uint8_t target = uint8_t(q.tvaBase + (instant ? params[54] : 0));
  q.tvaPhase = instant ? 1 : 0;
  if (pcm) {
    ops.append(RampA{slot, rampSeg(target, true, 0x7F)});
  } else {
    ops.append(RampB{slot, rampSeg(target, true, 0x7F)});
  }
  q.tvaLevel = target;
  q.tvaTimeShift = int8_t(params[47] ? sra(E, 5 - params[47]) : 0);

  // Pitch envelope.
  uint32_t pv = 21845;
  if (params[9] != 0) {
    const uint32_t x = uint32_t(0x8000 - sra((127 - velocity) * 256, 3 - params[9])) & 0xFFFF;
    pv = (x * 43690u) >> 16;
  }
  q.pitchVelocity = int16_t(pv);
  // Phase 0 makes the first tvpPass evaluate this level and then start the segment toward level
  // index 1.
  q.pitchLevel = q.pitchTarget =
      params[15] == 50 ? 0 : int16_t(sra(int32_t(pv) * (params[15] - 50), 16 - params[8]));
  q.pitchPhase = 0;
  q.lfoOffset = 0;
  q.pitchTimeShift = int8_t(params[10] ? sra(E, 5 - params[10]) : 0);
}

}  // namespace cm64sim
