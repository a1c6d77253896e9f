// An effect block's processor: one object per DSP kind, built when the
// engine is constructed and only configured and run afterwards, so that
// changing an effect type allocates nothing on the synth thread.
#pragma once

#include <memory>

namespace zar2000::native_fx {

class effect_flow {
 public:
  virtual ~effect_flow() = default;
};

// The flow of DSP kind `kind` (0-31) for the system chorus block, or null
// when that block cannot take the kind.
std::unique_ptr<effect_flow> make_system_chorus(int kind);
// The same for the variation, insertion and extra insertion blocks.
std::unique_ptr<effect_flow> make_variation_effect(int kind);

// The system reverb.
class reverb_flow {};

// The 5-band master equaliser.
class master_eq_flow {};

}  // namespace zar2000::native_fx
