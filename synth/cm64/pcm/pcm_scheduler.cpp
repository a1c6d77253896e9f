/*
 * Drives the control model's clock along with the interrupt work it receives. runUntil alternates
 * blockEnd with one main-loop step, which either parses a received byte or runs a pass. blockEnd
 * hands over the MIDI bytes, timer ticks and segment ends due by the current block boundary. Each
 * step charges its cost to work.clock. When the control model is quiet, skipQuietPasses jumps over
 * idle passes, stopping before the next tick, MIDI byte or board event. PcmWork forwards blockEnd
 * and boardBusy back here through owner.
 */
#include "synth/cm64/pcm/pcm_scheduler.h"

#include <algorithm>
#include <bit>

namespace cm64sim::pcm {

namespace {

constexpr uint16_t kMidiBit = 0x40;
constexpr uint16_t kTimerBit = 0x20;
constexpr uint16_t kBoardBit = 0x80;
constexpr uint8_t kSensingChecks = 40;

uint64_t roundUpToBlock(uint64_t units) {
  return (units + PcmScheduler::kBlockUnits - 1) / PcmScheduler::kBlockUnits * PcmScheduler::kBlockUnits;
}

}  // namespace

PcmScheduler::PcmScheduler(Cm32pControl& c, PcmBoard& b, MidiPacer& p) : control(&c), board(&b), pacer(&p) {
  work.owner = this;
}

void PcmScheduler::reset() {
  board->resetHardware();
  // Power-on starts silent, at master level 255 and gain 0. After powerOn, the gain is set
  // straight to its target without gliding.
  board->masterLevel = 255;
  board->gain = 0.0f;
  pacer->reset();
  work.clock = 0;
  nextTick = kPowerOnTick;
  control->powerOn(work);
  board->gain = board->targetGain();
}

bool PcmScheduler::boardBusy() const {
  // The board is busy while segment ends wait, a voice is carried, or an active voice has a
  // countdown set.
  if (board->doneEarlier != 0 || board->doneLatest != 0 || board->carried != 0) return true;
  for (const Lp& lp : board->players) {
    for (uint32_t on = lp.active; on != 0; on &= on - 1) {
      if (lp.countdown[size_t(std::countr_zero(on))] != Lp::kNever) return true;
    }
  }
  return false;
}

void PcmWork::blockEnd(uint16_t mask) { owner->blockEnd(*this, mask); }

bool PcmWork::boardBusy() const { return owner->boardBusy(); }

void PcmScheduler::blockEnd(Work& w, uint16_t mask) {
  Cm32pControl& c = *control;
  // Interrupt work is due by the block boundary at or below the current clock.
  const uint64_t start = w.clock / kBlockUnits * kBlockUnits;
  if (mask & kMidiBit) {
    uint64_t time = 0;
    uint8_t byte = 0;
    // The limit releases every byte timed at or before the boundary's frame. Each byte charges the
    // receive-interrupt cost.
    while (pacer->next(start / kUnitsPerFrame + 1, time, byte)) {
      w.clock += kPcmCosts[kCostReceive];
      // The ring is full when rxWrite + 1 (16-bit wrap) meets rxRead, and the byte is then lost.
      // Bytes up to F7h are queued, FEh only marks sensing, and other real-time bytes are dropped.
      // Every byte restarts the sensing count.
      if (c.rxRead == uint16_t(c.rxWrite + 1)) {
        c.rxOverflow = 1;
      } else if (byte <= 0xF7) {
        c.rxRing[c.rxWrite] = byte;
        ++c.rxWrite;
      } else if (byte == 0xFE) {
        c.sensingSeen = 1;
      }
      c.sensingCountdown = kSensingChecks;
    }
  }
  if (mask & kTimerBit) {
    while (nextTick <= start) {
      // The sensing count drops on every second tick, judged from effect 0's count before its
      // increment. At zero, with sensing seen, a timeout is flagged.
      const bool second = (c.effects[0].ticks & 1) != 0;
      for (RccImage& e : c.effects) ++e.ticks;
      ++c.timerTicks;
      if (second) {
        if (c.sensingCountdown > 0) {
          --c.sensingCountdown;
        } else if (c.sensingSeen) {
          c.sensingSeen = 0;
          c.sensingTimeout = 1;
        }
      }
      nextTick += kTickUnits;
      w.clock += kPcmCosts[kCostTimer];
    }
  }
  if (mask & kBoardBit) {
    const uint64_t now = w.clock;
    // The board renders only up to the boundary at or below now, which already includes the MIDI
    // and timer costs above.
    const uint64_t frame = now / kBlockUnits * PcmBoard::kBlock;
    while (board->clock < frame) board->block();
    uint64_t events = board->doneEarlier | board->carried;
    board->doneEarlier = 0;
    // doneLatest is delivered only once its block has ended by the control clock. Otherwise it
    // waits for a later board event.
    if (board->doneTime <= now / kUnitsPerFrame) {
      events |= board->doneLatest;
      board->doneLatest = 0;
    }
    // An armed voice among the delivered ones is carried and delivered once more at the next board
    // event. Ends are handled from the lowest voice bit up.
    board->carried = board->armed & events;
    board->armed &= ~events;
    for (; events != 0; events &= events - 1) c.segmentEnd(w, std::countr_zero(events));
  }
}

bool PcmScheduler::skipQuietPasses(uint64_t target) {
  // The horizon is the earliest of the next tick, the next MIDI byte and, when the board is busy,
  // the next block boundary, each rounded up to a boundary.
  uint64_t h = roundUpToBlock(nextTick);
  if (pacer->eventCount > 0) h = std::min(h, roundUpToBlock(pacer->nextTime() * kUnitsPerFrame));
  if (boardBusy()) h = std::min(h, (work.clock / kBlockUnits + 1) * kBlockUnits);
  if (h <= work.clock) return false;
  // One idle pass costs 4 + 2608 + 46 = 2658 units with no live voices.
  const uint64_t u = kPcmCosts[kCostStep] + kPassBodyIdle + kPcmCosts[kCostPassClose] +
                     kPcmCosts[kCostQuietVoice] * uint64_t(std::popcount(control->alloc.liveVoices));
  // Only passes that end at or before h are skipped: a pass that runs past
  // h would take the due work inside itself, and segment ends taken there
  // stamp their writes with that earlier clock.
  const uint64_t k = std::min((target - work.clock + u - 1) / u, (h - work.clock) / u);
  // Example: with clock 0, target 10000, horizon 8000 and u 2658, the target allows 4 passes but
  // the horizon only 3, so the clock reaches 7974.
  if (k == 0) return false;
  work.clock += k * u;
  skippedPasses += k;
  return true;
}

void PcmScheduler::runUntil(uint64_t t) {
  const uint64_t target = t * kUnitsPerFrame;
  // A waiting received byte is always parsed before any pass runs.
  while (work.clock < target) {
    blockEnd(work, kMaskAll);
    if (skipping && control->quiet() && skipQuietPasses(target)) continue;
    work.run(kPcmCosts[kCostStep], kMaskAll);
    if (control->rxRead != control->rxWrite) {
      control->parseByte(work);
    } else {
      control->pass(work);
    }
  }
  while (board->clock < t) board->block();
}

}  // namespace cm64sim::pcm
