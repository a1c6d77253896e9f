// YM2151 (OPM) synthesis engine: eight 4-operator FM channels with LFO and
// noise, producing one stereo sample per 64 clocks of the chip.
//
// Per-operator and per-channel state is mirrored into 32- and 8-entry arrays
// filled in prepare passes (after register changes); the per-sample work then
// runs as batch passes over those arrays. Each batch pass has a scalar form,
// always built, which is the reference, and a vector form that must give the
// same result bit for bit: NEON on AArch64, AVX2 on x86-64 hosts that have it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "machine/fmcore/fmcore_fmout.h"
#include "machine/fmcore/fmcore_phase.h"

namespace fmcore {

// ---------------------------------------------------------------------------
// Host interface

// What the engine calls back into: the chip's mode register and interrupts.
class fmcore_engine_callbacks {
 public:
  virtual ~fmcore_engine_callbacks() = default;
  virtual void engine_timer_expired(uint32_t timer) = 0;
  virtual void engine_check_interrupts() = 0;
  virtual void engine_mode_write(uint8_t data) = 0;
};

// What the engine asks of its host. Every hook does nothing by default: the
// emulated machine models timers, busy flag and interrupt line against its own
// clock, so an interface that overrides nothing is the usual one.
class fmcore_interface {
 public:
  virtual ~fmcore_interface() = default;

  void bind(fmcore_engine_callbacks& engine) { m_engine = &engine; }

  virtual void fmcore_sync_mode_write(uint8_t data) { m_engine->engine_mode_write(data); }
  virtual void fmcore_sync_check_interrupts() { m_engine->engine_check_interrupts(); }
  virtual void fmcore_set_timer(uint32_t /*timer*/, int32_t /*duration_clocks*/) {}
  virtual void fmcore_set_busy_end(uint32_t /*clocks*/) {}
  virtual bool fmcore_is_busy() { return false; }
  virtual void fmcore_update_irq(bool /*asserted*/) {}
  virtual uint8_t fmcore_external_read(uint32_t /*address*/) { return 0; }
  virtual void fmcore_external_write(uint32_t /*address*/, uint8_t /*data*/) {}

 protected:
  fmcore_engine_callbacks* m_engine = nullptr;
};

template <int Outputs>
struct fmcore_output {
  int32_t data[Outputs];
  void clear() {
    for (int32_t& value : data) value = 0;
  }
};

// ---------------------------------------------------------------------------
// Envelope generator

enum envelope_state : uint32_t {
  EG_ATTACK = 1,
  EG_DECAY = 2,
  EG_SUSTAIN = 3,
  EG_RELEASE = 4,
  EG_STATES = 6,  // by-state runs keep slots 0 and 5, always 0
};

namespace detail {
constexpr std::array<uint32_t, 64> make_attenuation_increments() {
  constexpr uint32_t by_rate_mod_4[4] = {0x10101010, 0x10111010, 0x11101110, 0x11111110};
  constexpr uint32_t top[12] = {0x11111111, 0x21112111, 0x21212121, 0x22212221,
                                0x22222222, 0x42224222, 0x42424242, 0x44424442,
                                0x44444444, 0x84448444, 0x84848484, 0x88848884};
  std::array<uint32_t, 64> words{};
  for (uint32_t rate = 0; rate < 64; ++rate) {
    if (rate < 2) words[rate] = 0;
    else if (rate < 6) words[rate] = 0x10101010;
    else if (rate < 8) words[rate] = 0x11101110;
    else if (rate < 48) words[rate] = by_rate_mod_4[rate % 4];
    else if (rate < 60) words[rate] = top[rate - 48];
    else words[rate] = 0x88888888;
  }
  return words;
}
}  // namespace detail

// Per rate: eight 4-bit attenuation increments, group 0 in the lowest bits,
// chosen in turn by the envelope counter.
inline constexpr std::array<uint32_t, 64> attenuation_increment_packed =
    detail::make_attenuation_increments();

// Envelope pass over the operators; pointers into the engine's arrays.
struct eg_block {
  uint32_t* attenuations;            // 10 bits, 0 loudest
  uint32_t* states;                  // envelope_state
  const uint32_t* sustain_levels;    // attenuation that ends the decay
  uint32_t* current_rates;
  uint32_t* current_increments;
  const uint32_t* rates_by_state;       // state s at s x count
  const uint32_t* increments_by_state;  // likewise
  uint32_t count;                       // a multiple of 8
};

// One envelope step of every operator with the envelope counter's upper part.
using eg_form = void (*)(const eg_block& block, uint32_t counter);
// The form of that step this host runs, picked once, for a caller that keeps it.
eg_form eg_clock_form();
void eg_clock_scalar(const eg_block& block, uint32_t counter);
#if defined(__aarch64__)
void eg_clock_neon(const eg_block& block, uint32_t counter);
#elif defined(__x86_64__)
void eg_clock_avx2(const eg_block& block, uint32_t counter);
#endif

// ---------------------------------------------------------------------------
// Registers, LFO and noise

class opm_registers {
 public:
  static constexpr uint32_t CHANNELS = 8;
  static constexpr uint32_t OPERATORS = 32;
  static constexpr uint32_t REGISTERS = 256;

