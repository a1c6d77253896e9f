// The LA part's control firmware as one object: its state, the op buffer
// its routines append LA32 writes to, and the reverb registers.
#pragma once

#include <memory>

#include "synth/cm64/la/cm32l_rom.h"
#include "synth/cm64/la/la_op.h"
#include "synth/cm64/la/la_state.h"

namespace cm64sim {

class Cm32lControl {
 public:
  explicit Cm32lControl(const Cm32lRom& rom);
  Cm32lControl(const Cm32lControl&) = delete;
  Cm32lControl& operator=(const Cm32lControl&) = delete;

  void reset();
  void laInit();
  void setVoiceLimit(int n);
  // Silences and frees every partial of the note's chain at once (ring
  // partners with them), appending the writes.
  void cutNote(int noteSlot);

  const Cm32lRom& rom;
  std::unique_ptr<LaState> state;
  std::unique_ptr<LaOpBuffer> ops;
  LaReverbRegs reverbRegs;
};

}  // namespace cm64sim
