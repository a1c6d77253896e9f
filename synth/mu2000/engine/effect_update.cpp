// Re-settles the effect blocks from the engine's effect state: each block's
// flow for its DSP kind, configured from its request, its effect memory
// preloaded, its start time and LFO words scheduled; then the send and
// return gains, the master equaliser and the system reverb.
#include "synth/mu2000/engine/native_engine.h"

#include <algorithm>
#include <cstring>

#include "synth/mu2000/effects/effect_requests.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000 {

namespace {

// A configured block runs at least this long even on silent input.
constexpr uint32_t kRearmFrames = 69946;
// fx_update treats a delay equal to this or to kGsResetDelay as a reset; the XG value also forces
// every block-owned LFO word to be rescheduled.
constexpr uint32_t kXgResetDelay = 8362;
constexpr uint32_t kGsResetDelay = 8723;
// For system LFOs a delay of 0 or of this value reschedules only words that changed; an owned LFO
// of an unchanged block is due this many samples ahead unless the update is an XG reset.
constexpr uint32_t kParameterDelay = 130;
// The block grid of the effect DSP's program: 882 samples.
constexpr uint64_t kGrid = 882;

// Routing tables: one attenuation byte an entry.
constexpr uint32_t kPanTable = 0x18AF1C;          // 129 entries
constexpr uint32_t kEffectLevels = 0x18AA98;      // by return or send 0-127
constexpr uint32_t kPartLevels = 0x1B9934;        // by output level 0-128
constexpr uint32_t kSendLevels = 0x1B99B8;        // by send or dry level 0-127
// A part byte at or above this means the block feeds no part: set_part_returns keeps its defaults
// and apply_chain does nothing.
constexpr int kNoPart = 64;

// Multi-part bytes that routing reads.
constexpr int kPartPan = 0x0E, kPartDry = 0x11, kPartChorus = 0x12, kPartReverb = 0x13, kPartVariation = 0x14;
constexpr int kInsertionPart = 0x0C;
constexpr int kVariationConnection = 0x5A, kVariationPart = 0x5B;

// The first time at or after `t` that lies `phase` past the grid.
uint64_t on_grid(uint64_t t, uint64_t phase) { return t + (phase + 4 * kGrid - t % kGrid) % kGrid; }

// Samples from a type change to the block's start, by type as received.
uint64_t start_delay(int msb, int lsb) {
  // The MSB alone picks the delay, except that MSB 71 or 75 with LSB 1 takes 12700; any other type
  // gets 7400.
  if (msb == 104 || msb == 114) return 10100;
  if (msb == 105) return 19800;
  if (msb >= 116 && msb <= 118) return 21500;
  if ((msb == 71 || msb == 75) && lsb == 1) return 12700;
  return 7400;
}

// Zeroes every field of the single shared extras window, so that no LFO word or present flag left
// by the previous block reaches the next configure or copy_window.
void clear(fx_settings::effect_extras& e) {
  std::memset(e.lfo_words, 0, sizeof e.lfo_words);
  e.extra_word = 0;
  e.memory_base = 0;
  e.overflow = false;
  std::memset(e.window, 0, sizeof e.window);
  e.spill = 0;
  std::memset(e.present, 0, sizeof e.present);
}

}  // namespace

// The flow is swapped and reset only when the kind changes, so reconfiguring the same kind keeps
// the flow's running state. A kind outside 0-31, or an empty slot in flow_set, leaves no flow, and
// callers treat that as a block with nothing to configure.
void native_engine::select_flow(block_run& run, int kind) {
  if (kind == run.kind_in_effect) return;
  run.kind_in_effect = kind;
  run.current_flow = kind >= 0 && kind <= 31 ? run.flow_set.flows[kind].get() : nullptr;
  if (run.current_flow) run.current_flow->reset();
}

// Writes only the window entries flagged present, at memory_base plus their index, and drops any
// that fall past the end of memory. Each value is the window word shifted right by 8, scaled by
// kStep24 and passed through native_fx::m12.
void native_engine::copy_window(std::vector<float>& memory) {
  const fx_settings::effect_extras& e = *fx_extras;
  for (uint32_t i = 0; i < fx_settings::effect_extras::kWindow; ++i) {
    if (!e.present[i]) continue;
    const uint32_t a = e.memory_base + i;
    if (a < memory.size()) memory[a] = native_fx::m12(float(e.window[i] >> 8) * native_fx::kStep24);
  }
}

