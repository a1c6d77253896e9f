// The whole MU2000 tone generator: XG parameter memory, MIDI receive state
// and event queue, the voice driver, the two-chip tone generator, the block
// mixer, the system effects and six effect blocks with one pre-built effect
// object per DSP kind. Everything it needs is allocated by the constructor
// and `load`; the synth thread then runs it without allocating.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/mu2000/driver/native_driver.h"
#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/fx_settings.h"
#include "synth/mu2000/effects/master_eq.h"
#include "synth/mu2000/effects/reverb.h"
#include "synth/mu2000/engine/synth_state.h"
#include "synth/mu2000/tone_generator/block_mixer.h"
#include "synth/mu2000/tone_generator/voice_bank.h"

namespace zar2000 {

struct sysex_bytes {
  const uint8_t* data;
  uint64_t length;  // without F0 and F7
};

// The output stage's quantiser: an 18-bit value with a gain of 4, so that
// full scale is reached at an internal level of 0.25.
float quantise_output(float p);

class alignas(32) native_engine {
 public:
  static constexpr int kParts = 64;
  static constexpr int kPerformanceBytes = 244;
  static constexpr int kPerformances = 100;
  static constexpr uint32_t kProgramBytes = 0x400000;
  static constexpr uint32_t kWaveRomBytes = 0x800000;

  // A queued MIDI message.
  struct event {
    uint64_t time;
    uint8_t kind;     // 0 note-off .. 7 polyphonic pressure (5: system exclusive)
    uint8_t channel;  // port << 4 | channel; the input port for system exclusive
    uint8_t data[2];
    uint32_t pool_offset;
    uint32_t length;
  };

  // Receive state of one MIDI input port.
  struct midi_port {
    uint8_t running_status = 0;  // 0: none
    uint8_t data[2] = {};
    int32_t data_count = 0;
    uint8_t in_sysex = 0;
    uint32_t sysex_length = 0;
    uint8_t sysex[1024] = {};
  };

  static constexpr uint32_t kEvents = 4096;
  static constexpr uint32_t kSysexPoolBytes = 0x20000;
  static constexpr uint32_t kSysexBodyBytes = 1024;
  // Event kinds.
  enum : uint8_t {
    kNoteOff = 0,
    kNoteOn = 1,
    kControl = 2,
    kProgram = 3,
    kPitchBend = 4,
    kSystemExclusive = 5,
    kChannelPressure = 6,
    kPolyPressure = 7,
  };

  // One effect block's 32 flows, one per DSP kind.
  struct effect_flow_set {
    std::unique_ptr<native_fx::effect_flow> flows[32];
  };

  // The run state of one effect block in the render loop.
  struct block_run {
    int32_t lfo_base = 0;  // first of the block's six LFOs
    int32_t kind_in_effect = -1;
    int32_t variant_in_effect = -1;
    native_fx::effect_flow* current_flow = nullptr;
    effect_flow_set flow_set;
    uint32_t silence_count = 0;
    uint32_t silence_limit = 0;
    uint64_t block_start = 0;
  };

  // An insertion or variation block as received.
  struct fx_block {
    uint8_t type_msb = 0, type_lsb = 0;
    uint16_t values[16] = {};  // 0xFFFF: not received since the type was set
    uint8_t pan = 0, send_return = 0, reverb_send = 0, chorus_send = 0, connection = 0;
    fx_settings::effect_request request;
    uint8_t pending_msb = 0;  // of a parameter that travels as an MSB/LSB pair
    int32_t extra_index = 0;  // 1-3 for the extra insertion blocks
    uint8_t changed = 0;
  };

  struct extra_insertion {
    int index = 0;
    fx_block block;
    block_run run;
  };

  // 24 effect LFOs. A word: bits 0-4 rate mantissa, 5-7 exponent, 8-9
  // frequency multiplier shift, 10-11 waveform (sine, triangle, rising and
  // falling sawtooth), 12-15 start phase index.
  struct lfo_bank {
    static constexpr int kLfos = 24;
    uint16_t lfo_words[kLfos] = {};
    uint16_t pending_words[kLfos] = {};
    uint32_t phases[kLfos] = {};  // 22 bits: one cycle is 2^22
    uint32_t increments[kLfos] = {};
    uint64_t due_times[kLfos] = {};  // 0: nothing pending

