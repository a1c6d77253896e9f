/*
 * Runs the kind 3 chorus: each channel passes its gain and shelf chain, two lines are written from
 * the filtered signals plus voice feedback, and four interpolated voices read the lines back into
 * the two outputs. load turns a stored record into system_chorus3_params and settle_chorus adjusts
 * variant 1 from request values. configure copies the params into the flow and derives which
 * voices are read before the writes and the chunk length. process_with cuts each call into chunks
 * of that length for run, while m_write_pos and m_v3_carried carry position and voice 3 across
 * chunks and calls.
 */
#include "synth/mu2000/effects/system_chorus3.h"

#include <algorithm>

#include "synth/mu2000/effects/effect_lanes.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

namespace {

// Reads word k as a big-endian signed fraction of 32768.
float c(const uint8_t* record, int k) {
  return float(int16_t(uint16_t(record[2 * k] << 8 | record[2 * k + 1]))) / 32768.0f;
}
// Byte offset, unsigned result from 0 to 65535.
int32_t W(const uint8_t* record, int b) { return int32_t(record[b] << 8 | record[b + 1]); }

}  // namespace

void system_chorus3_params::load(const uint8_t* r) {
  input_gain[0] = 2 * c(r, 1), input_gain[1] = 2 * c(r, 9);
  low_b1[0] = 2 * c(r, 2), low_b1[1] = 2 * c(r, 10);
  low_a1[0] = 2 * c(r, 3), low_a1[1] = 2 * c(r, 11);
  low_b0[0] = 2 * c(r, 4), low_b0[1] = 2 * c(r, 12);
  high_b1[0] = 4 * c(r, 5), high_b1[1] = 4 * c(r, 13);
  high_a1[0] = 4 * c(r, 6), high_a1[1] = 4 * c(r, 14);
  high_b0[0] = 4 * c(r, 7), high_b0[1] = 4 * c(r, 15);
  const int voice_words[4] = {80, 86, 90, 98};
  for (int v = 0; v < 4; ++v) {
    // Distance is the voice's address word minus each of the bases at bytes 102 and 96, modulo
    // 65536, keeping the smaller; second_base marks the byte-102 base. Word 0x0300 with bases
    // 0x0200 and 0x0280 gives 256 and 128, so 128 with flag 0.
    const int32_t d1 = (W(r, voice_words[v]) - W(r, 102)) & 0xFFFF;
    const int32_t d2 = (W(r, voice_words[v]) - W(r, 96)) & 0xFFFF;
    distance[v] = uint16_t(std::min(d1, d2));
    second_base[v] = d1 < d2 ? 1 : 0;
  }
  depth[0] = 32768 * c(r, 0), depth[1] = 32768 * c(r, 8), depth[2] = 32768 * c(r, 16), depth[3] = 32768 * c(r, 28);
  line1_mix[0] = c(r, 22), line1_mix[1] = c(r, 23);
  feedback[0] = c(r, 24), feedback[1] = c(r, 25), feedback[2] = c(r, 34), feedback[3] = c(r, 35);
  line2_mix = c(r, 33);
  out_mix[0] = c(r, 31), out_mix[1] = c(r, 32), out_mix[2] = c(r, 38), out_mix[3] = c(r, 39);
  // The output gain is fixed at 4 rather than read from the record.
  post_gain[0] = post_gain[1] = 4.0f;
}

// All-zero parameters give a fresh flow no feedback, 32-frame chunks and silent outputs.
system_chorus3_flow::system_chorus3_flow() { configure(system_chorus3_params{}); }

