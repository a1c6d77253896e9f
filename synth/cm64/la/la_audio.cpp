/*
 * Turns timed register writes into audio one 32-sample block at a time. post and postHolding queue
 * writes with a due sample, and queueNext queues only behind a busy slot; renderBlock applies what
 * is due, renders both chips, advances clock, mixes in finishBlock through busFrames, the reverb
 * and the smoothed gain into the output rings, applies newly due writes and returns the slot
 * events sorted by key. Slots 0-31 are chip 0's and 32-63 chip 1's; busyUntil, lastDue and
 * rampWriteTime keep per-slot order and ramp times.
 */
#include "synth/cm64/la/la_audio.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace cm64sim {
namespace la_audio {

uint16_t dacWiring(uint16_t x) {
  // Example: 0x4000 becomes 0x0001 and 0x0001 becomes 0x0002; bit 15 passes unchanged.
  return uint16_t((x & 0x8000) | ((x << 1) & 0x7FFE) | ((x >> 14) & 1));
}

namespace {

// Channels feeding the four DAC lanes; finishBlock sums lanes 0 and 2 (channels 2 and 3) to the
// left and lanes 1 and 3 (6 and 7) to the right.
constexpr int kBusChannel[4] = {2, 6, 3, 7};

uint32_t busFramesScalar(const La32Frame* first, const La32Frame* second, int n, LaBusFrame* bus) {
  uint32_t any = 0;
  for (int k = 0; k < n; ++k) {
    for (int lane = 0; lane < 4; ++lane) {
      const int ch = kBusChannel[lane];
      // The OR is of the raw words, before wiring, so any is zero only when every raw word on
      // these channels was zero.
      any |= uint16_t(first[k].channel[ch]) | uint16_t(second[k].channel[ch]);
      const int32_t sum =
          int16_t(dacWiring(uint16_t(first[k].channel[ch]))) + int16_t(dacWiring(uint16_t(second[k].channel[ch])));
      bus[k].lane[lane] = int16_t(std::clamp(sum, -32768, 32767));
    }
  }
  return any;
}

// A frame's eight channel words in one vector; plain element-wise integer
// arithmetic, so every machine (x86 or Arm) gets its own vector form.
typedef uint16_t BusWords __attribute__((vector_size(16)));
typedef int16_t BusSigned __attribute__((vector_size(16)));
typedef int32_t BusSums __attribute__((vector_size(32)));

BusWords wired(BusWords x) { return (x & 0x8000) | ((x << 1) & 0x7FFE) | ((x >> 14) & 1); }

uint32_t busFramesWide(const La32Frame* first, const La32Frame* second, int n, LaBusFrame* bus) {
  static_assert(sizeof(La32Frame::channel) == sizeof(BusWords));
  BusWords any = {};
  const BusSums lo = {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768};
  const BusSums hi = {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767};
  for (int k = 0; k < n; ++k) {
    BusWords a, b;
    std::memcpy(&a, first[k].channel, sizeof a);
    std::memcpy(&b, second[k].channel, sizeof b);
    any |= a | b;
    // Sums go to 32 bits so two full-scale words cannot wrap before the clamp; all eight channels
    // are wired and summed, then the shuffle keeps 2, 6, 3 and 7 in lane order.
    BusSums sum = __builtin_convertvector((BusSigned)wired(a), BusSums) + __builtin_convertvector((BusSigned)wired(b), BusSums);
    sum = sum < lo ? lo : sum;
    sum = sum > hi ? hi : sum;
    const BusSigned narrow = __builtin_convertvector(sum, BusSigned);
    const auto lanes = __builtin_shufflevector(narrow, narrow, 2, 6, 3, 7);
    std::memcpy(bus[k].lane, &lanes, sizeof bus[k].lane);
  }
  // any was ORed over all eight channels, but only the four bus channels are reported, matching
  // the scalar loop.
  return uint32_t(any[2] | any[6] | any[3] | any[7]);
}

}  // namespace

uint32_t busFrames(const La32Frame* first, const La32Frame* second, int n, LaBusFrame* bus, bool wide) {
  return wide ? busFramesWide(first, second, n, bus) : busFramesScalar(first, second, n, bus);
}

float gainCurve(float v) {
  const float offset = std::bit_cast<float>(0xBC57E21Fu);  // -3.36/255
  const float scale = std::bit_cast<float>(0x3F81B588u);   // 1/(1 - 3.36/255)
  return std::clamp((v + offset) * scale, 0.0f, 1.0f);
}

}  // namespace la_audio

