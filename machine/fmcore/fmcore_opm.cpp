#include "machine/fmcore/fmcore_opm.h"

#include <algorithm>
#include <cstring>

namespace fmcore {

// ---------------------------------------------------------------------------
// Envelope

void eg_clock_scalar(const eg_block& b, uint32_t counter) {
  for (uint32_t i = 0; i < b.count; ++i) {
    uint32_t state = b.states[i];
    uint32_t attenuation = b.attenuations[i];
    const uint32_t old_state = state;
    if (state == EG_ATTACK && attenuation == 0) state = EG_DECAY;
    if (state == EG_DECAY && attenuation >= b.sustain_levels[i]) state = EG_SUSTAIN;
    if (state != old_state) {
      b.states[i] = state;
      b.current_rates[i] = b.rates_by_state[state * b.count + i];
      b.current_increments[i] = b.increments_by_state[state * b.count + i];
    }

    const uint32_t rate = b.rates_by_state[state * b.count + i];
    const uint32_t shift = rate >> 2;
    const uint32_t x = counter << shift;
    if (x & 0x7FF) continue;
    const uint32_t group = (x >> std::max<uint32_t>(shift, 11)) & 7;
    const uint32_t increment = (b.increments_by_state[state * b.count + i] >> (group * 4)) & 0xF;

    if (state == EG_ATTACK) {
      // Attack approaches 0 exponentially; rates 62 and 63 act only through
      // the jump at key on.
      if (rate < 62) {
        const int32_t change = static_cast<int32_t>(~attenuation * increment) >> 4;
        attenuation = (attenuation + static_cast<uint32_t>(change)) & 0xFFFF;
      }
    } else {
      attenuation = std::min<uint32_t>(attenuation + increment, 0x3FF);
    }
    b.attenuations[i] = attenuation;
  }
}

namespace {

eg_form pick_eg_form() {
#if defined(__aarch64__)
  return eg_clock_neon;
#elif defined(__x86_64__)
  return cpu_has_avx2() ? eg_clock_avx2 : eg_clock_scalar;
#else
  return eg_clock_scalar;
#endif
}

}  // namespace

eg_form eg_clock_form() {
  // Picked once rather than probed on every envelope clock.
  static const eg_form form = pick_eg_form();
  return form;
}

// ---------------------------------------------------------------------------
// Registers

opm_registers::opm_registers() {
  for (uint32_t i = 0; i < 256; ++i) {
    // Saw: AM falls, PM rises through the signed range.
    const uint32_t saw_am = i ^ 0xFF;
    const uint32_t saw_pm = i;
    // Square: loud and positive for the first half.
    const uint32_t square_am = i < 128 ? 0xFF : 0x00;
    const uint32_t square_pm = square_am ^ 0x80;
    // Triangle: AM down then up; PM follows AM in the quarters with bit 6.
    const uint32_t triangle_am = i < 128 ? ((i ^ 0xFF) << 1) & 0xFF : (i << 1) & 0xFF;
    const uint32_t triangle_pm = (i & 0x40) ? triangle_am : (~triangle_am & 0xFF);
    m_lfo_waveform[0][i] = static_cast<int16_t>(saw_am | (saw_pm << 8));
    m_lfo_waveform[1][i] = static_cast<int16_t>(square_am | (square_pm << 8));
    m_lfo_waveform[2][i] = static_cast<int16_t>(triangle_am | (triangle_pm << 8));
    m_lfo_waveform[3][i] = 0;  // noise: filled as the LFO runs
  }
}

void opm_registers::reset() {
  std::fill(std::begin(m_regdata), std::end(m_regdata), 0);
  for (uint32_t ch = 0; ch < CHANNELS; ++ch) m_regdata[0x20 + ch] = 0xC0;
}

void opm_registers::write(uint32_t index, uint8_t data) {
  if (index == 0x19) {
    m_regdata[(data & 0x80) ? 0x1A : 0x19] = data;
    return;
  }
  if (index == 0x1A) return;
  m_regdata[index] = data;
}

// Runs every sample: inline in the engine's clock.
[[gnu::always_inline]] inline int32_t opm_registers::clock_noise_and_lfo() {
  // Two steps of the noise register; the second step's taps lie one bit
  // lower in the register before the first shift.
  const uint32_t limit = (m_regdata[0x0F] & 0x1F) ^ 0x1F;
  const uint32_t lfsr = m_noise_lfsr;
  const uint32_t first = (lfsr << 1) | (((lfsr >> 16) ^ (lfsr >> 13) ^ 1) & 1);
  const uint32_t second = (lfsr << 2) | (((lfsr >> 15) ^ (lfsr >> 12) ^ 3) & 3);
  m_noise_lfsr = second;
  uint32_t counter = m_noise_counter;
  for (const uint32_t shifted : {first, second}) {
    if (counter >= limit) {
      counter = 0;
      m_noise_state = static_cast<uint8_t>((shifted >> 17) & 1);
    } else {
      ++counter;
    }
  }
  m_noise_counter = static_cast<uint8_t>(counter);

  const uint32_t rate = m_regdata[0x18];
  m_lfo_counter += (0x10 | (rate & 0x0F)) << (rate >> 4);
  if (m_regdata[0x01] & 0x02) m_lfo_counter = 0;

  const uint32_t lfo = (m_lfo_counter >> 22) & 0xFF;
  const uint32_t noise = (m_noise_lfsr >> 17) & 0xFF;
  m_lfo_waveform[3][(lfo + 1) & 0xFF] = static_cast<int16_t>(noise | (noise << 8));

  const int32_t w = m_lfo_waveform[m_regdata[0x1B] & 3][lfo];
  m_lfo_am = static_cast<uint8_t>(((w & 0xFF) * (m_regdata[0x19] & 0x7F)) >> 7);
  return (static_cast<int8_t>(w >> 8) * static_cast<int32_t>(m_regdata[0x1A] & 0x7F)) >> 7;
}

// ---------------------------------------------------------------------------
// Operator

template <class R>
fm_operator<R>::fm_operator(fm_engine_base<R>& owner, uint32_t opoffs)
    : m_opoffs(opoffs),
      m_phase(&owner.m_batch.op_phase[opoffs]),
      m_env_attenuation(&owner.m_batch.op_attenuation[opoffs]),
      m_env_state(&owner.m_batch.op_state[opoffs]),
      m_owner(owner) {
  *m_phase = 0;
  *m_env_attenuation = 0x3FF;
  *m_env_state = EG_RELEASE;
}

template <class R>
void fm_operator<R>::reset() {
  *m_phase = 0;
  *m_env_attenuation = 0x3FF;
  *m_env_state = EG_RELEASE;
  m_key_state = 0;
  m_keyon_live = 0;
}

template <class R>
void fm_operator<R>::keyonoff(bool on, uint8_t source) {
  if (on) m_keyon_live |= source;
  else m_keyon_live &= static_cast<uint8_t>(~source);
}

template <class R>
bool fm_operator<R>::prepare() {
  const R& regs = m_owner.m_regs;
  auto& batch = m_owner.m_batch;
  const uint32_t ch = m_choffs;
  const uint32_t op = m_opoffs;

  const uint32_t keycode_reg = regs.byte(0x28 + ch) & 0x7F;
  const uint32_t fraction = regs.byte(0x30 + ch) >> 2;
  const uint32_t dt1_mul = regs.byte(0x40 + op);
  const uint32_t ks_ar = regs.byte(0x80 + op);
  const uint32_t am_d1r = regs.byte(0xA0 + op);
  const uint32_t dt2_d2r = regs.byte(0xC0 + op);
  const uint32_t d1l_rr = regs.byte(0xE0 + op);
  const uint32_t pms = (regs.byte(0x38 + ch) >> 4) & 7;
  const uint32_t pmd = regs.byte(0x1A) & 0x7F;

  // 1. Cache
  m_cache.waveform = regs.sine();
  m_cache.block_freq = (keycode_reg << 6) | fraction;
  const uint32_t keycode = m_cache.block_freq >> 8;
  const uint32_t dt1 = (dt1_mul >> 4) & 7;
  m_cache.detune = detune_adjustment[keycode][dt1 & 3];
  if (dt1 & 4) m_cache.detune = -m_cache.detune;
  const uint32_t mul = dt1_mul & 0x0F;
  m_cache.multiple = mul ? mul * 2 : 1;

  const int32_t base_code = phase_base_code(keycode_reg & 0x0F, fraction);
  const int32_t block = static_cast<int32_t>(keycode_reg >> 4);
  const int32_t dt2 = dt2_delta_table[dt2_d2r >> 6];
  m_cache.phase_step = (pmd == 0 || pms == 0)
      ? compute_phase_step(base_code, block, dt2, m_cache.detune, m_cache.multiple * 8)
      : 1;

  m_cache.total_level = (regs.byte(0x60 + op) & 0x7F) << 3;
  const uint32_t d1l = d1l_rr >> 4;
  m_cache.eg_sustain = (d1l | ((d1l + 1) & 0x10)) << 5;

  const uint32_t ksr = keycode >> ((ks_ar >> 6) ^ 3);
  const auto scaled = [ksr](uint32_t r) -> uint8_t {
    return static_cast<uint8_t>(r ? std::min<uint32_t>(2 * r + ksr, 63) : 0);
  };
  m_cache.eg_rate[0] = 0;
  m_cache.eg_rate[EG_ATTACK] = scaled(ks_ar & 0x1F);
  m_cache.eg_rate[EG_DECAY] = scaled(am_d1r & 0x1F);
  m_cache.eg_rate[EG_SUSTAIN] = scaled(dt2_d2r & 0x1F);
  m_cache.eg_rate[EG_RELEASE] = static_cast<uint8_t>(std::min<uint32_t>(4 * (d1l_rr & 0x0F) + 2 + ksr, 63));
  m_cache.eg_rate[5] = 0;
  m_cache.eg_shift = 0;

  // 2. Key changes. A key on restarts the phase and the attack unless the
  // operator is attacking already; the fastest attack rates jump straight to
  // full volume.
  const uint8_t key = m_keyon_live != 0;
  if (key != m_key_state) {
    m_key_state = key;
    if (key) {
      if (*m_env_state != EG_ATTACK) {
        *m_env_state = EG_ATTACK;
        *m_phase = 0;
        if (m_cache.eg_rate[EG_ATTACK] >= 62) *m_env_attenuation = 0;
      }
    } else if (*m_env_state < EG_RELEASE) {
      *m_env_state = EG_RELEASE;
    }
  }

  // 3. A CSM key on lasts only until this pass.
  m_keyon_live &= static_cast<uint8_t>(~4);

  // 4. Batch values
  batch.op_sustain[op] = m_cache.eg_sustain;
  for (uint32_t state = 0; state < EG_STATES; ++state) {
    batch.op_rate_by_state[state * R::OPERATORS + op] = m_cache.eg_rate[state];
    batch.op_increment_by_state[state * R::OPERATORS + op] = attenuation_increment_packed[m_cache.eg_rate[state]];
  }
  batch.op_current_rate[op] = m_cache.eg_rate[*m_env_state];
  batch.op_current_increment[op] = attenuation_increment_packed[m_cache.eg_rate[*m_env_state]];
  batch.op_eg_shift[op] = m_cache.eg_shift;
  batch.op_step[op] = m_cache.phase_step;
  batch.op_tl8[op] = m_cache.total_level;
  batch.op_waveform[op] = m_cache.waveform;
  batch.op_am_mask[op] = (am_d1r & 0x80) ? ~0u : 0u;
  batch.op_base_code[op] = base_code;
  batch.op_block[op] = block;
  batch.op_dt2_delta[op] = dt2;
  batch.op_detune[op] = m_cache.detune;
  batch.op_multiple_x8[op] = m_cache.multiple * 8;

  // 5. Silent once released below the audible floor.
  return !(*m_env_state == EG_RELEASE && *m_env_attenuation >= 0x380);
}

// ---------------------------------------------------------------------------
// Channel

template <class R>
fm_channel<R>::fm_channel(fm_engine_base<R>& owner, uint32_t choffs)
    : m_choffs(choffs),
      m_fb0(&owner.m_batch.ch_fb0[choffs]),
      m_fb1(&owner.m_batch.ch_fb1[choffs]),
      m_fb_in(&owner.m_batch.ch_fb_in[choffs]),
      m_owner(owner) {}

template <class R>
void fm_channel<R>::assign(uint32_t slot, fm_operator<R>* op) {
  m_op[slot] = op;
  op->set_choffs(m_choffs);
}

template <class R>
void fm_channel<R>::reset() {
  *m_fb0 = 0;
  *m_fb1 = 0;
  *m_fb_in = 0;
}

template <class R>
bool fm_channel<R>::prepare() {
  bool active = false;
  for (fm_operator<R>* op : m_op) active |= op->prepare();

  auto& batch = m_owner.m_batch;
  const uint32_t ch = m_choffs;
  const uint32_t control = m_owner.m_regs.byte(0x20 + ch);
  const uint32_t feedback = (control >> 3) & 7;
  batch.ch_fb_shift[ch] = static_cast<int32_t>(10 - feedback);
  batch.ch_fb_mask[ch] = feedback ? ~0u : 0u;
  batch.ch_algorithm[ch] = algorithm_ops_for(control & 7);
  batch.ch_left[ch] = (control & 0x40) ? ~0u : 0u;
  batch.ch_right[ch] = (control & 0x80) ? ~0u : 0u;
  batch.ch_any_output[ch] = control >= 0x40 ? ~0u : 0u;
  const int32_t pms = (m_owner.m_regs.byte(0x38 + ch) >> 4) & 7;
  batch.ch_pm_shift[ch] = pms > 5 ? pms - 5 : pms - 6;
  batch.ch_pm_mask[ch] = pms ? ~0u : 0u;
  return active;
}

// ---------------------------------------------------------------------------
// Engine

template <class R>
fm_engine_base<R>::fm_engine_base(fmcore_interface& intf) : m_intf(intf) {
  m_intf.bind(*this);
  for (uint32_t ch = 0; ch < CHANNELS; ++ch) m_channel[ch] = std::make_unique<fm_channel<R>>(*this, ch);
  for (uint32_t op = 0; op < OPERATORS; ++op) m_operator[op] = std::make_unique<fm_operator<R>>(*this, op);
  for (uint32_t op = 0; op < OPERATORS; ++op) m_batch.op_waveform[op] = m_regs.sine();
  assign_operators();

  m_eg_block = eg_block{
      m_batch.op_attenuation, m_batch.op_state, m_batch.op_sustain,
      m_batch.op_current_rate, m_batch.op_current_increment,
      m_batch.op_rate_by_state, m_batch.op_increment_by_state, OPERATORS};

  m_out_block = fm_output_block{};
  m_out_block.phases = m_batch.op_phase;
  m_out_block.attenuations = m_batch.op_attenuation;
  m_out_block.eg_shifts = m_batch.op_eg_shift;
  m_out_block.tl8 = m_batch.op_tl8;
  m_out_block.am_masks = m_batch.op_am_mask;
  m_out_block.waveforms = m_batch.op_waveform;
  m_out_block.slot_base[0] = 0;
  m_out_block.slot_base[1] = 16;
  m_out_block.slot_base[2] = 8;
  m_out_block.slot_base[3] = 24;
  m_out_block.am_offsets = m_batch.ch_am_offset;
  m_out_block.fb_shifts = m_batch.ch_fb_shift;
  m_out_block.fb_masks = m_batch.ch_fb_mask;
  m_out_block.fb0 = m_batch.ch_fb0;
  m_out_block.fb1 = m_batch.ch_fb1;
  m_out_block.fb_in = m_batch.ch_fb_in;
  m_out_block.active_masks = m_batch.ch_active;
  m_out_block.algorithm_words = m_batch.ch_algorithm;
  m_out_block.left_masks = m_batch.ch_left;
  m_out_block.right_masks = m_batch.ch_right;
  m_out_block.output_masks = m_batch.ch_output;
  m_out_block.clip_max = 32767;

  m_pair_pass = fm_output_pair_pass_available();
  set_scalar_reference(false);
  m_pair_block = m_out_block;
  m_pair_block.phases = m_pair.op_phase;
  m_pair_block.attenuations = m_pair.op_attenuation;
  m_pair_block.am_offsets = m_pair.ch_am_offset;
}

template <class R>
fm_engine_base<R>::~fm_engine_base() = default;

template <class R>
void fm_engine_base<R>::set_scalar_reference(bool on) {
  m_scalar_reference = on;
  m_eg_form = on ? eg_clock_scalar : eg_clock_form();
  m_dyn_step_form = on ? dyn_step_clock_scalar : dyn_step_clock_form();
  m_output_form = on ? fm_output_4op_x8_scalar : fm_output_4op_x8_form();
}

// Channel c plays the operators at offsets c, c + 16, c + 8 and c + 24 (the
// chip's M1, C1, M2, C2) in its slots O1 to O4. The batch output relies on it.
template <class R>
void fm_engine_base<R>::assign_operators() {
  for (uint32_t ch = 0; ch < CHANNELS; ++ch) {
    m_channel[ch]->assign(0, m_operator[ch].get());
    m_channel[ch]->assign(1, m_operator[ch + 16].get());
    m_channel[ch]->assign(2, m_operator[ch + 8].get());
    m_channel[ch]->assign(3, m_operator[ch + 24].get());
  }
  m_fixed_map = true;
}

template <class R>
void fm_engine_base<R>::reset() {
  m_status = 0;
  // Moving to a new generation makes every shadow word stale, so the first
  // write of each register after a reset counts as a change.
  if (++m_shadow_generation >= (1u << 24)) {
    std::fill(std::begin(m_shadow), std::end(m_shadow), 0);
    m_shadow_generation = 1;
  }
  m_regs.reset();
  write(0x14, 0);
  for (auto& channel : m_channel) channel->reset();
  for (auto& op : m_operator) op->reset();
}

template <class R>
void fm_engine_base<R>::write(uint16_t regnum, uint8_t data) {
  if (regnum == 0x14) {
    m_intf.fmcore_sync_mode_write(data);
    return;
  }
  const uint32_t word = (m_shadow_generation << 8) | data;
  const bool changed = m_shadow[regnum & 0xFF] != word;
  m_shadow[regnum & 0xFF] = word;
  m_regs.write(regnum, data);

  if (regnum == 0x08) {
    // Key on: bits 3-6 key slots O1 to O4 of the channel in bits 0-2.
    fm_channel<R>& channel = *m_channel[data & 7];
    for (uint32_t slot = 0; slot < 4; ++slot) channel.slot(slot)->keyonoff((data >> (3 + slot)) & 1, 1);
    m_modified = 0xFF;
  } else if (changed) {
    m_modified = 0xFF;
  }
}

template <class R>
void fm_engine_base<R>::clock() {
  clock_generators();
  shift_feedback();
}

template <class R>
void fm_engine_base<R>::clock_generators() {
  ++m_total_clocks;

  if (m_modified != 0 || m_prepare_count >= 4096) {
    uint8_t active = 0;
    for (uint32_t ch = 0; ch < CHANNELS; ++ch)
      if (m_channel[ch]->prepare()) active |= static_cast<uint8_t>(1u << ch);
    m_active_channels = active;
    m_dyn_count = 0;
    for (uint32_t op = 0; op < OPERATORS; ++op)
      if (m_operator[op]->cached_phase_step() == 1) m_dyn_ops[m_dyn_count++] = static_cast<uint8_t>(op);
    m_batch_output = m_fixed_map && !m_regs.noise_enable();
    m_dyn_steps_valid = false;  // the pass wrote the static steps
    m_output_setup_valid = false;
    m_modified = 0;
    m_prepare_count = 0;
  } else {
    ++m_prepare_count;
  }

  m_env_counter += 1;
  if ((m_env_counter & 3) == 3) m_env_counter += 1;

  const int32_t pm = m_regs.clock_noise_and_lfo();

  if ((m_env_counter & 3) == 0) {
    m_eg_form(m_eg_block, m_env_counter >> 2);
  }

  // The steps depend on the PM value only between prepare passes, and the
  // LFO moves it far less often than every sample.
  if (m_dyn_count != 0 && (!m_dyn_steps_valid || pm != m_dyn_pm)) {
    m_dyn_pm = pm;
    m_dyn_steps_valid = true;
    const dyn_step_block steps{m_batch.op_step, m_batch.op_base_code, m_batch.op_block,
                               m_batch.op_dt2_delta, m_batch.op_detune, m_batch.op_multiple_x8,
                               m_batch.ch_pm_shift, m_batch.ch_pm_mask, pm, OPERATORS};
    m_dyn_step_form(steps);
  }
  phase_clock(m_batch.op_phase, m_batch.op_step, OPERATORS);
}

template <class R>
void fm_engine_base<R>::shift_feedback() {
  for (uint32_t ch = 0; ch < CHANNELS; ++ch) {
    m_batch.ch_fb0[ch] = m_batch.ch_fb1[ch];
    m_batch.ch_fb1[ch] = m_batch.ch_fb_in[ch];
  }
}

template <class R>
void fm_engine_base<R>::output(fmcore_output<2>& out, int32_t clip_max, uint32_t chanmask) {
  chanmask &= m_active_channels;
  // Nothing to hear and no feedback to run.
  if (chanmask == 0) return;
  setup_output(chanmask);
  m_out_block.clip_max = clip_max;

  if (m_batch_output) {
    m_output_form(m_out_block, &out.data[0], &out.data[1]);
    return;
  }

  // Noise on: channel 7's last operator is the noise generator.
  const bool noise = m_regs.noise_enable();
  for (uint32_t ch = 0; ch < CHANNELS; ++ch) {
    if (!((chanmask >> ch) & 1)) continue;
    const int32_t r = fm_channel_output(m_out_block, ch, noise && ch == 7, m_regs.noise_state());
    if (m_batch.ch_left[ch] && m_batch.ch_output[ch]) out.data[0] += r;
    if (m_batch.ch_right[ch] && m_batch.ch_output[ch]) out.data[1] += r;
  }
}

template <class R>
void fm_engine_base<R>::setup_output(uint32_t chanmask) {
  // The AM offsets follow the LFO's AM value and the 0x38 registers, whose
  // changes always bring a prepare pass first; the masks follow the channels.
  const uint32_t lfo_am = m_regs.lfo_am();
  if (!m_output_setup_valid || lfo_am != m_setup_lfo_am || chanmask != m_setup_chanmask) {
    m_output_setup_valid = true;
    m_setup_lfo_am = lfo_am;
    m_setup_chanmask = chanmask;
    if (m_scalar_reference) lfo_am_offsets_x8_scalar(m_batch.ch_am_offset, m_regs.bytes(0x38), lfo_am);
    else lfo_am_offsets_x8(m_batch.ch_am_offset, m_regs.bytes(0x38), lfo_am);
    for (uint32_t ch = 0; ch < CHANNELS; ++ch) {
      m_batch.ch_active[ch] = ((chanmask >> ch) & 1) ? ~0u : 0u;
      m_batch.ch_output[ch] = m_batch.ch_active[ch] & m_batch.ch_any_output[ch];
    }
  }
}

template <class R>
uint32_t fm_engine_base<R>::clock_and_output_two(fmcore_output<2>& first, fmcore_output<2>& second,
                                                 int32_t clip_max, uint32_t chanmask) {
  clock();
  chanmask &= m_active_channels;
  // The second clock must run no prepare pass (nothing may change the
  // channels between the two), and the pair pass has no noise channel.
  if (m_pair_output == pair_output::off || m_scalar_reference || !m_batch_output || chanmask == 0 || m_modified != 0 ||
      m_prepare_count >= 4096) {
    output(first, clip_max, chanmask);
    return 1;
  }
  if (m_pair_output == pair_output::two_passes || !m_pair_pass) {
    // The first sample's pass reads nothing that the second's clock
    // changes (the feedback moves on after it), so without a one-pass form
    // the two samples run one after the other, with nothing kept aside.
    setup_output(chanmask);
    m_out_block.clip_max = clip_max;
    m_output_form(m_out_block, &first.data[0], &first.data[1]);
    clock();
    setup_output(chanmask);
    m_output_form(m_out_block, &second.data[0], &second.data[1]);
    return 2;
  }
  setup_output(chanmask);
  // Fixed sizes, so these are a few vector moves rather than calls.
  std::memcpy(m_pair.op_phase, m_batch.op_phase, sizeof m_pair.op_phase);
  std::memcpy(m_pair.op_attenuation, m_batch.op_attenuation, sizeof m_pair.op_attenuation);
  std::memcpy(m_pair.ch_am_offset, m_batch.ch_am_offset, sizeof m_pair.ch_am_offset);
  m_pair_block.clip_max = clip_max;

  clock_generators();
  setup_output(chanmask);
  m_out_block.clip_max = clip_max;
  int32_t sums[4] = {0, 0, 0, 0};
  if (fm_output_4op_x8_pair(m_pair_block, m_out_block, sums, m_batch.ch_fb0, m_batch.ch_fb1)) {
    first.data[0] += sums[0];
    first.data[1] += sums[1];
    second.data[0] += sums[2];
    second.data[1] += sums[3];
  } else {
    m_output_form(m_pair_block, &first.data[0], &first.data[1]);
    shift_feedback();
    m_output_form(m_out_block, &second.data[0], &second.data[1]);
  }
  return 2;
}

template <class R>
void fm_engine_base<R>::engine_timer_expired(uint32_t timer) {
  const uint8_t control = m_regs.byte(0x14);
  // The flag model is kept for completeness; the machine's device owns the
  // visible status.
  if (timer == 0 && (control & 0x04)) m_status |= 0x01;
  if (timer == 1 && (control & 0x08)) m_status |= 0x02;
  // CSM: a timer A overflow keys on every operator until the next prepare pass.
  if (timer == 0 && (control & 0x80)) {
    for (auto& op : m_operator) op->keyonoff(true, 4);
    m_modified = 0xFF;
  }
  m_intf.fmcore_sync_check_interrupts();
}

template <class R>
void fm_engine_base<R>::engine_check_interrupts() {
  m_intf.fmcore_update_irq((m_status & m_irq_mask) != 0);
}

template <class R>
void fm_engine_base<R>::engine_mode_write(uint8_t data) {
  m_regs.write(0x14, data);
  m_modified = 0xFF;
  if (data & 0x10) m_status &= static_cast<uint8_t>(~0x01);
  if (data & 0x20) m_status &= static_cast<uint8_t>(~0x02);
  m_intf.fmcore_sync_check_interrupts();
}

template class fm_operator<opm_registers>;
template class fm_channel<opm_registers>;
template class fm_engine_base<opm_registers>;

// ---------------------------------------------------------------------------
// The chip

ym2151::ym2151(fmcore_interface& intf, opm_variant variant) : m_type(variant), m_intf(intf), m_fm(intf) {}

void ym2151::reset() { m_fm.reset(); }

void ym2151::write_data(unsigned char data) {
  m_fm.write(m_address, data);
  // Register 0x1B bits 6-7 drive the CT pins.
  if (m_address == 0x1B) m_intf.fmcore_external_write(0, (data >> 6) & 3);
  m_intf.fmcore_set_busy_end(32 * m_fm.clock_prescale());
}

void ym2151::generate(fmcore_output<2>* output, unsigned numsamples) {
  for (unsigned i = 0; i < numsamples; ++i) output[i].clear();
  unsigned i = 0;
  while (i + 1 < numsamples) i += m_fm.clock_and_output_two(output[i], output[i + 1], 32767, 0xFF);
  if (i < numsamples) {
    m_fm.clock();
    m_fm.output(output[i], 32767, 0xFF);
  }
  // The DAC after the run's samples, in one pass over them.
  dac_round_trip_run(output, numsamples);
}

}  // namespace fmcore
