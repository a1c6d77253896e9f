// The frame of the drive-and-delay kinds (13, 14 and 15): a block flow
// whose chain state is `State` and which closes with the shared stereo
// feedback delay; reset clears both.
#pragma once

#include "synth/mu2000/effects/block_flow.h"
#include "synth/mu2000/effects/drive_stages.h"

namespace zar2000::native_fx {

template <class Flow, class Params, class State>
class delay_block_flow : public block_flow<Flow, Params> {
 public:
  void reset() {
    m_s = {};
    m_delay.reset();
  }

 protected:
  using state = State;

  State m_s;
  drive_detail::delay_stage m_delay;
};

}  // namespace zar2000::native_fx
