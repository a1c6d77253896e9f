// System chorus kind 0. With feedback the block is cut into chunks no
// longer than the shortest voice distance and the voices read before the
// lines are written; without it whole blocks are used.
#include "synth/mu2000/effects/system_chorus.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/effect_lanes.h"
#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

namespace {

// Reads the big-endian signed 16-bit word at word index k (bytes 2k and 2k+1) as a fraction of
// 32768, so bytes 0x40 0x00 give 0.5 and 0x80 0x00 give -1.
float w(const uint8_t* record, int k) { return float(int16_t(uint16_t(record[2 * k] << 8 | record[2 * k + 1]))) / 32768.0f; }
// Unlike w, takes a byte offset and returns the word unsigned, 0 to 65535; load subtracts these as
// addresses.
int32_t W(const uint8_t* record, int b) { return int32_t(record[b] << 8 | record[b + 1]); }

}  // namespace

// Gains are signed word fractions scaled by 2 (input and low section) or 4 (high section and
// output mixes), depths are the raw signed words in samples, and delays are differences between
// address words.
void chorus_params::load(const uint8_t* r) {
  input_gain[0] = 2 * w(r, 1), input_gain[1] = 2 * w(r, 9);
  low_b1[0] = 2 * w(r, 2), low_b1[1] = 2 * w(r, 10);
  low_a1[0] = 2 * w(r, 3), low_a1[1] = 2 * w(r, 11);
  low_b0[0] = 2 * w(r, 4), low_b0[1] = 2 * w(r, 12);
  high_b1[0] = 4 * w(r, 5), high_b1[1] = 4 * w(r, 13);
  high_a1[0] = 4 * w(r, 6), high_a1[1] = 4 * w(r, 14);
  high_b0[0] = 4 * w(r, 7), high_b0[1] = 4 * w(r, 15);
  line1_mix[0] = w(r, 19), line1_mix[1] = w(r, 20);
  feedback1 = w(r, 21);
  line2_mix = w(r, 28);
  feedback2 = w(r, 29);
  const int depth_words[4] = {0, 8, 16, 27};
  // Multiplying back by 32768 recovers the raw word, so a word of 0x0100 gives a depth of 256
  // samples.
  for (int v = 0; v < 4; ++v) depth[v] = w(r, depth_words[v]) * 32768;
  use_line2 = r[102] > 63 ? 1 : 0;
  const int32_t B = W(r, 96), F = r[102] > 63 ? 16385 : 0;
  // Each delay is a voice's address word minus the base word at byte 96, kept to 15 bits: 0x0150 -
  // 0x0100 gives 80, and a word below the base wraps, 0x00F0 - 0x0100 giving 32752.
  delay[0] = (W(r, 80) - B) & 0x7FFF;
  delay[1] = (W(r, 86) - B) & 0x7FFF;
  delay[2] = (F + W(r, 92) - B) & 0x7FFF;
  delay[3] = (F + W(r, 98) - B) & 0x7FFF;
  const int mix_words[6] = {33, 34, 35, 37, 38, 39};
  for (int m = 0; m < 6; ++m) out_mix[m] = 4 * w(r, mix_words[m]);
}

// Voices 0 and 3 keep their default on state; voices 1 and 2 are read only if one of their two
// output mixes is nonzero, and the chunk length and write order below follow from the voices that
// are read.
void chorus_flow::configure(const chorus_params& p) {
  m_p = p;
  m_line2 = p.use_line2 != 0;
  m_voice_on[1] = p.out_mix[1] != 0 || p.out_mix[5] != 0;
  m_voice_on[2] = p.out_mix[2] != 0 || p.out_mix[4] != 0;
  // lo is the shortest delay of any read voice, capped at 32 so a chunk never exceeds a block;
  // reach is the farthest tap any read voice's integer part can reach, delay plus depth plus one
  // for the older interpolation neighbour.
  int32_t lo = 32;
  int32_t reach = std::max(p.delay[0] + int32_t(p.depth[0]) + 1, 0);
  lo = std::min(lo, p.delay[0]);
  for (int v = 1; v < 4; ++v) {
    if (!m_voice_on[v]) continue;
    lo = std::min(lo, p.delay[v]);
    reach = std::max(reach, p.delay[v] + int32_t(p.depth[v]) + 1);
  }
  if (p.feedback1 == 0 && (p.feedback2 == 0 || p.use_line2 == 0) && uint32_t(reach) < 16353) {
    m_chunk = 32;
    m_write_first = lo < 32;
  } else {
    // With feedback the voices of each chunk are read before its writes, so the writes can use
    // them; a delay of 0 or less still gives one-frame chunks.
    m_chunk = std::max(lo, 1);
    m_write_first = false;
  }
  // One-frame chunks go to walk_frames, which handles each frame as vector lanes instead of
  // calling read_voices and write_lines.
  m_frame_walk = m_chunk == 1;
}

