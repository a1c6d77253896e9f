/*
 * Builds an effect block's processor from a kind number and gives silent_flow its processing.
 * make_system_chorus serves the system chorus block; make_variation_effect serves the DSP kinds.
 * Each case wraps a flow together with its params type, so that a later configure settles a
 * request into zeroed params of the matching type before the flow sees them. Both factories return
 * null for kinds they do not build, and each call allocates a new object.
 */
#include <algorithm>

#include "synth/mu2000/effects/amp_sim2.h"
#include "synth/mu2000/effects/auto_pan2.h"
#include "synth/mu2000/effects/auto_wah.h"
#include "synth/mu2000/effects/chorus3.h"
#include "synth/mu2000/effects/distortion.h"
#include "synth/mu2000/effects/distortion_delay.h"
#include "synth/mu2000/effects/distortion_rotary.h"
#include "synth/mu2000/effects/dual_rotary.h"
#include "synth/mu2000/effects/dyna_filter.h"
#include "synth/mu2000/effects/dyna_flanger.h"
#include "synth/mu2000/effects/dyna_phaser.h"
#include "synth/mu2000/effects/dyna_ring.h"
#include "synth/mu2000/effects/early_reflection.h"
#include "synth/mu2000/effects/low_reso.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_rom_layout.h"
#include "synth/mu2000/effects/isolator.h"
#include "synth/mu2000/effects/lo_fi.h"
#include "synth/mu2000/effects/modulated_delay.h"
#include "synth/mu2000/effects/multi_comp.h"
#include "synth/mu2000/effects/phasers.h"
#include "synth/mu2000/effects/pitch_shift.h"
#include "synth/mu2000/effects/ring_mod.h"
#include "synth/mu2000/effects/rotary.h"
#include "synth/mu2000/effects/slice.h"
#include "synth/mu2000/effects/stereo_distortion.h"
#include "synth/mu2000/effects/system_chorus.h"
#include "synth/mu2000/effects/system_chorus3.h"
#include "synth/mu2000/effects/talk_mod.h"
#include "synth/mu2000/effects/turntable.h"
#include "synth/mu2000/effects/v_distortion.h"
#include "synth/mu2000/effects/v_flanger.h"
#include "synth/mu2000/effects/variation_reverb.h"
#include "synth/mu2000/effects/wah_distortion_delay.h"

namespace zar2000::native_fx {

void silent_flow::process(const float*, const float*, const float* const*, const float*, float* out_left,
                          float* out_right, int frames) {
  // Guards the fills: a negative count would give std::fill an end before its start, so any count
  // under one writes nothing.
  if (frames < 1) return;
  // Both outputs are zeroed for exactly `frames` samples, while the inputs, LFO arrays and memory
  // are never read.
  std::fill(out_left, out_left + frames, 0.0f);
  std::fill(out_right, out_right + frames, 0.0f);
}

// Kind 0 is built as system_chorus_flow itself rather than through system_flow_of. Kinds 1-3 wrap
// a flow so that configure runs settle_chorus on the system request first. Every other kind,
// negative ones included, gives null.
std::unique_ptr<effect_flow> make_system_chorus(int kind) {
  switch (kind) {
    case 0:
      return std::make_unique<system_chorus_flow>();
    case 1:
      return std::make_unique<system_flow_of<system_phaser_flow, system_phaser_params>>();
    case 2:
      return std::make_unique<system_flow_of<system_detune_flow, system_detune_params>>();
    case 3:
      return std::make_unique<system_flow_of<system_chorus3_flow, system_chorus3_params>>();
    default:
      return nullptr;
  }
}

// Kinds map to flows one to one, with effect_flow_of pairing each flow with its params type. That
// pairing lets configure settle the effect request into those params and ignore system requests.
std::unique_ptr<effect_flow> make_variation_effect(int kind) {
  switch (kind) {
    case 0:
      return std::make_unique<effect_flow_of<modulated_delay_flow, modulated_delay_params>>();
    case 1:
      return std::make_unique<effect_flow_of<rotary_flow, rotary_params>>();
    case 2:
      return std::make_unique<effect_flow_of<phaser_flow, phaser_params>>();
    case 3:
      return std::make_unique<effect_flow_of<early_reflection_flow, early_reflection_params>>();
    case 4:
      return std::make_unique<effect_flow_of<auto_wah_flow, auto_wah_params>>();
    case 5:
      return std::make_unique<effect_flow_of<distortion_flow, distortion_params>>();
    case 6:
      return std::make_unique<effect_flow_of<variation_reverb_flow, variation_reverb_params>>();
    case 7:
      return std::make_unique<effect_flow_of<pitch_shift_flow, pitch_shift_params>>();
    // No case exists for kind 8, so it breaks out of the switch and reaches the range check below.
    case 9:
      return std::make_unique<effect_flow_of<dual_rotary_flow, dual_rotary_params>>();
    case 10:
      return std::make_unique<effect_flow_of<talk_mod_flow, talk_mod_params>>();
    case 11:
      return std::make_unique<effect_flow_of<lo_fi_flow, lo_fi_params>>();
    // Kind 12 likewise has no case and falls to the range check below.
    case 13:
      return std::make_unique<effect_flow_of<wah_distortion_delay_flow, wah_distortion_delay_params>>();
    case 14:
      return std::make_unique<effect_flow_of<distortion_delay_flow, distortion_delay_params>>();
    case 15:
      return std::make_unique<effect_flow_of<v_distortion_flow, v_distortion_params>>();
    case 16:
      return std::make_unique<effect_flow_of<stereo_distortion_flow, stereo_distortion_params>>();
    case 17:
      return std::make_unique<effect_flow_of<distortion_rotary_flow, distortion_rotary_params>>();
    case 18:
      return std::make_unique<effect_flow_of<chorus3_flow, chorus3_params>>();
    case 19:
      return std::make_unique<effect_flow_of<amp_sim2_flow, amp_sim2_params>>();
    case 20:
      return std::make_unique<effect_flow_of<v_flanger_flow, v_flanger_params>>();
    case 21:
      return std::make_unique<effect_flow_of<multi_comp_flow, multi_comp_params>>();
    case 22:
      return std::make_unique<effect_flow_of<dyna_flanger_flow, dyna_flanger_params>>();
    case 23:
      return std::make_unique<effect_flow_of<dyna_phaser_flow, dyna_phaser_params>>();
    case 24:
      return std::make_unique<effect_flow_of<dyna_filter_flow, dyna_filter_params>>();
    case 25:
      return std::make_unique<effect_flow_of<dyna_ring_flow, dyna_ring_params>>();
    case 26:
      return std::make_unique<effect_flow_of<auto_pan2_flow, auto_pan2_params>>();
    case 27:
      return std::make_unique<effect_flow_of<low_reso_flow, low_reso_params>>();
    case 28:
      return std::make_unique<effect_flow_of<isolator_flow, isolator_params>>();
    case 29:
      return std::make_unique<effect_flow_of<slice_flow, slice_params>>();
    case 30:
      return std::make_unique<effect_flow_of<ring_mod_flow, ring_mod_params>>();
    case 31:
      return std::make_unique<effect_flow_of<turntable_flow, turntable_params>>();
    default:
      break;
  }
  // Every kind without a case arrives here after the switch. Kinds 8 and 12, and anything outside
  // 0-31 such as -1 or 32, return null.
  if (kind < 0 || kind > 31 || kind == 8 || kind == 12) return nullptr;
  return std::make_unique<silent_flow>();
}

}  // namespace zar2000::native_fx
