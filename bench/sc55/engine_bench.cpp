// Speed of the whole SC-55 engine on the playable fixture: MIDI in, the
// player's service loop, the voice starts, the control pass, the tone
// generator with reverb and chorus, and (through the front) the resampler
// to 48 kHz. One iteration is one emulated second; the counter "realtime"
// is emulated seconds per second of one core.
//
// `BM_Front24Voices` plays twelve two-partial notes on six parts through
// `gs55::midi` and `gs55::render` (all 24 voices sounding, reverb and chorus
// sends up on every part) while a stream of controllers and bends moves
// every 10 ms. `BM_Engine128Voices` holds 64 two-partial notes on an engine
// built with a limit of 128 voices, rendered at 32 kHz straight from the
// engine.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"

namespace {

const sc55_roms::DumpSet& dumps() {
  static const sc55_roms::DumpSet set = sc55_roms::make_playable_dumps(3);
  return set;
}

void midi(std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> v(bytes);
  gs55::midi(v.data(), unsigned(v.size()));
}

// Programs of bank 0 whose tones have two partials, one per part.
std::vector<uint8_t> twoPartialPrograms() {
  const std::unique_ptr<sc55::SoundData> data = sc55_roms::sound_data(dumps().pair);
  std::vector<uint8_t> programs;
  for (uint8_t p = 0; p < 127; ++p) {
    const auto& partials = data->storage().patches.records[p].partials;
    if (partials[0].present && partials[1].present) programs.push_back(p);
  }
  return programs;
}

// Holds `notesPerPart` notes on each of `parts` parts, every note sounding
// on two voices: the fixture leaves some zones without a sample, so a key
// whose note does not take two more voices is released and the next one
// tried. The fixture's waves are noise at full level: quiet parts keep the
// mix from clipping.
struct Player {
  std::function<void(const std::vector<uint8_t>&)> send;
  std::function<void()> settle;   // renders some 20 ms
  std::function<int()> voices;
};

bool busyParts(int parts, int notesPerPart, const Player& player) {
  const std::vector<uint8_t> programs = twoPartialPrograms();
  for (int c = 0; c < parts; ++c) {
    const uint8_t cc = uint8_t(0xB0 | c), on = uint8_t(0x90 | c);
    player.send({uint8_t(0xC0 | c), programs[size_t(c) % programs.size()]});
    player.send({cc, 7, 20, cc, 91, 100, cc, 93, 90});
    uint8_t key = uint8_t(30 + c);
    for (int n = 0; n < notesPerPart; ++n) {
      for (;; key = uint8_t(key + 1)) {
        if (key > 100) return false;
        const int before = player.voices();
        player.send({on, key, 100});
        player.settle();
        if (player.voices() == before + 2) break;
        player.send({on, key, 0});
        for (int i = 0; i < 50 && player.voices() != before; ++i) player.settle();
      }
      key = uint8_t(key + 1);
    }
  }
  return true;
}

void BM_Front24Voices(benchmark::State& state) {
  gs55::Roms roms;
  for (int i = 0; i < gs55::Roms::kSlots; ++i) roms.slots[i] = dumps().roms.slots[i];
  const char* error = "";
  if (!gs55::detail::create(std::move(roms), error, nullptr, dumps().identity)) {
    state.SkipWithError(error);
    return;
  }
  constexpr int kBlock = 480;  // 10 ms
  std::vector<int16_t> out(2 * kBlock);
  const Player player{[](const std::vector<uint8_t>& m) { gs55::midi(m.data(), unsigned(m.size())); },
                      [&] { gs55::render(out.data(), kBlock); }, [] { return gs55::voices_in_use(); }};
  if (!busyParts(6, 2, player) || gs55::voices_in_use() != 24) {
    state.SkipWithError(("the notes hold " + std::to_string(gs55::voices_in_use()) + " voices, not 24").c_str());
    gs55::detail::forget_everything();
    return;
  }
  uint32_t step = 0;
  for (auto _ : state) {
    for (int block = 0; block < 100; ++block, ++step) {
      const uint8_t c = uint8_t(step % 6), v = uint8_t(step * 7 % 128);
      midi({uint8_t(0xB0 | c), uint8_t(step % 2 ? 1 : 11), v, uint8_t(0xB0 | c), 10, uint8_t(127 - v)});
      midi({uint8_t(0xE0 | c), 0, uint8_t(48 + step % 32)});
      gs55::render(out.data(), kBlock);
      benchmark::DoNotOptimize(out.data());
    }
  }
  const bool held = gs55::voices_in_use() == 24 && gs55::ready();
  gs55::detail::forget_everything();
  if (!held) state.SkipWithError("the voices did not stay busy");
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Front24Voices)->Unit(benchmark::kMillisecond);

void BM_Engine128Voices(benchmark::State& state) {
  const sc55_roms::DumpSet& d = dumps();
  const sc55_roms::Bytes image = sc55_roms::expected_image(d.pair);
  auto synth = std::make_unique<sc55::NativeSynth>(image, d.pair.rom32, d.pair.rom256, d.chip_waves[0],
                                                   d.chip_waves[1], d.chip_waves[2], 128,
                                                   std::vector<std::vector<int32_t>>{}, d.identity);
  std::vector<sc55::Frame> frames(320);  // 10 ms
  const Player player{[&](const std::vector<uint8_t>& m) { synth->player().push(m); },
                      [&] { synth->render(frames); }, [&] { return synth->voicesInUse(); }};
  if (!busyParts(8, 8, player) || synth->voicesInUse() != 128) {
    state.SkipWithError(("the notes hold " + std::to_string(synth->voicesInUse()) + " voices, not 128").c_str());
    return;
  }
  for (auto _ : state) {
    for (int block = 0; block < 100; ++block) {
      synth->render(frames);
      benchmark::DoNotOptimize(frames.data());
    }
  }
  if (synth->voicesInUse() != 128 || synth->halted()) state.SkipWithError("the voices did not stay busy");
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Engine128Voices)->Unit(benchmark::kMillisecond);

}  // namespace