  opm_registers();

  // All registers 0, then both outputs on for every channel.
  void reset();

  // Stores a data byte; 0x19 goes to 0x19 (AMD) or 0x1A (PMD) by its bit 7,
  // and 0x1A itself cannot be written.
  void write(uint32_t index, uint8_t data);

  // Advances noise and LFO by one sample; returns the raw PM value.
  int32_t clock_noise_and_lfo();

  uint8_t byte(uint32_t index) const { return m_regdata[index]; }
  const uint8_t* bytes(uint32_t index) const { return &m_regdata[index]; }
  uint32_t lfo_am() const { return m_lfo_am; }
  uint32_t noise_state() const { return m_noise_state; }
  bool noise_enable() const { return (m_regdata[0x0F] & 0x80) != 0; }
  uint32_t noise_lfsr() const { return m_noise_lfsr; }
  uint32_t lfo_counter() const { return m_lfo_counter; }
  // The shared ROM table: vector passes recognise it by its address.
  const uint16_t* sine() const { return g_sine_waveform.data(); }
  const int16_t* lfo_waveform(uint32_t which) const { return m_lfo_waveform[which & 3]; }

 private:
  uint32_t m_lfo_counter = 0;
  uint32_t m_noise_lfsr = 1;
  uint8_t m_noise_counter = 0;
  uint8_t m_noise_state = 0;
  uint8_t m_lfo_am = 0;
  uint8_t m_regdata[REGISTERS] = {};
  // AM in the low byte (unsigned), PM in the high byte (signed).
  int16_t m_lfo_waveform[4][256];
};

template <class RegisterType>
class fm_engine_base;

// ---------------------------------------------------------------------------
// Operator

template <class RegisterType>
class fm_operator {
 public:
  fm_operator(fm_engine_base<RegisterType>& owner, uint32_t opoffs);

  void set_choffs(uint32_t choffs) { m_choffs = choffs; }
  void reset();
  // Refreshes the cache and the batch values from the registers and applies
  // key changes; returns whether the operator can still be heard.
  bool prepare();
  // Sets or clears one source of key on (bit 0 normal, bit 2 CSM).
  void keyonoff(bool on, uint8_t source);

  uint32_t choffs() const { return m_choffs; }
  uint32_t opoffs() const { return m_opoffs; }
  uint32_t cached_phase_step() const { return m_cache.phase_step; }
  uint32_t cached_multiple() const { return m_cache.multiple; }
  int32_t cached_detune() const { return m_cache.detune; }
  uint32_t cached_block_freq() const { return m_cache.block_freq; }
  uint32_t cached_rate(uint32_t state) const { return m_cache.eg_rate[state]; }

 private:
  struct cache {
    const uint16_t* waveform = nullptr;
    uint32_t phase_step = 0;   // 1 = recomputed every sample (PM active)
    uint32_t total_level = 0;  // TL x 8
    uint32_t block_freq = 0;   // block 3 bits, note code 4, fraction 6
    int32_t detune = 0;
    uint32_t multiple = 0;     // x.1 fixed point
    uint32_t eg_sustain = 0;   // x 32
    uint8_t eg_rate[EG_STATES] = {};
    uint8_t eg_shift = 0;
  };

