// The render loop: blocks of at most 32 frames that end before the next
// scheduled event, the tone generator, the A/D inputs, the block mixer with
// its effect blocks, the effect LFOs and the output quantiser.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "synth/mu2000/engine/native_engine.h"

namespace zar2000 {

namespace {

// Count of silent-input, quiet-output reverb frames that run_reverb must exceed, not merely reach,
// before it stops calling reverb_process. block_is_quiet needs the same count exceeded once the
// effects are settled.
constexpr uint32_t kReverbSilenceFrames = 69945;
// The magnitude bound used with below(): a block counts as quiet only if every output sample stays
// strictly under it.
constexpr float kQuietOutput = 1.0f / 8388608.0f;  // 2^-23

// The DC blocker's coefficients and the quantiser's ceiling, as the
// converter's firmware holds them.
constexpr float kDcFeedback = std::bit_cast<float>(uint32_t(0x3F7F440B));    // 0.997132
// kDcGain scales the input difference in add_audio_input's DC blocker, and kDcFeedback scales the
// previous output.
constexpr float kDcGain = std::bit_cast<float>(uint32_t(0x3F7FA3FD));        // 0.998596
// Clamping positive inputs to this value keeps the scaled value at most 2^23 - 1, the range the
// integer path in quantise relies on.
constexpr float kQuantiserTop = std::bit_cast<float>(uint32_t(0x3F7FFFFE));  // 0.99999988

using bit_lanes = uint32_t __attribute__((vector_size(16)));
using float_lanes = float __attribute__((vector_size(16)));

// Every sample is a zero of either sign: no bit but the sign is set
// anywhere. Four samples a step, without an exit per sample.
bool all_zero(const float* samples, int frames) {
  // Lanes collect the OR of every sample's bits with the sign bit shifted out.
  bit_lanes any = {};
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    bit_lanes bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    // Shifting left by one drops bit 31, so -0.0 adds nothing. Any other value, including a NaN or
    // a denormal, leaves a set bit.
    any |= bits << 1;
  }
  uint32_t rest = any[0] | any[1] | any[2] | any[3];
  // The tail handles the frames that do not fill a group of four. For example, 6 frames take one
  // vector step and then 2 scalar steps. With 0 frames the result is true.
  for (; i < frames; ++i) rest |= std::bit_cast<uint32_t>(samples[i]) << 1;
  return rest == 0;
}

// One A/D channel into rows 0-7 of chip 1's buses, each product rounded
// and then added.
void add_input(native_voice::bus_block& chip1, const float* gains, const float* x, int n) {
  // Rows 0-7 take the gains in ad_refresh's layout: dry, reverb, chorus and variation sends, each
  // as a left/right pair.
  for (int k = 0; k < 8; ++k) {
    const float gain = gains[k];
    // A zero-gain row is left untouched, so a -0 already in it keeps its sign instead of becoming
    // +0.
    if (gain == 0.0f) continue;
    float* row = chip1.rows[k];
    for (int j = 0; j < n; ++j) {
      const float product = gain * x[j];
      row[j] = row[j] + product;
    }
  }
}

// Only the all-zero bit pattern passes; -0.0 fails. The skip paths therefore apply only when the
// state is exactly +0.
bool positive_zero(float v) { return std::bit_cast<uint32_t>(v) == 0; }

// Every |sample| < limit (a NaN is not). Four samples a step.
bool below(const float* samples, int frames, float limit) {
  // The sign bit is cleared through the bit lanes, then compared with the bound. A true comparison
  // gives an all-ones lane and a false one gives 0; a NaN always compares false.
  const float_lanes bound = {limit, limit, limit, limit};
  const bit_lanes magnitude = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
  bit_lanes all = ~bit_lanes{};
  int i = 0;
  for (; i + 4 <= frames; i += 4) {
    bit_lanes bits;
    std::memcpy(&bits, samples + i, sizeof bits);
    float_lanes v;
    const bit_lanes cleared = bits & magnitude;
    std::memcpy(&v, &cleared, sizeof v);
    all &= bit_lanes(v < bound);
  }
  // With fewer than 4 frames the lanes stay all-ones, and only the scalar loop decides. With 0
  // frames the result is true.
  bool inside = (all[0] & all[1] & all[2] & all[3]) != 0;
  for (; i < frames; ++i) inside &= std::fabs(samples[i]) < limit;
  return inside;
}

// The converter's 18-bit output, carrying a gain of 4: full scale at 0.25.
float quantise(float p) {
  // p = 0.25 gives v = 2097152, and >>4 gives 131072, capped at 131071, so the output is
  // 131071/131072. Any p below -1 is pinned to -2^23.
  const float v = p < -1.0f ? -8388608.0f : std::min(p, kQuantiserTop) * 8388608.0f;
  if (v != v) {  // NaN: the rule as written
    const float t = std::trunc(v);
    float w = std::floor(t * (1.0f / 8388608.0f) * 524288.0f);
    w = std::min(w, 131071.0f);
    return w < -131072.0f ? -1.0f : w * (1.0f / 131072.0f);
  }
  // v lies in -2^23 .. 2^23 - 1, so the truncation and floor(t / 16) are
  // exact in integers (the library's trunc and floor are calls on x86-64).
  // Only the sign of a zero needs care: floor(-0) is -0, and a v between
  // -1 and 0 truncates to -0.
  const int32_t w = std::min(int32_t(v) >> 4, 131071);
  // Reached when v is below -2^21, that is, when p is below -0.25.
  if (w < -131072) return -1.0f;
  // For example, v = -0.5 truncates to 0 with its sign bit set and returns -0, as the floor of -0
  // would.
  if (int32_t(v) == 0 && std::signbit(v)) return -0.0f;
  return float(w) * (1.0f / 131072.0f);
}

}  // namespace

