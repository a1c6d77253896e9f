// The CM-32P board: one second of 32 kHz frames through the effect DSP's
// reference frame program with a random program and noisy inputs, the same
// for shape-0 and shape-2 programs on the reference and on the automatic
// routes, and one second of the whole board with every voice of both players
// sounding (real time is 1 s; the counter reports the multiple of real time).
#include <benchmark/benchmark.h>

#include <vector>

#include "support/rcc_harness.h"
#include "synth/cm64/pcm/pcm_board.h"

namespace {

constexpr int kFrames = 32000;

void reportRealTime(benchmark::State& state) {
  state.counters["x_real_time"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RccFrameProgram(benchmark::State& state) {
  rcc_harness::Random random(1);
  cm64sim::pcm::Rcc dsp;
  rcc_harness::randomProgram(dsp, random);
  rcc_harness::randomState(dsp, random);
  dsp.mode = 0x44;
  const std::vector<int> in = rcc_harness::randomInputs(32, random, 0.5);
  std::vector<short> out(8 * 32);
  for (auto _ : state) {
    for (int f = 0; f < kFrames; f += 32) dsp.render(32, in.data(), out.data(), ~0u);
    benchmark::DoNotOptimize(out.data());
  }
  reportRealTime(state);
}
BENCHMARK(BM_RccFrameProgram)->Unit(benchmark::kMillisecond);

// A shape program (the first argument) with every voice sounding, on the
// reference interpreter (second argument 0), on the routes the DSP picks
// itself with taps that keep it on the fast route (1), and with taps that let
// it stage (2). Under shape 2 voice 28 is silent, as the routes need, so 31
// voices sound.
void BM_RccShapeProgram(benchmark::State& state) {
  const int shape = int(state.range(0)), route = int(state.range(1));
  rcc_harness::Random random(3);
  cm64sim::pcm::Rcc dsp;
  rcc_harness::shapeProgram(dsp, shape, random);
  if (route == 2) rcc_harness::stagedTaps(dsp, 0, random, false);
  dsp.setMode(0x44);
  if (route == 0) dsp.pathMode = cm64sim::pcm::Rcc::PathMode::GenericOnly;
  std::vector<int> in = rcc_harness::randomInputs(32, random, 0.0);
  for (int& w : in) w |= 1;  // no voice is ever silent
  const unsigned mask = shape == 2 ? ~(1u << 28) : ~0u;
  std::vector<short> out(8 * 32);
  for (auto _ : state) {
    for (int f = 0; f < kFrames; f += 32) dsp.render(32, in.data(), out.data(), mask);
    benchmark::DoNotOptimize(out.data());
  }
  reportRealTime(state);
  uint64_t fast = 0;
  for (uint64_t m : dsp.routes.fast[size_t(shape)]) fast += m;
  const auto& staged = dsp.routes.staged[size_t(shape)];
  state.counters["fast_blocks"] = double(fast);
  state.counters["staged_chunks"] = double(staged[0] + staged[1] + staged[2]);
}
BENCHMARK(BM_RccShapeProgram)
    ->ArgsProduct({{0, 2}, {0, 1, 2}})
    ->ArgNames({"shape", "route"})
    ->Unit(benchmark::kMillisecond);

void BM_BoardAllVoices(benchmark::State& state) {
  std::vector<uint8_t> wave(4194304);
  rcc_harness::Random random(2);
  for (uint8_t& b : wave) b = uint8_t(random.next());
  cm64sim::pcm::PcmBoard board(wave);
  using cm64sim::pcm::Cause;
  for (int which = 0; which < 2; ++which) {
    rcc_harness::randomProgram(board.dsps[size_t(which)], random);
    board.dsps[size_t(which)].setMode(0x4C);
  }
  for (int v = 0; v < 64; ++v) {
    board.lpEnd(0, Cause::NoteSetup, v, uint16_t(0x4000 + 64 * v));
    board.lpLoop(0, Cause::NoteSetup, v, uint16_t(0x3000 + 64 * v));
    board.lpModeLevelHigh(0, Cause::NoteSetup, v, uint16_t((v & 0x3F) << 10 | 0x200));
    board.lpPitch(0, Cause::NoteSetup, v, uint16_t(0x1000 + 0x200 * v));
  }
  for (int g = 0; g < 8; ++g) board.lpEnableGroup(0, Cause::NoteSetup, g, 0xFF);
  for (int v = 0; v < 64; ++v) board.lpEnvelope(0, Cause::NoteSetup, v, 220, 0, false);
  for (auto _ : state) {
    for (int f = 0; f < kFrames; f += 32) board.block();
    benchmark::DoNotOptimize(board.ringLeft.data());
  }
  reportRealTime(state);
}
BENCHMARK(BM_BoardAllVoices)->Unit(benchmark::kMillisecond);

}  // namespace