  uint32_t m_choffs = 0;
  uint32_t m_opoffs;
  uint32_t* m_phase;
  uint32_t* m_env_attenuation;
  uint32_t* m_env_state;
  uint8_t m_key_state = 0;
  uint8_t m_keyon_live = 0;
  cache m_cache;
  fm_engine_base<RegisterType>& m_owner;
};

// ---------------------------------------------------------------------------
// Channel

template <class RegisterType>
class fm_channel {
 public:
  fm_channel(fm_engine_base<RegisterType>& owner, uint32_t choffs);

  void assign(uint32_t slot, fm_operator<RegisterType>* op);
  void reset();
  // Prepares the four operators and the channel's batch values; returns
  // whether any operator can be heard.
  bool prepare();
  fm_operator<RegisterType>* slot(uint32_t index) const { return m_op[index]; }

 private:
  uint32_t m_choffs;
  int32_t* m_fb0;
  int32_t* m_fb1;
  int32_t* m_fb_in;
  fm_operator<RegisterType>* m_op[4] = {};
  fm_engine_base<RegisterType>& m_owner;
};

// ---------------------------------------------------------------------------
// Engine

template <class RegisterType>
class fm_engine_base : public fmcore_engine_callbacks {
 public:
  static constexpr uint32_t CHANNELS = RegisterType::CHANNELS;
  static constexpr uint32_t OPERATORS = RegisterType::OPERATORS;

  explicit fm_engine_base(fmcore_interface& intf);
  ~fm_engine_base() override;
  fm_engine_base(const fm_engine_base&) = delete;
  fm_engine_base& operator=(const fm_engine_base&) = delete;

  void reset();
  void write(uint16_t regnum, uint8_t data);
  // Advances every generator by one sample.
  void clock();
  // Adds the channels in chanmask into out (which the caller cleared).
  void output(fmcore_output<2>& out, int32_t clip_max, uint32_t chanmask);
  // clock() and output() for first and, where nothing lies between the two
  // samples but their clocks, also for second, in one output pass; returns
  // the samples done (1 or 2), each the same as by clock() and output().
  uint32_t clock_and_output_two(fmcore_output<2>& first, fmcore_output<2>& second, int32_t clip_max,
                                uint32_t chanmask);
  // How clock_and_output_two does two samples: in one pass where the host
  // has one (the default), always in two passes (what a host without one
  // runs), or not at all; so a test can compare the three ways.
  enum class pair_output { one_pass, two_passes, off };
  void set_pair_output(pair_output how) { m_pair_output = how; }

  void engine_timer_expired(uint32_t timer) override;
  void engine_check_interrupts() override;
  void engine_mode_write(uint8_t data) override;

  // Runs every batch pass in its scalar form, the reference the NEON forms
  // are checked against. Off by default.
  void set_scalar_reference(bool on);

  const RegisterType& regs() const { return m_regs; }
  uint32_t clock_prescale() const { return m_clock_prescale; }
  uint32_t active_channels() const { return m_active_channels; }
  bool batch_output() const { return m_batch_output; }
  uint32_t envelope_counter() const { return m_env_counter; }
  const fm_operator<RegisterType>& debug_operator(uint32_t opoffs) const { return *m_operator[opoffs]; }
  uint32_t op_phase(uint32_t op) const { return m_batch.op_phase[op]; }
  uint32_t op_phase_step(uint32_t op) const { return m_batch.op_step[op]; }
  uint32_t op_attenuation(uint32_t op) const { return m_batch.op_attenuation[op]; }
  uint32_t op_state(uint32_t op) const { return m_batch.op_state[op]; }
  uint32_t op_sustain_level(uint32_t op) const { return m_batch.op_sustain[op]; }

 private:
  friend class fm_operator<RegisterType>;
  friend class fm_channel<RegisterType>;

