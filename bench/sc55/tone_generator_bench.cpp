// Speed of the SC-55 tone generator: 24 sounding voices (looping samples at
// spread pitches, ping-pong and reverse walks, low-pass and high-pass
// filters, clock-gated and linear ramps, all four buses fed) with the reverb
// and chorus set up by the firmware control, rendered through `renderBlock`
// in blocks of 64 as the engine asks for them. One iteration is one
// emulated second (32000 engine frames). The counter "realtime" is emulated
// seconds per second of one core; the target is at least 50. The second
// benchmark turns the vector path (several voices a pass) off.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/effects_control.h"
#include "synth/sc55/tone_generator.h"

namespace {

constexpr uint32_t kFramesPerSecond = 32000;
constexpr uint32_t kVoices = 24;

std::unique_ptr<sc55::ToneGenerator> soundingGenerator(bool quad) {
  static const std::array<sc55_roms::Bytes, 3> waves = sc55_roms::chip_waves(55);
  auto g = sc55_roms::tone_generator(waves, kVoices);
  g->quadEnabled = quad;
  const sc55::EffectsTables tables = sc55_roms::effects_tables(55);
  sc55::EffectsControl control;
  control.reverb.request({4, 2, 100, 90, 0, 110});
  control.chorus.request({3, 90, 60, 10, 8, 30, 80});
  while (control.reverb.stage != 0 || control.chorus.stage != 0) control.advance(tables, 4, *g);
  for (uint32_t v = 0; v < kVoices; ++v) {
    sc55_roms::VoiceSetup s;
    s.bank = uint8_t(v % 3);
    const uint32_t base = 0x8000 + 0x9000 * v;
    if (v % 5 == 2) {  // played downwards: the end lies below the loop
      s.reverse = true;
      s.end = base;
      s.loop = base + 0x1800 + 31 * v;
      s.address = s.loop + 0x400 + 13 * v;
    } else {
      s.address = base;
      s.loop = base + 0x400 + 13 * v;
      s.end = s.loop + 0x1800 + 31 * v;
    }
    s.ping_pong = v % 4 == 1;
    s.pitch = uint16_t(0x2800 + 0x0700 * v);
    s.ramp0 = 0x7FAF;
    s.ramp1 = v % 2 ? 0xF0D3 : 0xE09C;
    s.ramp2 = uint16_t(0x3000 + 0x0400 * v) | 0xA8;
    s.gains = {int8_t(30 + 3 * v), int8_t(100 - 3 * v), 50, 40};
    s.resonance = uint8_t(10 + 4 * v);
    s.highpass = v % 6 == 5;
    sc55_roms::install_voice(*g, v, sc55_roms::voice_start(s));
  }
  return g;
}

void renderSeconds(benchmark::State& state, bool quad) {
  auto g = soundingGenerator(quad);
  std::vector<sc55::Frame> out(64);
  for (auto _ : state) {
    for (uint32_t done = 0; done < kFramesPerSecond;) {
      done += g->renderBlock(std::span(out).first(std::min<uint32_t>(64, kFramesPerSecond - done)));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerSecond);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Voices24(benchmark::State& state) { renderSeconds(state, true); }
void BM_Voices24ScalarPath(benchmark::State& state) { renderSeconds(state, false); }

BENCHMARK(BM_Voices24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voices24ScalarPath)->Unit(benchmark::kMillisecond);

}  // namespace
