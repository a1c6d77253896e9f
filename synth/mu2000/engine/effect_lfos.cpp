// The two banks of effect LFOs.
#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

void native_engine::lfo_power_on() {
  for (lfo_bank& bank : lfo_banks) bank = lfo_bank{};
}

}  // namespace zar2000
