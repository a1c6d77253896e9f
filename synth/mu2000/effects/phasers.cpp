// The phasers and the ensemble detune: settlement and processing.
#include "synth/mu2000/effects/phasers.h"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/effects/effect_rom_layout.h"

namespace zar2000::native_fx {

namespace {

// Reads the k-th 16-bit word of the record, high byte first, as a signed fraction: 0x4000 gives
// 0.5, 0x8000 gives -1.0, and the largest value is 32767/32768.
float w(const uint8_t* record, int k) {
  return float(int16_t(uint16_t(record[2 * k] << 8 | record[2 * k + 1]))) / 32768.0f;
}
// Unlike w, b is a byte offset, not a word index, and the result is unsigned 0..65535. W(r, 82)
// therefore reads the same two bytes as w(r, 41).
int32_t W(const uint8_t* record, int b) { return int32_t(record[b] << 8 | record[b + 1]); }

// The stage coefficient from an LFO-driven value: two squarings through the
// coefficient register, less an offset.
float stage_coefficient(float b, float coef_offset) {
  // b is multiplied by its q15_floor image and held by fix24, then the same is done to that
  // result. coef_offset is taken off before the last fix24 and q15_floor.
  const float b2 = fix24(b * q15_floor(b));
  const float c3 = b2 * q15_floor(b2) - coef_offset;
  return q15_floor(fix24(c3));
}

}  // namespace

// The words argument is ignored. Two-element arrays are index 0 for left and 1 for right: the left
// filter comes from coefficients 3-9 and the right from 12-18. right_chain_in[2] is fixed at 0, so
// HL never reaches the right chain through this loader.
void phaser_params::load(const float* c, const int*) {
  input_gain[0] = 2 * c[3], input_gain[1] = 2 * c[12];
  low_b1[0] = 2 * c[4], low_b1[1] = 2 * c[13];
  low_a1[0] = 2 * c[5], low_a1[1] = 2 * c[14];
  low_b0[0] = 2 * c[6], low_b0[1] = 2 * c[15];
  high_b1[0] = 4 * c[7], high_b1[1] = 4 * c[16];
  high_a1[0] = 4 * c[8], high_a1[1] = 4 * c[17];
  high_b0[0] = 4 * c[9], high_b0[1] = 4 * c[18];
  right_phase = c[11];
  depth[0] = c[19], depth[1] = c[21];
  offset[0] = c[20], offset[1] = c[22];
  for (int i = 0; i < 5; ++i) tap_left[i] = 2 * c[23 + i], tap_right[i] = 2 * c[30 + i];
  coef_offset[0] = c[35], coef_offset[1] = c[41];
  for (int i = 0; i < 4; ++i) wet_left_mix[i] = 2 * c[37 + i];
  left_chain_in[0] = 2 * c[43], left_chain_in[1] = 2 * c[44], left_chain_in[2] = c[45], left_chain_in[3] = c[46];
  right_chain_in[0] = 2 * c[65], right_chain_in[1] = c[66], right_chain_in[2] = 0;
  dry[0] = 4 * c[86], dry[1] = 4 * c[88];
  wet[0] = 4 * c[87], wet[1] = 4 * c[89];
}

// Only filter and chain histories are cleared; the parameters set by configure stay.
void phaser_flow::reset() {
  for (int c = 0; c < 2; ++c) {
    m_x_prev[c] = m_s1_prev[c] = m_e_prev[c] = 0;
    m_chain[c].clear();
  }
}

// run's scratch buffer holds 32 frames, hence the pieces. For example, 70 frames run as 32, 32 and
// 6. All six LFO pointers are advanced so that index t in run is frame t of the piece.
template <int Path>
void phaser_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                               float* out_left, float* out_right, int frames) {
  // Blocks are at most 32 frames; a longer call is taken 32 at a time.
  for (int done = 0; done < frames; done += 32) {
    const float* piece_lfo[6];
    for (int k = 0; k < 6; ++k) piece_lfo[k] = lfo[k] + done;
    run(in_left + done, in_right + done, piece_lfo, out_left + done, out_right + done, std::min(32, frames - done));
  }
}

