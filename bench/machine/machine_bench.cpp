// The whole machine, frame by frame through x68k_run_frame, on a synthetic
// program that loads every part at once: the CPU busy with a sieve and a CRC,
// the text screen scrolling a line per frame (every line composed again),
// eight OPM channels keyed and the ADPCM streaming by DMA. Reported per CPU
// clock: emulated seconds per host second ("realtime" counter).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/machine/busy_machine.h"
#include "machine/machine.h"

namespace {

// audio_slot: audio leaves through the host's audio slot in chunks of 128
// frames, as in the program; else it stays in the frame, where nothing copies
// it, and is mixed a frame or two at a time, every CPU slice. No MIDI leaves.
void run_whole_machine(benchmark::State& state, bool audio_slot) {
  machine_host::Options slots;
  slots.audio = audio_slot;
  slots.midi = false;
  busy_machine::Machine machine(static_cast<unsigned>(state.range(0)), slots);
  if (machine.error()) {
    state.SkipWithError(machine.error());
    return;
  }
  uint64_t emulated_us = 0;
  uint64_t lines = 0;
  uint64_t samples = 0;
  for (auto _ : state) {
    samples += machine.run_frame();
    const x68k_frame& frame = machine.frame();
    emulated_us += uint64_t(frame.frame_us);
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
