// The CM-64 module through its front: one second of 48 kHz output with the
// CM-32P half playing 32 voices, and one second of an idle module (real
// time is 1 s; the counter reports the multiple of real time). Targets: 20
// times real time with 32 PCM voices, 500 idle.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/front_roms.h"

namespace {

constexpr int kFrames = 48000;

void reportRealTime(benchmark::State& state) {
  state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

bool createModule() {
  static const cm64_roms::Module m = cm64_roms::makePcmModule();
  auto* roms = new cm64::Roms(m.identity);
  for (const cm64_roms::Bytes& image : m.set(cm64sim::SynthModel::Cm64)) {
    if (!image.empty()) cm64::add_rom(roms, cm64_roms::Bytes(image));
  }
  const char* error = "";
  return cm64::create(roms, cm64_roms::Bytes(), error);
}

void BM_Cm64Pcm32Voices(benchmark::State& state) {
  if (!createModule()) {
    state.SkipWithError("no engine");
    return;
  }
  std::vector<int16_t> out(2 * kFrames);
  cm64::render(out.data(), 4800);
  // 32 held notes over the six parts' channels: every voice of the limit.
  for (int k = 0; k < 32; ++k) {
    const uint8_t on[] = {uint8_t(0x90 | (cm64_roms::kPcmChannel + k % 6)), uint8_t(40 + k), 100};
    cm64::midi(on, 3);
    cm64::render(out.data(), 96);
  }
  for (auto _ : state) {
    cm64::render(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  reportRealTime(state);
  cm64::destroy();
}
BENCHMARK(BM_Cm64Pcm32Voices)->Unit(benchmark::kMillisecond);

void BM_Cm64Idle(benchmark::State& state) {
  if (!createModule()) {
    state.SkipWithError("no engine");
    return;
  }
  std::vector<int16_t> out(2 * kFrames);
  cm64::render(out.data(), kFrames);  // past the power-on effect reload
  for (auto _ : state) {
    cm64::render(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  reportRealTime(state);
  cm64::destroy();
}
BENCHMARK(BM_Cm64Idle)->Unit(benchmark::kMillisecond);

}  // namespace