namespace {

// Variant indices of LaOp: 0 and 1 are the two ramp writes whose times rampWriteTime keeps; only
// alternatives 0 to 6 are searched for a slot.
constexpr int kKindRampA = 0;
constexpr int kKindRampB = 1;
constexpr int kLastSlotKind = 6;

}  // namespace

LaAudio::LaAudio()
    : queue(kQueueSize, TimedWrite{0, 0, LaOp{}, 0}),
      ringLeft(kRingFrames, 0.0f),
      ringRight(kRingFrames, 0.0f) {
  std::memset(busyUntil, 0, sizeof busyUntil);
  std::memset(lastDue, 0, sizeof lastDue);
  std::memset(rampWriteTime, 0, sizeof rampWriteTime);
  std::memset(done, 0, sizeof done);
  std::memset(frames, 0, sizeof frames);
}

int LaAudio::slotOf(const LaOp& op) {
  if (int(op.index()) > kLastSlotKind) return -1;
  return std::visit(
      [](const auto& w) -> int {
        if constexpr (requires { w.slot; }) {
          return w.slot & 0x3F;
        } else {
          return -1;
        }
      },
      op);
}

void LaAudio::apply(const LaOp& op) {
  int slot = slotOf(op);
  if (slot >= 0) {
    chips[slot < 32 ? 0 : 1].apply(op);
    return;
  }
  if (const auto* g = std::get_if<GroupWord>(&op)) {
    chips[g->group < 4 ? 0 : 1].apply(op);
  } else if (std::holds_alternative<ControlByte>(op)) {
    chips[0].apply(op);
    chips[1].apply(op);
  } else if (const auto* r = std::get_if<ReverbParams>(&op)) {
    // The program switches at the next reverb block; nothing is reset.
    reverb.selector = uint64_t((r->mode & 3) << 6 | (r->level & 7) << 3 | (r->time & 7));
  } else if (const auto* d = std::get_if<PwmDuty>(&op)) {
    // Duty 0 gives a target of 1 and duty 255 a target of 0.
    gainTarget = float(d->duty) / -255.0f + 1.0f;
  }
}

void LaAudio::timed(uint64_t time, const LaOp& op, bool holding) {
  // A write lands at the boundary after the block that holds its time.
  uint64_t due = std::max((time / 4000) * 32 + 32, clock);
  // A full queue drops the write before any per-slot state changes.
  if (queued == kQueueSize) {
    ++droppedWrites;
    return;
  }
  int s = slotOf(op);
  if (s >= 0) {
    // One slot's writes never overtake each other.
    due = std::max({due, busyUntil[s], lastDue[s]});
    lastDue[s] = due;
    // A holding write keeps the slot busy for a whole block, so its next write lands at least
    // kBlock later.
    if (holding) busyUntil[s] = due + kBlock;
    int kind = int(op.index());
    if (kind == kKindRampA || kind == kKindRampB) rampWriteTime[kind][s] = time;
  }
  queue[queued++] = TimedWrite{time, due, op, 0};
}

void LaAudio::post(uint64_t time, const LaOp& op) { timed(time, op, false); }

void LaAudio::postHolding(uint64_t time, const LaOp& op) { timed(time, op, true); }

