// The LA part as the engine top holds it: the parsed control ROM and the
// control-CPU scheduler with its MIDI input, the firmware state, the audio
// side with its two LA32 chips, loaded from a ROM set, and its 32 kHz
// output. Idle stretches are filled with silence without running the
// control model.
#pragma once

#include <cstdint>
#include <memory>

#include "synth/cm64/la/cm32l_control.h"
#include "synth/cm64/la/cm32l_rom.h"
#include "synth/cm64/la/la_audio.h"
#include "synth/cm64/la/la_scheduler.h"
#include "synth/cm64/la/la_state.h"
#include "synth/cm64/rom_identity.h"
#include "synth/cm64/rom_set.h"

namespace cm64sim {

// Size the reverb ROM must have.
inline constexpr uint64_t kReverbRomBytes = 32768;

class Cm32lSim {
 public:
  // MT-32: the MT-32 control ROM (a known version) and PCM ROM, and the
  // MT-32 reverb ROM when there is one; otherwise the CM-32L's. A missing
  // reverb ROM is accepted (the reverb stays silent), a wrong one is not.
  bool load(const RomSet& set, bool mt32, const RomIdentity& identity = builtInIdentity());
  // n frames of the part's output from `clock` on.
  void render(float* left, float* right, unsigned n);

  std::unique_ptr<Cm32lRom> rom;
  std::unique_ptr<LaAudio> audio;
  std::unique_ptr<Cm32lControl> control;
  std::unique_ptr<LaScheduler> scheduler;
  LaObserver* observer = nullptr;  // a test's recording hook; never installed in this system
  uint8_t runningStatus = 1;
  uint64_t clock = 0;          // LA samples output
  uint64_t lastEventTime = 0;  // time of the latest message given to the pacer
};

}  // namespace cm64sim