// Clears both lines and all filter and carry state; the configured parameters and chunk plan are
// kept.
void chorus_flow::reset() {
  m_line1.clear();
  m_line2_data.clear();
  m_write_pos = 0;
  m_v3_carried = 0;
  for (int c = 0; c < 2; ++c) m_x_prev[c] = m_y1_prev[c] = m_y2_prev[c] = 0;
}

void chorus_flow::write_lines(int from, int count, const float* a, const float* b, const float* v0,
                              const float* v3_late) {
  for (int t = from; t < from + count; ++t) {
    m_line1[m_write_pos + uint32_t(t)] = mem12(fix24(std::fma(v0[t], m_p.feedback1, a[t])));
    if (m_line2) m_line2_data[m_write_pos + uint32_t(t)] = mem12(fix24(std::fma(v3_late[t], m_p.feedback2, b[t])));
  }
}

// Depth times the LFO gives m, whose integer part moves the tap back and whose fraction
// interpolates toward the older neighbour: depth 100 and LFO 0.255 give m 25.5, so with delay 80
// frame t reads 105 and 106 behind the write position and takes their mean. Off voices keep the
// zeros run gave them.
void chorus_flow::read_voices(int from, int count, const float* const* lfo, float (*voices)[32]) {
  for (int v = 0; v < 4; ++v) {
    if (!m_voice_on[v]) continue;
    const fx_flow::delay_line<kLine>& line = v >= 2 && m_line2 ? m_line2_data : m_line1;
    for (int t = from; t < from + count; ++t) {
      const float m = m_p.depth[v] * lfo[v][t];
      const int32_t i = int32_t(m);
      const float f = m - float(i);
      const uint32_t base = m_write_pos + uint32_t(t) - uint32_t(m_p.delay[v]) - uint32_t(i);
      const float a = line[base], b = line[base - 1];
      voices[v][t] = fix24(std::fma(f, b - a, a));
    }
  }
}

template <int Path>
void chorus_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                               float* out_left, float* out_right, int frames) {
  // Blocks are at most 32 frames; a longer call is taken 32 at a time.
  for (int done = 0; done < frames; done += 32) {
    const float* piece_lfo[6];
    // The six LFO rows move forward with the audio pointers, so run always indexes each piece from
    // 0.
    for (int k = 0; k < 6; ++k) piece_lfo[k] = lfo[k] + done;
    run<Path>(in_left + done, in_right + done, piece_lfo, out_left + done, out_right + done,
              std::min(32, frames - done));
  }
}

