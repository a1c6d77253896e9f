// The PCM part (the CM-32P board) as the engine top holds it: its ROMs and
// card in board order, the sound board, the control model, the serial MIDI
// input and the scheduler that times them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "synth/cm64/pcm/cm32p_control.h"
#include "synth/cm64/pcm/cm32p_rom.h"
#include "synth/cm64/pcm/midi_pacer.h"
#include "synth/cm64/pcm/pcm_board.h"
#include "synth/cm64/pcm/pcm_scheduler.h"
#include "synth/cm64/rom_identity.h"
#include "synth/cm64/rom_set.h"

namespace cm64sim {

class Cm32pSim {
 public:
  static constexpr size_t kPacerBytes = 65536;

  // False, with the part as it was, when the ROMs have the wrong sizes.
  // Otherwise builds a new board and control model (the MIDI input is kept
  // across loads) and powers the part on.
  bool load(const RomSet& set, std::span<const uint8_t> card, const RomIdentity& identity = builtInIdentity());

  // Brings the part to `clock` + 32 and copies the next 32 frames of the
  // board's rings; frames the engine fell too far behind for are skipped and
  // counted.
  void renderChunk(float* left, float* right);

  std::unique_ptr<pcm::Cm32pRom> rom;
  std::unique_ptr<pcm::PcmBoard> board;
  std::unique_ptr<pcm::Cm32pControl> control;
  std::unique_ptr<pcm::MidiPacer> pacer;
  std::unique_ptr<pcm::PcmScheduler> scheduler;
  pcm::WriteObserver* observer = nullptr;  // installed only by tests
  uint64_t clock = 0;              // PCM samples taken into the mix
  uint64_t lostFrames = 0;         // ring frames overwritten before they were read
};

}  // namespace cm64sim