// The first pass filters each whole channel into E. The second pass works frame by frame, and all
// taps read the chains' outputs from the previous frame. Both chains step only after the outputs
// are formed, so every path through HL, HR or the stage outputs is one frame late. n must not
// exceed 32, the size of E.
void phaser_flow::run(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                      float* out_right, int n) {
  const phaser_params& p = m_p;
  const float* in[2] = {in_left, in_right};
  float E[2][32];
  for (int c = 0; c < 2; ++c) {
    for (int t = 0; t < n; ++t) {
      const float x = fix24(p.input_gain[c] * in[c][t]);
      // The low section pairs low_b1 with the previous input, low_b0 with the current input and
      // low_a1 with its own previous output.
      const float s1 = fix24(products(p.low_b1[c], m_x_prev[c], p.low_b0[c], x, p.low_a1[c], m_s1_prev[c]));
      // The high section uses m_s1_prev as its previous input. That value is still the old low
      // output here, which is why the state update on the next line comes after both sections.
      E[c][t] = fix24(products(p.high_b1[c], m_s1_prev[c], p.high_b0[c], s1, p.high_a1[c], m_e_prev[c]));
      m_x_prev[c] = x, m_s1_prev[c] = s1, m_e_prev[c] = E[c][t];
    }
  }
  for (int t = 0; t < n; ++t) {
    const float l = lfo[0][t];
    const float aL = fix24(p.depth[0] * l);
    // fabs makes the left coefficient the same for positive and negative LFO values.
    const float kL = stage_coefficient(fix24(p.offset[0] + std::fabs(aL)), p.coef_offset[0]);
    // The right sweep is the same LFO moved by right_phase and passed through fold_unit, so the
    // two chains can sweep out of step.
    const float T = fold_unit(l + p.right_phase);
    const float aR = fix24(T * p.depth[1]);
    const float kR = stage_coefficient(fix24(p.offset[1] + std::fabs(aR)), p.coef_offset[1]);
    const float* YL = m_chain[0].out_prev;
    const float* YR = m_chain[1].out_prev;
    // tap_left[i] is paired with YL[i + 1], stages 2-6; YL[0] is not tapped here.
    const float HL = fix24(products(p.tap_left[1], YL[2], p.tap_left[0], YL[1], p.tap_left[2], YL[3], p.tap_left[3],
                                    YL[4], p.tap_left[4], YL[5]));
    const float HR = fix24(products(p.tap_right[1], YR[2], p.tap_right[0], YR[1], p.tap_right[2], YR[3],
                                    p.tap_right[3], YR[4], p.tap_right[4], YR[5]));
    const float W = fix24(products(p.wet_left_mix[1], HR, p.wet_left_mix[0], HL, p.wet_left_mix[2], YR[0],
                                   p.wet_left_mix[3], YR[4]));
    const float XL = fix24(products(p.left_chain_in[1], E[1][t], p.left_chain_in[0], E[0][t], p.left_chain_in[2],
                                    HL, p.left_chain_in[3], HR));
    const float XR =
        fix24(products(p.right_chain_in[1], HR, p.right_chain_in[0], E[1][t], p.right_chain_in[2], HL));
    // The dry term is E, the filtered input, not the raw input.
    out_left[t] = fix24(products(p.wet[0], W, p.dry[0], E[0][t]));
    out_right[t] = fix24(products(p.wet[1], HR, p.dry[1], E[1][t]));
    m_chain[0].step(XL, kL);
    m_chain[1].step(XR, kR);
  }
}