// Takes n from 1 to 32, the size of its row buffers, and moves the write position on by n; the
// voice reads and line writes run in the order configure chose.
template <int Path>
void chorus_flow::run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                      float* out_right, int n) {
  // The input gain is no chain: its rows are rounded whole. The two
  // channels' sections then run side by side, left in lanes 0 and 2.
  float gained[2][32];
  for (int t = 0; t < n; ++t) gained[0][t] = m_p.input_gain[0] * in_left[t];
  for (int t = 0; t < n; ++t) gained[1][t] = m_p.input_gain[1] * in_right[t];
  fix24_row(gained[0], n);
  fix24_row(gained[1], n);
  float y2[2][32];
  {
    const float_lanes low_b1 = pair_lanes(m_p.low_b1[0], m_p.low_b1[1]);
    const float_lanes low_b0 = pair_lanes(m_p.low_b0[0], m_p.low_b0[1]);
    const float_lanes low_a1 = pair_lanes(m_p.low_a1[0], m_p.low_a1[1]);
    const float_lanes high_b1 = pair_lanes(m_p.high_b1[0], m_p.high_b1[1]);
    const float_lanes high_b0 = pair_lanes(m_p.high_b0[0], m_p.high_b0[1]);
    const float_lanes high_a1 = pair_lanes(m_p.high_a1[0], m_p.high_a1[1]);
    float_lanes x_prev = pair_lanes(m_x_prev[0], m_x_prev[1]);
    float_lanes y1_prev = pair_lanes(m_y1_prev[0], m_y1_prev[1]);
    float_lanes y2_prev = pair_lanes(m_y2_prev[0], m_y2_prev[1]);
    for (int t = 0; t < n; ++t) {
      const float_lanes x = pair_lanes(gained[0][t], gained[1][t]);
      // Each channel runs a first-order section into a second: y1 = low_a1*y1_prev + low_b0*x +
      // low_b1*x_prev, then y the same way from y1 with the high coefficients, each rounded by
      // fix24_lanes.
      const float_lanes y1 = fix24_lanes(fma_lanes<Path>(low_a1, y1_prev, fma_lanes<Path>(low_b0, x, low_b1 * x_prev)));
      const float_lanes y =
          fix24_lanes(fma_lanes<Path>(high_a1, y2_prev, fma_lanes<Path>(high_b0, y1, high_b1 * y1_prev)));
      x_prev = x, y1_prev = y1, y2_prev = y;
      y2[0][t] = y[0];
      y2[1][t] = y[1];
    }
    // The last inputs and outputs are saved so the sections continue across calls.
    for (int c = 0; c < 2; ++c) m_x_prev[c] = x_prev[c], m_y1_prev[c] = y1_prev[c], m_y2_prev[c] = y2_prev[c];
  }
  float a[32], b[32];
  for (int t = 0; t < n; ++t) {
    a[t] = products(m_p.line1_mix[1], y2[1][t], m_p.line1_mix[0], y2[0][t]);
    b[t] = m_p.line2_mix * y2[1][t];
  }
  // Zeroed so voices that are not read add nothing to the outputs.
  float voices[4][32] = {};
  if (m_frame_walk) {
    walk_frames<Path>(n, lfo, a, b, voices);
  } else {
    // Voice 3 of the previous frame, which line 2 takes as feedback.
    // Without feedback the lines may be written before the voices are
    // read, and the not-yet-read values it then holds are multiplied by 0.
    float v3_late[32];
    // Chunks of m_chunk frames with a shorter last one: chunk 5 and n 32 give six of 5 and one of
    // 2.
    for (int from = 0; from < n; from += m_chunk) {
      const int count = std::min(m_chunk, n - from);
      if (m_write_first) {
        for (int t = from; t < from + count; ++t) v3_late[t] = t == 0 ? m_v3_carried : voices[3][t - 1];
        write_lines(from, count, a, b, voices[0], v3_late);
        read_voices(from, count, lfo, voices);
      } else {
        read_voices(from, count, lfo, voices);
        // Voice 3 of frame t-1 has been read by now, in this chunk or an earlier one.
        for (int t = from; t < from + count; ++t) v3_late[t] = t == 0 ? m_v3_carried : voices[3][t - 1];
        write_lines(from, count, a, b, voices[0], v3_late);
      }
    }
  }
  for (int t = 0; t < n; ++t) {
    const float v3 = t == 0 ? m_v3_carried : voices[3][t - 1];
    const float* mix = m_p.out_mix;
    out_left[t] = products(mix[1], voices[1][t], mix[0], voices[0][t], mix[2], voices[2][t]);
    out_right[t] = products(mix[4], voices[2][t], mix[3], v3, mix[5], voices[1][t]);
  }
  fix24_row(out_left, n);
  fix24_row(out_right, n);
  // n is at least 1, so the last frame exists; it becomes the first late voice 3 of the next call.
  m_v3_carried = voices[3][n - 1];
  m_write_pos += uint32_t(n);
}