void LaAudio::queueNext(uint64_t time, const LaOp& op) {
  int s = slotOf(op);
  // Non-slot writes, and slot writes whose slot is neither busy nor has writes due after clock,
  // are applied at once instead of queued.
  if (s < 0 || std::max(busyUntil[s], lastDue[s]) <= clock) {
    apply(op);
    return;
  }
  if (queued == kQueueSize) {
    ++droppedWrites;
    return;
  }
  // The slot is marked in deferredSlots, so renderBlock drops its end events while this write
  // waits.
  uint64_t due = std::max({clock, busyUntil[s], lastDue[s]});
  lastDue[s] = due;
  deferredSlots |= uint64_t(1) << s;
  queue[queued++] = TimedWrite{time, due, op, 1};
}

void LaAudio::applyDue() {
  // Applies due writes in queue order, so one slot's writes keep posting order, and compacts the
  // rest in place; deferredSlots is rebuilt from the deferred writes still waiting.
  deferredSlots = 0;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < queued; ++i) {
    TimedWrite& w = queue[i];
    if (w.due <= clock) {
      apply(w.op);
      continue;
    }
    if (w.deferred) {
      int s = slotOf(w.op);
      if (s >= 0) deferredSlots |= uint64_t(1) << s;
    }
    if (kept != i) queue[kept] = w;
    ++kept;
  }
  queued = kept;
}

LaAudio::DoneList LaAudio::renderBlock() {
  applyDue();
  // Slots whose deferred writes are still pending after the first pass report no events this
  // block.
  uint64_t waiting = deferredSlots;
  for (int c = 0; c < 2; ++c) {
    chips[c].endMask = 0;
    chips[c].block(kBlock, frames[c]);
  }
  clock += kBlock;
  finishBlock();
  applyDue();
  uint64_t events = (uint64_t(chips[0].endMask) | uint64_t(chips[1].endMask) << 32) & ~waiting;
  doneCount = 0;
  for (int s = 0; s < 64; ++s) {
    if (!(events >> s & 1)) continue;
    const La32& chip = chips[s >> 5];
    uint8_t code = chip.endCode[s & 31];
    uint64_t key = chip.endTime[s & 31];
    // A ramp event older than the latest segment written to that ramp is
    // stale: the firmware has already moved on.
    if ((code & 0x80) && key * 125 < rampWriteTime[(code >> 5) & 1][s] * 32) continue;
    int at = doneCount;
    // Insertion by key; the strict > keeps equal keys in slot order. At most one event per slot
    // fits the 64 entries.
    while (at > 0 && done[at - 1].time > key) {
      done[at] = done[at - 1];
      --at;
    }
    done[at] = Done{key, code, uint8_t(s)};
    ++doneCount;
  }
  return {done, doneCount};
}