// Gathers each block's LFO words into a local table at its lfo_base and schedules them into LFO
// bank 0. It then settles the mixer returns, the extra insertions, the master EQ and the reverb,
// and finally recomputes every increment from the bank's current words.
void native_engine::fx_update(uint32_t delay) {
  last_fx_update_delay = delay;
  ++fx_updates_asked;
  const uint8_t* rom = program ? program->data() : nullptr;
  const uint64_t now = sample_counter;
  const fx_settings::system_request system = fx_settings::make_system_request(rom, fx_input);
  // Zeroed, so any LFO that no block writes is compared and scheduled as the word 0.
  uint16_t table[lfo_bank::kLfos] = {};

  select_flow(chorus_run, system.chorus_kind);
  if (chorus_run.current_flow) chorus_run.current_flow->configure(system, table + chorus_run.lfo_base);
  // Restarting the silence count keeps the chorus running for at least kRearmFrames, even on
  // silent input.
  chorus_run.silence_count = 0;
  chorus_run.silence_limit = kRearmFrames;

  fx_block* const blocks[2] = {&variation, &insertion};
  block_run* const runs[2] = {&variation_run, &insertion_run};
  // Variation (index 0) runs before insertion (index 1). Both share the one extras window, so each
  // block clears and fills it, and its words and memory are copied out before the next block
  // overwrites it.
  for (int b = 0; b < 2; ++b) {
    fx_settings::effect_extras& window = *fx_extras;
    clear(window);
    block_run& run = *runs[b];
    const fx_settings::effect_request& request = blocks[b]->request;
    select_flow(run, request.kind);
    if (run.current_flow) {
      run.current_flow->configure(request, window);
      run.silence_count = 0;
      run.silence_limit = kRearmFrames;
    } else {
      // Without a flow, start_extras still fills the window, so the block's LFO words and memory
      // preload are produced; its silence limit is left as it was.
      fx_settings::start_extras(request, window);
    }
    // Each block owns six table slots: five LFO words, then the extra word at lfo_base + 5.
    std::copy(window.lfo_words, window.lfo_words + 5, table + run.lfo_base);
    table[run.lfo_base + 5] = window.extra_word;
    copy_window(effect_memory_b);
  }

  // Start times: a block whose type was set stays silent until its new
  // configuration has settled, its LFOs restarting on the program's grid.
  uint64_t base[2] = {};
  // Only a block whose changed flag is set gets a start time; for the other block, base stays 0,
  // and that value is read only for changed owners.
  for (int b = 0; b < 2; ++b) {
    const fx_block& block = *blocks[b];
    if (!block.changed) continue;
    const bool is_variation = b == 0;
    if (performance_hold != 0) {
      // Under a performance hold the start is not grid-aligned: it is the hold plus 415 samples
      // for variation or 850 for insertion.
      base[b] = now + uint64_t(performance_hold) + (is_variation ? 415 : 850);
    } else {
      // For example, with now + delay = 1000: 1000 % 882 = 118, and (837 + 3528 - 118) % 882 =
      // 719, so the start is 1719, which is 837 past the grid.
      base[b] = on_grid(now + start_delay(block.type_msb, block.type_lsb), 837);
    }
    // The block starts 70 samples (57 for MSB 71, LSB 1) before its LFO words, which are scheduled
    // at base.
    runs[b]->block_start = base[b] - (block.type_msb == 71 && block.type_lsb == 1 ? 57 : 70);
  }

  lfo_bank& bank = lfo_banks[0];
  const bool reset_delay = delay == kXgResetDelay || delay == kGsResetDelay;
  const int64_t repeat_delay = reset_delay ? reset_settle_delay : 0;
  for (int i = 0; i < lfo_bank::kLfos; ++i) {
    // LFOs 18 and up belong to variation, 12-17 to insertion; the lower ones have no owning block
    // and follow the reset rules.
    const int owner = i >= 18 ? 0 : i >= 12 ? 1 : -1;
    const uint16_t fresh = table[i];
    bool set;
    if (owner >= 0) {
      // An owned LFO is rescheduled on an XG reset, on a type change of its block, or when its
      // word differs from the bank's current word.
      set = delay == kXgResetDelay || blocks[owner]->changed || fresh != bank.lfo_words[i];
    } else if (reset_delay) {
      // On a repeated reset, an LFO still waiting with the same word is not rescheduled; while a
      // reset is pending, its due time slides 765 samples later instead.
      if (repeat_reset && bank.due_times[i] > now && fresh == bank.pending_words[i]) {
        if (reset_pending) bank.due_times[i] += 765;
        set = false;
      } else {
        // A first reset sets every system LFO, while a repeated reset sets only those whose word
        // changed.
        set = !repeat_reset || fresh != bank.lfo_words[i];
      }
    } else {
      // Any delay other than 0 or kParameterDelay forces every system LFO; otherwise only changed
      // words are set.
      set = (delay != 0 && delay != kParameterDelay) || fresh != bank.lfo_words[i];
    }
    if (!set) continue;
    bank.pending_words[i] = fresh;
    uint64_t target;
    if (owner >= 0 && blocks[owner]->changed) {
      target = base[owner];
    } else {
      // For example, a parameter update at now = 10000 with delay 130 and no reset gives a target
      // of 10130; clamping to 1 keeps the target off 0.
      const int64_t d = owner >= 0 && delay != kXgResetDelay ? int64_t(kParameterDelay) : int64_t(delay);
      target = uint64_t(std::max<int64_t>(int64_t(now) + d + repeat_delay, 1));
    }
    // A due time that is already later is never pulled earlier.
    bank.due_times[i] = std::max(bank.due_times[i], target);
  }

  reset_pending = 0;
  // Cleared after scheduling, so a type change moves the start times only once; the extra
  // insertions keep their own flags.
  variation.changed = insertion.changed = 0;

  // Pan indices run 0-128; the left side reads 128 - pan, so a pan of 64 gives the same byte on
  // both sides.
  auto pan_at = [this](int index) { return int(program_byte(kPanTable + uint64_t(index))); };
  auto effect_level = [this](int value) { return int(program_byte(kEffectLevels + uint64_t(value))); };
  fx_returns.reverb_left = pan_at(128 - system.reverb_pan);
  fx_returns.reverb_right = pan_at(system.reverb_pan);
  fx_returns.reverb_level = effect_level(system.reverb_return);
  fx_returns.chorus_left = pan_at(128 - system.chorus_pan);
  fx_returns.chorus_right = pan_at(system.chorus_pan);
  fx_returns.chorus_level = effect_level(system.chorus_return);
  fx_returns.chorus_to_reverb = effect_level(system.chorus_to_reverb);
  // Pushes the new returns into the mixer before the extra insertions are updated.
  fx_mixer_refresh();

  for (extra_insertion& extra : extras) extra_insertion_update(extra, delay);

  native_fx::master_eq_params eq;
  fx_settings::settle_master_eq(system, eq);
  master_eq.configure(eq);
  // A system[5] of 0 gives g = 1 and 127 gives 0, and values above 127 clamp to 0. For example, 27
  // gives g = 100/127, about 0.79, and a squared gain of about 0.62.
  const float g = float(127 - std::min<int>(state.system[5], 127)) / 127.0f;
  for (int c = 0; c < 2; ++c) {
    // The EQ's gain is kept unscaled in master_gain_base, so master_gain can be derived again from
    // it.
    master_gain_base[c] = eq.out_gain[c];
    master_gain[c] = master_gain_base[c] * (g * g);
  }

  native_fx::reverb_params reverb_settings;
  fx_settings::settle_reverb(system, reverb_settings);
  reverb.configure(reverb_settings);
  reverb_silence = 0;

  // Increments come from the bank's current words, not from the pending words scheduled above.
  for (int i = 0; i < lfo_bank::kLfos; ++i) bank.increments[i] = lfo_bank::increment_of(bank.lfo_words[i]);
  fx_settled = 1;
}