// Exposes the file-local quantiser outside the anonymous namespace.
float quantise_output(float p) { return quantise(p); }

// Renders the request as blocks of at most 32 frames. Each pass adds 1 to sample_counter, applies
// every due event, then ends the block at the earliest pending due time, so a time change always
// falls on a block's first frame. After render_block it adds block - 1, so the counter advances by
// exactly the frames rendered.
void native_engine::render(float* left, float* right, int frames, const float* in_left, const float* in_right) {
  while (frames > 0) {
    // The driver sees the counter value from before this pass's increment.
    driver.now = sample_counter;
    sample_counter += 1;
    // Events leave a ring buffer of kEvents slots in queue order, each applied once its time is at
    // most the incremented counter.
    while (event_count > 0 && events[event_head].time <= sample_counter) {
      const event e = events[event_head];
      event_head = (event_head + 1) % kEvents;
      --event_count;
      apply_event(e);
      // Every note-on realigns the driver's timing grid before any later event in the same pass is
      // applied.
      if (e.kind == kNoteOn) align_grid();
      if (event_count == 0) sysex_used = 0;
    }
    driver.tick(sample_counter);
    for (lfo_bank& bank : lfo_banks) {
      for (int i = 0; i < lfo_bank::kLfos; ++i) {
        if (bank.due_times[i] != 0 && bank.due_times[i] <= sample_counter) bank.apply_pending(i);
      }
    }

    // The block end starts as the earliest of the driver's and both LFO banks' next due times.
    uint64_t end = std::min({driver.next_bend_due, driver.next_cut_due, lfo_banks[0].next_due(), lfo_banks[1].next_due()});
    for (const auto& key : driver.pending_keys) end = std::min(end, key.due);
    if (driver.steps_wanted) end = std::min(end, driver.next_step_due);
    const block_run* runs[6] = {&chorus_run, &insertion_run, &variation_run, &extras[0].run, &extras[1].run,
                                &extras[2].run};
    for (const block_run* run : runs) {
      // An effect's start time limits the block only while that time is still in the future.
      if (run->block_start > sample_counter) end = std::min(end, run->block_start);
    }
    if (event_count > 0) end = std::min(end, events[event_head].time);
    // For example, counter 100, end 110 and 64 frames left give a 10-frame block. If end is not
    // past the counter, the block is 1 frame, so a stale due time cannot stall the loop.
    const int block =
        end > sample_counter ? int(std::min<uint64_t>({end - sample_counter, uint64_t(frames), 32})) : 1;

    render_block(block, left, right, in_left, in_right);
    left += block;
    right += block;
    if (in_left) in_left += block;
    if (in_right) in_right += block;
    frames -= block;
    // The 1 added at the top of the pass plus block - 1 puts the counter on this block's last
    // frame.
    sample_counter += uint64_t(block - 1);
  }
}