// Taps come from words 10-12 and 14-16. Words 13, 18, 21-23 and 26-27 are not read.
void system_phaser_params::load(const uint8_t* r) {
  input_gain[0] = 2 * w(r, 0), input_gain[1] = 2 * w(r, 1);
  low_b1 = 2 * w(r, 2), low_a1 = 2 * w(r, 3), low_b0 = 2 * w(r, 4);
  high_b1 = 4 * w(r, 5), high_a1 = 4 * w(r, 6), high_b0 = 4 * w(r, 7);
  lfo_depth = w(r, 8), lfo_offset = w(r, 9);
  for (int i = 0; i < 3; ++i) tap_a[i] = 2 * w(r, 10 + i), tap_b[i] = 2 * w(r, 14 + i);
  coef_offset = w(r, 17);
  chain_gain = 2 * w(r, 19);
  feedback = w(r, 20);
  left_h = 4 * w(r, 24), left_i = 4 * w(r, 25), right_i = 4 * w(r, 28);
}

void system_phaser_flow::reset() {
  m_x_prev = m_s1_prev = m_e_prev = 0;
  m_chain.clear();
}

// No local buffer is used, so any frame count runs in one pass. Only lfo[1] is read.
template <int Path>
void system_phaser_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                      float* out_left, float* out_right, int n) {
  const system_phaser_params& p = m_p;
  for (int t = 0; t < n; ++t) {
    // Both inputs are summed into one chain, so the chorus phaser is mono inside.
    const float x = fix24(products(p.input_gain[1], in_right[t], p.input_gain[0], in_left[t]));
    // Unlike phaser_flow, no fabs is applied, so the LFO sign reaches the coefficient.
    const float c1 = fix24(std::fma(p.lfo_depth, lfo[1][t], p.lfo_offset));
    const float k = stage_coefficient(c1, p.coef_offset);
    const float s1 = fix24(products(p.low_b1, m_x_prev, p.low_b0, x, p.low_a1, m_s1_prev));
    const float E = fix24(products(p.high_b1, m_s1_prev, p.high_b0, s1, p.high_a1, m_e_prev));
    m_x_prev = x, m_s1_prev = s1, m_e_prev = E;
    const float* Y = m_chain.out_prev;
    const float H = fix24(products(p.tap_a[1], Y[3], p.tap_a[0], Y[2], p.tap_a[2], Y[4]));
    const float I = fix24(products(p.tap_b[1], Y[4], p.tap_b[0], Y[3], p.tap_b[2], Y[5]));
    out_left[t] = fix24(products(p.left_i, I, p.left_h, H));
    out_right[t] = fix24(p.right_i * I);
    m_chain.step(fix24(products(p.feedback, I, p.chain_gain, E)), k);
  }
}

void system_detune_params::load(const uint8_t* r) {
  input_gain[0] = 2 * w(r, 12), input_gain[1] = 2 * w(r, 17);
  // Distances are differences of byte-offset words, wrapped to 15 bits. For example, 100 - 300 =
  // -200 becomes 32568.
  distance1[0] = (W(r, 82) - W(r, 90)) & 0x7FFF, distance1[1] = (W(r, 86) - W(r, 92)) & 0x7FFF;
  distance2[0] = (W(r, 94) - W(r, 90)) & 0x7FFF, distance2[1] = (W(r, 98) - W(r, 92)) & 0x7FFF;
  // The factor 32768 returns the fraction to the word's integer scale: word 0x0100 gives w = 1/128
  // and a depth of 256.
  depth1[0] = 32768 * w(r, 3), depth1[1] = 32768 * w(r, 9);
  depth2[0] = 32768 * w(r, 21), depth2[1] = 32768 * w(r, 26);
  fade_offset[0] = w(r, 16), fade_offset[1] = w(r, 20);
  fade_slope[0] = w(r, 15), fade_slope[1] = w(r, 19);
  window1_offset[0] = w(r, 23), window1_offset[1] = w(r, 25);
  window2_offset[0] = w(r, 27), window2_offset[1] = w(r, 28);
  window1_scale[0] = 16 * w(r, 0), window1_scale[1] = 16 * w(r, 6);
  window2_scale[0] = 16 * w(r, 1), window2_scale[1] = 16 * w(r, 7);
  level[0] = 4 * w(r, 29), level[1] = 4 * w(r, 31);
}