// Without a flow it returns before scheduling anything, so block.changed stays set until a later
// call configures a flow.
void native_engine::extra_insertion_update(extra_insertion& extra, uint32_t delay) {
  block_run& run = extra.run;
  fx_block& block = extra.block;
  select_flow(run, block.request.kind);
  if (!run.current_flow) return;
  fx_settings::effect_extras& window = *fx_extras;
  clear(window);
  run.current_flow->configure(block.request, window);

  const uint64_t now = sample_counter;
  uint64_t t;
  if (performance_hold != 0) {
    // The due time is chosen in this order: performance hold, type change (on the grid, 447 past
    // it), XG reset, and otherwise kParameterDelay.
    t = now + uint64_t(performance_hold) + 960;
  } else if (block.changed) {
    t = on_grid(now + (block.type_msb >= 116 && block.type_msb <= 118 ? 8800 : 7000), 447);
  } else if (delay == kXgResetDelay) {
    t = uint64_t(std::max<int64_t>(int64_t(now) + kXgResetDelay + reset_settle_delay, 1));
  } else {
    t = now + kParameterDelay;
  }
  const uint16_t words[6] = {window.lfo_words[0], window.lfo_words[1], window.lfo_words[2],
                             window.lfo_words[3], window.lfo_words[4], window.extra_word};
  lfo_bank& bank = lfo_banks[1];
  // On a type change the block starts 10 samples before its LFO words.
  if (block.changed) run.block_start = t - 10;
  for (int k = 0; k < 6; ++k) {
    const int i = run.lfo_base + k;
    // An unchanged word is skipped unless the type changed or the update is an XG reset.
    if (!block.changed && delay != kXgResetDelay && words[k] == bank.lfo_words[i]) continue;
    bank.pending_words[i] = words[k];
    // Unlike fx_update, this overwrites the due time rather than keeping the later one, and it
    // writes into bank 1.
    bank.due_times[i] = t;
  }
  block.changed = 0;
  run.silence_count = 0;
  run.silence_limit = kRearmFrames;
  // Extra insertions preload effect_memory_a, while the variation and insertion blocks preload
  // effect_memory_b.
  copy_window(effect_memory_a);
}

