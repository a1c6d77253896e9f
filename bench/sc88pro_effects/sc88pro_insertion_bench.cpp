// The SC-88Pro insertion effect beside the system effects, one case per
// registered type: 60 s of noise at 32 kHz through an active reverb, chorus
// and delay with the type running on the insertion send (real time is 60 s;
// the counter reports the multiple of real time), and 60 s of silence
// through the idle-skipping handshake once the type rests.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "synth/sc88pro/effects/effect_processor.h"
#include "synth/sc88pro/insertion/insertion_registry.h"
#include "tests/support/sc88pro_effects.h"
#include "tests/support/sc88pro_insertion.h"
#include "tests/support/sc88pro_rom.h"

namespace {

constexpr int kFramesPerSecond = 32000;
constexpr int kSeconds = 60;
constexpr int kFrames = kFramesPerSecond * kSeconds;
constexpr int kTick = 256;

const gs88::RomImage& image() {
  static const gs88::RomImage built = [] {
    sc88pro_rom::ControlRom rom;
    sc88pro_rom::plantInsertionTables(rom);
    return sc88pro_rom::imageOf(rom);
  }();
  return built;
}

void reportRealTime(benchmark::State& state) {
  state.counters["x_real_time"] = benchmark::Counter(
      double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The effect with the type loaded, its output on and every pass done.
void settle(gs88::InsertionEffect& insertion, const gs88::InsertionType& type) {
  insertion.partAssigned = true;
  insertion.requestType(type.msb, type.lsb);
  sc88pro_insertion::Driver(insertion).settle();
}

void BM_InsertionWithSystemEffects(benchmark::State& state) {
  const gs88::InsertionType& type = *gs88::insertionTypes()[size_t(state.range(0))];
  state.SetLabel(type.name);
  const gs88::EffectParameterSet set = sc88pro_effects::activeSet(false);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int32_t> noise(-2000000, 2000000);
  std::vector<sc88pro_effects::Cells> block(4096);
  for (auto& cells : block)
    for (size_t c = 8; c < 54; ++c) cells[c] = noise(rng);
  gs88::EffectProcessor processor;
  gs88::InsertionEffect insertion(image(), gs88::insertionTypes());
  settle(insertion, type);
  gs88::StereoWord insertionOut{};
  int64_t sink = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFrames; ++i) {
      const gs88::EffectOutput out = processor.processFrame(set, block[size_t(i) & 4095], insertionOut);
      insertionOut = insertion.processFrame(out.insertionSend);
      if ((i & (kTick - 1)) == kTick - 1) insertion.controlTick();
      sink += out.mainLeft ^ out.out2Right;
    }
  }
  benchmark::DoNotOptimize(sink);
  reportRealTime(state);
}

// The synth's handshake over silence: a tick is skipped whole when both the
// system effects and the insertion effect rest, computed otherwise.
void BM_RestingInsertionThroughIdleSkipping(benchmark::State& state) {
  const gs88::InsertionType& type = *gs88::insertionTypes()[size_t(state.range(0))];
  state.SetLabel(type.name);
  const gs88::EffectParameterSet set = sc88pro_effects::activeSet(false);
  gs88::EffectProcessor processor;
  gs88::InsertionEffect insertion(image(), gs88::insertionTypes());
  settle(insertion, type);
  const sc88pro_effects::Cells silence{};
  gs88::StereoWord insertionOut{};
  auto computeTick = [&] {
    int64_t sum = 0;
    for (int i = 0; i < kTick; ++i) {
      const gs88::EffectOutput out = processor.processFrame(set, silence, insertionOut);
      insertionOut = insertion.processFrame(out.insertionSend);
      sum += out.mainLeft;
    }
    insertion.controlTick();
    return sum;
  };
  for (int i = 0; i < 1000 && !(processor.restsInSilence(set, insertionOut) && insertion.restsInSilence()); ++i)
    computeTick();
  int64_t sink = 0;
  for (auto _ : state) {
    for (int done = 0; done < kFrames; done += kTick) {
      if (processor.restsInSilence(set, insertionOut) && insertion.restsInSilence()) {
        sink += processor.advanceSilentSamples(set, kTick).mainLeft;
        insertion.runSilentFrames(kTick, insertionOut);
        insertion.controlTick();
      } else {
        sink += computeTick();
      }
    }
  }
  benchmark::DoNotOptimize(sink);
  reportRealTime(state);
}

void everyType(benchmark::internal::Benchmark* b) {
  for (size_t i = 0; i < gs88::insertionTypes().size(); ++i) b->Arg(int64_t(i));
  b->ArgName("type");
}

BENCHMARK(BM_InsertionWithSystemEffects)->Apply(everyType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RestingInsertionThroughIdleSkipping)->Apply(everyType)->Unit(benchmark::kMicrosecond);

}  // namespace