    static uint32_t increment_of(uint16_t word);
    // Makes the pending word of LFO i the one in force, from phase 0.
    void apply_pending(int i);
    void step(int frames);
    uint64_t next_due() const;
    // Per-sample values 0 <= v < 1 of one LFO from its current phase.
    void values(int lfo, int frames, const unsigned short* quarter_sine, float* out) const;
  };

  struct notice {
    uint8_t kind;
    uint8_t data[4];
  };

  native_engine();
  ~native_engine();
  native_engine(const native_engine&) = delete;
  native_engine& operator=(const native_engine&) = delete;

  // Takes the program ROM and copies the four wave ROMs (ic49, ic50, ic53,
  // ic54) into wave memory; false, with nothing changed, when an image is
  // missing or has the wrong size.
  bool load(std::vector<uint8_t> program, const std::vector<uint8_t>* const* waves);

  // MIDI input: one byte on input port 0-4.
  void midi(uint8_t byte, int port);
  // Renders `frames` 44.1 kHz frames; the A/D inputs may be null (silence).
  void render(float* left, float* right, int frames, const float* in_left, const float* in_right);
  void render_block(int frames, float* left, float* right, const float* in_left, const float* in_right);
  void run_effect(native_fx::effect_flow& flow, unsigned& silence_count, unsigned silence_limit, const lfo_bank& bank,
                  int lfo_base, const float* memory, const float* in_left, const float* in_right, float* out_left,
                  float* out_right, int frames);
  void run_reverb(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void add_audio_input(int frames, const float* in_left, const float* in_right);
  // True when this block's mixer, effect blocks and equaliser would give
  // exactly +0 everywhere and keep their state: nothing was rendered, no
  // A/D input or tail, and every history and effect at rest.
  bool block_is_quiet(const float* in_left, const float* in_right) const;
  // Moves the driver's step grid after a note-on.
  void align_grid();

  // MIDI input and channel messages.
  void queue(uint8_t kind, uint8_t channel, uint8_t first, uint8_t second, uint64_t wire_time_units,
             const uint8_t* body, uint32_t length);
  // Applies every queued event due at `sample_counter`, oldest first.
  void apply_due_events();
  void apply_event(const event& e);
  void apply_part(const event& e, int part);
  void control(int part, int controller, int value);
  void data_entry(int part, int msb, int lsb);
  void select_voice(int part);
  // Bytes 141 and 142 of one part from volume, expression and master volume.
  void part_gain(int part);
  void master_volume_changed();

  // System exclusive and the XG parameter memory.
  void sysex(sysex_bytes message);
  bool yamaha_message(sysex_bytes message);
  void bulk_unchecked(sysex_bytes message);
  bool checksum_ok(sysex_bytes message);
  static int xg_param_size(int high, int mid, int low);
  void mu_bulk(int address, const uint8_t* bytes, int count);
  void panel_bytes(uint8_t high, uint8_t mid, uint8_t low, const uint8_t* data, int length);
  void panel_sysex(const uint8_t* bytes, int count);

  // Resets, GS mode and A/D parts.
  void xg_reset(bool from_gs);
  static int32_t repeat_reset_delay(unsigned count, bool last_gs, bool from_gs);
  void gs_reset();
  void gs_message(sysex_bytes message);
  void gs_part_param(int part, int address, int value);
  void gs_effect(int address, int value);
  void fill_drum_setup(int setup, int kit);
  void set_part_mute(uint64_t mask, uint8_t ad_bits);
  void ad_refresh();

  // Effect parameters.
  void fx_param(int mid, int low, int value);
  // `data`: a parameter change's data bytes, the first at block-relative
  // address `first_address`.
  void fx_block_sysex(fx_block& block, bool is_insertion, int first_address, sysex_bytes data);
  static int clamp_fx_param(int msb, int lsb, int parameter, int value);
  void fx_update(uint32_t delay_samples);
  void extra_insertion_update(extra_insertion& extra, uint32_t delay_samples);
  void fx_mixer_refresh();
  void extra_insertion_mixer_refresh();
  void apply_chain(native_voice::effect_id id, int insertion_number);
  void lfo_power_on();

  static const uint8_t PART_DEFAULT[144];
  static const uint8_t GM2_REVERB_TYPE_MESSAGE[8];

  // Performance mode.
  void set_performance_channel(int channel);
  void performance_bulk(int hh, int mm, int number, const uint8_t* data, int count);
  void performance_param(int hh, int mm, int ll, const uint8_t* data, int count);
  void recall_performance(int bank, int number);
  void apply_performance();
  // True when the event was taken by performance mode.
  bool performance_event(const event& e);
  void set_performance_volume(int volume);
  void set_performance_pan(int pan);
  void set_performance_part_silence(int mask);
  int performance_part_offset(int group, int address) const;
  void move_eg_grid(int quarter_steps);
  void panel_select_voice(int part, int msb, int lsb, int program);

  // Derives the driver's step grid from `grid_seed`.
  void set_grid_from_seed();
  // Appends to the engine-to-panel notice ring; dropped when full.
  void post_notice(uint8_t kind, uint8_t d0 = 0, uint8_t d1 = 0, uint8_t d2 = 0, uint8_t d3 = 0);

  uint8_t bypass = 0;
  std::shared_ptr<const std::vector<uint8_t>> program;
  ::xg::synth_state state{};
  std::vector<uint8_t> wave_memory;
  std::vector<uint8_t> window_memory;
  std::vector<uint16_t> quarter_sine;
  native_voice::voice_bank tone_generator;
  native_voice::voice_word_reader word_reader{tone_generator};
  native_voice::block_mixer mixer;
  native_voice::bus_block buses[2] = {};
  float output_delay[2] = {};
  uint8_t ad_parts[2][6] = {};
  float ad_gains[2][8] = {};
  ::xg::native_driver driver;
  std::vector<event> events;
  std::vector<uint8_t> sysex_pool;
  uint32_t event_head = 0, event_count = 0, sysex_used = 0;
  uint8_t overflow = 0;
  midi_port ports[5];
  uint64_t wire_time[5] = {};
  uint8_t selection[kParts][3] = {};
  uint8_t parameter_number[kParts][4] = {};
  uint8_t gs_effect_state[5] = {};
  uint32_t grid_seed = 2093;
  uint8_t fx_type_changed = 0;
  uint32_t reset_count = 0;
  uint8_t last_reset_gs = 0;
  int32_t reset_settle_delay = 0;
  uint8_t repeat_reset = 0;
  uint8_t reset_pending = 0;
  uint8_t fx_settled = 0;
  float master_gain_base[2] = {};
  uint8_t eq_presets[5][20] = {};
  lfo_bank lfo_banks[2];
  // A stopped LFO's row of one value, kept while its word and phase stay:
  // the effect runner hands it out instead of filling a row every block.
  struct held_lfo_row {
    const lfo_bank* bank = nullptr;
    uint64_t key = ~uint64_t(0);  // word and phase the row was filled for
    float row[native_voice::block_mixer::kFrames];
  };
  held_lfo_row held_lfo_rows[2][lfo_bank::kLfos];
  native_fx::master_eq_flow master_eq;
  native_fx::reverb_flow reverb;
  float master_gain[2] = {};
  fx_block variation;
  fx_block insertion;
  extra_insertion extras[3];
  std::vector<float> effect_memory_a;
  block_run chorus_run;
  block_run insertion_run;
  block_run variation_run;
  std::vector<float> effect_memory_b;
  uint64_t part_mute = 0;
  int32_t device_number = 16;
  uint8_t receive_system_on = 1, receive_sysex = 1, receive_bank_select = 1;
  uint8_t eq_lock = 0, ad_keep = 0;
  uint8_t panel_origin = 0, ad_mute = 0, performance_mode = 0;
  int32_t performance_channel = 0;
  int32_t performance_bank_selected = 0;  // 0 preset, 1 user, other ROM
  int32_t performance_number = 0;
  uint8_t performance_record[kPerformanceBytes] = {};
  uint8_t performance_compare[kPerformanceBytes] = {};  // the edited record a recall replaced
  int32_t compare_bank = 0, compare_number = 0;
  uint8_t compare_held = 0;
  uint8_t performance_edited = 0;
  uint8_t performance_loaded = 0;
  uint8_t performance_switch = 0;
  int32_t performance_hold = 0;
  uint8_t performance_volume = 127;
  uint8_t performance_pan = 64;
  int32_t performance_change_count = 0;
  uint8_t fx_restart[5] = {};
  notice notices[64] = {};
  uint32_t notice_read = 0, notice_write = 0;
  uint8_t yamaha_guard = 0;
  uint8_t eq_type = 0, reverb_changed = 0, chorus_changed = 0;
  std::vector<uint8_t> performance_bank;
  xg::effect_tables::Input fx_input;
  uint64_t sample_counter = 0;
  uint32_t reverb_silence = 0;
  // A quiet block's output is known without running the mixer; tests turn
  // the shortcut off to compare, and read how often it was taken.
  bool skip_quiet_blocks = true;
  uint64_t quiet_blocks = 0;
  // Per A/D channel: the two delayed input samples (older first) and the DC
  // blocker's previous input and output.
  float ad_delay[2][2] = {};
  float ad_dc_input[2] = {}, ad_dc_output[2] = {};

  // The system blocks' return attenuations, from the last effect update.
  struct system_returns {
    int reverb_left = 255, reverb_right = 255, reverb_level = 255;
    int chorus_left = 255, chorus_right = 255, chorus_level = 255, chorus_to_reverb = 255;
  };
  system_returns fx_returns;
  // What the effect update was last asked, for tests.
  uint32_t last_fx_update_delay = 0;
  uint32_t fx_updates_asked = 0;

 private:
  // Program-ROM reads; past the image, or with no image, they give 0.
  uint8_t program_byte(uint64_t at) const { return program && at < program->size() ? (*program)[at] : 0; }
  uint32_t program_dword(uint64_t at) const {
    return uint32_t(program_byte(at)) << 24 | uint32_t(program_byte(at + 1)) << 16 |
           uint32_t(program_byte(at + 2)) << 8 | program_byte(at + 3);
  }
  // The effect processing of the blocks and the output stage.
  void master_eq_process(float* left, float* right, int frames);
  void reverb_process(const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void flow_process(native_fx::effect_flow& flow, const float* const* lfo_values, const float* memory,
                    const float* in_left, const float* in_right, float* out_left, float* out_right, int frames);
  void xg_parameter_change(sysex_bytes message);
  void system_effect_message(int mid, int low, const uint8_t* data, int count);
  void store_part_parameter(int part, int address, const uint8_t* data, int index, int count);
  void rebuild_request(fx_block& block, bool is_insertion);
  // Selects a block's flow for `kind`, resetting it only when the kind changes.
  static void select_flow(block_run& run, int kind);
  // Copies the present entries of `fx_extras`' window into an effect memory.
  void copy_window(std::vector<float>& memory);
  // The returns of a block fed by `part` (64 and above: none).
  void set_part_returns(native_voice::effect_id id, int part, bool is_variation);
  void set_fx_block_value(fx_block& block, int parameter, int value);
  // Sends a message the engine builds itself through `sysex`.
  void send_internal(std::initializer_list<uint8_t> bytes);
  int part_gain_value(int part) const;
  bool feeds_insertion(int part) const;
  bool any_drum_part_on(uint8_t channel) const;

  // A bulk dump re-sent as one parameter change; a dump that can reach it
  // is at most a 1024-byte body.
  uint8_t resend[kSysexBodyBytes] = {};
  // The window every configured block fills, cleared before each block.
  std::unique_ptr<fx_settings::effect_extras> fx_extras = std::make_unique<fx_settings::effect_extras>();
};

}  // namespace zar2000
