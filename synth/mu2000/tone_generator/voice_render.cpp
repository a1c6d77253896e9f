// Rendering one block of every busy slot: glide, LFO, wave, envelope, the
// per-slot filter chain and the gain, then the routes into the buses.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__aarch64__)
#include <arm_neon.h>
#elif defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "synth/mu2000/tone_generator/filter_bundle.h"
#include "synth/mu2000/tone_generator/voice_bank.h"

namespace native_voice {

namespace {

// Each table is indexed by r % 8, and rate_step reads one bit of the entry per frame, chosen by
// the frame clock; a set bit is a step on that frame.
constexpr uint32_t kSlowMix[8] = {0x5555, 0x5557, 0x5757, 0x5777, 0x7777, 0x777F, 0x7F7F, 0x7FFF};
constexpr uint32_t kMidMix[8] = {0x00, 0x01, 0x22, 0xA8, 0x55, 0xAB, 0x77, 0xFD};
constexpr uint32_t kFastMix[8] = {0x00, 0x20, 0x44, 0xA2, 0x55, 0x75, 0xEE, 0xFE};

// The envelope and the glide share rate_step but use different bases, so the same rate number
// falls into different bands for each.
constexpr int kEnvelopeBase = 64;
constexpr int kGlideBase = 80;

// The step of rate r at frame clock t: slow rates step on a sparse
// pattern of frames, fast ones by growing powers of two.
int rate_step(int r, int base, unsigned t) {
  // Slow band: only frames whose low k clock bits are zero may step, and then by at most 1. For
  // example r = 10 with base 64 gives k = 8 - 1 = 7, so only every 128th frame can step.
  if (r < base) {
    const int k = base / 8 - (r >> 3);
    if ((t & ((1u << k) - 1)) != 0) return 0;
    return int((kSlowMix[r % 8] >> ((t >> k) % 16)) & 1);
  }
  // Middle band: every odd frame steps by 1, and even frames step by the pattern bit.
  if (r < base + 8) {
    if (t & 1) return 1;
    return int((kMidMix[r % 8] >> ((t >> 1) % 8)) & 1);
  }
  // Fast band: a step of unit << shift, minus 1. For example r = 100 with base 64 gives shift 12 -
  // 8 - 1 = 3, so the step is 15 or 31 depending on the pattern bit.
  if (r < base + 56) {
    const int unit = ((kFastMix[r % 8] >> (t % 8)) & 1) ? 4 : 2;
    return (unit << ((r >> 3) - base / 8 - 1)) - 1;
  }
  // At base + 56 and above, every frame steps by 127.
  return 127;
}

// Sign-extends the low 14 bits: 0x2000 gives -8192 and 0x3FFF gives -1, and higher bits are
// dropped.
int signed14(int value) { return int32_t(uint32_t(value) << 18) >> 18; }

// Bits 5..16 of the phase, kept even (0..4094). When bit 17 is set, the XOR mirrors the value:
// phase 0x20000 gives 4094, so the wave falls in the second half.
int triangle(uint32_t p) {
  const int t = int((p >> 5) & 0xFFE);
  return (p >> 17) & 1 ? t ^ 0xFFE : t;
}

// 2^(-A/1024), linear within each octave.
float attenuation_gain(int a) {
  // From 16383 up the shift would reach 16 or more, so the gain is 0 outright.
  if (a > 16382) return 0.0f;
  // Worked values: a = 1024 gives 0x2000000 / 2^26 = 0.5, and a = 512 gives 0x3000000 / 2^26 =
  // 0.75, halfway along the line within the octave.
  return float((0x4000000 - ((a % 1024) << 15)) >> (a >> 10)) * (1.0f / 67108864.0f);
}

uint32_t lfo_advance(uint32_t phase, int rate) {
  // The phase is 18 bits and wraps at 0x40000.
  phase = (phase + uint32_t(rate)) & 0x3FFFF;
  // A phase whose bits 6..13 read 0x80 gets bit 6 set, so it leaves that value after one advance
  // even at rate 0.
  if (((phase >> 6) & 0xFF) == 0x80) phase |= 0x40;
  return phase;
}

// `frames` advances at once. Bit 6 is forced only where the low 14 bits
// land in 0x2000..0x203F; a run that cannot land there (it stays below
// 0x2000, or starts above that window and cannot come back to it before
// 0x6000) is one plain addition.
uint32_t lfo_advance_by(uint32_t phase, int rate, int frames) {
  const uint32_t low = phase & 0x3FFF;
  // end is not masked: 0x6000 is the 0x2000 window one 14-bit turn later, so one comparison covers
  // a run that crosses 0x3FFF.
  const uint32_t end = low + uint32_t(rate) * uint32_t(frames);
  if (end < 0x2000 || (low >= 0x2040 && end < 0x6000)) return (phase + uint32_t(rate) * uint32_t(frames)) & 0x3FFFF;
  // Otherwise it goes frame by frame, so each forced bit lands exactly where the single-step form
  // puts it.
  for (int i = 0; i < frames; ++i) phase = lfo_advance(phase, rate);
  return phase;
}

}  // namespace

// Moves the glide one block toward pitch_target without ever passing it. render calls this with
// pitches null for silent slots, so their glide keeps moving.
void voice_bank::move_peg(int s, int frames, unsigned clock, int* pitches) {
  int32_t now = current_pitch[s];
  const int32_t target = pitch_target[s];
  for (int i = 0; i < frames; ++i) {
    // pitches[i] is the pitch before frame i's step, so frame 0 uses the stored current_pitch.
    if (pitches) pitches[i] = now;
    if (now != target) {
      const int step = rate_step(glide_rate[s], kGlideBase, clock + unsigned(i));
      now = now < target ? std::min(now + step, target) : std::max(now - step, target);
    }
  }
  current_pitch[s] = now;
}

// Fills out with attenuation plus total_level * 64 and returns how many frames sound; the count is
// short when release reaches 0x3FFF. When constant is set, only out[0] is written.
int voice_bank::run_eg(int s, int frames, unsigned clock, int end_frame, int* out, bool& constant) {
  int32_t e = eg_attenuation[s];
  int32_t stage = eg_stage[s];
  const int32_t offset = total_level[s] * 64;
  // Stage 2 sitting at its own target, with no wave end and no release, cannot move during this
  // block.
  if (stage == 2 && e == decay_level[s][1] && end_frame < 0 && !released[s]) {
    // Held: the one value, in out[0] only.
    out[0] = e + offset;
    constant = true;
    return frames;
  }
  constant = false;
  int produced = frames;
  for (int i = 0; i < frames; ++i) {
    const unsigned t = clock + unsigned(i);
    if (stage == 3 && e == 0x3FFF) {
      produced = i;
      break;
    }
    if (i == end_frame) {
      released[s] = 1;
      release_rate[s] = 127;
      stage = 3;
    }
    if (stage == 0) {
      // With initial_level 0 the attack outputs the offset alone, whatever e holds.
      out[i] = initial_level[s] == 0 ? offset : e + offset;
      // The attack rate rises by 4 for each 512 of attenuation. At e = 0x3FFF that adds 124, so
      // the attack moves fastest at the quietest levels.
      e -= rate_step(attack_rate[s] + 4 * (e >> 9), kEnvelopeBase, t);
      if (e <= 0) {
        e = 0;
        stage = 1;
      }
    } else if (stage == 1 || stage == 2) {
      out[i] = e + offset;
      const int32_t target = decay_level[s][stage - 1];
      const int step = rate_step(decay_rate[s][stage - 1], kEnvelopeBase, t);
      e = e < target ? std::min(e + step, target) : std::max(e - step, target);
      // Stage 1 passes to stage 2 on reaching its target; stage 2 passes to release only if
      // released.
      if (e == target) {
        if (stage == 1) {
          stage = 2;
        } else if (released[s]) {
          stage = 3;
        }
      }
    } else {
      out[i] = e + offset;
      // Unreleased stage 3, or a release rate of 120 or more, climbs by 127 per frame, clamped at
      // 0x3FFF.
      const int step = released[s] && release_rate[s] < 120 ? rate_step(release_rate[s], kEnvelopeBase, t) : 127;
      e = std::min(e + step, 0x3FFF);
    }
  }
  eg_attenuation[s] = e;
  eg_stage[s] = stage;
  return produced;
}

// Uses the full form, then writes the lane's gains itself when that form returned a constant gain;
// gain == gain is false only for NaN.
int voice_bank::run_voice(int s, int frames, unsigned clock, int lane, lane_block& block) {
  float gain = 0.0f;
  const int n = run_voice(s, frames, clock, lane, block, &gain);
  for (int i = 0; i < frames && gain == gain; ++i) block.gains[i * 4 + lane] = gain;
  return n;
}

// Per block: glide, then LFO, then wave position, then envelope, then the stored state, then the
// wave read, then the gains. It returns the frames that sound; frames past them get zero sample
// and zero gain.
int voice_bank::run_voice(int s, int frames, unsigned clock, int lane, lane_block& block, float* constant_gain) {
  int glide[kFrames];
  // Tested before move_peg, which moves current_pitch; constant_pitch is read afterwards but only
  // used when not gliding.
  const bool gliding = current_pitch[s] != pitch_target[s];
  if (gliding) move_peg(s, frames, clock, glide);
  const int constant_pitch = current_pitch[s];

  // The LFO from an 18-bit phase: sawtooth, or a triangle.
  const bool saw = lfo_wave[s] == 0;
  // The wide setting shifts by 9 instead of 12, giving eight times the pitch swing.
  const int shift = pitch_lfo_wide[s] ? 9 : 12;
  auto pitch_lfo = [&](uint32_t p) {
    // The pitch triangle reads the phase 0x10000 ahead (mod 18 bits); the amplitude one reads it
    // as it is. Subtracting 2048 centres the pitch wave.
    const int w = saw ? int(p >> 6) : triangle((p + 0x10000) & 0x3FFFF);
    return ((w - 2048) * pitch_lfo_depth[s]) >> shift;
  };
  auto amp_lfo = [&](uint32_t p) { return (amp_lfo_depth[s] * (saw ? int(p >> 6) : triangle(p))) >> 5; };
  uint32_t phase = uint32_t(lfo_phase[s]);
  // A phase resting at 0x80 in bits 6..13 still moves by one forced bit, so it counts as active
  // even at rate 0.
  const bool lfo_active = lfo_rate[s] != 0 || ((phase >> 6) & 0xFF) == 0x80;
  const bool lfo_moving = lfo_active && (pitch_lfo_depth[s] != 0 || amp_lfo_depth[s] != 0);
  // A resting LFO's one value stands for the whole block: no arrays.
  int lfo_pitch[kFrames];
  int lfo_amp[kFrames];
  // Computed in every case: the constant forms use these as the whole block's LFO value.
  const int lfo_pitch_first = pitch_lfo(phase);
  const int lfo_amp_first = amp_lfo(phase);
  if (lfo_moving) {
    uint32_t p = phase;
    for (int i = 0; i < frames; ++i) {
      lfo_pitch[i] = pitch_lfo(p);
      lfo_amp[i] = amp_lfo(p);
      p = lfo_advance(p, lfo_rate[s]);
    }
  }

  int end_frame = -1;
  position_run run;
  const bool was_ended = ended[s] != 0;
  const bool was_fresh = fresh[s] != 0;
  // An ended wave repeats held_sample. Its position is left alone, and end_frame stays -1, so the
  // envelope is not forced again.
  if (was_ended) {
    const float held = float(held_sample[s]) * (1.0f / 131072.0f);
    for (int i = 0; i < frames; ++i) block.samples[i * 4 + lane] = held;
  } else {
    if (gliding || lfo_moving) {
      int pitches[kFrames];
      // Glide or constant pitch plus the slot's offset, wrapped to signed 14 bits.
      for (int i = 0; i < frames; ++i) pitches[i] = signed14((gliding ? glide[i] : constant_pitch) + pitch_offset[s]);
      advance_position_moving(s, frames, pitches, 0, lfo_moving ? lfo_pitch : nullptr, lfo_pitch_first, run);
    } else {
      advance_position_constant(s, frames, signed14(constant_pitch + pitch_offset[s]), lfo_pitch_first, run);
    }
    end_frame = run.end_frame;
  }

  int attenuations[kFrames];
  bool constant = false;
  const int n = run_eg(s, frames, clock, end_frame, attenuations, constant);

  if (!was_ended) {
    position[s] = run.position;
    position_fraction[s] = run.fraction;
    fresh[s] = run.fresh;
    in_loop[s] = run.in_loop;
  }
  // The LFO advances only by the n frames that sounded.
  lfo_phase[s] = int32_t(lfo_advance_by(phase, lfo_rate[s], n));

  if (!was_ended) {
    // read_wave gets was_fresh from before fresh[s] was overwritten. ended is set afterwards
    // because read_wave stores held_sample on the end frame.
    read_wave(s, run, was_fresh, frames, lane, block);
    ended[s] = end_frame >= 0;
  }

  *constant_gain = std::numeric_limits<float>::quiet_NaN();
  // When constant, the attenuation is attenuations[0] alone. The branches pair constant or
  // per-frame attenuation with a resting or moving LFO.
  if (constant && !lfo_moving && n == frames) {
    // One gain for every frame: the caller fills the four lanes' at once.
    *constant_gain = attenuation_gain(lfo_amp_first + attenuations[0]);
  } else if (constant && !lfo_moving) {
    const float gain = attenuation_gain(lfo_amp_first + attenuations[0]);
    for (int i = 0; i < n; ++i) block.gains[i * 4 + lane] = gain;
  } else if (constant) {
    for (int i = 0; i < n; ++i) block.gains[i * 4 + lane] = attenuation_gain(lfo_amp[i] + attenuations[0]);
  } else if (!lfo_moving) {
    for (int i = 0; i < n; ++i) block.gains[i * 4 + lane] = attenuation_gain(lfo_amp_first + attenuations[i]);
  } else {
    for (int i = 0; i < n; ++i) block.gains[i * 4 + lane] = attenuation_gain(lfo_amp[i] + attenuations[i]);
  }
  // Frames after the envelope finished carry zero sample and zero gain.
  for (int i = n; i < frames; ++i) block.samples[i * 4 + lane] = block.gains[i * 4 + lane] = 0.0f;
  return n;
}

template <bool highpass, bool eq>
void voice_bank::run_bundle(const int* slot_list, int count, int frames, unsigned clock) {
  run_bundles<highpass, eq>(slot_list, count, frames, clock);
}

// Up to sixteen slots as bundles of four, their filter chains run side by
// side; each bundle gives what it gives on its own.
template <bool highpass, bool eq>
void voice_bank::run_bundles(const int* slot_list, int count, int frames, unsigned clock) {
  // The four lane blocks are shared members. The filters are local: loaded from slot state here
  // and written back after filtering.
  lane_block* blocks[4] = {&bundle_lanes[0], &bundle_lanes[1], &bundle_lanes[2], &bundle_lanes[3]};
  filter_lanes filters[4];
  int produced[16] = {};
  const int groups = (count + 3) / 4;
  for (int group = 0; group < groups; ++group) {
    lane_block& block = *blocks[group];
    filter_lanes& f = filters[group];
    const int* slots = slot_list + 4 * group;
    // The last group may hold 1 to 3 slots.
    const int in_group = std::min(4, count - 4 * group);
    // Filled lane by lane rather than zeroed first: this runs for every
    // four slots of every block. A lane whose gain holds for the whole
    // block leaves it here (NaN: the lane filled its own), and where all
    // four do, they are filled as one row a frame.
    alignas(16) float constant_gains[4];
    for (int lane = 0; lane < 4; ++lane) {
      // Empty lanes are all zeros (samples, gain and filter state), so the vector filters run on
      // them harmlessly.
      if (lane >= in_group) {
        for (int i = 0; i < frames; ++i) block.samples[i * 4 + lane] = 0.0f;
        constant_gains[lane] = 0.0f;
        for (float* field : {f.coef, f.damping, f.hcoef, f.a1, f.b1, f.c1, f.a2, f.b2, f.c2, f.low, f.band, f.hlow,
                             f.hband, f.yprev, f.y1prev, f.y2prev, f.last_y}) {
          field[lane] = 0.0f;
        }
        continue;
      }
      const int s = slots[lane];
      // constant_gains[lane] is NaN when run_voice already wrote the lane's gains.
      produced[4 * group + lane] = run_voice(s, frames, clock, lane, block, &constant_gains[lane]);
      f.coef[lane] = lowpass_coef[s];
      f.damping[lane] = -lowpass_damping[s];
      f.hcoef[lane] = highpass_coef[s];
      f.a1[lane] = eq_a[s][0], f.b1[lane] = eq_b[s][0], f.c1[lane] = eq_c[s][0];
      f.a2[lane] = eq_a[s][1], f.b2[lane] = eq_b[s][1], f.c2[lane] = eq_c[s][1];
      f.low[lane] = lowpass_low[s], f.band[lane] = lowpass_band[s];
      f.hlow[lane] = highpass_low[s], f.hband[lane] = highpass_band[s];
      f.yprev[lane] = eq_input_history[s][0], f.y1prev[lane] = eq_input_history[s][1];
      f.y2prev[lane] = eq_output_history[s][1];
      f.last_y[lane] = 0.0f;
    }
    bool all_constant = true;
    // all_constant stays true only if no lane is NaN.
    for (float g : constant_gains) all_constant &= g == g;
    if (all_constant) {
      using gain_lanes = float __attribute__((vector_size(16)));
      gain_lanes row;
      std::memcpy(&row, constant_gains, sizeof row);
      for (int i = 0; i < frames; ++i) std::memcpy(block.gains + 4 * i, &row, sizeof row);
    } else {
      for (int lane = 0; lane < 4; ++lane) {
        const float g = constant_gains[lane];
        if (g != g) continue;
        for (int i = 0; i < frames; ++i) block.gains[i * 4 + lane] = g;
      }
    }
  }
  if (reference_forms) {
    for (int group = 0; group < groups; ++group) {
      filter_bundle_reference<highpass, eq>(filters[group], blocks[group]->samples, blocks[group]->gains, frames);
    }
  } else if (groups == 4) {
    // Exactly four groups are filtered in one call.
    filter_lanes* const quad[4] = {&filters[0], &filters[1], &filters[2], &filters[3]};
    float* const samples[4] = {blocks[0]->samples, blocks[1]->samples, blocks[2]->samples, blocks[3]->samples};
    const float* const gains[4] = {blocks[0]->gains, blocks[1]->gains, blocks[2]->gains, blocks[3]->gains};
    filter_bundle_quad<highpass, eq>(quad, samples, gains, frames);
  } else {
    int group = 0;
    // For example, three groups run as the pair (0, 1), then group 2 alone.
    for (; group + 2 <= groups; group += 2) {
      filter_bundle_pair<highpass, eq>(filters[group], blocks[group]->samples, blocks[group]->gains,
                                       filters[group + 1], blocks[group + 1]->samples, blocks[group + 1]->gains,
                                       frames);
    }
    if (group < groups) filter_bundle<highpass, eq>(filters[group], blocks[group]->samples, blocks[group]->gains, frames);
  }
  for (int group = 0; group < groups; ++group) {
    const lane_block& block = *blocks[group];
    const filter_lanes& f = filters[group];
    const int* slots = slot_list + 4 * group;
    const int in_group = std::min(4, count - 4 * group);
    for (int lane = 0; lane < in_group; ++lane) {
      const int s = slots[lane];
      lowpass_low[s] = f.low[lane], lowpass_band[s] = f.band[lane];
      highpass_low[s] = f.hlow[lane], highpass_band[s] = f.hband[lane];
      // Without EQ, both histories take the filter's last output.
      if constexpr (eq) {
        eq_input_history[s][0] = f.yprev[lane];
        eq_input_history[s][1] = f.y1prev[lane];
        eq_output_history[s][0] = f.y1prev[lane];
        eq_output_history[s][1] = f.y2prev[lane];
      } else {
        eq_input_history[s][0] = eq_input_history[s][1] = f.last_y[lane];
        eq_output_history[s][0] = eq_output_history[s][1] = f.last_y[lane];
      }
    }
    // Each lane into its slot's output, four frames at a time (a 4 x 4
    // transpose), then zeros after the frames the lane produced.
    float* outs[4] = {};
    for (int lane = 0; lane < in_group; ++lane) outs[lane] = slot_output[slots[lane]];
    // Each step reads sixteen floats, frame-major, and writes four to each live lane. The aligned
    // loads and stores need block.samples and slot_output to be 16-byte aligned.
    for (int at = 0; at < frames; at += 4) {
      const float* from = block.samples + 4 * at;
#if defined(__aarch64__)
      const float32x4x4_t v = vld4q_f32(from);
      for (int lane = 0; lane < in_group; ++lane) vst1q_f32(outs[lane] + at, v.val[lane]);
#elif defined(__x86_64__)
      __m128 v[4] = {_mm_load_ps(from), _mm_load_ps(from + 4), _mm_load_ps(from + 8), _mm_load_ps(from + 12)};
      _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
      for (int lane = 0; lane < in_group; ++lane) _mm_store_ps(outs[lane] + at, v[lane]);
#else
      for (int lane = 0; lane < in_group; ++lane) {
        for (int k = 0; k < 4; ++k) outs[lane][at + k] = from[4 * k + lane];
      }
#endif
    }
    for (int lane = 0; lane < in_group; ++lane) {
      // Everything from the lane's produced count up to kFrames is zeroed, not just up to frames.
      std::fill(outs[lane] + produced[4 * group + lane], outs[lane] + kFrames, 0.0f);
    }
  }
}

template void voice_bank::run_bundle<false, false>(const int*, int, int, unsigned);
template void voice_bank::run_bundle<true, false>(const int*, int, int, unsigned);
template void voice_bank::run_bundle<false, true>(const int*, int, int, unsigned);
template void voice_bank::run_bundle<true, true>(const int*, int, int, unsigned);

// Clears both chips' rows, sorts busy slots into four lists by EQ and highpass, renders them in
// bundles, mixes each rendered slot into its routes, then frees the slots that have finished.
void voice_bank::render(int frames, unsigned clock, bus_block& chip0, bus_block& chip1) {
  bus_block* chips[2] = {&chip0, &chip1};
  for (bus_block* chip : chips) std::memset(chip->rows, 0, sizeof chip->rows);
  rendered[0] = rendered[1] = 0;
  int lists[4][kSlots];
  int sizes[4] = {};
  for (int chip = 0; chip < 2; ++chip) {
    // bits &= bits - 1 drops the lowest set bit, and ctz gives its slot within the chip.
    for (uint64_t bits = busy[chip]; bits; bits &= bits - 1) {
      const int s = chip * 64 + __builtin_ctzll(bits);
      // A silent released slot is not rendered, but its glide still advances.
      if (eg_attenuation[s] == 0x3FFF && eg_stage[s] == 3) {
        move_peg(s, frames, clock, nullptr);
        continue;
      }
      rendered[chip] |= uint64_t(1) << (s & 63);
      // Bit 1 is set when either EQ band is active, bit 0 when highpass is on. For example, both
      // bands bypassed with highpass on gives list 1, which is run_bundles<true, false>.
      const int list = (eq_bypass[s][0] && eq_bypass[s][1] ? 0 : 2) + (highpass_on[s] ? 1 : 0);
      lists[list][sizes[list]++] = s;
    }
  }
  // Bundles of four in list order, up to four at a time.
  for (int k = 0; k < sizes[0]; k += 16) run_bundles<false, false>(lists[0] + k, std::min(16, sizes[0] - k), frames, clock);
  for (int k = 0; k < sizes[1]; k += 16) run_bundles<true, false>(lists[1] + k, std::min(16, sizes[1] - k), frames, clock);
  for (int k = 0; k < sizes[2]; k += 16) run_bundles<false, true>(lists[2] + k, std::min(16, sizes[2] - k), frames, clock);
  for (int k = 0; k < sizes[3]; k += 16) run_bundles<true, true>(lists[3] + k, std::min(16, sizes[3] - k), frames, clock);

  for (int chip = 0; chip < 2; ++chip) {
    for (uint64_t bits = rendered[chip]; bits; bits &= bits - 1) {
      const int s = chip * 64 + __builtin_ctzll(bits);
      const float* out = slot_output[s];
      // Row route_bus * 2 + route_channel of the chip's 32-float rows.
      float(*chip_rows)[32] = chips[chip]->rows;
      if (reference_forms) {
        for (int r = 0; r < route_count[s]; ++r) {
          mix_route_reference(chip_rows[route_bus[s][r] * 2 + route_channel[s][r]], route_gain[s][r], out, frames);
        }
      } else {
        mix_routes(chip_rows, route_row[s], route_gain[s], route_count[s], out, frames);
      }
    }
  }
  for (int chip = 0; chip < 2; ++chip) {
    for (uint64_t bits = busy[chip]; bits; bits &= bits - 1) {
      const int s = chip * 64 + __builtin_ctzll(bits);
      // A slot is freed only when silent and its glide is done, including one that went silent
      // during this block. Clearing busy is harmless here because the loop walks a copy of the
      // bits.
      if (eg_attenuation[s] == 0x3FFF && eg_stage[s] == 3 && current_pitch[s] == pitch_target[s]) {
        busy[chip] &= ~(uint64_t(1) << (s & 63));
      }
    }
  }
}

}  // namespace native_voice
