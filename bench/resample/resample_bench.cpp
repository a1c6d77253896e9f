// Speed of the 62500 Hz to 48000 Hz stereo converter the OPM uses: one
// emulated second of output per iteration. The counter "realtime" is emulated
// seconds per second of one core; the target is at least 100.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "synth/resample/min_phase_resampler.h"

namespace {

void BM_MinPhase62500To48000(benchmark::State& state) {
  audio::MinPhaseResampler resampler(62500, 48000);
  float frame[2];
  uint32_t noise = 1;
  for (auto _ : state) {
    for (int n = 0; n < 48000; ++n) {
      while (resampler.needs_input()) {
        noise = noise * 1664525u + 1013904223u;
        const float x = static_cast<float>(static_cast<int32_t>(noise)) * (1.0f / 2147483648.0f);
        resampler.push(x, -x);
      }
      resampler.output(frame);
      benchmark::DoNotOptimize(frame);
    }
  }
  state.SetItemsProcessed(state.iterations() * 48000);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same stream as the OPM renderer takes it: the inputs of 256 outputs,
// then the 256 outputs in one batch.
void BM_MinPhase62500To48000Batches(benchmark::State& state) {
  audio::MinPhaseResampler resampler(62500, 48000);
  float frames[2 * 256];
  uint32_t noise = 1;
  for (auto _ : state) {
    for (int n = 0; n < 48000; n += 256) {
      const int count = std::min(256, 48000 - n);
      const uint64_t last = resampler.needed_for(static_cast<uint32_t>(count - 1));
      resampler.reserve(static_cast<int>(last + 1 - resampler.input_count()));
      while (resampler.input_count() <= last) {
        noise = noise * 1664525u + 1013904223u;
        const float x = static_cast<float>(static_cast<int32_t>(noise)) * (1.0f / 2147483648.0f);
        resampler.push(x, -x);
      }
      resampler.output_ready(frames, count);
      benchmark::DoNotOptimize(frames);
    }
  }
  state.SetItemsProcessed(state.iterations() * 48000);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MinPhase62500To48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinPhase62500To48000Batches)->Unit(benchmark::kMillisecond);
