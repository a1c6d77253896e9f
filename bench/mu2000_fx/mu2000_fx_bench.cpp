// The MU2000 effect kinds: 10 s of noise at 44.1 kHz in 32-frame blocks
// through each kind, settled from a synthetic program ROM (real time is
// 10 s; the counter reports the multiple of real time).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "synth/mu2000/effects/effect_flow.h"
#include "tests/support/mu2000_fx_signals.h"
#include "tests/support/mu2000_roms.h"

namespace {

using namespace zar2000;

constexpr int kFramesPerSecond = 44100;
constexpr int kSeconds = 10;
constexpr int kBlock = 32;

const mu2000_roms::Program& program() {
  static const mu2000_roms::Program image = [] {
    mu2000_roms::Program p;
    p.effect_tables();
    std::vector<int16_t> coefs(96);
    for (int i = 0; i < 96; ++i) coefs[i] = int16_t(((i * 37) % 200 - 100) * 60);
    std::vector<uint16_t> words(32);
    for (int i = 0; i < 32; ++i) words[i] = uint16_t(400 + 211 * i);
    words[20] = 0, words[21] = 32769, words[29] = 100;
    for (const mu2000_roms::EffectRow& row :
         {mu2000_roms::kInsertionKind0, mu2000_roms::kInsertionKind1, mu2000_roms::kInsertionKind2,
          mu2000_roms::kInsertionKind3, mu2000_roms::kInsertionKind4})
      p.effect_record(row, 1, 0, coefs, words, {0x0220, 0x0330, 0x0440, 0x0550, 0x0660, 0x0770});
    mu2000_roms::Bytes record(104);
    for (int i = 0; i < 104; ++i) record[i] = uint8_t((i * 29) % 97);
    for (int kind = 0; kind < 4; ++kind) p.chorus_record(mu2000_roms::kSystemChorus[kind], 1, 0, record, {0x0220});
    return p;
  }();
  return image;
}

struct Case {
  bool system;
  int kind;
  int handler;
};

void BM_Kind(benchmark::State& state) {
  const Case c{state.range(0) != 0, int(state.range(1)), int(state.range(2))};
  std::unique_ptr<native_fx::effect_flow> flow =
      c.system ? native_fx::make_system_chorus(c.kind) : native_fx::make_variation_effect(c.kind);
  uint16_t values[16] = {20, 100, 90, 30, 0, 40, 70, 60, 70, 90, 2, 1, 5, 8, 1, 60};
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
    request.rom = program().image().data();
    request.kind = request.second_kind = c.kind;
    request.variant = request.second_variant = 1;
    request.handler = c.handler;
    std::copy(values, values + 16, request.values);
    auto extras = std::make_unique<fx_settings::effect_extras>();
    flow->configure(request, *extras);
  }
  // A second of noise reused, so the bench measures the effect.
  const mu2000_fx_signals::Signals signals(kFramesPerSecond, 11);
  float left[kBlock], right[kBlock];
  float sink = 0;
  for (auto _ : state) {
    for (int second = 0; second < kSeconds; ++second) {
      for (int at = 0; at + kBlock <= kFramesPerSecond; at += kBlock) {
        const float* lfo[6];
        for (int k = 0; k < 6; ++k) lfo[k] = signals.lfo[k].data() + at;
        flow->process(signals.left.data() + at, signals.right.data() + at, lfo, nullptr, left, right, kBlock);
        sink += left[0] + right[kBlock - 1];
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  state.counters["x_real_time"] =
      benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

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
    ->Unit(benchmark::kMillisecond);
