// Register words, key-on, reset and the routing of each slot to the buses.
#include <cstddef>
#include <cstring>

#include "synth/mu2000/tone_generator/voice_bank.h"

namespace native_voice {

namespace {

// Sign-extends the low 14 bits and drops bits 14-15: 0x1FFF gives 8191, 0x2000 gives -8192, 0x3FFF
// gives -1.
int signed14(unsigned value) { return int32_t(value << 18) >> 18; }

// The mantissa (bits 0-7) plus 257, shifted by bits 8-10, over 65536: 0 gives 257/65536, reset's
// default, and 0x7FF gives (512 << 7) / 65536 = 1.0; higher bits are ignored.
float filter_coef(unsigned value) { return float((int((value & 0xFF) + 257)) << ((value >> 8) & 7)) / 65536.0f; }

int chip_bit_mask(int slot) { return slot & 63; }

}  // namespace

// Each 16 levels halve the gain and each level within them takes 1/32 off: 15 gives 0.53125, 17
// gives 0.96875 / 2 = 0.484375.
float level_gain(int level) {
  if (level > 254) return 0.0f;
  const float step = float(level % 16) * -0.03125f + 1.0f;
  return step / float(1 << (level / 16));
}

void voice_bank::reset() {
  // Every per-slot array lies before `busy`; zeroing them all at once keeps
  // a new field from being forgotten here.
  std::memset(static_cast<void*>(this), 0, offsetof(voice_bank, busy));
  // The non-zero defaults: stage 3 at attenuation 0x3FFF, the filter values that cutoff and
  // damping words of 0 give, both EQ stages bypassed, and pan and send levels of 255, which
  // rebuild_routes drops.
  for (int s = 0; s < kSlots; ++s) {
    eg_attenuation[s] = 0x3FFF;
    eg_stage[s] = 3;
    lowpass_coef[s] = highpass_coef[s] = 257.0f / 65536.0f;
    lowpass_damping[s] = 1.5f;
    for (int stage = 0; stage < 2; ++stage) {
      eq_bypass[s][stage] = 1;
      eq_a[s][stage] = 1.0f;
    }
    pan_level[s][0] = pan_level[s][1] = 255;
    for (int32_t& level : send_level[s]) level = 255;
    // output_mode is 0 after the memset, so the slot gets no route here.
    rebuild_routes(s);
  }
  busy[0] = busy[1] = 0;
  rendered[0] = rendered[1] = 0;
  // maps_key lies after busy, outside the memset's range, so it is cleared on its own.
  std::memset(maps_key, 0, sizeof maps_key);
}

void voice_bank::set_memory(const memory_view& view) {
  memory = view;
  // Clearing sums_ready leaves no slot marked as holding step sums built over the previous memory.
  std::memset(sums_ready, 0, sizeof sums_ready);
}

void voice_bank::rebuild_routes(int s) {
  int count = 0;
  // Levels add as attenuations, and a sum above 254 gets no route: send 0 with pan 16 gives a
  // route of gain 0.5.
  auto add = [&](int bus, int channel, int level) {
    if (level > 254) return;
    route_bus[s][count] = uint8_t(bus);
    route_channel[s][count] = uint8_t(channel);
    route_row[s][count] = uint8_t(bus * 2 + channel);
    route_gain[s][count] = level_gain(level);
    ++count;
  };
  const int mode = output_mode[s];
  // Mode 1 feeds buses 0-3 in stereo, up to eight routes; modes 2-6 feed only bus mode + 1 at send
  // level 3, so mode 2 is the variation send; any other mode routes nothing.
  if (mode == 1) {
    for (int bus = 0; bus < 4; ++bus) {
      add(bus, 0, send_level[s][bus] + pan_level[s][0]);
      add(bus, 1, send_level[s][bus] + pan_level[s][1]);
    }
  } else if (mode >= 2 && mode <= 6) {
    add(mode + 1, 0, send_level[s][3] + pan_level[s][0]);
    add(mode + 1, 1, send_level[s][3] + pan_level[s][1]);
  }
  route_count[s] = uint8_t(count);
}

void voice_word_reader::recompute_eq(int s, int stage) {
  voice_bank& b = *m_bank;
  const int32_t a = m_latches[s].eq[3 * stage];
  const int32_t bb = m_latches[s].eq[3 * stage + 1];
  const int32_t c = m_latches[s].eq[3 * stage + 2];
  // The words are 2^13 fixed point: a = 8192 (1.0) with b = -c stores the bypass values, otherwise
  // each is divided by 8192, so a = 16384 stores 2.0.
  if (a == 8192 && bb == -c) {
    b.eq_bypass[s][stage] = 1;
    b.eq_a[s][stage] = 1.0f;
    b.eq_b[s][stage] = b.eq_c[s][stage] = 0.0f;
  } else {
    b.eq_bypass[s][stage] = 0;
    b.eq_a[s][stage] = float(a) / 8192.0f;
    b.eq_b[s][stage] = float(bb) / 8192.0f;
    b.eq_c[s][stage] = float(c) / 8192.0f;
  }
}

void voice_word_reader::write(int s, int kind, unsigned short value) {
  if (s < 0 || s >= voice_bank::kSlots || kind < 0 || kind > 29) return;
  voice_bank& b = *m_bank;
  latch& l = m_latches[s];
  const unsigned v = value;
  const unsigned low = v & 0xFF, high = v >> 8;
  switch (kind) {
    case filter_cutoff:
      b.lowpass_coef[s] = filter_coef(v);
      break;
    case highpass_cutoff:
      b.highpass_coef[s] = filter_coef(v);
      // Only bits 0-10, the ones filter_coef reads, turn the high-pass on.
      b.highpass_on[s] = (v & 0x7FF) != 0;
      break;
    case filter_damping: {
      // e runs 4..35; each 8 steps of e halve the damping and each step within takes 1/16 off: top
      // bits 0 give 12 x 16 / 128 = 1.5, top bits 31 give 13/128.
      const int e = int(v >> 11) + 4;
      b.lowpass_damping[s] = float(16 - e % 8) * float(1 << (4 - e / 8)) / 128.0f;
      break;
    }
    case amp_lfo_depth_word:
      b.amp_lfo_depth[s] = int(v & 0x7F);
      break;
    case attack:
      b.attack_rate[s] = int(high);
      b.initial_level[s] = int(low);
      break;
    case decay1:
    case decay2:
      b.decay_rate[s][kind - decay1] = int(high);
      b.decay_level[s][kind - decay1] = int(low) * 64;
      break;
    case release:
      b.release_rate[s] = int((v >> 8) & 0x7F);
      b.released[s] = uint8_t(v >> 15);
      b.total_level[s] = int(low);
      // Bit 15 forces stage 3; a word with it clear clears released but leaves the stage as it is.
      if (v & 0x8000) b.eg_stage[s] = 3;
      break;
    case lfo:
      b.lfo_wave[s] = int(v >> 14);
      b.lfo_rate[s] = int((v >> 8) & 0x3F);
      b.pitch_lfo_wide[s] = uint8_t((v >> 7) & 1);
      b.pitch_lfo_depth[s] = int(v & 0x7F);
      break;
    case glide_rate_word:
      b.glide_rate[s] = int((v >> 8) & 0x7F);
      break;
    case pitch:
      b.pitch_target[s] = signed14(v);
      if (b.pitch_target[s] != b.current_pitch[s]) b.busy[s >> 6] |= uint64_t(1) << chip_bit_mask(s);
      break;
    case pitch_offset_word:
      b.pitch_offset[s] = signed14(v);
      break;
    case attack_length_high:
    case attack_length_low: {
      // Both latched halves are recombined on every write, so either may come first: high 0x4105
      // with low 0x0010 gives attack length 0x050010, loop fraction 1 and one_shot set.
      l.words_12_17[kind - 12] = uint16_t(v);
      const unsigned hi = l.words_12_17[0];
      b.attack_length[s] = int32_t((hi & 0xFF) << 16 | l.words_12_17[1]);
      b.loop_fraction[s] = int((hi >> 8) & 0x3F);
      b.one_shot[s] = uint8_t((hi >> 14) & 1);
      break;
    }
    case loop_length_high:
    case loop_length_low: {
      l.words_12_17[kind - 12] = uint16_t(v);
      const unsigned hi = l.words_12_17[2];
      b.loop_length[s] = int32_t((hi & 0xFF) << 16 | l.words_12_17[3]);
      // Bits 8-14 taken as a signed 7-bit field: 0x40 gives -64, 0x7F gives -1.
      b.loop_pitch[s] = int32_t(((hi >> 8) & 0x7F) << 25) >> 25;
      b.reverse[s] = uint8_t(hi >> 15);
      break;
    }
    case wave_address_high:
    case wave_address_low: {
      l.words_12_17[kind - 12] = uint16_t(v);
      const unsigned hi = l.words_12_17[4];
      b.wave_address[s] = int32_t((hi & 0x1FF) << 16 | l.words_12_17[5]);
      b.predictor_mode[s] = int((hi >> 9) & 3);
      b.predictor_shift[s] = int((hi >> 11) & 7);
      b.sample_format[s] = int(hi >> 14);
      b.decoder_position[s] = b.position[s] + 4;
      break;
    }
    case eq1_a:
    case eq1_b:
    case eq1_c:
    case eq2_a:
    case eq2_b:
    case eq2_c: {
      // Latch order: a, b, c of stage 1, then of stage 2.
      static constexpr int kLatchIndex[6] = {1, 2, 0, 5, 4, 3};  // kinds 18..23
      // Indexed by kind - 18 and read as signed 16 bits: eq2_a (kind 23) lands in eq[3], and
      // 0xE000 stores -8192.
      l.eq[kLatchIndex[kind - eq1_b]] = int32_t(int16_t(value));
      recompute_eq(s, kind <= eq1_a ? 0 : 1);
      break;
    }
    default: {  // pans, sends and output selects
      l.words_24_29[kind - 24] = uint16_t(v);
      const uint16_t* w = l.words_24_29;
      b.pan_level[s][0] = w[0] >> 8;
      b.pan_level[s][1] = w[0] & 0xFF;
      b.send_level[s][0] = w[1] >> 8;
      b.send_level[s][1] = w[1] & 0xFF;
      b.send_level[s][2] = w[2] >> 8;
      b.send_level[s][3] = w[2] & 0xFF;
      int mode = 0;
      // Mode 1 needs this exact triple; modes 2-6 need all three selects equal to one listed value
      // (all 0x1000 gives mode 3, insertion input 1); anything else, including the zeros of
      // unwritten selects, gives 0.
      if (w[3] == 0x4D00 && w[4] == 0x4800 && w[5] == 0x4400) {
        mode = 1;
      } else if (w[3] == w[4] && w[4] == w[5]) {
        switch (w[3]) {
          case 0x4000: mode = 2; break;
          case 0x1000: mode = 3; break;
          case 1: mode = 4; break;
          case 2: mode = 5; break;
          case 4: mode = 6; break;
          default: mode = 0; break;
        }
      }
      b.output_mode[s] = mode;
      b.rebuild_routes(s);
      break;
    }
  }
}

void voice_word_reader::key_on(int chip, unsigned long slot_mask) {
  voice_bank& b = *m_bank;
  for (int i = 0; i < 64; ++i) {
    if (!((slot_mask >> i) & 1)) continue;
    const int s = chip * 64 + i;
    b.position_fraction[s] = 0;
    // An attack length of 100 starts position at ~100 = -101 and the decoder position at -100.
    b.position[s] = ~b.attack_length[s];
    b.fresh[s] = 1;
    b.in_loop[s] = 0;
    b.ended[s] = 0;
    b.decoder_last[s] = b.decoder_delta[s] = b.decoder_remainder[s] = 0;
    b.decoder_position[s] = -b.attack_length[s];
    for (int16_t& h : b.decoder_history[s]) h = 0;
    b.sums_ready[s] = 0;
    b.lowpass_low[s] = b.lowpass_band[s] = 0.0f;
    b.highpass_low[s] = b.highpass_band[s] = 0.0f;
    for (int k = 0; k < 2; ++k) b.eq_input_history[s][k] = b.eq_output_history[s][k] = 0.0f;
    b.eg_stage[s] = 0;
    b.lfo_phase[s] = 0;
    // An initial level of 0 starts at attenuation 0x2000, any other at level x 64: 0x20 gives
    // 2048.
    b.eg_attenuation[s] = b.initial_level[s] == 0 ? 0x2000 : b.initial_level[s] * 64;
    b.current_pitch[s] = b.pitch_target[s];
    b.busy[chip] |= uint64_t(1) << i;
  }
}

}  // namespace native_voice
