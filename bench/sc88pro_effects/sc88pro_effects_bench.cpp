// The SC-88Pro system effects: 60 s of noise at 32 kHz through an active
// register set in each layout (real time is 60 s; the counter reports the
// multiple of real time), and 60 s of silence through the idle-skipping
// handshake as the synth runs it. Also the construction settle: the effect
// section built and brought to rest as the synth constructor does it.
#include <benchmark/benchmark.h>

#include <random>

#include "synth/sc88pro/effects/effect_parameters.h"
#include "synth/sc88pro/effects/effect_processor.h"
#include "synth/sc88pro/insertion/insertion_registry.h"
#include "tests/support/sc88pro_effects.h"
#include "tests/support/sc88pro_rom.h"

namespace {

constexpr int kFramesPerSecond = 32000;
constexpr int kSeconds = 60;
constexpr int kFrames = kFramesPerSecond * kSeconds;

void reportRealTime(benchmark::State& state) {
  state.counters["x_real_time"] = benchmark::Counter(
      double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ActiveSystemEffects(benchmark::State& state) {
  const bool doubleModule = state.range(0) != 0;
  const gs88::EffectParameterSet set = sc88pro_effects::activeSet(doubleModule);
  // A block of noise cells, reused round the minute so the bench measures
  // the effects, not the generator.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  std::vector<sc88pro_effects::Cells> block(4096);
  for (auto& cells : block)
    for (size_t c = 8; c < 54; ++c) cells[c] = noise(rng);
  gs88::EffectProcessor processor;
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      const auto& cells = block[size_t(i) & 4095];
      const gs88::EffectOutput out =
          processor.processFrame(set, cells, gs88::StereoWord::pack(cells[30], cells[31]));
      sink += out.mainLeft ^ out.out2Right;
    }
  }
  benchmark::DoNotOptimize(sink);
  reportRealTime(state);
}
BENCHMARK(BM_ActiveSystemEffects)->Arg(0)->Arg(1)->ArgName("double")->Unit(benchmark::kMillisecond);

// The synth's handshake: poll in 256-frame control ticks, skip a tick whole
// when the effects rest, compute it otherwise.
void BM_SilenceThroughIdleSkipping(benchmark::State& state) {
  const bool doubleModule = state.range(0) != 0;
  const gs88::EffectParameterSet set = sc88pro_effects::activeSet(doubleModule);
  gs88::EffectProcessor processor;
  const sc88pro_effects::Cells silence{};
  for (int i = 0; i < 200000 && !processor.restsInSilence(set, {}); ++i) processor.processFrame(set, silence, {});
  constexpr int kTick = 256;
  int64_t sink = 0;
  for (auto _ : state) {
    for (int done = 0; done < kFrames; done += kTick) {
      if (processor.restsInSilence(set, {})) {
        sink += processor.advanceSilentSamples(set, kTick).mainLeft;
      } else {
        for (int i = 0; i < kTick; ++i) sink += processor.processFrame(set, silence, {}).mainLeft;
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  reportRealTime(state);
}
BENCHMARK(BM_SilenceThroughIdleSkipping)->Arg(0)->Arg(1)->ArgName("double")->Unit(benchmark::kMicrosecond);

// The parameters, the processor and the insertion effect built, then run
// until their reset pass (with the insertion effect's first type change)
// is done and 32 ticks more: what every module start costs before its
// first sound.
void BM_ConstructionSettle(benchmark::State& state) {
  static const gs88::RomImage image = [] {
    sc88pro_rom::ControlRom rom;
    sc88pro_rom::plantInsertionTables(rom);
    return sc88pro_rom::imageOf(rom);
  }();
  for (auto _ : state) {
    gs88::EffectParameters parameters(image);
    gs88::EffectProcessor processor;
    gs88::InsertionEffect insertion(image, gs88::insertionTypes());
    parameters.attachInsertionEffect(&insertion);
    gs88::runEffectsUntilSettled(parameters, processor);
    benchmark::DoNotOptimize(parameters.registerSet().levelTargets[0]);
  }
}
BENCHMARK(BM_ConstructionSettle)->Unit(benchmark::kMillisecond);

}  // namespace