// Answers whether render_block can skip mixing because every part of the chain would produce +0
// and keep its state.
bool native_engine::block_is_quiet(const float* in_left, const float* in_right) const {
  // Any tone-generator output count or any supplied input buffer rules out the skip.
  if (tone_generator.rendered[0] != 0 || tone_generator.rendered[1] != 0 || in_left || in_right) return false;
  for (int c = 0; c < 2; ++c) {
    // The A/D delay and DC-blocker state must be exact +0, the same condition add_audio_input uses
    // for its own skip.
    if (!positive_zero(ad_delay[c][0]) || !positive_zero(ad_delay[c][1]) || !positive_zero(ad_dc_input[c]) ||
        !positive_zero(ad_dc_output[c])) {
      return false;
    }
  }
  if (!mixer.at_rest()) return false;
  // Each block as the runner would take it: not running, or idle on its
  // silent input.
  const block_run* runs[6] = {&chorus_run, &insertion_run, &variation_run, &extras[0].run, &extras[1].run,
                              &extras[2].run};
  for (const block_run* run : runs) {
    // Uses the same running test as the runner in render_block. A running block still under its
    // silence limit would process and could change its state.
    const bool running = run->current_flow && sample_counter >= run->block_start;
    if (running && run->silence_count < run->silence_limit) return false;
  }
  // Before the effects settle, render_block zero-fills the output anyway, so the reverb and the
  // equaliser are not consulted.
  if (!fx_settled) return true;
  // The reverb must be past its silence count, so run_reverb would zero-fill rather than process.
  if (reverb_silence <= kReverbSilenceFrames) return false;
  // The equaliser's integer filters give 0 from 0 with a history of 0.
  for (const auto& band : master_eq.history) {
    for (int32_t v : band) {
      if (v != 0) return false;
    }
  }
  return true;
}