void LaAudio::finishBlock() {
  LaBusFrame bus[kBlock];
  const uint32_t any = la_audio::busFrames(frames[0], frames[1], kBlock, bus);
  float left[kBlock], right[kBlock];
  // Silent chips, a quiet reverb and a settled gain yield zeros without running the reverb.
  if (any == 0 && reverb.quiet && gainCurrent == gainTarget) {
    std::fill(left, left + kBlock, 0.0f);
    std::fill(right, right + kBlock, 0.0f);
  } else {
    float revLeft[kBlock] = {}, revRight[kBlock] = {};
    // Without a reverb ROM there are no programs: the reverb adds nothing
    // and stays quiet.
    if (reverb.hasPrograms()) reverb.block(bus, revLeft, revRight, kBlock);
    const bool reverbQuiet = reverb.quiet;
    float gain[kBlock];
    if (gainCurrent == gainTarget) {
      std::fill(gain, gain + kBlock, la_audio::gainCurve(gainCurrent));
    } else {
      const float coefficient = std::bit_cast<float>(0x3B7947E2u);
      const float snap = std::bit_cast<float>(0x37800000u);  // 2^-16
      float current = gainCurrent;
      for (int k = 0; k < kBlock; ++k) {
        float diff = gainTarget - current;
        // One-pole step toward gainTarget per sample, snapping once within 2^-16 so the equality
        // tests on the gain can become true.
        current = std::fabs(diff) < snap ? gainTarget : std::fma(diff, coefficient, current);
        gain[k] = la_audio::gainCurve(current);
      }
      gainCurrent = current;
    }
    const float wet = std::bit_cast<float>(0x3F2E147Bu);  // 0.68
    for (int k = 0; k < kBlock; ++k) {
      float l = float(bus[k].lane[0] + bus[k].lane[2]);
      float r = float(bus[k].lane[1] + bus[k].lane[3]);
      if (!reverbQuiet) {
        l = std::fma(wet, revLeft[k], l);
        r = std::fma(wet, revRight[k], r);
      }
      left[k] = gain[k] * l;
      right[k] = gain[k] * r;
    }
  }
  if (ringFill > kRingFrames - kBlock) {
    // Undrained rings keep the newest frames.
    ringRead = (ringRead + kBlock) & (kRingFrames - 1);
    ringFill -= kBlock;
  }
  for (int k = 0; k < kBlock; ++k) {
    // kRingFrames is a power of two, so the mask wraps positions; new frames go after the ringFill
    // unread ones.
    uint64_t at = (ringRead + ringFill + uint64_t(k)) & (kRingFrames - 1);
    ringLeft[at] = left[k];
    ringRight[at] = right[k];
  }
  ringFill += kBlock;
}

bool LaAudio::idle() const {
  if (queued != 0 || !reverb.quiet || gainCurrent != gainTarget) return false;
  for (const La32& chip : chips) {
    for (int32_t v : chip.lastOut)
      if (v != 0) return false;
    // A nonzero idleLevel makes every slot count; otherwise only activeMask's slots must be in
    // silentMask.
    uint32_t counting = chip.idleLevel != 0 ? ~0u : chip.activeMask;
    if (counting & ~chip.silentMask) return false;
    for (const auto& g : chip.groups)
      if (!g.settled) return false;
  }
  return true;
}

void LaAudio::stopVoices() {
  uint64_t kept = 0;
  for (uint64_t i = 0; i < queued; ++i) {
    if (slotOf(queue[i].op) >= 0) continue;
    if (kept != i) queue[kept] = queue[i];
    ++kept;
  }
  queued = kept;
  std::memset(busyUntil, 0, sizeof busyUntil);
  std::memset(lastDue, 0, sizeof lastDue);
  std::memset(rampWriteTime, 0, sizeof rampWriteTime);
  deferredSlots = 0;
  for (int s = 0; s < 32; ++s) {
    chips[0].writePitch(s, 0xFFFF);
    chips[1].writePitch(s, 0xFFFF);
  }
}

void LaAudio::reset() {
  chips[0].reset();
  chips[1].reset();
  // Only chip 1's slots get pitch 0xFFFF here; apply sends groups 4-7 to chip 1 as well.
  for (int s = 0; s < 32; ++s) chips[1].writePitch(s, 0xFFFF);
  for (uint8_t g = 0; g < 4; ++g) {
    apply(GroupWord{uint8_t(4 + g), 0, 0});
    apply(GroupWord{uint8_t(4 + g), 1, 0x8000});
    apply(GroupWord{uint8_t(4 + g), 2, 0xFFFF});
  }
  reverb.restart();
  gainTarget = gainCurrent = 1.0f;
  queued = 0;
  std::memset(busyUntil, 0, sizeof busyUntil);
  std::memset(lastDue, 0, sizeof lastDue);
  std::memset(rampWriteTime, 0, sizeof rampWriteTime);
  deferredSlots = 0;
  clock = 0;
  ringRead = ringFill = 0;
  droppedWrites = 0;
}

}  // namespace cm64sim
