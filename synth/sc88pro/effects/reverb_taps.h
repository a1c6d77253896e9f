// Every tap a system reverb reads, for the idle-skipping checks that must
// look at all of them.
#pragma once

#include <initializer_list>

#include "synth/sc88pro/effects/effect_parameter_set.h"

namespace gs88 {

// Calls `visit` on every tap of a reverb, the pre-delay tap first when the
// layout has one, until it answers false; answers whether all passed.
template <typename Visit>
inline bool everyReverbTap(const ReverbParameters& P, bool withPreDelay, Visit visit) {
  if (withPreDelay && !visit(P.preDelayTap)) return false;
  for (const AllpassParameters& a : P.allpasses)
    if (!visit(a.tap)) return false;
  for (const ReverbLoopParameters* loop : {&P.firstLoop, &P.secondLoop}) {
    if (!visit(loop->inputTap) || !visit(loop->firstAllpassTap) ||
        !visit(loop->secondAllpassInputTap) || !visit(loop->secondAllpassTap))
      return false;
  }
  for (const LineTap& tap : P.leftTaps)
    if (!visit(tap)) return false;
  for (const LineTap& tap : P.rightTaps)
    if (!visit(tap)) return false;
  return true;
}

}  // namespace gs88