void native_engine::render_block(int n, float* left, float* right, const float* in_left, const float* in_right) {
  // The tone generator always renders first, since block_is_quiet reads the rendered counts it
  // leaves.
  tone_generator.render(n, unsigned(sample_counter - 1), buses[0], buses[1]);
  if (skip_quiet_blocks && block_is_quiet(in_left, in_right)) {
    // Every bus mixes to +0 and no state moves but the LFOs'.
    ++quiet_blocks;
    // The LFOs still advance by n, so their phases match what a mixed block would leave.
    lfo_banks[0].step(n);
    lfo_banks[1].step(n);
    if (!fx_settled) {
      std::fill(left, left + n, 0.0f);
      std::fill(right, right + n, 0.0f);
      return;
    }
    // The one-sample output delay is kept here too. Quantising gain × 0 yields -0 for a negative
    // gain, as the full path would.
    left[0] = output_delay[0];
    right[0] = output_delay[1];
    output_delay[0] = quantise(master_gain[0] * 0.0f);
    output_delay[1] = quantise(master_gain[1] * 0.0f);
    std::fill(left + 1, left + n, output_delay[0]);
    std::fill(right + 1, right + n, output_delay[1]);
    return;
  }
  // The A/D inputs are added into chip 1's buses before the mixer reads them.
  add_audio_input(n, in_left, in_right);

  float mixed[2][native_voice::block_mixer::kFrames];
  // mixer.process calls this for each effect index e with that effect's send buffers.
  auto runner = [this](int e, const float* a, const float* b, float* out_a, float* out_b, int frames) {
    if (e == native_voice::system_reverb) {
      if (fx_settled) {
        run_reverb(a, b, out_a, out_b, frames);
      } else {
        std::fill(out_a, out_a + frames, 0.0f);
        std::fill(out_b, out_b + frames, 0.0f);
      }
      return;
    }
    block_run* run = nullptr;
    const lfo_bank* bank = &lfo_banks[0];
    const float* memory = effect_memory_b.data();
    switch (e) {
      case native_voice::insertion_1: run = &insertion_run; break;
      case native_voice::variation_effect: run = &variation_run; break;
      case native_voice::system_chorus: run = &chorus_run; break;
      default:
        // Any other index selects extras[e - 1] with LFO bank 1 and effect memory A, so e - 1 must
        // lie within extras.
        run = &extras[e - 1].run;
        bank = &lfo_banks[1];
        memory = effect_memory_a.data();
        break;
    }
    // A block outputs zeros until it has a flow and its start time has been reached.
    if (run->current_flow && sample_counter >= run->block_start) {
      run_effect(*run->current_flow, run->silence_count, run->silence_limit, *bank, run->lfo_base, memory, a, b, out_a,
                 out_b, frames);
    } else {
      std::fill(out_a, out_a + frames, 0.0f);
      std::fill(out_b, out_b + frames, 0.0f);
    }
  };
  mixer.process(n, buses[0], buses[1], runner, mixed[0], mixed[1]);
  // The LFOs step only after mixing, so the effects in this block read phases from the block's
  // start.
  lfo_banks[0].step(n);
  lfo_banks[1].step(n);
  // While the effects are unsettled the output is zeros, and output_delay and the equaliser are
  // left unchanged.
  if (!fx_settled) {
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    return;
  }
  master_eq_process(mixed[0], mixed[1], n);
  // One sample late: the output stage's delay.
  left[0] = output_delay[0];
  right[0] = output_delay[1];
  // Output frame j takes mixed frame j - 1. For n = 3 that gives {delay, q(m0), q(m1)}, and q(m2)
  // becomes the next delay.
  for (int j = 1; j < n; ++j) {
    left[j] = quantise(master_gain[0] * mixed[0][j - 1]);
    right[j] = quantise(master_gain[1] * mixed[1][j - 1]);
  }
  output_delay[0] = quantise(master_gain[0] * mixed[0][n - 1]);
  output_delay[1] = quantise(master_gain[1] * mixed[1][n - 1]);
}

void native_engine::run_effect(native_fx::effect_flow& flow, unsigned& silence_count, unsigned silence_limit,
                               const lfo_bank& bank, int lfo_base, const float* memory, const float* in_left,
                               const float* in_right, float* out_left, float* out_right, int frames) {
  // Silent means every input sample is a zero of either sign.
  const bool silent = all_zero(in_left, frames) && all_zero(in_right, frames);
  // Once silent input has lasted to the limit, the flow is skipped entirely and its state is
  // frozen.
  if (silent && silence_count >= silence_limit) {
    std::fill(out_left, out_left + frames, 0.0f);
    std::fill(out_right, out_right + frames, 0.0f);
    return;
  }
  float lfo_values[6][native_voice::block_mixer::kFrames];
  const float* lfo_rows[6];
  // The bank's index is found by comparing addresses with lfo_banks[1].
  const int bank_index = &bank == &lfo_banks[1] ? 1 : 0;
  for (int i = 0; i < 6; ++i) {
    const int lfo = lfo_base + i;
    // A moving LFO is computed fresh for this block's frames.
    if (bank.increments[lfo] != 0) {
      bank.values(lfo, frames, quarter_sine.data(), lfo_values[i]);
      lfo_rows[i] = lfo_values[i];
      continue;
    }
    // Stopped: one value for as long as the word and the phase stay.
    held_lfo_row& held = held_lfo_rows[bank_index][lfo];
    // The key packs the LFO word into the upper 32 bits and the phase below it. Any change to
    // either recomputes the cached row.
    const uint64_t key = uint64_t(bank.lfo_words[lfo]) << 32 | bank.phases[lfo];
    if (held.bank != &bank || held.key != key) {
      // A full kFrames row is filled so that any later block length can read from the cached row.
      bank.values(lfo, native_voice::block_mixer::kFrames, quarter_sine.data(), held.row);
      held.bank = &bank;
      held.key = key;
    }
    lfo_rows[i] = held.row;
  }
  flow_process(flow, lfo_rows, memory, in_left, in_right, out_left, out_right, frames);
  const bool quiet = below(out_left, frames, kQuietOutput) && below(out_right, frames, kQuietOutput);
  // The count grows only while the input is silent and the output stays under kQuietOutput. Any
  // other block resets it to 0.
  silence_count = silent && quiet ? silence_count + unsigned(frames) : 0;
}

