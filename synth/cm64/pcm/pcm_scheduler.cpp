#include "synth/cm64/pcm/pcm_scheduler.h"

namespace cm64sim::pcm {

PcmScheduler::PcmScheduler(Cm32pControl& c, PcmBoard& b, MidiPacer& p) : control(&c), board(&b), pacer(&p) {
  work.owner = this;
}

void PcmScheduler::reset() {
  board->resetHardware();
  board->masterLevel = 255;
  board->gain = 0.0f;
  pacer->reset();
  counters.fill(0);
  work.time = 0;
  work.words.fill(0);
  work.countdown = kPowerOnCountdown;
  control->powerOn(work);
  board->gain = board->targetGain();
}

void PcmScheduler::runUntil(uint64_t t) {
  if (work.time < t * kUnitsPerFrame) work.time = t * kUnitsPerFrame;
  while (board->clock < t) board->block();
}

}  // namespace cm64sim::pcm
