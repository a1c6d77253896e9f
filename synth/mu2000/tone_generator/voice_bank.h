// The MU2000's two-chip tone generator: 128 slots (0-63 chip 0, 64-127
// chip 1) playing waves from the 32 MiB wave memory, driven by 16-bit
// register words and key-ons from the voice driver. The state is a plain
// structure of per-slot arrays so that four slots can be filtered side by
// side in one bundle.
#pragma once

#include <cstdint>

namespace native_voice {

// Where the tone generator reads: the wave memory, and the window memory
// that answers the word addresses from `window_base_word` on. Both are
// little-endian 32-bit word streams.
struct memory_view {
  const uint8_t* wave = nullptr;
  uint32_t wave_words = 0;  // a power of two
  uint32_t window_base_word = 0;
  uint8_t* window = nullptr;
  uint32_t window_words = 0;
};

// One chip's output of a render block: row = bus * 2 + channel (0 left).
// Buses: 0 dry, 1 reverb send, 2 chorus send, 3 variation send, 4-7 the
// inputs of insertion effects 1-4.
struct bus_block {
  float rows[16][32];
};

// Register word kinds, in the order the driver writes them.
enum word_kind : int {
  filter_cutoff = 0,
  highpass_cutoff,
  filter_damping,
  amp_lfo_depth_word,
  attack,
  decay1,
  decay2,
  release,
  lfo,
  glide_rate_word,
  pitch,
  pitch_offset_word,
  attack_length_high,
  attack_length_low,
  loop_length_high,
  loop_length_low,
  wave_address_high,
  wave_address_low,
  eq1_b,
  eq1_c,
  eq1_a,
  eq2_c,
  eq2_b,
  eq2_a,
  pan_levels,
  send_levels_01,
  send_levels_23,
  output_select_0,
  output_select_1,
  output_select_2,
};

struct voice_bank {
  static constexpr int kSlots = 128;
  static constexpr int kFrames = 32;
  // The longest run of words one block reads: 32 frames at almost 256
  // samples a frame of 16-bit samples, the interpolator's taps and the
  // 12-bit format's extra word.
  static constexpr int kScratchWords = 4104;
  // The longest decode of one block: 32 x 256 samples, four taps and the
  // four samples of history in front.
  static constexpr int kDecodeSamples = 32 * 256 + 16;
  // Entries of the step sums of a short compressed loop (see `step_sums`).
  static constexpr int kStepSums = 256;

  // Samples and gains of up to four slots, frame-major (frame f, lane l at
  // f * 4 + l) so that a bundle walks them as four-wide vectors.
  struct lane_block {
    alignas(16) float samples[kFrames * 4];
    alignas(16) float gains[kFrames * 4];
  };

  // One slot's positions over one block.
  struct position_run {
    int32_t position;
    int32_t fraction;  // 15 bits
    uint8_t fresh;
    uint8_t in_loop;
    int32_t end_frame;   // frame at which a one-shot or reverse wave ran out, -1 none
    uint32_t wrap_mask;  // bit i: the loop wrapped during frame i
    int32_t frame_position[kFrames];
    int32_t frame_fraction[kFrames];  // 11 bits, the interpolation fraction
  };

  void reset();
  void set_memory(const memory_view& view);
  void rebuild_routes(int slot);

  void render(int frames, unsigned clock, bus_block& chip0, bus_block& chip1);
  template <bool highpass, bool eq>
  void run_bundle(const int* slot_list, int count, int frames, unsigned clock);
  // Up to sixteen slots: bundles of four whose filter chains run side by
  // side.
  template <bool highpass, bool eq>
  void run_bundles(const int* slot_list, int count, int frames, unsigned clock);
  int run_voice(int slot, int frames, unsigned clock, int lane, lane_block& block);
  // The same, but where one gain holds for every frame, it is left in
  // `constant_gain` (NaN otherwise) instead of the lane's gains.
  int run_voice(int slot, int frames, unsigned clock, int lane, lane_block& block, float* constant_gain);
  void move_peg(int slot, int frames, unsigned clock, int* pitches);
  // Holding its level (`constant`), the envelope writes attenuations[0] only.
  int run_eg(int slot, int frames, unsigned clock, int end_frame, int* attenuations, bool& constant);