void native_engine::run_reverb(const float* in_left, const float* in_right, float* out_left, float* out_right,
                               int frames) {
  // Any non-zero input processes the reverb and restarts the silence count at 0.
  if (!all_zero(in_left, frames) || !all_zero(in_right, frames)) {
    reverb_process(in_left, in_right, out_left, out_right, frames);
    reverb_silence = 0;
  } else if (reverb_silence <= kReverbSilenceFrames) {
    // With silent input the reverb keeps running while its tail decays. Quiet blocks add their
    // frames, and one loud block resets the count to 0.
    reverb_process(in_left, in_right, out_left, out_right, frames);
    const bool quiet = below(out_left, frames, kQuietOutput) && below(out_right, frames, kQuietOutput);
    reverb_silence = quiet ? reverb_silence + uint32_t(frames) : 0;
  } else {
    std::fill(out_left, out_left + frames, 0.0f);
    std::fill(out_right, out_right + frames, 0.0f);
  }
}

// Each channel passes through a two-sample delay and a DC blocker, then its gains add it into chip
// 1's buses.
void native_engine::add_audio_input(int n, const float* in_left, const float* in_right) {
  const float* inputs[2] = {in_left, in_right};
  for (int c = 0; c < 2; ++c) {
    const float* in = inputs[c];
    float x[native_voice::block_mixer::kFrames];
    // No input and a state of plain zeros: the delay and the DC blocker
    // give +0 and keep their state, so only the addition (if any) is left.
    if (!in && positive_zero(ad_delay[c][0]) && positive_zero(ad_delay[c][1]) && positive_zero(ad_dc_input[c]) &&
        positive_zero(ad_dc_output[c])) {
      // Level 0 leaves ad_refresh's gains at zero, so there is nothing to add.
      if (ad_parts[c][0] == 0) continue;
      // Adds +0 samples so the bus rows end exactly as the full path would leave them with an
      // all-zero x.
      std::fill(x, x + n, 0.0f);
      add_input(buses[1], ad_gains[c], x, n);
      continue;
    }
    auto input = [&](int j) { return in ? in[j] : 0.0f; };
    // x[0] and x[1] come from the stored delay and the rest from the input shifted by two. A null
    // input reads as zeros.
    for (int j = 0; j < n; ++j) x[j] = j < 2 ? ad_delay[c][j] : input(j - 2);
    // For n = 1 with delay {a, b}, x is {a} and the delay becomes {b, in[0]}. Longer blocks store
    // the last two inputs.
    if (n == 1) {
      ad_delay[c][0] = ad_delay[c][1];
      ad_delay[c][1] = input(0);
    } else {
      ad_delay[c][0] = input(n - 2);
      ad_delay[c][1] = input(n - 1);
    }
    float previous_x = ad_dc_input[c], previous_y = ad_dc_output[c];
    // Computes y = fb × y_prev + gain × (x - x_prev), with the feedback and input terms each
    // rounded before they are added.
    for (int j = 0; j < n; ++j) {
      const float feedback = kDcFeedback * previous_y;
      const float fresh = kDcGain * (x[j] - previous_x);
      previous_x = x[j];
      previous_y = feedback + fresh;
      x[j] = previous_y;
    }
    ad_dc_input[c] = previous_x;
    ad_dc_output[c] = previous_y;
    // The filter state advances even when the level is 0; only the bus addition is skipped.
    if (ad_parts[c][0] == 0) continue;
    add_input(buses[1], ad_gains[c], x, n);
  }
}