// One-frame chunks (a voice one sample behind the write with feedback):
// each frame reads its voices, then writes the lines, as the chunks of one
// frame do. The voices' offsets and fractions depend on the LFOs alone and
// are taken as rows first; a frame's four voices and two line writes are
// then one vector each.
template <int Path>
void chorus_flow::walk_frames(int n, const float* const* lfo, const float* a, const float* b, float (*voices)[32]) {
  // Fractions are stored frame-major, four per frame, so load_lanes takes one frame's four voices
  // at once from 16-byte aligned storage.
  alignas(16) float fraction[32][4];
  uint32_t offset[4][32];
  for (int v = 0; v < 4; ++v) {
    float m[32];
    int32_t whole[32];
    for (int t = 0; t < n; ++t) m[t] = m_p.depth[v] * lfo[v][t];
    for (int t = 0; t < n; ++t) whole[t] = int32_t(m[t]);
    for (int t = 0; t < n; ++t) fraction[t][v] = m[t] - float(whole[t]);
    // The tap is the write position minus this offset, the same base as in read_voices.
    for (int t = 0; t < n; ++t) offset[v][t] = uint32_t(m_p.delay[v]) + uint32_t(whole[t]);
  }
  const fx_flow::delay_line<kLine>* line[4] = {&m_line1, &m_line1, m_line2 ? &m_line2_data : &m_line1,
                                               m_line2 ? &m_line2_data : &m_line1};
  const bool on[4] = {m_voice_on[0], m_voice_on[1], m_voice_on[2], m_voice_on[3]};
  const float_lanes feedback = pair_lanes(m_p.feedback1, m_p.feedback2);
  float v3_late = m_v3_carried;
  for (int t = 0; t < n; ++t) {
    const uint32_t at = m_write_pos + uint32_t(t);
    // Off voices leave both neighbours at 0, so their interpolated read is 0.
    float_lanes now = {}, before = {};
    for (int v = 0; v < 4; ++v) {
      if (!on[v]) continue;
      const uint32_t base = at - offset[v][t];
      now[v] = (*line[v])[base];
      before[v] = (*line[v])[base - 1];
    }
    const float_lanes read = fix24_lanes(fma_lanes<Path>(load_lanes(fraction[t]), before - now, now));
    for (int v = 0; v < 4; ++v) voices[v][t] = read[v];
    const float_lanes written =
        mem12_lanes(fix24_lanes(fma_lanes<Path>(pair_lanes(read[0], v3_late), feedback, pair_lanes(a[t], b[t]))));
    m_line1[at] = written[0];
    if (m_line2) m_line2_data[at] = written[1];
    v3_late = read[3];
  }
}

// Clears the frame-walk flag for one call, so run's chunk loop handles even one-frame chunks
// through read_voices and write_lines, then restores it.
void chorus_flow::process_chunked(const float* in_left, const float* in_right, const float* const* lfo,
                                  float* out_left, float* out_right, int frames) {
  const bool walk = m_frame_walk;
  m_frame_walk = false;
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
  m_frame_walk = walk;
}

// Settles the request into a zeroed parameter set, also updating the LFO words; configuring does
// not clear the lines.
void system_chorus_flow::configure(const fx_settings::system_request& request, uint16_t* lfo_words) {
  chorus_params params{};
  fx_settings::settle_chorus(request, params, lfo_words);
  m_flow.configure(params);
}