// Levels and pans are attenuation bytes, where 255 means off. A part outside 0-63 keeps the fixed
// defaults, and each level slot adds the part's attenuation to a send attenuation.
void native_engine::set_part_returns(native_voice::effect_id id, int part, bool is_variation) {
  int pans[2][2] = {{25, 255}, {255, 25}};
  int levels[4] = {19, 38, 255, 255};
  if (part >= 0 && part < kNoPart) {
    const uint8_t* record = state.parts[part];
    const bool system = state.effect[kVariationConnection] == 1;
    // Attenuations add, saturating at 255.
    auto sum = [](int a, int b) { return std::min(a + b, 255); };
    auto send = [this](int value) { return int(program_byte(kSendLevels + uint64_t(value))); };
    const int level = part_gain_value(part);
    // A part with zero gain is fully attenuated; otherwise its gain of 1-128 indexes kPartLevels.
    const int A = level == 0 ? 255 : int(program_byte(kPartLevels + uint64_t(std::min(level, 128))));
    // The dry path adds 8 more, and it adds the part's dry send only when the variation connection
    // byte is 1.
    levels[0] = level == 0 ? 255 : sum(A + 8, system ? send(record[kPartDry]) : 0);
    levels[1] = sum(A, send(record[kPartReverb]));
    levels[2] = sum(A, send(record[kPartChorus]));
    // The variation send opens only when the variation connection byte is 1, and never for the
    // variation block itself.
    levels[3] = system && !is_variation ? sum(A, send(record[kPartVariation])) : 255;
    // A pan byte of 0 is read as 64.
    const int q = record[kPartPan] == 0 ? 64 : record[kPartPan];
    // Each pan byte is capped at 239 and raised by 16, so it stays within 16-255; the cross terms
    // are off.
    pans[0][0] = std::min(int(program_byte(kPanTable + uint64_t(128 - std::min(q, 128)))), 239) + 16;
    pans[0][1] = pans[1][0] = 255;
    pans[1][1] = std::min(int(program_byte(kPanTable + uint64_t(q))), 239) + 16;
  }
  mixer.set_return(id, pans, levels);
}

