// Speed of the whole SC-88Pro module as the synth host drives it: MIDI into
// `sc88::midi`, 48 kHz out of `sc88::render` in steps of 96 frames, with the
// effects as built. One iteration is one emulated second (48000 output
// frames). The counter "realtime" is emulated seconds per second of one core.
// Targets: at least 30 with 64 voices sounding, at least 1000 in silence.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "synth/sc88pro/sc88.h"
#include "tests/support/sc88pro_rom.h"

namespace {

void ensureEngine() {
  static const bool built = [] {
    const char* error = "";
    if (!sc88::create(sc88pro_rom::synthRoms(), error)) std::abort();
    return true;
  }();
  (void)built;
}

void send(std::vector<uint8_t> bytes) { sc88::midi(bytes.data(), unsigned(bytes.size())); }

void renderSeconds(benchmark::State& state) {
  static int16_t out[2 * 96];
  for (auto _ : state) {
    for (int done = 0; done < 48000; done += 96) sc88::render(out, 96);
  }
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["voices"] = double(sc88::voices_in_use());
}

// Four held keys on each of the 16 channels, all below key 60, where the
// synthetic piano plays its looping sample: all 64 voices sound for as long
// as the benchmark runs (the drum channel's keys play the same piano).
void SixtyFourVoices(benchmark::State& state) {
  ensureEngine();
  for (int channel = 0; channel < 16; ++channel) {
    for (int k = 0; k < 4; ++k) {
      const int key = channel == 9 ? 36 + 5 * k : 24 + channel + 5 * k;
      send({uint8_t(0x90 | channel), uint8_t(key), 100});
    }
  }
  renderSeconds(state);
  for (int channel = 0; channel < 16; ++channel) send({uint8_t(0xB0 | channel), 120, 0});
}

void Silence(benchmark::State& state) {
  ensureEngine();
  for (int channel = 0; channel < 16; ++channel) send({uint8_t(0xB0 | channel), 120, 0});
  static int16_t out[2 * 96];
  // Let the voices come to rest and the effect tails die away, so the
  // engine can skip whole stretches as it does in a quiet song.
  for (int done = 0; done < 30 * 48000; done += 96) sc88::render(out, 96);
  renderSeconds(state);
}

BENCHMARK(SixtyFourVoices)->Unit(benchmark::kMillisecond);
BENCHMARK(Silence)->Unit(benchmark::kMillisecond);

}  // namespace