// Moves the driver's timing grid after a note-on. It compares 441-frame segment counts from
// key_clock and burst_start against grid_segment. When that count has advanced, it picks a new
// phase from grid_seed and shifts pending due times by the offset change. It then places each new
// slot's pitch time on that slot's phase modulo 441.
void native_engine::align_grid() {
  ::xg::native_driver& d = driver;
  uint64_t v0 = 1764, v1 = 1764;
  if (d.burst_start > 767) {
    // Masking with ~3 clears the low two bits after the divide by 16.
    v0 = ((d.key_clock >> 4) & ~uint64_t(3)) + 1800;
    v1 = ((d.burst_start >> 4) & ~uint64_t(3)) + 1720;
  }
  v0 -= 4 * uint64_t(d.grid_offset);
  v1 -= 4 * uint64_t(d.grid_offset);
  // With burst_start at most 767, v0 equals v1, so p is 0 and e is just -grid_segment.
  int64_t p = int64_t(v0 / 441) - int64_t(v1 / 441);
  if (p > 0) p -= 1;
  const int64_t e = p - d.grid_segment;
  // Rounds key_clock to the nearest multiple of 64, in units of 64; for example, key_clock 100
  // gives 2.
  const uint64_t g = (d.key_clock + 32) >> 6;
  if (e >= 1) {
    const uint32_t phase = uint32_t((uint64_t(e) * 441 + grid_seed) % 1764);
    grid_seed = phase;
    d.grid_phase = phase;
    d.grid_segment = int32_t(p);
    // j lies in 0-440; for example, phase 1000 gives 250, and phase 1762 wraps to 0.
    const int32_t j = int32_t((phase + 2) >> 2) - (phase >= 1762 ? 441 : 0);
    // h is the forward distance from the old offset to the new one modulo 441; for example, old 60
    // and new 100 give 40.
    const uint64_t h = uint64_t(((j - int32_t(d.grid_offset) + 441) % 441 + 441) % 441);
    d.grid_offset = uint32_t(j);
    d.grid_active = 1;
    for (auto& key : d.pending_keys) {
      // Only keys due after g move.
      if (key.due > g) key.due += h;
    }
    for (auto& v : d.slots) {
      if (!v.element) continue;
      v.filter_due += h;
      v.pitch_due += h;
      v.glide_due += h;
      if (v.vibrato_due != ::xg::native_driver::kNever) v.vibrato_due += h;
      if (v.hold_due != ::xg::native_driver::kNever) v.hold_due += h;
      if (v.key_on_time > g) v.key_on_time += h;
    }
  }
  // hold_off is set on every call, whether or not the grid moved.
  d.hold_off = g + 5;
  if (d.grid_active) {
    for (int s = 0; s < ::xg::native_driver::kSlots; ++s) {
      if (!d.new_slots.has(s)) continue;
      auto& v = d.slots[s];
      if (!v.element) continue;
      uint64_t base;
      if (v.key_on_time > g) {
        base = v.key_on_time - 3;
      } else {
        // The threshold means g is at least 61 here, so g - 60 is at least 1.
        const uint64_t floor_time = d.key_clock + 32 > 3903 ? g - 60 : 0;
        base = std::max(v.start_time - 3, floor_time);
      }
      const uint64_t slot_phase = ((uint64_t(s >> 5) * 441 + 2 + d.grid_phase) >> 2) % 441;
      // For example, base 1000 (1000 mod 441 = 118) and slot_phase 100 give 1000 + 423 = 1423, and
      // 1423 mod 441 = 100.
      v.pitch_due = base + (slot_phase + 441 - base % 441) % 441;
      if (v.legato || v.filter_due == 0) continue;
      const uint64_t moved = v.pitch_due + v.filter_interval;
      // Unsigned wraparound makes shift act as a signed offset, so glide and hold move by the same
      // amount even if the filter time moves earlier.
      const uint64_t shift = moved - v.filter_due;
      v.glide_due += shift;
      if (v.hold_due != ::xg::native_driver::kNever) v.hold_due += shift;
      v.filter_due = moved;
      if (v.vibrato_due != ::xg::native_driver::kNever) {
        const uint64_t parity = (s % 2 == 0) ? 441 : 882;
        // The vibrato lands on moved or on moved + 441, chosen by whether moved satisfies the test
        // modulo 882 for this slot's parity.
        v.vibrato_due = (moved + parity - slot_phase) % 882 == 0 ? moved : moved + 441;
      }
    }
  }
  // The new-slot set is emptied on every call, so each slot is realigned only once.
  d.new_slots = {};
}

}  // namespace zar2000
