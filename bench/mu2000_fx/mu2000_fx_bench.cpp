// The MU2000 effect kinds: 10 s of noise at 44.1 kHz in 32-frame blocks
// through each kind, settled from a synthetic program ROM (real time is
// 10 s; the counter reports the multiple of real time).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"
#include "synth/mu2000/effects/master_eq.h"
#include "synth/mu2000/effects/reverb.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;

// Noise runs at 44100 frames a second in 32-frame blocks; each iteration processes kSeconds
// seconds, which the counters turn into multiples of real time.
constexpr int kFramesPerSecond = 44100;
constexpr int kSeconds = 10;
constexpr int kBlock = 32;

// Built once, on the first call; records are written in order, and each sees the coefficient and
// word vectors as the lines before it left them.
const mu2000_roms::Program& program() {
  static const mu2000_roms::Program image = [] {
    mu2000_roms::Program p;
    p.effect_tables().dynamics_tables();
    std::vector<int16_t> coefs(96);
    // Coefficients cycle through -6000..5940 in steps of 60: i = 0 gives (0 - 100) * 60 = -6000,
    // and i = 1 gives (37 - 100) * 60 = -3780.
    for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
    std::vector<uint16_t> words(32);
    // Words rise by 211 from 400, so i = 31 gives 6941, well inside uint16_t. Entries 20, 21 and
    // 29 are then overridden for every record built from this vector.
    for (int i = 0; i < 32; ++i) words[i] = uint16_t(400 + 211 * i);
    words[20] = 0, words[21] = 32769, words[29] = 100;
    for (const mu2000_roms::EffectRow& row :
         {mu2000_roms::kInsertionKind0, mu2000_roms::kInsertionKind1, mu2000_roms::kInsertionKind2,
          mu2000_roms::kInsertionKind3, mu2000_roms::kInsertionKind4})
      p.effect_record(row, 1, 0, coefs, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
    // Kind 5's knee passes a steady gain, so that its wet paths run on sound.
    for (int i = 77; i < 93; ++i) coefs[i] = int16_t(i < 85 ? 0 : 300);
    // Entries 77..93 stay changed for the kind 16, 13, 14 and 6 records below, which are also
    // built from coefs.
    coefs[93] = 8192;
    p.effect_record(mu2000_roms::kInsertionKind5, 1, 0, coefs, words, {0x0220});
    p.effect_record(mu2000_roms::kInsertionKind16, 1, 0, coefs, words, {0x0220});
    for (int variant : {1, 2}) p.effect_record(mu2000_roms::kInsertionKind13, variant, 0, coefs, words, {});
    p.effect_record(mu2000_roms::kInsertionKind14, 1, 0, coefs, words, {});
    // plain repeats the original coefficient pattern, because coefs now carries the kind 5 changes
    // at 77..93.
    std::vector<int16_t> plain(96);
    for (int i = 0; i < 96; ++i) plain[i] = int16_t(((i * 37) % 200 - 100) * 60);
    p.amp_models();
    p.effect_record(mu2000_roms::kInsertionKind15, 1, 0, plain, words, {});
    p.amp_types();
    p.effect_record(mu2000_roms::kInsertionKind19, 1, 0, plain, words, {});
    p.effect_record(mu2000_roms::kInsertionKind7, 1, 0, plain, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
    for (int variant : {1, 10}) {
      p.effect_record(mu2000_roms::kInsertionKind6, variant, 0, coefs, words, {});
      p.effect_record(mu2000_roms::kVariationKind6, variant, 0, coefs, words, {});
    }
    p.lo_fi_tables().multi_comp_tables().isolator_levels().auto_pan_tables();
    for (const mu2000_roms::EffectRow& row : {mu2000_roms::kInsertionKind21, mu2000_roms::kInsertionKind26,
                                              mu2000_roms::kInsertionKind28})
      p.effect_record(row, 1, 0, plain, words, {});
    // The lo-fi's hold phase rising, so that its hold takes samples.
    plain[0] = 3000;
    // plain[0] stays 3000 for every later record built from plain, the kind 17, 18 and 20 records
    // included.
    p.effect_record(mu2000_roms::kInsertionKind11, 1, 0, plain, words, {});
    for (int variant = 1; variant <= 6; ++variant)
      p.effect_record(mu2000_roms::kInsertionKind17, variant, 0, plain, words, {0x0220, 0x0330, 0x0440, 0x0550});
    p.effect_record(mu2000_roms::kInsertionKind18, 1, 0, plain, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660});
    p.effect_record(mu2000_roms::kInsertionKind20, 1, 0, plain, words, {});
    p.v_flanger_tables();
    // Writes 128 pairs of words: q at 0x189E00 + 2q and 2q at 0x189F00 + 2q, so q = 127 puts 127
    // at 0x189EFE and 254 at 0x189FFE.
    for (int q = 0; q < 128; ++q) p.word(0x189F00 + 2 * q, uint16_t(2 * q)).word(0x189E00 + 2 * q, uint16_t(q));
    mu2000_roms::Bytes record(104);
    for (int i = 0; i < 104; ++i) record[i] = uint8_t((i * 29) % 97);
    // The four system chorus kinds share one record, written for variant 1, the variant BM_Kind
    // and system_request ask for.
    for (int kind = 0; kind < 4; ++kind) p.chorus_record(mu2000_roms::kSystemChorus[kind], 1, 0, record, {0x0220});
    return p;
  }();
  return image;
}

// The same with the reverb tables, which kind 6 reads too (they overlap
// tables of other kinds, so those keep the plain image).
const mu2000_roms::Program& system_program() {
  // Copies the finished program() image and adds the reverb tables, leaving program() itself
  // unchanged; this copy is also built once.
  static const mu2000_roms::Program image = [] {
    mu2000_roms::Program p = program();
    p.reverb_tables();
    return p;
  }();
  return image;
}

// Kind 6 is the only kind given the image with reverb tables; BM_Kind's system chorus path always
// uses program().
const uint8_t* image_for(int kind) { return (kind == 6 ? system_program() : program()).image().data(); }

struct Case {
  bool system;
  int kind;
  int handler;
};

void BM_Kind(benchmark::State& state) {
  // The three range values come from the row in order, so {0, 6, 41} is variation kind 6 with
  // handler 41.
  const Case c{state.range(0) != 0, int(state.range(1)), int(state.range(2))};
  std::unique_ptr<native_fx::effect_flow> flow =
      c.system ? native_fx::make_system_chorus(c.kind) : native_fx::make_variation_effect(c.kind);
  uint16_t values[16] = {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60};
  // Effect memory of 262144 floats, zero except where the waveform window below fills it; it goes
  // to every process call.
  std::vector<float> memory(262144);
  if (c.system) {
    fx_settings::system_request request;
    request.rom = program().image().data();
    request.chorus_kind = c.kind;
    request.chorus_variant = 1;
    std::copy(values, values + 16, request.chorus_values);
    uint16_t lfo[4];
    flow->configure(request, lfo);
  } else {
    fx_settings::effect_request request;
    request.rom = image_for(c.kind);
    request.kind = request.second_kind = c.kind;
    // Handler 41 asks for variant 10, handler 14 on kind 17 for variant 6, any other row for 1:
    // {0, 17, 14} gets 6, {0, 17, 11} gets 1, both variants with a kind 17 record.
    request.variant = request.second_variant = c.handler == 41 ? 10 : (c.handler == 14 && c.kind == 17 ? 6 : 1);
    request.handler = c.handler;
    std::copy(values, values + 16, request.values);
    auto extras = std::make_unique<fx_settings::effect_extras>();
    flow->configure(request, *extras);
    // The waveform kinds read effect memory as the engine fills it.
    for (uint32_t i = 0; i < fx_settings::effect_extras::kWindow; ++i)
      if (extras->present[i])
        memory[extras->memory_base + i] = native_fx::m12(float(extras->window[i] >> 8) * native_fx::kStep24);
  }
  // A second of noise reused, so the bench measures the effect.
  const mu2000_fx_signals::Signals signals(kFramesPerSecond, 11);
  // Each block overwrites the outputs; one sample of each is summed into sink, which goes to
  // DoNotOptimize so the processing is kept.
  float left[kBlock], right[kBlock];
  float sink = 0;
  for (auto _ : state) {
    for (int second = 0; second < kSeconds; ++second) {
      // 44100 / 32 leaves 1378 whole blocks a second, the last starting at 44064, so 44096 frames
      // are processed and the final 4 are not.
      for (int at = 0; at + kBlock <= kFramesPerSecond; at += kBlock) {
        const float* lfo[6];
        for (int k = 0; k < 6; ++k) lfo[k] = signals.lfo[k].data() + at;
        flow->process(signals.left.data() + at, signals.right.data() + at, lfo, memory.data(), left, right, kBlock);
        sink += left[0] + right[kBlock - 1];
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  // Counts kSeconds emulated seconds per iteration as a rate, so 50 means fifty times faster than
  // real time.
  state.counters["x_real_time"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// One run per row of system, kind and handler; the four system rows leave handler at 0 because
// that path does not read it.
BENCHMARK(BM_Kind)
    ->ArgNames({"system", "kind", "handler"})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({1, 2, 0})
    ->Args({1, 3, 0})
    ->Args({0, 0, 18})
    ->Args({0, 0, 22})
    ->Args({0, 2, 38})
    ->Args({0, 3, 15})
    ->Args({0, 1, 27})
    ->Args({0, 1, 28})
    ->Args({0, 4, 47})
    ->Args({0, 4, 48})
    ->Args({0, 5, 3})
    ->Args({0, 5, 4})
    ->Args({0, 5, 5})
    ->Args({0, 5, 7})
    ->Args({0, 16, 44})
    ->Args({0, 16, 45})
    ->Args({0, 6, 40})
    ->Args({0, 6, 41})
    ->Args({0, 13, 49})
    ->Args({0, 14, 1})
    ->Args({0, 14, 2})
    ->Args({0, 15, 9})
    ->Args({0, 15, 10})
    ->Args({0, 19, 50})
    ->Args({0, 7, 33})
    ->Args({0, 7, 34})
    ->Args({0, 7, 37})
    ->Args({0, 9, 42})
    ->Args({0, 9, 43})
    ->Args({0, 10, 46})
    ->Args({0, 22, 53})
    ->Args({0, 23, 54})
    ->Args({0, 24, 55})
    ->Args({0, 25, 56})
    ->Args({0, 11, 17})
    ->Args({0, 21, 52})
    ->Args({0, 26, 57})
    ->Args({0, 28, 60})
    ->Args({0, 17, 11})
    ->Args({0, 17, 14})
    ->Args({0, 18, 32})
    ->Args({0, 20, 51})
    ->Args({0, 27, 58})
    ->Args({0, 27, 59})
    ->Args({0, 29, 61})
    ->Args({0, 30, 62})
    ->Args({0, 31, 63})
    ->Unit(benchmark::kMillisecond);

namespace {

// The system reverb, the master equaliser, and a chain of blocks as the
// engine runs them on one render block.

fx_settings::system_request system_request() {
  // Shared by the reverb, equaliser and chain benchmarks: reverb variant 2, chorus kind 0 variant
  // 1, five equaliser bands of four bytes, and the image with the reverb tables.
  fx_settings::system_request r;
  r.rom = system_program().image().data();
  r.reverb_variant = 2;
  const uint16_t reverb[16] = {20, 10, 5, 2, 40, 10, 20, 30, 5, 0, 3, 0, 64, 5, 64, 0};
  std::copy(reverb, reverb + 16, r.reverb_values);
  r.chorus_kind = 0;
  r.chorus_variant = 1;
  const uint16_t chorus[16] = {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60};
  std::copy(chorus, chorus + 16, r.chorus_values);
  const uint8_t bands[5][4] = {{70, 12, 7, 0}, {58, 28, 10, 0}, {66, 34, 7, 0}, {60, 46, 20, 0}, {68, 52, 7, 0}};
  for (int b = 0; b < 5; ++b)
    for (int k = 0; k < 4; ++k) r.eq[b][k] = bands[b][k];
  return r;
}

void report(benchmark::State& state) {
  state.counters["x_real_time"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Reverb(benchmark::State& state) {
  auto flow = std::make_unique<native_fx::reverb_flow>();
  native_fx::reverb_params p;
  // settle_reverb turns the request into reverb parameters before configure applies them; the
  // reverb's process takes no LFOs or effect memory.
  fx_settings::settle_reverb(system_request(), p);
  flow->configure(p);
  const mu2000_fx_signals::Signals signals(kFramesPerSecond, 11);
  float left[kBlock], right[kBlock];
  float sink = 0;
  for (auto _ : state) {
    for (int second = 0; second < kSeconds; ++second) {
      for (int at = 0; at + kBlock <= kFramesPerSecond; at += kBlock) {
        flow->process(signals.left.data() + at, signals.right.data() + at, left, right, kBlock);
        sink += left[0] + right[kBlock - 1];
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  report(state);
}

void BM_MasterEq(benchmark::State& state) {
  native_fx::master_eq_flow eq;
  native_fx::master_eq_params p;
  fx_settings::settle_master_eq(system_request(), p);
  eq.configure(p);
  const mu2000_fx_signals::Signals signals(kFramesPerSecond, 11);
  float left[kBlock], right[kBlock];
  float sink = 0;
  for (auto _ : state) {
    for (int second = 0; second < kSeconds; ++second) {
      for (int at = 0; at + kBlock <= kFramesPerSecond; at += kBlock) {
        // The equaliser works in place on left and right, so each block first copies a fresh slice
        // of noise in; the copies are inside the timed loop.
        std::copy(signals.left.data() + at, signals.left.data() + at + kBlock, left);
        std::copy(signals.right.data() + at, signals.right.data() + at + kBlock, right);
        eq.process(left, right, kBlock);
        sink += left[0] + right[kBlock - 1];
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  report(state);
}

// Reverb, system chorus, one variation kind, one insertion kind and the
// master equaliser on every block. Arguments: the variation's and the
// insertion's kind and handler.
void BM_Chain(benchmark::State& state) {
  // One system request feeds the reverb, the equaliser and the chorus, so the chain runs with the
  // same settings as BM_Reverb and BM_MasterEq.
  const fx_settings::system_request system = system_request();
  auto reverb = std::make_unique<native_fx::reverb_flow>();
  native_fx::reverb_params rp;
  fx_settings::settle_reverb(system, rp);
  reverb->configure(rp);
  native_fx::master_eq_flow eq;
  native_fx::master_eq_params ep;
  fx_settings::settle_master_eq(system, ep);
  eq.configure(ep);
  std::unique_ptr<native_fx::effect_flow> chorus = native_fx::make_system_chorus(system.chorus_kind);
  uint16_t lfo[4];
  chorus->configure(system, lfo);
  // blocks[0] is the variation, from the first two arguments, blocks[1] the insertion, from the
  // last two: {6, 40, 5, 3} gives variation kind 6 handler 40, insertion kind 5 handler 3.
  std::unique_ptr<native_fx::effect_flow> blocks[2];
  // One extras object serves both configure calls; nothing is copied from it into effect memory,
  // and the blocks run with a null memory pointer.
  auto extras = std::make_unique<fx_settings::effect_extras>();
  for (int b = 0; b < 2; ++b) {
    const int kind = int(state.range(2 * b)), handler = int(state.range(2 * b + 1));
    blocks[b] = native_fx::make_variation_effect(kind);
    fx_settings::effect_request request;
    request.rom = image_for(kind);
    request.is_variation = b == 0;
    request.kind = request.second_kind = kind;
    request.variant = request.second_variant = 1;
    request.handler = handler;
    const uint16_t values[16] = {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60};
    std::copy(values, values + 16, request.values);
    blocks[b]->configure(request, *extras);
  }
  const mu2000_fx_signals::Signals signals(kFramesPerSecond, 11);
  // Stage buffers: 0 holds the insertion's output, 1 the variation's, 2 the chorus's, and 3 the
  // reverb's and then the mix the equaliser takes.
  float l[4][kBlock], r[4][kBlock];
  float sink = 0;
  for (auto _ : state) {
    for (int second = 0; second < kSeconds; ++second) {
      for (int at = 0; at + kBlock <= kFramesPerSecond; at += kBlock) {
        const float* lfos[6];
        for (int k = 0; k < 6; ++k) lfos[k] = signals.lfo[k].data() + at;
        const float* in_l = signals.left.data() + at;
        const float* in_r = signals.right.data() + at;
        // Insertion first, then the variation on its output, the chorus on the variation's output
        // and the reverb on the chorus's.
        blocks[1]->process(in_l, in_r, lfos, nullptr, l[0], r[0], kBlock);
        blocks[0]->process(l[0], r[0], lfos, nullptr, l[1], r[1], kBlock);
        chorus->process(l[1], r[1], lfos, nullptr, l[2], r[2], kBlock);
        reverb->process(l[2], r[2], l[3], r[3], kBlock);
        // The variation's output is added to the reverb's, so the chorus reaches the mix only
        // through the reverb.
        for (int i = 0; i < kBlock; ++i) l[3][i] += l[1][i], r[3][i] += r[1][i];
        eq.process(l[3], r[3], kBlock);
        sink += l[3][0] + r[3][kBlock - 1];
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  report(state);
}

}  // namespace

BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterEq)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Chain)
    ->ArgNames({"variation", "v_handler", "insertion", "i_handler"})
    ->Args({0, 18, 0, 22})
    ->Args({3, 15, 2, 38})
    ->Args({6, 40, 5, 3})
    ->Args({6, 40, 13, 49})
    ->Unit(benchmark::kMillisecond);
