// Speed of the MU2000 module through its front: `mu2000::render` at 48 kHz
// on the synthetic ROM set after an XG reset (its reverb and chorus) with a
// variation effect chosen by system exclusive. One iteration is one
// emulated second; the counter "realtime" is emulated seconds per second of
// one core. Targets: at least 20 with all 128 slots sounding, at least 500
// idle.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "synth/mu2000/mu2000.h"
#include "tests/support/mu2000_roms.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 480;

void send(std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> copy(bytes);
  mu2000::midi(copy.data(), unsigned(copy.size()));
}

void render_seconds(double seconds) {
  static std::vector<int16_t> out(2 * kChunk);
  for (int c = 0; c < int(seconds * kRate / kChunk); ++c) mu2000::render(out.data(), kChunk);
}

bool build_module() {
  static const bool built = [] {
    mu2000_roms::Program program;
    mu2000_roms::Waves waves;
    mu2000_roms::playable_voices(program, waves);
    mu2000_roms::sampled_voice(program, waves);
    mu2000_roms::playable_effects(program);  // so that the reverb, chorus and variation have records to run
    const char* error = "";
    if (!mu2000::create(mu2000_roms::rom_set(std::move(program), std::move(waves)), error)) return false;
    send({0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7});  // XG system on
    send({0xF0, 0x43, 0x10, 0x4C, 0x02, 0x01, 0x40, 0x05, 0x00, 0xF7});  // variation: delay L,C,R
    render_seconds(0.5);
    return true;
  }();
  return built;
}

void report(benchmark::State& state) {
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// 128 notes of one element each over the 15 melodic channels (channel 10
// is the drum part): every slot of both chips, on `program`.
void all_slots_sounding(benchmark::State& state, uint8_t program) {
  if (!build_module()) {
    state.SkipWithError("the module did not build");
    return;
  }
  for (uint8_t channel = 0; channel < 16; ++channel) send({uint8_t(0xC0 | channel), program});
  for (int n = 0; n < 128; ++n) {
    const int c = n % 15;
    const uint8_t channel = uint8_t(c >= 9 ? c + 1 : c);
    send({uint8_t(0x90 | channel), uint8_t(30 + 5 * (n / 15) + c), 100});
  }
  render_seconds(0.2);
  for (auto _ : state) render_seconds(1.0);
  report(state);
  for (uint8_t channel = 0; channel < 16; ++channel) send({uint8_t(0xB0 | channel), 123, 0});
}

// The 64-sample loops of programs 0 and 1, played some octaves above their
// root: every slot reads several samples a frame and wraps its loop every
// few frames.
void BM_AllSlotsSounding(benchmark::State& state) { all_slots_sounding(state, 0); }
BENCHMARK(BM_AllSlotsSounding)->Unit(benchmark::kMillisecond);

// The sampled voice: an attack part and a 2048-sample loop read at about
// one sample a frame around its root key, as a ROM's instruments are.
void BM_AllSlotsSoundingSampled(benchmark::State& state) { all_slots_sounding(state, 2); }
BENCHMARK(BM_AllSlotsSoundingSampled)->Unit(benchmark::kMillisecond);

void BM_Idle(benchmark::State& state) {
  if (!build_module()) {
    state.SkipWithError("the module did not build");
    return;
  }
  render_seconds(5.0);  // every note and effect tail gone
  for (auto _ : state) render_seconds(1.0);
  report(state);
}
BENCHMARK(BM_Idle)->Unit(benchmark::kMillisecond);

}  // namespace