// The brace order must follow pitch_head_coef's field order: both distances, both depths, the
// fade, then the window offsets and scales.
void system_detune_flow::configure(const system_detune_params& p) {
  for (int v = 0; v < 2; ++v) {
    m_head[v] = {p.distance1[v],      p.distance2[v],      p.depth1[v],
                 p.depth2[v],         p.fade_offset[v],    p.fade_slope[v],
                 {p.window1_offset[v], p.window2_offset[v]}, {p.window1_scale[v], p.window2_scale[v]}};
    m_input_gain[v] = p.input_gain[v];
    m_level[v] = p.level[v];
  }
}

void system_detune_flow::reset() {
  m_line[0].clear();
  m_line[1].clear();
  m_write_pos = 0;
  m_carried[0] = m_carried[1] = 0;
}

// Both voices share m_write_pos, which advances only after both voices have done a piece. Voice v
// is swept by lfo[v].
template <int Path>
void system_detune_flow::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                      float* out_left, float* out_right, int frames) {
  const float* in[2] = {in_left, in_right};
  float* out[2] = {out_left, out_right};
  for (int done = 0; done < frames;) {
    const int n = std::min(32, frames - done);
    for (int v = 0; v < 2; ++v) {
      // The whole piece is written before pitch_block runs, so a head reading fewer than n samples
      // back sees this piece's input.
      for (int j = 0; j < n; ++j) m_line[v][m_write_pos + uint32_t(j)] = mem12(fix24(m_input_gain[v] * in[v][done + j]));
      float h[32];
      fx_flow_delay_detail::pitch_block(m_line[v], m_write_pos, m_head[v], lfo[v] + done, h, n);
      // Output is one frame behind the head. Frame j emits the head value of frame j - 1, and
      // m_carried keeps the last value across pieces, so the first frame after reset is 0.
      float previous = m_carried[v];
      for (int j = 0; j < n; ++j) {
        out[v][done + j] = fix24(m_level[v] * previous);
        previous = h[j];
      }
      m_carried[v] = previous;
    }
    m_write_pos += uint32_t(n);
    done += n;
  }
}

// The memory argument is ignored. The fastest entry is requested from fx_flow::dispatch;
// process_portable requests the portable entry instead.
void phaser_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                          float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void phaser_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                   float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

void system_phaser_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                                 float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void system_phaser_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                          float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

void system_detune_flow::process(const float* in_left, const float* in_right, const float* const* lfo, const float*,
                                 float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left, out_right);
}

void system_detune_flow::process_portable(const float* in_left, const float* in_right, const float* const* lfo,
                                          float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(*this, fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left, out_right);
}

}  // namespace zar2000::native_fx

