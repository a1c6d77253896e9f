// How long the SC-55 takes to load a real SoundFont: Debian's banks
// (installed by the bootstrap) through `gs55::set_waves` on the playable
// synthetic ROM set, as when the user picks one: the reader, the re-encoding
// into wave banks and the engine's rebuild. `BM_SetWavesRom` is the rebuild
// on the ROM's waves; `BM_OpenSoundFont` times the reader alone. A bank that is not installed is reported as skipped.
#include <benchmark/benchmark.h>

#include <string>

#include "support/debian_soundfonts.h"
#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/soundfont.h"

namespace {

namespace deb = debian_soundfonts;

void engineOnRomWaves() {
  static bool created = false;
  if (created) return;
  const sc55_roms::DumpSet dumps = sc55_roms::make_playable_dumps(3);
  gs55::Roms roms;
  for (int i = 0; i < gs55::Roms::kSlots; ++i) roms.slots[i] = dumps.roms.slots[i];
  const char* error = "";
  created = gs55::detail::create(std::move(roms), error, nullptr, dumps.identity);
}

void BM_SetWaves(benchmark::State& state, deb::Bank bank) {
  if (const std::string why = deb::missing(bank); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  engineOnRomWaves();
  uint64_t bytes = 0;
  for (auto _ : state) {
    deb::File file(bank.path);
    const gs55::WaveSource waves{&file, &deb::File::read};
    const char* error = "";
    if (!gs55::set_waves(&waves, error)) {
      state.SkipWithError(error);
      return;
    }
    bytes = file.bytesRead();
  }
  const char* refused = gs55::wave_error();
  state.SetLabel(refused ? std::string("refused: ") + refused : "SoundFont waves");
  state.counters["MiB_read"] = double(bytes) / 1048576;
  state.counters["regions"] = gs55::wave_info().counts[3];
}

// The same rebuild on the ROM's own waves, for comparison.
void BM_SetWavesRom(benchmark::State& state) {
  engineOnRomWaves();
  for (auto _ : state) {
    const char* error = "";
    if (!gs55::set_waves(nullptr, error)) {
      state.SkipWithError(error);
      return;
    }
  }
}
BENCHMARK(BM_SetWavesRom)->Unit(benchmark::kMillisecond);

void BM_OpenSoundFont(benchmark::State& state, deb::Bank bank) {
  if (const std::string why = deb::missing(bank); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    deb::File file(bank.path);
    sc55::SoundFont font;
    benchmark::DoNotOptimize(font.open({&file, &deb::File::read}));
  }
}

const bool registered = [] {
  for (const deb::Bank& bank : deb::kBanks) {
    benchmark::RegisterBenchmark((std::string("BM_SetWaves/") + bank.name).c_str(), BM_SetWaves, bank)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_OpenSoundFont/") + bank.name).c_str(), BM_OpenSoundFont, bank)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
