// Speed of the SC-88Pro voice bank: 64 sounding voices (looping samples at
// spread pitches, every filter shape, moving resonance, four sends each)
// rendered through `renderFrames` in blocks of 256 with the early stop
// armed, as the engine runs them. One iteration is one emulated second
// (32000 engine frames). The counter "realtime" is emulated seconds per
// second of one core; the target is at least 30. The second benchmark
// forces every voice onto the per-voice reference path; the third runs the
// batch lanes one by one, as processors without AVX2 (the Arm handhelds) do.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "synth/sc88pro/voice_bank.h"
#include "tests/support/sc88pro_rom.h"

namespace {

constexpr int kFramesPerSecond = 32000;

std::unique_ptr<gs88::VoiceBank> soundingBank(sc88pro_rom::WaveMemory& waves) {
  auto bank = std::make_unique<gs88::VoiceBank>(64);
  bank->setWaveMemory(waves.plain());
  for (int voice = 0; voice < 64; ++voice) {
    gs88::VoiceStart start;
    start.waveBank = uint8_t(voice % 5);
    start.waveBlock = uint8_t(voice % 4);
    start.startPosition = 0x8000 + uint32_t(voice) * 97;
    start.loopStart = 0x9000;
    start.endPosition = 0x9000 + 0x3000 + uint32_t(voice) * 31;
    start.alternateLoop = voice % 3 == 0;
    start.outputShift = 2;
    start.filterType = uint8_t(voice % 4);
    start.ampCombineMode = uint8_t(voice % 2);
    auto steady = [](int value) {
      gs88::VoiceStart::RampStart ramp;
      ramp.initial = ramp.destination = value;
      ramp.control.rate = 0x300;
      return ramp;
    };
    start.pitch = steady(0x30000 + voice * 0x280);
    start.cutoff = steady(0x36000 + voice * 0x100);
    start.resonance = steady(0x6000);
    start.resonance.initial = 0x40000;  // falls toward its target while playing
    start.envelope = steady(0x30000);
    start.level = steady(0x30000);
    start.ampTarget = 0xC0000;
    start.amplifierGain = 0xC000;
    for (int send = 0; send < 4; ++send) start.sends[send] = uint32_t(200 + send * 100) | uint32_t((voice + send * 16) % 64) << 16;
    bank->startVoice(voice, start);
  }
  return bank;
}

enum class Path { Batch, Scalar, LaneByLane };

void renderSeconds(benchmark::State& state, Path path) {
  static sc88pro_rom::WaveMemory waves;
  auto bank = soundingBank(waves);
  bank->forceScalarPath(path == Path::Scalar);
  if (path == Path::LaneByLane) bank->laneByLane();
  static std::array<std::array<int32_t, 64>, 256> out;
  for (auto _ : state) {
    for (int done = 0; done < kFramesPerSecond;) {
      done += bank->renderFrames(out.data(), std::min(256, kFramesPerSecond - done), true);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFramesPerSecond);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Voices64(benchmark::State& state) { renderSeconds(state, Path::Batch); }
void BM_Voices64ForcedScalar(benchmark::State& state) { renderSeconds(state, Path::Scalar); }
void BM_Voices64LaneByLane(benchmark::State& state) { renderSeconds(state, Path::LaneByLane); }

BENCHMARK(BM_Voices64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voices64ForcedScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Voices64LaneByLane)->Unit(benchmark::kMillisecond);

}  // namespace
