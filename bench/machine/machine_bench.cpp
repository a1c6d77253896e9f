// The whole machine, frame by frame through x68k_run_frame, on a synthetic
// program that loads every part at once: the CPU busy with a sieve and a CRC,
// the text screen scrolling a line per frame (every line composed again),
// eight OPM channels keyed and the ADPCM streaming by DMA. Reported per CPU
// clock: emulated seconds per host second ("realtime" counter).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "machine/core_api.h"
#include "machine/machine.h"
#include "tests/support/machine_host.h"

namespace {

// audio_slot: audio leaves through the host's audio slot in chunks of 128
// frames, as in the program (the bench host keeps each frame's chunks only
// until the next frame); else it stays in the frame, where nothing copies it,
// and is mixed a frame or two at a time, every CPU slice.
void run_whole_machine(benchmark::State& state, bool audio_slot) {
  const unsigned mhz = static_cast<unsigned>(state.range(0));
  machine_host::TempDir dir;
  std::filesystem::copy_file(MACHINE_BENCH_ROM_IPLROM, dir.file("iplrom.dat"));
  std::filesystem::copy_file(YANTU_TEST_CGROM, dir.file("cgrom.dat"));
  // No MIDI leaves.
  machine_host::Options options;
  options.audio = audio_slot;
  options.midi = false;
  auto host = std::make_unique<machine_host::Host>(options);
  x68k::machine()->ram_forced = false;
  if (x68k_set_cpu_mhz(mhz) != 0) {
    state.SkipWithError("CPU clock refused");
    return;
  }
  const char* missing = nullptr;
  if (x68k_init(host->table(), dir.path().c_str(), &missing) != 0) {
    state.SkipWithError("the ROMs did not load");
    return;
  }
  x68k_frame frame{};
  // Two seconds for the ROM to fill the screen and key the chord.
  for (int i = 0; i < 120; ++i) {
    x68k_run_frame(&frame);
    host->advance_us(uint64_t(frame.frame_us));
  }

  host->audio.clear();
  host->audio_chunks.clear();

  uint64_t emulated_us = 0;
  uint64_t lines = 0;
  uint64_t samples = 0;
  for (auto _ : state) {
    x68k_run_frame(&frame);
    host->advance_us(uint64_t(frame.frame_us));
    emulated_us += uint64_t(frame.frame_us);
    samples += uint64_t(frame.audio_frames);
    if (audio_slot) {
      samples += host->audio.size() / 2;
      host->audio.clear();
      host->audio_chunks.clear();
    }
    for (int y = 0; y < 600; ++y) lines += frame.lines_changed[y] ? 1 : 0;
  }
  const double frames = double(state.iterations());
  state.counters["realtime"] = benchmark::Counter(double(emulated_us) / 1e6, benchmark::Counter::kIsRate);
  state.counters["lines_per_frame"] = double(lines) / frames;
  state.counters["audio_per_frame"] = double(samples) / frames;
  state.counters["sieve_rounds"] = double(x68k::bus()->read32(0x400));
  state.counters["scrolled_frames"] = double(x68k::bus()->read32(0x404));
}

void BM_WholeMachine(benchmark::State& state) { run_whole_machine(state, false); }
void BM_WholeMachineAudioSlot(benchmark::State& state) { run_whole_machine(state, true); }

BENCHMARK(BM_WholeMachine)->Arg(10)->Arg(16)->Arg(33)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_WholeMachineAudioSlot)->Arg(16)->Arg(33)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