namespace zar2000::fx_settings {

namespace layout = xg::effect_rom_layout;
using native_fx::phaser_params;

namespace {

// Parameter numbers are 1-based: P(r, 1) is values[0].
int P(const effect_request& r, int n) { return r.values[n - 1]; }
int Pc(const system_request& r, int n) { return r.chorus_values[n - 1]; }
// The high byte is kept: word 0x1234 with value 0x1AB becomes 0x12AB.
void set_low_byte(uint16_t& word, int value) { word = uint16_t((word & 0xFF00) | (value & 0xFF)); }
float offset_of(int p3, int step) { return word_gain(p3 * step); }
// Worked example: p3 = 64 with step 258 gives 16512, and 32767 - 16512 = 16255; with p2 = 127 this
// stays 16255. With p3 = 127 the product is 32766, leaving 1.
float depth_of(int p3, int p2, int step) {
  // Only the low 16 bits of the quotient count; the product is formed wide
  // so that a value outside the panel range cannot overflow it.
  return word_gain(int32_t(int64_t(32767 - int16_t(uint16_t(p3 * step))) * p2 / 127));
}

}  // namespace

// start_extras and load_stored run before the handler test, so handlers other than 38 and 39
// return false with the stored record already loaded. Both accepted handlers end by setting the
// shelves from parameters 6-9.
bool settle(const effect_request& r, phaser_params& p, effect_extras& x) {
  start_extras(r, x);
  load_stored(r, p);
  const int p11 = P(r, 11), p12 = P(r, 12);
  if (r.handler == 38) {
    set_low_byte(x.lfo_words[0], rom_byte(r.rom, layout::lfo_rate_codes, P(r, 1) % 256));
    // g picks the left tap. p11 0-4 gives 0, p11 5-8 gives 1-4, and p11 9-12 gives 1-4 again with
    // s false. p11 = 7 gives g = 3, which taps YL[4], stage 5. p11 of 13 or more selects no tap.
    const bool s = p11 < 9;
    const int g = p11 < 5 ? 0 : (s ? p11 - 4 : p11 - 8);
    for (int i = 0; i < 5; ++i) p.tap_left[i] = i == g ? 1.0f : 0.0f;
    // tap_right[3] is not written and keeps its stored value.
    p.tap_right[0] = s ? 1.0f : 0.0f;
    p.tap_right[1] = p.tap_right[2] = 0.0f;
    p.tap_right[4] = s ? 0.0f : 1.0f;
    // wet_left_mix[0] (HL) keeps its stored value. When p12 is 0 the left wet also takes HR.
    // Otherwise it takes right stage 1 when s is true and right stage 5 when s is false.
    p.wet_left_mix[1] = p12 == 0 ? 1.0f : 0.0f;
    p.wet_left_mix[2] = s && p12 != 0 ? 1.0f : 0.0f;
    p.wet_left_mix[3] = p12 != 0 && !s ? 1.0f : 0.0f;
    p.offset[0] = p.offset[1] = offset_of(P(r, 3), 258);
    p.depth[0] = p.depth[1] = depth_of(P(r, 3), P(r, 2), 258);
    p.left_chain_in[3] = feedback_gain(P(r, 4));
    const dry_wet levels = dry_wet_levels(r, P(r, 10), layout::mix_curve);
    p.dry[0] = p.dry[1] = levels.dry;
    p.wet[0] = levels.wet;
    // When p12 is nonzero the right wet is inverted.
    p.wet[1] = p12 != 0 ? -levels.wet : levels.wet;
  } else if (r.handler == 39) {
    const int code = r.variant == 6 ? tempo_lfo_speed(r.rom, P(r, 1)) : rom_byte(r.rom, layout::lfo_rate_codes, P(r, 1) % 256);
    set_low_byte(x.lfo_words[0], code);
    // The right chain uses step 242 and the left 258, so the chains get different offsets and
    // depths. P3 = 10 gives 2420 and 2580 before word_gain.
    p.offset[1] = offset_of(P(r, 3), 242);
    p.offset[0] = offset_of(P(r, 3), 258);
    p.depth[0] = depth_of(P(r, 3), P(r, 2), 258);
    p.depth[1] = depth_of(P(r, 3), P(r, 2), 242);
    // p13 = 0 gives 30592 and each step adds 546, so p13 = 10 gives 36052.
    p.right_phase = word_gain(546 * P(r, 13) + 30592);
    // Both chains tap stage p11, through index p11 - 2: p11 = 2 taps YL[1] and YR[1]. p11 outside
    // 2..6 selects no tap.
    for (int i = 0; i < 5; ++i) p.tap_left[i] = p.tap_right[i] = i == p11 - 2 ? 1.0f : 0.0f;
    // Each chain here feeds back its own tap (HL to the left, HR to the right), whereas handler 38
    // sends HR into the left chain.
    p.left_chain_in[2] = p.right_chain_in[1] = feedback_gain(P(r, 4));
    const dry_wet levels = dry_wet_levels(r, P(r, 10), layout::mix_curve);
    p.dry[0] = p.dry[1] = levels.dry;
    p.wet[0] = p.wet[1] = levels.wet;
  } else {
    return false;
  }
  set_first_order_shelves(r.rom, p, P(r, 6), P(r, 7), P(r, 8), P(r, 9), 2);
  return true;
}

// Only variant 1 is changed; any other keeps the stored record. The rate goes to LFO word 1, the
// array system_phaser_flow reads.
void settle_chorus(const system_request& r, native_fx::system_phaser_params& p, uint16_t* lfo) {
  system_chorus::load_stored(r, p, lfo);
  if (r.chorus_variant != 1) return;
  set_low_byte(lfo[1], rom_byte(r.rom, layout::lfo_rate_codes, Pc(r, 1)));
  p.lfo_depth = depth_of(Pc(r, 3), Pc(r, 2), 258);
  p.lfo_offset = offset_of(Pc(r, 3), 258);
  p.feedback = feedback_gain(Pc(r, 4));
  set_first_order_shelves(r.rom, p, Pc(r, 6), Pc(r, 7), Pc(r, 8), Pc(r, 9), 2);
  const int p11 = Pc(r, 11);
  // p11 below 5 selects tap index 0, p11 = 5 selects 1, and above 5 selects 2.
  const int stage = p11 < 5 ? 0 : p11 == 5 ? 1 : 2;
  for (int i = 0; i < 3; ++i) p.tap_a[i] = p.tap_b[i] = i == stage ? 1.0f : 0.0f;
  // A level byte of 32 gives 1.0.
  const float L = float(chorus_level_byte(r.rom, r.chorus_kind, r.chorus_variant)) / 32.0f;
  // When p12 is 0 both outputs take I. Otherwise left takes H and right takes -I.
  if (Pc(r, 12) == 0) {
    p.left_h = 0, p.left_i = L, p.right_i = L;
  } else {
    p.left_h = L, p.left_i = 0, p.right_i = -L;
  }
}

void settle_chorus(const system_request& r, native_fx::system_detune_params& p, uint16_t* lfo) {
  system_chorus::load_stored(r, p, lfo);
  if (r.chorus_variant != 1) return;
  constexpr double K = 65527.48885586924;
  const int p1 = Pc(r, 1);
  const double t_low = rom_float(r.rom, layout::detune_table, 128 - p1);
  const double t_high = rom_float(r.rom, layout::detune_table, p1);
  double A = 0, B = 0;
  // p1 = 64 leaves A and B at 0, so neither voice is swept. Above 64 the signs of both depths swap
  // and bits 0x0C00 of both LFO words are changed.
  if (p1 < 64) {
    A = K * t_low - K;
    B = K - K * t_high;
  } else if (p1 > 64) {
    A = K - K * t_low;
    B = K * t_high - K;
    lfo[0] = uint16_t((lfo[0] & ~0x0C00) | 0x0800);
    lfo[1] = uint16_t(lfo[1] | 0x0C00);
  }
  // Non-finite values give 0. Others are clamped, truncated and wrapped to 16 bits: 40000 becomes
  // -25536.
  auto word = [](double v) {
    if (!std::isfinite(v)) return 0.0f;
    return float(int16_t(uint16_t(int64_t(std::trunc(std::clamp(v, -1e9, 1e9))))));
  };
  p.depth1[0] = p.depth2[0] = word(A);
  p.depth1[1] = p.depth2[1] = word(B);
  auto delay = [&](int n) { return samples(rom_word(r.rom, layout::ambience_delays, n)); };
  // Both heads of a voice share one distance: voice 0 from parameter 2 and voice 1 from parameter
  // 3. The +1 keeps a head at least one sample behind.
  p.distance1[0] = p.distance2[0] = delay(Pc(r, 2)) + 1;
  p.distance1[1] = p.distance2[1] = delay(Pc(r, 3)) + 1;
  p.level[0] = p.level[1] = float(chorus_level_byte(r.rom, r.chorus_kind, r.chorus_variant)) / 32.0f;
}

}  // namespace zar2000::fx_settings