  void advance_position_moving(int slot, int frames, const int* pitches, int pitch, const int* lfo, int lfo_value,
                               position_run& run) const;
  void advance_position_constant(int slot, int frames, int pitch, int lfo_value, position_run& run) const;
  void read_wave(int slot, const position_run& run, bool fresh, int frames, int lane, lane_block& block);
  int decode_compressed(int slot, int last, int16_t* out);
  // decode_compressed's values for a run of a loop without a decay from
  // the step sums; false (nothing decided) where they do not serve.
  bool decode_by_sums(int slot, int first, int last, int16_t* out);
  // The step sums of the slot's loop made ready; false where it has none.
  bool ready_sums(int slot);
  // The clamp maps of the slot's loop for its predictor shift made ready
  // (see `step_map`); false where the loop has no step sums.
  bool ready_maps(int slot);
  // read_wave's frames f0..f1 of a compressed segment (one turn of a short
  // loop without a decay) from the clamp maps: only the interpolator's taps
  // are decoded, into gathered[f * 4 ..], and the decoder's state moves on
  // as decode_compressed would move it. The slot's maps must be ready and
  // the loop without a decay; false (nothing changed) where the turn lies
  // outside the maps.
  bool gather_by_maps(int slot, const position_run& run, int f0, int f1, int16_t* gathered);
  void load_values(int slot, int first, int count, int16_t* out);
  // Where the values load_values would give lie: in the memory itself
  // (16-bit forward waves) or in `decoded`.
  const int16_t* values_of(int slot, int first, int count);
  // The bytes of the little-endian words that hold `count` samples from
  // memory index `first`, and the bit offset of the first sample in them.
  const uint8_t* load_positions(int slot, int first, int count, int& bit_offset);

  int32_t pitch_offset[kSlots];
  int32_t pitch_target[kSlots];
  int32_t glide_rate[kSlots];
  int32_t sample_format[kSlots];
  int32_t predictor_mode[kSlots];
  int32_t predictor_shift[kSlots];
  int32_t wave_address[kSlots];
  int32_t attack_length[kSlots];
  int32_t loop_length[kSlots];
  int32_t loop_fraction[kSlots];
  int32_t loop_pitch[kSlots];
  uint8_t one_shot[kSlots];
  uint8_t reverse[kSlots];
  uint8_t highpass_on[kSlots];
  uint8_t eq_bypass[kSlots][2];
  float lowpass_coef[kSlots];
  float lowpass_damping[kSlots];
  float highpass_coef[kSlots];
  float eq_a[kSlots][2];
  float eq_b[kSlots][2];
  float eq_c[kSlots][2];
  int32_t attack_rate[kSlots];
  int32_t initial_level[kSlots];
  int32_t decay_rate[kSlots][2];
  int32_t decay_level[kSlots][2];
  int32_t release_rate[kSlots];
  int32_t total_level[kSlots];
  uint8_t released[kSlots];
  int32_t lfo_wave[kSlots];
  int32_t lfo_rate[kSlots];
  int32_t pitch_lfo_depth[kSlots];
  int32_t amp_lfo_depth[kSlots];
  uint8_t pitch_lfo_wide[kSlots];
  int32_t pan_level[kSlots][2];
  int32_t send_level[kSlots][4];
  int32_t output_mode[kSlots];
  float route_gain[kSlots][8];
  uint8_t route_bus[kSlots][8];
  uint8_t route_channel[kSlots][8];
  uint8_t route_count[kSlots];
  uint8_t route_row[kSlots][8];  // the bus row of each route: bus * 2 + channel
  int32_t current_pitch[kSlots];
  int32_t position[kSlots];
  int32_t position_fraction[kSlots];
  uint8_t fresh[kSlots];
  uint8_t in_loop[kSlots];
  uint8_t ended[kSlots];
  int32_t held_sample[kSlots];
  int32_t decoder_last[kSlots];
  int32_t decoder_delta[kSlots];
  int32_t decoder_remainder[kSlots];
  int32_t decoder_position[kSlots];
  int16_t decoder_history[kSlots][4];
  // Which loop `step_sums` holds for the slot (0 in `sums_ready`: none).
  int32_t sums_address[kSlots];
  int32_t sums_length[kSlots];
  uint8_t sums_ready[kSlots];
  float lowpass_low[kSlots];
  float lowpass_band[kSlots];
  float highpass_low[kSlots];
  float highpass_band[kSlots];
  float eq_input_history[kSlots][2];
  float eq_output_history[kSlots][2];
  int32_t eg_attenuation[kSlots];
  int32_t eg_stage[kSlots];
  int32_t lfo_phase[kSlots];
  alignas(16) float slot_output[kSlots][kFrames];

