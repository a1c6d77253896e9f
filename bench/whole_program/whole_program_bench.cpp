// What the whole program costs: the emulator thread at 16 MHz on the machine
// benchmark's busy program (CPU, scrolling text, OPM and ADPCM at once), and
// the synth thread rendering each module through its front in the synth
// host's 96-frame blocks with every voice and effect busy. Each counter
// "realtime" is emulated seconds per second of one core; the two threads run
// on cores of their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/machine/busy_machine.h"
#include "machine/core_api.h"
#include "support/cm64_roms.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/cm64_sim.h"
#include "synth/cm64/front_roms.h"
#include "synth/mu2000/mu2000.h"
#include "synth/sc88pro/sc88.h"
#include "synth/sc88pro/synth.h"
#include "tests/support/machine_host.h"
#include "tests/support/mu2000_roms.h"
#include "tests/support/sc88pro_rom.h"

namespace {

constexpr int kBlock = 96;

// Loaded as the program loads it: audio leaves through the host's audio slot
// in chunks of 128 frames, and the MIDI slot is set.
void BM_EmulatorThread16MHz(benchmark::State& state) {
  machine_host::Options slots;
  slots.audio = true;
  slots.midi = true;
  busy_machine::Machine machine(16, slots);
  if (machine.error()) {
    state.SkipWithError(machine.error());
    return;
  }
  uint64_t emulated_us = 0;
  for (auto _ : state) {
    machine.run_frame();
    emulated_us += uint64_t(machine.frame().frame_us);
  }
  state.counters["realtime"] = benchmark::Counter(double(emulated_us) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmulatorThread16MHz)->Unit(benchmark::kMillisecond);

// One emulated second a pass, in the host's blocks; `voices` (when the front
// tells) is read at the end.
void synth_thread(benchmark::State& state, void (*render)(int16_t*, int), int (*voices)()) {
  static int16_t out[2 * kBlock];
  int peak = 0;
  for (auto _ : state) {
    peak = 0;
    for (int done = 0; done < 48000; done += kBlock) {
      render(out, kBlock);
      for (int16_t s : out) peak = std::max(peak, std::abs(int(s)));
    }
  }
  // The loudest sample of the last second: the module did sound throughout.
  state.counters["peak"] = double(peak);
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (voices) state.counters["voices"] = double(voices());
}

void send(void (*midi)(const uint8_t*, unsigned), std::vector<uint8_t> bytes) {
  midi(bytes.data(), unsigned(bytes.size()));
}

// 64 voices held on all 16 parts (keys below 60 loop in the synthetic
// piano), reverb and chorus sends full, and the insertion effect on part 1.
void BM_SynthThreadSc88Pro(benchmark::State& state) {
  sc88pro_rom::ControlRom rom = sc88pro_rom::synthControlRom();
  sc88pro_rom::plantInsertionTables(rom);
  sc88::Roms roms = sc88pro_rom::synthRoms();
  roms.control = std::move(rom.bytes());
  const char* error = "";
  if (!sc88::create(std::move(roms), error)) {
    state.SkipWithError(error);
    return;
  }
  send(sc88::midi, gs88::gsDataSetMessage(0x400300, {0x01, 0x00}, 0x10));  // insertion type 01 00
  send(sc88::midi, gs88::gsDataSetMessage(0x404122, {0x01}, 0x10));        // on part 1
  for (int channel = 0; channel < 16; ++channel) {
    send(sc88::midi, {uint8_t(0xB0 | channel), 91, 127, uint8_t(0xB0 | channel), 93, 127});
    for (int k = 0; k < 4; ++k) {
      const int key = channel == 9 ? 36 + 5 * k : 24 + channel + 5 * k;
      send(sc88::midi, {uint8_t(0x90 | channel), uint8_t(key), 100});
    }
  }
  synth_thread(state, sc88::render, sc88::voices_in_use);
}
BENCHMARK(BM_SynthThreadSc88Pro)->Unit(benchmark::kMillisecond);

// Every voice the two held programs reach on all 16 parts, with reverb,
// chorus and the variation as a system effect.
void BM_SynthThreadMu2000(benchmark::State& state) {
  mu2000_roms::Program program;
  mu2000_roms::Waves waves;
  mu2000_roms::playable_voices(program, waves);
  mu2000_roms::sampled_voice(program, waves);
  mu2000_roms::playable_effects(program);
  const char* error = "";
  if (!mu2000::create(mu2000_roms::rom_set(std::move(program), std::move(waves)), error)) {
    state.SkipWithError(error);
    return;
  }
  auto xg = [](std::initializer_list<uint8_t> body) {
    std::vector<uint8_t> m = {0xF0, 0x43, 0x10, 0x4C};
    m.insert(m.end(), body);
    m.push_back(0xF7);
    send(mu2000::midi, m);
  };
  xg({0x00, 0x00, 0x7E, 0x00});
  static int16_t settle[2 * 4800];
  mu2000::render(settle, 4800);
  xg({0x02, 0x01, 0x40, 0x05, 0x00});
  xg({0x02, 0x01, 0x5A, 0x01});
  for (int channel = 0; channel < 16; ++channel) {
    send(mu2000::midi, {uint8_t(0xC0 | channel), uint8_t(channel % 3)});
    send(mu2000::midi, {uint8_t(0xB0 | channel), 91, 127, uint8_t(0xB0 | channel), 93, 127,
                        uint8_t(0xB0 | channel), 94, 127});
    for (int k = 0; k < 4; ++k) send(mu2000::midi, {uint8_t(0x90 | channel), uint8_t(40 + channel + 5 * k), 100});
  }
  mu2000::render(settle, 96);
  synth_thread(state, mu2000::render, mu2000::voices_in_use);
}
BENCHMARK(BM_SynthThreadMu2000)->Unit(benchmark::kMillisecond);

// The CM-64 with both halves busy: 32 PCM voices on the CM-32P's channels
// and LA notes on channels 2-9.
void BM_SynthThreadCm64(benchmark::State& state) {
  const cm64_roms::Module m = cm64_roms::makeShapedPcmModule();
  auto* roms = new cm64::Roms(m.identity);
  for (const cm64_roms::Bytes& image : m.set(cm64sim::SynthModel::Cm64)) {
    if (!image.empty()) cm64::add_rom(roms, cm64_roms::Bytes(image));
  }
  const char* error = "";
  if (!cm64::create(roms, cm64_roms::Bytes(), error)) {
    state.SkipWithError(error);
    return;
  }
  static int16_t settle[2 * 4800];
  cm64::render(settle, 4800);
  for (int k = 0; k < 32; ++k) {
    send(cm64::midi, {uint8_t(0x90 | (cm64_roms::kPcmChannel + k % 6)), uint8_t(40 + k), 100});
    send(cm64::midi, {uint8_t(0x91 + k % 8), uint8_t(48 + k), 100});
    cm64::render(settle, 96);
  }
  synth_thread(state, cm64::render, nullptr);
}
BENCHMARK(BM_SynthThreadCm64)->Unit(benchmark::kMillisecond);

}  // namespace