void system_chorus3_flow::configure(const system_chorus3_params& p) {
  for (int ch = 0; ch < 2; ++ch) {
    fx_flow_delay_detail::shelf_chain& chain = m_chain[ch];
    chain.b0 = p.low_b0[ch], chain.b1 = p.low_b1[ch], chain.a1 = p.low_a1[ch];
    chain.last_b0 = p.high_b0[ch], chain.last_b1 = p.high_b1[ch], chain.last_a1 = p.high_a1[ch];
    // The chain's middle section is zeroed and switched off; only the low and high sections act.
    chain.mid_b0 = chain.mid_b1 = chain.mid_b2 = chain.mid_a1 = chain.mid_a2 = 0;
    chain.middle_on = 0;
    m_input_gain[ch] = p.input_gain[ch];
    m_line1_mix[ch] = p.line1_mix[ch];
    m_post_gain[ch] = p.post_gain[ch];
    // Dry stays 0, so run's outputs carry only the voices.
    m_dry[ch] = 0;
  }
  m_line2_mix = p.line2_mix;
  m_chunk = 32;
  for (int v = 0; v < 4; ++v) {
    m_distance[v] = p.distance[v];
    m_on_line2[v] = v >= 2 && p.second_base[v] != 0;
    m_depth[v] = p.depth[v];
    m_feedback[v] = p.feedback[v];
    m_out_mix[v] = p.out_mix[v];
    // A voice with feedback is read before the writes that use it, and the chunk is cut to the
    // shortest such distance, from 1 to 32: feedback on voices with distances 20 and 7 gives
    // 7-frame chunks.
    m_read_early[v] = p.feedback[v] != 0;
    if (m_read_early[v]) m_chunk = std::min<int32_t>(m_chunk, p.distance[v]);
  }
  m_chunk = std::max(m_chunk, 1);
}

void system_chorus3_flow::reset() {
  m_line[0].clear();
  m_line[1].clear();
  m_write_pos = 0;
  m_v3_carried = 0;
  m_chain[0].clear_state();
  m_chain[1].clear_state();
}

void system_chorus3_flow::read_voice(int v, const float* lfo, float* out, int n) const {
  const fx_flow::delay_line<4096>& line = m_line[m_on_line2[v]];
  const uint32_t start = m_write_pos - m_distance[v];
  const float depth = m_depth[v];
  for (int j = 0; j < n; ++j) {
    // Depth 0 reads the line directly, with no interpolation or fix24 rounding.
    if (depth == 0.0f) {
      out[j] = line[start + uint32_t(j)];
      continue;
    }
    const float m = depth * lfo[j];
    const int32_t i = int32_t(m);
    const uint32_t at = start + uint32_t(j) - uint32_t(i);
    const float a = line[at], b = line[at - 1];
    out[j] = fix24(std::fma(m - float(i), b - a, a));
  }
}

template <int Path>
void system_chorus3_flow::run(const float* in_left, const float* in_right, const float* const* lfo,
                              float* out_left, float* out_right, int n) {
  float A[32], B[32];
  fx_flow_delay_detail::shelf_pair_block<Path>(m_chain, m_input_gain, in_left, in_right, A, B, n);
  // Voices not yet read are 0, and each of them has feedback 0, so the writes below lose nothing
  // by using them.
  float V[4][32] = {};
  for (int v = 0; v < 4; ++v)
    if (m_read_early[v]) read_voice(v, lfo[v], V[v], n);
  float v3_late[32];
  for (int j = 0; j < n; ++j) v3_late[j] = j == 0 ? m_v3_carried : V[3][j - 1];
  for (int j = 0; j < n; ++j) {
    const float line1 = fix24(products(m_line1_mix[1], B[j], m_line1_mix[0], A[j], m_feedback[0], V[0][j],
                                       m_feedback[1], V[1][j]));
    const float line2 = fix24(products(m_feedback[2], V[2][j], m_line2_mix, B[j], m_feedback[3], v3_late[j]));
    m_line[0][m_write_pos + uint32_t(j)] = mem12(line1);
    m_line[1][m_write_pos + uint32_t(j)] = mem12(line2);
  }
  // The remaining voices read after the writes, so a distance shorter than the chunk sees this
  // chunk's samples.
  for (int v = 0; v < 4; ++v)
    if (!m_read_early[v]) read_voice(v, lfo[v], V[v], n);
  for (int j = 0; j < n; ++j) v3_late[j] = j == 0 ? m_v3_carried : V[3][j - 1];
  for (int j = 0; j < n; ++j) {
    const float left = m_post_gain[0] * products(m_out_mix[1], V[1][j], m_out_mix[0], V[0][j]);
    const float right = m_post_gain[1] * products(m_out_mix[3], v3_late[j], m_out_mix[2], V[2][j]);
    out_left[j] = fix24(std::fma(m_dry[0], A[j], left));
    out_right[j] = fix24(std::fma(m_dry[1], B[j], right));
  }
  // n is at least 1, so the last frame exists.
  m_v3_carried = V[3][n - 1];
  m_write_pos += uint32_t(n);
}