  uint64_t busy[2];
  uint64_t rendered[2];
  memory_view memory;
  alignas(16) uint8_t scratch[4 * kScratchWords];
  int16_t decoded[kDecodeSamples];
  // The running sums of the steps of a short compressed loop, the three
  // bytes after it and as many before it as there is room for (`before` =
  // kStepSums - length - 3), entry i + 1 + before the sum from the first
  // of them up to index i (entry 0 is 0): a run without a decay that
  // reaches no bound is the value before it plus a difference of two sums,
  // so each turn of the loop needs no decoding.
  int32_t step_sums[kSlots][kStepSums + 1];
  lane_block bundle_lanes[4];  // up to four bundles filtered side by side
  // Filter and mix with the scalar reference forms instead of the vector
  // ones; tests run a bank each way and compare.
  bool reference_forms = false;
  // The decoder without a decay takes each byte as x -> clamp(x + step,
  // low, high), and such maps compose into one of the same form. Entry e of
  // the step sums' table (index e - before) has its step; `block_maps[b]`
  // is the map of the eight entries 8b .. 8b + 7, `within_maps[e]` that of
  // entries 8 (e / 8) .. e. A value anywhere in a turn is then a few maps
  // from the one before the turn instead of a decode of every byte.
  struct step_map {
    int32_t add, low, high;
  };
  step_map block_maps[kSlots][kStepSums / 8];
  step_map within_maps[kSlots][kStepSums];
  // The predictor shift plus one that `block_maps` and `within_maps` hold
  // for the slot's step sums (0: none).
  uint8_t maps_key[kSlots];
  // The same maps from fixed ends of the loop, built with the others: entry
  // e >= before maps the value before index 0 to the value at index
  // e - before, entry e < before the value before index e - before to the
  // value before index 0. One value before the loop (x0) then gives any tap
  // of the turn with one map, x0 from the decoder's state with one map
  // (or its inverse, inside the map's bounds), and no tap waits on another.
  // Rows of one field, so that four taps load as one vector.
  struct loop_map_rows {
    alignas(16) int32_t add[kStepSums];
    alignas(16) int32_t low[kStepSums];
    alignas(16) int32_t high[kStepSums];
  };
  loop_map_rows loop_maps[kSlots];
  // gather_by_maps's result for read_wave's segments from frame f0 on, up
  // to the first one the loop maps cannot take (a frame reads before the
  // loop, or the decoder's state lies outside their bounds); returns the
  // frame it stopped at.
  int gather_by_loop_maps(int slot, const position_run& run, int f0, int count, int16_t* gathered);
};

// The register interface of the tone generator: words that pair with a
// partner word are latched here and combined.
class voice_word_reader {
 public:
  explicit voice_word_reader(voice_bank& bank) : m_bank(&bank) {}

  void write(int slot, int kind, unsigned short value);
  // Starts the slots of one chip whose bits are set (bit i = slot 64 chip + i).
  void key_on(int chip, unsigned long slot_mask);

 private:
  struct latch {
    uint16_t words_12_17[6];
    int32_t eq[6];  // kinds 20, 18, 19 (stage 1 a, b, c) then 23, 22, 21 (stage 2)
    uint16_t words_24_29[6];
  };
  void recompute_eq(int slot, int stage);

  voice_bank* m_bank;
  latch m_latches[voice_bank::kSlots] = {};
};

// Level L (a sum of attenuation bytes) to gain: 16 steps a halving, linear
// within each; 255 and above is off (0).
float level_gain(int level);

}  // namespace native_voice
