// The timing of the CM-32P's control model in 4 MHz units (125 per 32 kHz
// frame) against the board's sample clock: routines charge fixed costs,
// and the work the real CPU did in interrupts (MIDI reception, the timer,
// board events) happens at the 32-frame block boundaries the clock
// crosses.
#pragma once

#include <cstdint>

#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/midi_pacer.h"
#include "synth/cm64/pcm/pcm_board.h"
#include "synth/cm64/pcm/pcm_costs.h"
#include "synth/cm64/pcm/pcm_work.h"

namespace cm64sim::pcm {

class PcmScheduler {
 public:
  static constexpr uint64_t kUnitsPerFrame = 125;
  static constexpr uint64_t kBlockUnits = PcmWork::kBlockUnits;
  static constexpr uint64_t kPowerOnTick = 19997;
  static constexpr uint64_t kTickUnits = 20058;  // the timer's period, 5.0145 ms

  using Work = PcmWork;

  PcmScheduler(Cm32pControl& control, PcmBoard& board, MidiPacer& pacer);
  PcmScheduler(const PcmScheduler&) = delete;
  PcmScheduler& operator=(const PcmScheduler&) = delete;

  // Power-on of the PCM part: hardware reset, queue emptied, control model
  // powered on, the gain settled at the master level's.
  void reset();
  // Runs the control model until its clock reaches t × 125, then renders
  // the board up to sample time t.
  void runUntil(uint64_t t);
  // The block-boundary work the mask lets through: bit 6 MIDI bytes into
  // the receive ring, bit 5 timer ticks, bit 7 board segment-end events.
  void blockEnd(Work& work, uint16_t mask);
  // Accounts in one step a run of passes that would change nothing, none
  // of them running past the next moment anything could happen; true when
  // it advanced.
  bool skipQuietPasses(uint64_t target);
  // The board has a voice whose envelope is counting down, or an event
  // waiting to be handled.
  bool boardBusy() const;

  // Cleared only by tests, to hold the skip against passes that really run.
  bool skipping = true;
  Cm32pControl* control = nullptr;
  PcmBoard* board = nullptr;
  MidiPacer* pacer = nullptr;
  Work work;
  uint64_t nextTick = kPowerOnTick;
  uint64_t skippedPasses = 0;  // passes accounted by skipQuietPasses
};

}  // namespace cm64sim::pcm
