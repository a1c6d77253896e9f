// The frame of the rotating-speaker kinds that write two 8192-frame lines
// and read them back through LFO-swept taps (9 and 17): a block flow that
// takes the block's LFOs, whose chain state is `State`, with both lines
// and their shared write position; reset clears all of them.
#pragma once

#include <cstdint>

#include "synth/mu2000/effects/block_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"

namespace zar2000::native_fx {

template <class Flow, class Params, class State>
class rotor_lines_flow : public block_flow<Flow, Params, block_lfo::read> {
 public:
  // A swept tap's address wraps within the line.
  static constexpr uint32_t kMask = 0x1FFF;

  void reset() {
    m_s = {};
    m_line_a.clear();
    m_line_b.clear();
    m_write_pos = 0;
  }

 protected:
  using state = State;

  State m_s;
  fx_flow::delay_line<kMask + 1> m_line_a, m_line_b;
  uint32_t m_write_pos = 0;
};

}  // namespace zar2000::native_fx