// Extra insertions use effect ids 1-3, each reading the insertion record of the same index; each
// chain is applied after its returns so it can override them.
void native_engine::extra_insertion_mixer_refresh() {
  for (int j = 1; j <= 3; ++j) {
    set_part_returns(native_voice::effect_id(j), state.insertion[j][kInsertionPart], false);
    apply_chain(native_voice::effect_id(j), j);
  }
}

// Insertion 1's chain is applied last, so a chain overrides the part returns set for it just
// above.
void native_engine::fx_mixer_refresh() {
  extra_insertion_mixer_refresh();
  const system_returns& r = fx_returns;
  {
    const int pans[2][2] = {{r.reverb_left, 255}, {255, r.reverb_right}};
    const int levels[4] = {r.reverb_level, 255, 255, 255};
    mixer.set_return(native_voice::system_reverb, pans, levels);
  }
  {
    const int pans[2][2] = {{r.chorus_left, 255}, {255, r.chorus_right}};
    const int levels[4] = {r.chorus_level, r.chorus_to_reverb, 255, 255};
    mixer.set_return(native_voice::system_chorus, pans, levels);
  }
  set_part_returns(native_voice::insertion_1, state.insertion[0][kInsertionPart], false);
  // With bit 0 of the variation's connection set, the variation block's own pan and send bytes set
  // its returns; otherwise it routes like an insertion on the variation part.
  if (variation.connection & 1) {
    const int v = variation.pan;
    auto at = [this](uint32_t table, int index) { return int(program_byte(table + uint64_t(index))); };
    const int pans[2][2] = {{at(kPanTable, 128 - std::min(v, 128)), 255}, {255, at(kPanTable, v)}};
    const int levels[4] = {at(kEffectLevels, variation.send_return), at(kEffectLevels, variation.reverb_send),
                           at(kEffectLevels, variation.chorus_send), 255};
    mixer.set_return(native_voice::variation_effect, pans, levels);
  } else {
    set_part_returns(native_voice::variation_effect, state.effect[kVariationPart], true);
  }
  apply_chain(native_voice::insertion_1, 0);
}

// Clears this block's chain, then looks for a later insertion block (index above k) on the same
// part. For the first one found, it closes every direct return and feeds that block's bus 4 + j at
// half gain; for example, k = 0 and j = 2 give bus 6. Failing that, an insertion-connected
// variation on the same part leaves only the variation send open, at attenuation 0.
void native_engine::apply_chain(native_voice::effect_id id, int k) {
  const int part = state.insertion[k][kInsertionPart];
  mixer.chain_bus[id] = -1;
  mixer.chain_gain[id] = 0.0f;
  if (part >= kNoPart) return;
  const int half[2][2] = {{16, 255}, {255, 16}};
  for (int j = k + 1; j <= 3; ++j) {
    if (state.insertion[j][kInsertionPart] != part) continue;
    const int off[4] = {255, 255, 255, 255};
    mixer.set_return(id, half, off);
    mixer.chain_bus[id] = 4 + j;
    mixer.chain_gain[id] = 0.5f;
    return;
  }
  if (state.effect[kVariationConnection] == 0 && state.effect[kVariationPart] == part) {
    const int variation_only[4] = {255, 255, 255, 0};
    mixer.set_return(id, half, variation_only);
  }
}

void native_engine::master_eq_process(float* left, float* right, int frames) {
  master_eq.process(left, right, frames);
}

void native_engine::reverb_process(const float* in_left, const float* in_right, float* out_left, float* out_right,
                                   int frames) {
  reverb.process(in_left, in_right, out_left, out_right, frames);
}

void native_engine::flow_process(native_fx::effect_flow& flow, const float* const* lfo_values, const float* memory,
                                 const float* in_left, const float* in_right, float* out_left, float* out_right,
                                 int frames) {
  flow.process(in_left, in_right, lfo_values, memory, out_left, out_right, frames);
}

}  // namespace zar2000
