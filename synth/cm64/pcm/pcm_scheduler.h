// The timing of the CM-32P's control model in 4 MHz units (125 per 32 kHz
// frame) against the board's sample clock, and the power-on of the whole
// PCM part.
#pragma once

#include <array>
#include <cstdint>

#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/midi_pacer.h"
#include "synth/cm64/pcm/pcm_board.h"

namespace cm64sim::pcm {

class PcmScheduler {
 public:
  static constexpr uint64_t kUnitsPerFrame = 125;
  static constexpr uint64_t kPowerOnCountdown = 19997;

  // The control routines' context.
  struct Work {
    PcmScheduler* owner = nullptr;
    uint64_t time = 0;  // the control clock, 4 MHz units
    std::array<uint8_t, 4096> area{};
    std::array<uint64_t, 2> words{};
    uint64_t countdown = 0;
  };

  PcmScheduler(Cm32pControl& control, PcmBoard& board, MidiPacer& pacer);
  PcmScheduler(const PcmScheduler&) = delete;
  PcmScheduler& operator=(const PcmScheduler&) = delete;

  // Power-on of the PCM part: hardware reset, queue emptied, control model
  // powered on, the gain settled at the master level's.
  void reset();
  // Brings the part up to sample time t: the board has rendered every frame
  // before t. The control model runs no steps of its own yet.
  void runUntil(uint64_t t);

  std::array<uint64_t, 4> counters{};
  Cm32pControl* control = nullptr;
  PcmBoard* board = nullptr;
  MidiPacer* pacer = nullptr;
  Work work;
};

}  // namespace cm64sim::pcm