template <int Path>
void system_chorus3_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                       float* out_left, float* out_right, int frames) {
  // Chunks stay within run's 32-frame buffers: chunk 7 turns a 32-frame call into 7, 7, 7, 7 and
  // 4.
  for (int done = 0; done < frames;) {
    const int n = std::min(m_chunk, frames - done);
    const float* piece_lfo[6];
    for (int k = 0; k < 6; ++k) piece_lfo[k] = lfo[k] + done;
    run<Path>(in_left + done, in_right + done, piece_lfo, out_left + done, out_right + done, n);
    done += n;
  }
}

void system_chorus3_flow::process(const float* il, const float* ir, const float* const* lfo, const float*, float* ol,
                                  float* orr, int n) {
  // The memory argument is unused.
  fx_flow::dispatch(*this, fx_flow::entry::fastest, n, il, ir, lfo, ol, orr);
}

void system_chorus3_flow::process_portable(const float* il, const float* ir, const float* const* lfo, float* ol,
                                           float* orr, int n) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, n, il, ir, lfo, ol, orr);
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;

void settle_chorus(const system_request& r, native_fx::system_chorus3_params& p, uint16_t* lfo) {
  system_chorus::load_stored(r, p, lfo);
  // Any other variant keeps the stored record, shelves included.
  if (r.chorus_variant != 1) return;
  auto P = [&](int n) { return int(r.chorus_values[n - 1]); };
  const int rate = rom_byte(r.rom, layout::lfo_rate_codes, P(1));
  for (int k = 0; k < 4; ++k) lfo[k] = uint16_t((lfo[k] & 0xFF00) | rate);
  const float level = float(chorus_level_byte(r.rom, r.chorus_kind, 1)) / 128.0f;
  for (float& m : p.out_mix) m = level;
  // P(3) of 64 gives word_gain(0), since 64*250 = 16000; all four voices share the value, so
  // configure reads all or none of them before the writes.
  for (float& f : p.feedback) f = word_gain(P(3) * 250 - 16000);
  const bool on = P(15) == 1;
  p.line1_mix[0] = on ? 0.999969482421875f : 0.5f;
  p.line1_mix[1] = on ? 0.0f : 0.5f;
  const native_fx::rom_reader rom(r.rom);
  // Voices 0 and 2 take depth Dx and voices 1 and 3 depth Dy, both read from ROM tables indexed by
  // P(2) modulo 256.
  const int32_t Dx = rom.s16(int64_t(layout::chorus3_depths_x) + 2 * (P(2) % 256));
  const int32_t Dy = rom.s16(int64_t(layout::chorus3_depths_y) + 2 * (P(2) % 256));
  p.depth[0] = p.depth[2] = float(Dx);
  p.depth[1] = p.depth[3] = float(Dy);
  auto m16 = [](int32_t v) { return v & 0xFFFF; };
  const int32_t K = m16(samples(rom_word(r.rom, layout::ambience_delays, P(4))));
  const int32_t J = rom_word(r.rom, layout::ambience_delays, P(4));
  const int32_t M = Dx - Dy;
  const int32_t h = M >> 1;
  const int32_t g = on ? 1 : 0;
  const int32_t L = on ? 0xC000 : 0;
  const int32_t N = m16(K + 0x3FFF * g + 1);
  const int32_t O = on && J == 0 && (M == 0 || M == 1) ? 1 : 0;
  auto choose = [&](int v, int32_t first, int32_t second) {
    p.distance[v] = uint16_t(std::min(first, second));
    p.second_base[v] = first < second ? 1 : 0;
  };
  // With P(15) off (g, L and O all 0) and Dx equal to Dy, a K of 100 gives distances 101, 101, 101
  // and 100, each with second_base 0.
  choose(0, m16(K + O - 0x4000 * g + 2), m16(K + O + 1));
  const int32_t R = K + h + 1;
  choose(1, m16((L | (O + 1)) + R), m16(R + O));
  const int32_t U = m16(N + (O != 0 ? 1 : 0));
  choose(2, m16(U + L + 1), U);
  choose(3, m16(O + N + h - 0x4000 * g), m16(U + h - 1));
  set_first_order_shelves(r.rom, p, P(6), P(7), P(8), P(9), 2);
}

}  // namespace zar2000::fx_settings
