// The CM-64 module through its front: one second of 48 kHz output with the
// CM-32P half playing 32 voices, with all 32 LA partials and 32 PCM voices
// busy and the effect DSPs on a reverb program of their usual shape, and
// one second of an idle module (real time is 1 s; the counter reports the
// multiple of real time). Targets: 20 times real time with both parts
// busy, 500 idle.
#include <benchmark/benchmark.h>

#include <bit>
#include <vector>

#include "support/cm64_roms.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/cm64_sim.h"
#include "synth/cm64/front_roms.h"

namespace {

constexpr int kFrames = 48000;

void reportRealTime(benchmark::State& state) {
  state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

bool createModule(const cm64_roms::Module& m) {
  auto* roms = new cm64::Roms(m.identity);
  for (const cm64_roms::Bytes& image : m.set(cm64sim::SynthModel::Cm64)) {
    if (!image.empty()) cm64::add_rom(roms, cm64_roms::Bytes(image));
  }
  const char* error = "";
  return cm64::create(roms, cm64_roms::Bytes(), error);
}

const cm64_roms::Module& pcmModule() {
  static const cm64_roms::Module m = cm64_roms::makePcmModule();
  return m;
}

const cm64_roms::Module& shapedModule() {
  static const cm64_roms::Module m = cm64_roms::makeShapedPcmModule();
  return m;
}

void BM_Cm64Pcm32Voices(benchmark::State& state) {
  if (!createModule(pcmModule())) {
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

// Notes on the PCM part's six channels and the LA part's channels 2-9,
// sent to the front and to a twin engine whose state tells how many PCM
// voices and LA partials they hold.
void BM_Cm64LaAndPcmBusy(benchmark::State& state) {
  const cm64_roms::Module& m = shapedModule();
  if (!createModule(m)) {
    state.SkipWithError("no engine");
    return;
  }
  cm64sim::Cm64Sim twin;
  if (!twin.load(m.set(cm64sim::SynthModel::Cm64), cm64_roms::Bytes(), cm64sim::SynthModel::Cm64, m.identity)) {
    state.SkipWithError("no twin engine");
    return;
  }
  twin.finish();
  std::vector<int16_t> out(2 * kFrames);
  std::vector<float> l(kFrames), r(kFrames);
  auto render = [&](int frames) {
    cm64::render(out.data(), frames);
    twin.process(l.data(), r.data(), unsigned(frames));
  };
  auto send = [&](const uint8_t* bytes) {
    cm64::midi(bytes, 3);
    twin.midi(bytes, 3, 0);
  };
  render(4800);
  for (int k = 0; k < 32; ++k) {
    const uint8_t on[] = {uint8_t(0x90 | (cm64_roms::kPcmChannel + k % 6)), uint8_t(40 + k), 100};
    send(on);
    render(96);
  }
  // 30 LA notes of one to four partials each: the last dozen keep all 32
  // partials allocated, stealing from the oldest.
  for (int k = 0; k < 30; ++k) {
    const uint8_t on[] = {uint8_t(0x91 + k % 8), uint8_t(48 + k), 100};
    send(on);
    render(96);
  }
  int laPartials = 0;
  for (const cm64sim::PartRuntime& p : twin.la->scheduler->control.state->parts) laPartials += p.used;
  state.counters["la_partials"] = laPartials;
  state.counters["pcm_voices"] = std::popcount(twin.pcm->control->alloc.liveVoices);
  // Blocks of the first effect DSP that left the reference interpreter.
  const cm64sim::pcm::Rcc::Routes& routes = twin.pcm->board->dsps[0].routes;
  state.counters["rcc_routed"] = double(routes.dispatched) / double(routes.dispatched + routes.genericBlocks + 1);
  for (auto _ : state) {
    cm64::render(out.data(), kFrames);
    benchmark::DoNotOptimize(out.data());
  }
  reportRealTime(state);
  cm64::destroy();
}
BENCHMARK(BM_Cm64LaAndPcmBusy)->Unit(benchmark::kMillisecond);

void BM_Cm64Idle(benchmark::State& state) {
  if (!createModule(pcmModule())) {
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
