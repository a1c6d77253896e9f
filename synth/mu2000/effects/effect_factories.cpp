#include "synth/mu2000/effects/effect_flow.h"

namespace zar2000::native_fx {

std::unique_ptr<effect_flow> make_system_chorus(int) { return nullptr; }

std::unique_ptr<effect_flow> make_variation_effect(int) { return nullptr; }

}  // namespace zar2000::native_fx
