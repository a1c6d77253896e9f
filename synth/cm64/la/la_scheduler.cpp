/*
 * Runs the control CPU's main loop against the audio renderer in 32-sample blocks of 4000 units.
 * For each block, prologue releases the MIDI bytes due in it and charges their interrupt cost. The
 * loop then alternates between taking a completed message whose ready time has come and running
 * one pitch pass over the next busy partial, until CPU time reaches the block's end. After
 * rendering, each slot event the block reports runs through segmentEnd. Firmware routines append
 * writes to the shared op buffer, which callers post and empty, stamping each write with the CPU
 * time the firmware would have made it.
 */
#include "synth/cm64/la/la_scheduler.h"

#include <algorithm>

namespace cm64sim {

namespace {

// Interrupt and main-loop costs, 4 MHz units.
constexpr uint64_t kStatusByte = 193;
constexpr uint64_t kDataByte = 218;
constexpr uint64_t kLoopOverhead = 48;
constexpr uint64_t kTakeMessage = 374;
constexpr uint64_t kReleaseEach = 413;
// One 32-sample block: 32 × 125.
constexpr uint64_t kBlockUnits = 4000;
constexpr uint64_t kUnitsPerSample = 125;
// Just over one second of CPU time; abortWait cuts the note once this much has passed.
constexpr uint64_t kWaitLimit = 4000001;

// Counts multiples of m in (from, to]: from 12000, to 16000, m 12494 gives 1 − 0 = 1.
uint64_t multiplesIn(uint64_t from, uint64_t to, uint64_t m) { return to / m - from / m; }

bool isPcmMode(const LaOp& op) { return std::holds_alternative<PcmMode>(op); }
bool isStartMarker(const LaOp& op) {
  const Pitch* p = std::get_if<Pitch>(&op);
  return p && p->pitch == 0xFFFF;
}

}  // namespace

// Exact kExt rows first. Other codes fall back by bit, testing 4, then 2, then 8, so 6 costs 603
// and 10 costs 382.
uint32_t lacost::extCost(int result, int ops) {
  switch (result) {
    case 0: return 147;
    case 1: return 62;
    case 2: return 382;
    case 4: return 603;
    case 28: return ops <= 3 ? 634 : ops == 4 ? 970 : 673;
    default:
      if (result & 4) return 603;
      if (result & 2) return 382;
      if (result & 8) return 634;
      return 603;
  }
}

LaScheduler::LaScheduler(Cm32lControl& c, LaAudio& a) : control(c), audio(a) {
  pacer.suppressRunningStatus = 1;
  reset();
}

void LaScheduler::reset() {
  pacer.reset();
  queue.reset();
  readyHead = readyCount = 0;
  passPartial = 0;
  forcedAborts = 0;
  cpuTime = 0;
  pacedUntil = 0;
  audio.reset();
  control.reset();
  // The control reset's writes go straight to the audio side rather than through the timed queue.
  LaOpBuffer& buffer = ops();
  for (uint64_t i = 0; i < buffer.count; ++i) {
    if (observer) observer->op(0, buffer.ops[i], LaObserver::Post::Immediate);
    audio.apply(buffer.ops[i]);
  }
  // Power-on sets the output level at once rather than sliding to it.
  audio.gainCurrent = audio.gainTarget;
  buffer.clear();
  // Records the duty in force, so a pass posts PwmDuty only after the volume changes.
  pwmShadow = lut(control.rom.volumeDuty, state().appliedVolume);
}

void LaScheduler::post(uint64_t t, const LaOp& op) {
  if (observer) observer->op(t, op, LaObserver::Post::Timed);
  audio.post(t, op);
}

void LaScheduler::postHolding(uint64_t t, const LaOp& op) {
  if (observer) observer->op(t, op, LaObserver::Post::Holding);
  audio.postHolding(t, op);
}

void LaScheduler::queueNext(uint64_t t, const LaOp& op) {
  if (observer) observer->op(t, op, LaObserver::Post::Next);
  audio.queueNext(t, op);
}

void LaScheduler::postOps(uint64_t t) {
  LaOpBuffer& buffer = ops();
  for (uint64_t i = 0; i < buffer.count; ++i) post(t, buffer.ops[i]);
  buffer.clear();
}

void LaScheduler::setVoiceLimit(int n) {
  // Clamped to 32–64 and rounded down to even: 45 gives 44, 70 gives 64.
  n = std::clamp(n, 32, 64) & ~1;
  if (n == state().partialCount) return;
  control.setVoiceLimit(n);
  postOps(cpuTime);
  audio.stopVoices();
  if (passPartial >= n) passPartial = 0;
}

uint64_t LaScheduler::skipIdle(uint64_t target) {
  const LaState& s = state();
  // Skips only with no queued message, every partial free, the duty unchanged and the audio idle;
  // otherwise returns 0.
  if (queue.count != 0 || s.freeCount != s.partialCount ||
      lut(control.rom.volumeDuty, s.appliedVolume) != pwmShadow || !audio.idle())
    return 0;
  // Stops at the block start before the next MIDI byte: a byte due at sample 1000 caps the target
  // at 992.
  if (pacer.entryCount > 0) target = std::min(target, pacer.nextByteTime() & ~uint64_t(31));
  if (target <= audio.clock) return 0;
  const uint64_t skipped = target - audio.clock;
  for (La32& chip : audio.chips) {
    chip.now += skipped;
    chip.endMask = 0;
    chip.renderedMask = 0;
  }
  audio.clock = target;
  passPartial = 0;
  // pacedUntil equals the new clock, so the next prologue runs for the first block after the skip.
  cpuTime = std::max(cpuTime, kUnitsPerSample * target);
  pacedUntil = target;
  return skipped;
}

void LaScheduler::runUntil(uint64_t target) {
  // target is in CPU units; a block runs only if its end, 125 × clock + 4000, is at or before
  // target.
  while (kUnitsPerSample * audio.clock + kBlockUnits <= target) {
    cpuTime = prologue(cpuTime);
    while (cpuTime < kUnitsPerSample * audio.clock + kBlockUnits) {
      // CPU time may overrun the block end; the excess carries into the next block.
      if (queue.count != 0 && readyCount != 0 && readyTimes[readyHead] <= cpuTime + kLoopOverhead) {
        cpuTime = message(cpuTime + kLoopOverhead);
      } else {
        cpuTime = pass(cpuTime + kLoopOverhead);
      }
    }
    const LaAudio::DoneList done = audio.renderBlock();
    for (int i = 0; i < done.count; ++i) cpuTime = segmentEnd(cpuTime, done.events[i]);
  }
}

uint64_t LaScheduler::prologue(uint64_t t) {
  const uint64_t c = audio.clock;
  // Runs once per block: a repeat call before the clock advances returns t unchanged.
  if (pacedUntil >= c + 32) return t;
  pacedUntil = c + 32;
  const uint64_t S = kUnitsPerSample * c, E = S + kBlockUnits;
  // Bytes due before the block end are fed in order, 193 units per status byte and 218 per data
  // byte.
  while (pacer.entryCount > 0 && kUnitsPerSample * pacer.nextByteTime() < E) {
    const uint8_t b = pacer.pop();
    if (observer) observer->midiByte(pacer.lastByteTime, b);
    const uint64_t cost = (b & 0x80) ? kStatusByte : kDataByte;
    const int32_t lostBefore = queue.lost;
    if (queue.feed(b)) {
      // A change in the lost count empties the ready-time ring before the new time is added.
      if (queue.lost != lostBefore) readyHead = readyCount = 0;
      readyTimes[(readyHead + readyCount) % LaMidiQueue::kEntries] =
          kUnitsPerSample * pacer.lastByteTime + cost;
      ++readyCount;
    }
    t += cost;
  }
  // Adds 73, 184 and 92 units per multiple of 524288, 39998 and 12494 in (S, E]; the block
  // 12000–16000 gains 92.
  return t + 73 * multiplesIn(S, E, 524288) + 184 * multiplesIn(S, E, 39998) + 92 * multiplesIn(S, E, 12494);
}

uint64_t LaScheduler::message(uint64_t t) {
  const LaMidiQueue::Entry record = queue.entries[queue.head];
  const LaMessage m = LaMidiQueue::unpack(record.message);
  uint64_t length = 0;
  // The exclusive body is copied out, capped at sysexCopy's size, before the head moves on.
  if (m.status == 0xF0 && record.length > 0) {
    length = std::min<uint64_t>(record.length, sysexCopy.size());
    std::copy_n(queue.data.begin() + std::ptrdiff_t(record.offset), length, sysexCopy.begin());
  }
  queue.head = (queue.head + 1) % LaMidiQueue::kEntries;
  --queue.count;
  readyHead = (readyHead + 1) % LaMidiQueue::kEntries;
  --readyCount;
  t += kTakeMessage;
  if (m.status == 0xF0) {
    t = sysex(t, std::span<const uint8_t>(sysexCopy.data(), length));
  } else if (m.status < 0xF0) {
    // Runs once for each part whose channel byte equals the low nibble; system messages other than
    // F0 cost only the take.
    for (int part = 0; part < kLaParts; ++part) {
      if (state().system[kChannelAt + part] == (m.status & 15)) t = routine(t, part, m);
    }
  }
  if (observer) observer->messageDone(t, m);
  return t;
}

uint64_t LaScheduler::pass(uint64_t t) {
  // The loop overhead is taken back off: each skipped free partial costs 29 units, and the totals
  // below cover the rest.
  const uint64_t T = t - kLoopOverhead;
  LaState& s = state();
  int p = passPartial;
  const int N = s.partialCount;
  uint64_t skipped = 0;
  while (p < N && s.element[2 * p].slotState == kSlotFree) {
    ++p;
    ++skipped;
  }
  const uint64_t at = T + 29 * skipped;
  // Past the last partial the cursor wraps; this pass costs 1101, posting a new duty at +156 only
  // when it changed.
  if (p >= N) {
    passPartial = 0;
    const uint8_t d = lut(control.rom.volumeDuty, s.appliedVolume);
    if (d != pwmShadow) {
      pwmShadow = d;
      post(at + 156, PwmDuty{d});
    }
    return at + 1101;
  }
  passPartial = p + 1;
  // The ticks are the CPU time at +226 and +658, divided by 2048 and cut to 16 bits.
  const TvpPath path = tvpPass(control.rom, s, ops(), p, uint16_t((at + 226) >> 11), uint16_t((at + 658) >> 11));
  const lacost::TvpRow row = tvpCost(path);
  postOps(at + row.opTime);
  const uint64_t end = at + row.total;
  const PartialState& q = s.partial[p];
  if (q.tvaPhase == 5 && q.params[57] != 0) {
    sustainFollow(control.rom, s, ops(), p);
    postOps(end + 291);
    return end + 366;
  }
  return end;
}

uint64_t LaScheduler::segmentEnd(uint64_t t, const LaAudio::Done& done) {
  if (observer) observer->event(t, done);
  uint8_t event = done.event;
  const int slot = done.slot & 63;
  const La32& chip = audio.chips[slot >> 5];
  LaOpBuffer& buffer = ops();
  // Up to eight events of one slot are handled in one interrupt, each charged by result and write
  // count.
  for (int cycle = 0; cycle < 8; ++cycle) {
    const uint64_t before = buffer.count;
    const int result = irqEvent(control.rom, state(), buffer, event, slot >> 5);
    const int k = int((buffer.count - before) & 0xFF);
    t += lacost::extCost(result, k);
    for (uint64_t i = before; i < buffer.count; ++i) queueNext(t, buffer.ops[i]);
    buffer.clear();
    // Stops on no writes, a deferred slot, or a next event keyed at or past 32 × clock + 32 (3232
    // at clock 100).
    if (k == 0 || (audio.deferredSlots >> slot & 1)) break;
    const La32::CachedEvent next = chip.slotEvent(slot & 31);
    if (next.key >= 32 * audio.clock + 32) break;
    event = next.code;
  }
  return t;
}

lacost::TvpRow LaScheduler::tvpCost(TvpPath path) {
  const uint16_t flags = uint16_t(path & 0x1FF), count = uint16_t((path >> 16) & 0xFF);
  for (const lacost::TvpRow& row : lacost::kTvp)
    if (row.flags == flags && row.count == count) return row;
  auto rowOf = [](uint16_t f) {
    for (const lacost::TvpRow& row : lacost::kTvp)
      if (row.flags == f && row.count == 0) return row;
    return lacost::kTvp[0];
  };
  // Without an exact row, the count-0 row of the first flag found among 0x002, 0x008, 0x010 is
  // used: 0x1FC with count 2 costs 879.
  if (flags & 0x002) return rowOf(0x182);
  if (flags & 0x008) return rowOf(0x1CC);
  if (flags & 0x010) return rowOf(0x1D4);
  return rowOf(0x184);
}

uint64_t LaScheduler::noteOn(uint64_t t, int part, int key, int velocity) {
  t += 863;
  NoteOnJob job;
  int result = noteOnBegin(control.rom, state(), ops(), job, part, key, velocity, ReleaseClock(t));
  // Result 1: writes so far are posted and abortWait renders until the slot empties; stage 1 then
  // retries the steal.
  while (result == 1) {
    postOps(t);
    t = abortWait(t, job.waitSlot);
    if (job.stage != 1) break;
    result = lafw::noteOnSteal(control.rom, state(), ops(), job);
  }
  // Each partial's setup is posted when the firmware has finished it; the
  // start pitches come last and hold their slots for a block.
  LaOpBuffer& buffer = ops();
  uint64_t i = 0;
  while (i < buffer.count && !isStartMarker(buffer.ops[i])) post(t, buffer.ops[i++]);
  // A start group runs up to the next Pitch op and costs 1864 if it sets a PCM mode, else 2308.
  while (i < buffer.count && isStartMarker(buffer.ops[i])) {
    uint64_t j = i + 1;
    bool pcm = false;
    for (; j < buffer.count && !std::holds_alternative<Pitch>(buffer.ops[j]); ++j) pcm = pcm || isPcmMode(buffer.ops[j]);
    t += pcm ? 1864 : 2308;
    for (; i < j; ++i) post(t, buffer.ops[i]);
  }
  for (; i < buffer.count; ++i) postHolding(t, buffer.ops[i]);
  buffer.clear();
  return t;
}

uint64_t LaScheduler::abortWait(uint64_t t, int n) {
  LaState& s = state();
  if (s.note[n].partials == kNone) return t;
  const uint64_t start = t;
  do {
    // Only blocks and their slot events run here; no messages or pitch passes.
    t = std::max(t, kUnitsPerSample * audio.clock + kBlockUnits);
    const LaAudio::DoneList done = audio.renderBlock();
    for (int i = 0; i < done.count; ++i) t = segmentEnd(t, done.events[i]);
    t = prologue(t);
    if (s.note[n].partials == kNone) return t;
  } while (t - start < kWaitLimit);
  // At the limit the note is cut and its writes handed over with queueNext.
  control.cutNote(n);
  LaOpBuffer& buffer = ops();
  for (uint64_t i = 0; i < buffer.count; ++i) queueNext(t, buffer.ops[i]);
  buffer.clear();
  ++forcedAborts;
  return t;
}

uint64_t LaScheduler::routine(uint64_t t, int part, LaMessage m) {
  LaState& s = state();
  switch (m.status >> 4) {
    case 0x9:
      if (m.data2 > 0) return noteOn(t, part, m.data1, m.data2);
      [[fallthrough]];
    case 0x8: {
      const uint64_t at = t + 346;
      return releases(at, noteOff(s, ops(), part, m.data1, ReleaseClock(at)));
    }
    case 0xB: {
      const uint64_t at = t + 292;
      return releases(at, controlChange(control.rom, s, ops(), part, m.data1, m.data2, ReleaseClock(at)));
    }
    case 0xC:
      // Patch memory entry data1 replaces the part's first eight patch temp bytes.
      if (part == kRhythmPart) return t;
      std::copy_n(s.patchMemory[m.data1 & 127], 8, s.patchTemp[part]);
      return reload(t, part);
    case 0xE: {
      const int32_t v = m.data1 | m.data2 << 7;
      // floor((v - 8192) x 683 x range / 16384): 683 / 2 units per semitone
      s.parts[part].bend = int16_t((v - 8192) * 683 * s.patchTemp[part][4] >> 14);
      return t + 353;
    }
    default: return t;
  }
}

uint64_t LaScheduler::releases(uint64_t t, int n) {
  // n released partials at 413 units each; writes spread evenly, so n = 2 over four ops lands at
  // +206, +413, +619, +826.
  const uint64_t E = kReleaseEach * uint64_t(n & 0xFF);
  LaOpBuffer& buffer = ops();
  const uint64_t N = buffer.count;
  for (uint64_t i = 0; i < N; ++i) post(t + (i + 1) * E / N, buffer.ops[i]);
  buffer.clear();
  return t + E;
}

uint64_t LaScheduler::reload(uint64_t t, int part) {
  const uint64_t at = t + 979;
  const uint64_t after = releases(at, releasePart(state(), ops(), part, ReleaseClock(at)));
  state().parts[part].hold = 0;
  if (part != kRhythmPart) state().loadTimbreTemp(control.rom, part);
  return after + 17888;
}

uint64_t LaScheduler::sysex(uint64_t t, std::span<const uint8_t> m) {
  LaState& s = state();
  const SysexResult r = storeSysex(control.rom, s, control.reverbRegs, ops(), m);
  // 2661 flat up to 10 bytes; otherwise 254 per byte plus 121, so 20 bytes cost 5201.
  t += m.size() <= 10 ? 2661 : 254 * m.size() + 121;
  if (r.second & 1) {
    t += 226;
    postOps(t);
  }
  // Writes not posted above, when bit 0 is clear, are dropped.
  ops().clear();
  for (int k = 0; k < kLaParts; ++k) {
    // Bit 16 + k reloads part k, else bit 32 + k only releases it; bit 48 + k also restores its
    // controllers and lifts the pedal.
    if (r.first >> (16 + k) & 1) {
      t = reload(t, k);
    } else if (r.first >> (32 + k) & 1) {
      const int n = releasePart(s, ops(), k, ReleaseClock(t));
      t = releases(t + 979, n);
    }
    if (r.first >> (48 + k) & 1) {
      const int n = releasePart(s, ops(), k, ReleaseClock(t));
      const uint64_t at = releases(t + 979, n) + 292;
      PartRuntime& p = s.parts[k];
      p.level = p.expression = 100;
      p.modulation = 0;
      p.hold = 0;
      p.bend = 0;
      t = releases(at, lafw::holdOff(s, ops(), k, ReleaseClock(at)));
    }
  }
  if (r.second & 256) return allReset(t);
  return t;
}

uint64_t LaScheduler::allReset(uint64_t t) {
  LaState& s = state();
  t += 3207;
  for (int k = 0; k < kLaParts; ++k) t = releases(t, releasePart(s, ops(), k, ReleaseClock(t)));
  s.resetMemory(control.rom, true);
  control.reverbRegs = LaReverbRegs{};
  // Carries 0, 5, 3, the values resetMemory puts in system bytes 1–3; posted at +27286 without
  // advancing t.
  ops().append(ReverbParams{0, 5, 3});
  postOps(t + 27286);
  for (int k = 0; k < 8; ++k) {
    s.parts[k].hold = 0;
    s.loadTimbreTemp(control.rom, k);
  }
  control.laInit();
  s.voiceInit();
  t += 379012;
  postOps(t);
  return t;
}

}  // namespace cm64sim