  struct alignas(64) batch_arrays {
    // per operator
    uint32_t op_phase[OPERATORS];
    uint32_t op_step[OPERATORS];
    uint32_t op_attenuation[OPERATORS];
    uint32_t op_state[OPERATORS];
    uint32_t op_sustain[OPERATORS];
    uint32_t op_current_rate[OPERATORS];
    uint32_t op_current_increment[OPERATORS];
    uint32_t op_rate_by_state[EG_STATES * OPERATORS];
    uint32_t op_increment_by_state[EG_STATES * OPERATORS];
    uint32_t op_tl8[OPERATORS];
    uint32_t op_am_mask[OPERATORS];
    uint32_t op_eg_shift[OPERATORS];
    const uint16_t* op_waveform[OPERATORS];
    int32_t op_base_code[OPERATORS];
    int32_t op_block[OPERATORS];
    int32_t op_dt2_delta[OPERATORS];
    int32_t op_detune[OPERATORS];
    uint32_t op_multiple_x8[OPERATORS];
    // per channel
    int32_t ch_fb0[CHANNELS];
    int32_t ch_fb1[CHANNELS];
    int32_t ch_fb_in[CHANNELS];
    int32_t ch_fb_shift[CHANNELS];
    uint32_t ch_fb_mask[CHANNELS];
    uint32_t ch_algorithm[CHANNELS];
    uint32_t ch_left[CHANNELS];
    uint32_t ch_right[CHANNELS];
    uint32_t ch_any_output[CHANNELS];
    uint32_t ch_am_offset[CHANNELS];
    int32_t ch_pm_shift[CHANNELS];
    uint32_t ch_pm_mask[CHANNELS];
    uint32_t ch_active[CHANNELS];
    uint32_t ch_output[CHANNELS];
  };

  // A sample's values that change from clock to clock: the first sample of
  // a pair keeps them here while the engine clocks the second.
  struct alignas(64) pair_arrays {
    uint32_t op_phase[OPERATORS];
    uint32_t op_attenuation[OPERATORS];
    uint32_t ch_am_offset[CHANNELS];
  };

  void assign_operators();
  // Everything clock() does but moving the feedback on.
  void clock_generators();
  void shift_feedback();
  // Sets the AM offsets and channel masks for the output pass; chanmask is
  // already limited to the active channels.
  void setup_output(uint32_t chanmask);

  fmcore_interface& m_intf;
  uint32_t m_env_counter = 0;  // x.2: the low two bits count 0, 1, 2
  uint8_t m_status = 0;        // kept but never read
  uint32_t m_clock_prescale = 2;
  uint8_t m_irq_mask = 3;
  uint8_t m_total_clocks = 0;
  uint8_t m_active_channels = 0xFF;
  uint32_t m_modified = 0xFF;
  uint32_t m_prepare_count = 0;
  uint32_t m_shadow[256] = {};
  uint32_t m_shadow_generation = 1;
  RegisterType m_regs;
  std::unique_ptr<fm_channel<RegisterType>> m_channel[CHANNELS];
  std::unique_ptr<fm_operator<RegisterType>> m_operator[OPERATORS];
  bool m_fixed_map = false;
  bool m_batch_output = false;
  bool m_scalar_reference = false;
  // The passes' forms, kept here rather than looked up on every call.
  eg_form m_eg_form = eg_clock_scalar;
  dyn_step_form m_dyn_step_form = dyn_step_clock_scalar;
  fm_output_form m_output_form = fm_output_4op_x8_scalar;
  uint8_t m_dyn_ops[OPERATORS] = {};
  uint32_t m_dyn_count = 0;
  // The PM value the per-sample steps were last computed with.
  int32_t m_dyn_pm = 0;
  bool m_dyn_steps_valid = false;
  // What the AM offsets and channel masks were last set up for.
  bool m_output_setup_valid = false;
  uint32_t m_setup_lfo_am = 0;
  uint32_t m_setup_chanmask = 0;
  batch_arrays m_batch = {};
  eg_block m_eg_block;
  fm_output_block m_out_block;
  pair_output m_pair_output = pair_output::one_pass;
  bool m_pair_pass = false;  // the host has the one-pass form
  pair_arrays m_pair = {};
  fm_output_block m_pair_block;
};

// ---------------------------------------------------------------------------
// The chip

class ym2151 {
 public:
  enum opm_variant { VARIANT_YM2151 };
  static constexpr uint32_t OUTPUTS = 2;

  ym2151(fmcore_interface& intf, opm_variant variant = VARIANT_YM2151);

  void reset();
  void write_address(unsigned char address) { m_address = address; }
  void write_data(unsigned char data);
  // One stereo sample (left, right) per entry, after the DAC.
  void generate(fmcore_output<2>* output, unsigned numsamples = 1);

  fm_engine_base<opm_registers>& engine() { return m_fm; }
  const fm_engine_base<opm_registers>& engine() const { return m_fm; }

 private:
  opm_variant m_type;
  uint8_t m_address = 0;
  fmcore_interface& m_intf;
  fm_engine_base<opm_registers> m_fm;
};

}  // namespace fmcore
