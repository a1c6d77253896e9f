// The effect objects the engine top owns. Until the effect control is
// built the engine plays through the dry stand-in; changing these names (and
// the three GS-value indices) is all the swap to the real effects takes.
#pragma once

#include "synth/sc88pro/dry_effects.h"

namespace gs88 {

using SynthEffectParameters = DryEffectParameters;
using SynthEffectProcessor = DryEffectProcessor;
using SynthInsertionEffect = DryInsertionEffect;

inline constexpr int kGsReverbLevelIndex = kDryReverbLevel;
inline constexpr int kGsChorusLevelIndex = kDryChorusLevel;
inline constexpr int kGsDelayLevelIndex = kDryDelayLevel;

}  // namespace gs88