// The memory argument is unused.
void system_chorus_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                                 float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(m_flow, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void system_chorus_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                          float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(m_flow, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;

// Starts from the stored record and overrides it for the variant groups below; P(n) is the 1-based
// request value n. A variant in no group returns with the stored record untouched, shelves
// included.
void settle_chorus(const system_request& r, native_fx::chorus_params& p, uint16_t* lfo) {
  system_chorus::load_stored(r, p, lfo);
  auto P = [&](int n) { return int(r.chorus_values[n - 1]); };
  const int v = r.chorus_variant;
  const int rate = rom_byte(r.rom, layout::lfo_rate_codes, P(1));
  auto delay = [&](int n) { return samples(rom_word(r.rom, layout::ambience_delays, n)); };
  const float level = float(chorus_level_byte(r.rom, r.chorus_kind, v)) / 32.0f;
  auto set_rates = [&] {
    // Keeps the high byte of each of the first four LFO words and puts the rate code in the low
    // byte.
    for (int k = 0; k < 4; ++k) lfo[k] = uint16_t((lfo[k] & 0xFF00) | rate);
  };
  const bool group1 = (v >= 1 && v <= 4) || (v >= 14 && v <= 18);
  const bool group2 = (v >= 5 && v <= 8) || v == 20 || v == 21;
  const bool group3 = (v >= 9 && v <= 11) || v == 19 || v == 22 || v == 23;
  const bool group4 = v == 12 || v == 24;
  if (group1 || group2) {
    set_rates();
    // Integer arithmetic comes before the float: P(2) of 64 gives 1024*64/127 = 516 and 127 gives
    // 1024; 128 and up wrap through % 128.
    const float D = float(1024 * (P(2) % 128) / 127);
    for (float& d : p.depth) d = D;
    // P(3) of 64 gives word_gain(0), since 64*376 = 24064; both lines get the same feedback.
    p.feedback1 = p.feedback2 = word_gain(P(3) * 376 - 24064);
    const bool on = P(15) == 1;
    p.use_line2 = on ? 1 : 0;
    p.line1_mix[0] = on ? 0.999969482421875f : 0.5f;
    p.line1_mix[1] = on ? 0.0f : 0.5f;
    const int32_t d = delay(P(4));
    // Voices 0 and 3 sit one sample past the ROM delay, voices 1 and 2 at 65 past it.
    p.delay[0] = d + 1, p.delay[1] = d + 65, p.delay[2] = d + 65, p.delay[3] = d + 1;
    p.out_mix[0] = p.out_mix[3] = level;
    // Group 2 also sends voice 1 left and voice 2 right, which makes configure read those voices.
    if (group2) p.out_mix[1] = p.out_mix[4] = level;
  } else if (group3) {
    lfo[0] = uint16_t((lfo[0] & 0xFF00) | rate);
    const int phase = rom_byte(r.rom, layout::lfo_phase_codes, P(14)) & 0x0F;
    // Voice 3's LFO word takes the 4-bit phase code in its top bits, keeps bits 8 to 11 and takes
    // the rate; only LFOs 0 and 3 change here.
    lfo[3] = uint16_t(phase << 12 | (lfo[3] & 0x0F00) | rate);
    const float D = float(512 * (P(2) % 256) / 127);
    p.depth[0] = p.depth[3] = D;
    p.feedback1 = p.feedback2 = feedback_gain(P(3));
    p.use_line2 = 1;
    const int32_t d = delay(P(4));
    p.delay[0] = p.delay[3] = d + 1;
    // Voices 1 and 2 get fixed delays and keep their stored depths and mixes.
    p.delay[1] = 32767;
    p.delay[2] = 16384;
    p.out_mix[0] = p.out_mix[3] = level;
  } else if (group4) {
    set_rates();
    // P(2) of 64 gives 40 and 24 after the shifts, so depths 512*40/127 = 161 and 512*24/127 = 96.
    const float D5 = float(512 * (((5 * P(2)) >> 3) % 256) / 127);
    const float D3 = float(512 * (((3 * P(2)) >> 3) % 256) / 127);
    p.depth[0] = D5, p.depth[1] = D5, p.depth[2] = D3, p.depth[3] = D5;
    const int32_t d = delay(P(3));
    p.delay[0] = d + 1, p.delay[1] = d + 65, p.delay[3] = d + 129;
    const native_fx::rom_reader rom(r.rom);
    // Voice 2's delay comes from the variant's stored default for value 3, at byte 4 of its
    // 32-byte defaults row, not from the request; feedback stays as stored.
    const int default_p3 = rom.s16(int64_t(layout::system_chorus_records[0].defaults_base) + 32 * int64_t(v) + 4);
    p.delay[2] = delay(default_p3) + 65;
    for (float& m : p.out_mix) m = level;
  } else {
    return;
  }
  // Reached only by a handled variant: the shelves are set from P(6) to P(9).
  set_first_order_shelves(r.rom, p, P(6), P(7), P(8), P(9), 2);
}

}  // namespace zar2000::fx_settings
