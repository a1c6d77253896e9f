// Rendering speed of the OPM engine: eight keyed channels, LFO on PM and AM,
// one emulated second per iteration. The counter "realtime" is emulated
// seconds per second of one core; the target is at least 50 for the scalar
// path.
#include <benchmark/benchmark.h>

#include "machine/fmcore/fmcore_opm.h"

namespace {

constexpr int kSamplesPerSecond = 62500;

void render_eight_channels(benchmark::State& state, bool scalar_reference) {
  fmcore::fmcore_interface intf;
  fmcore::ym2151 opm(intf);
  opm.engine().set_scalar_reference(scalar_reference);
  opm.reset();
  const auto write = [&opm](uint32_t reg, uint32_t data) {
    opm.write_address(static_cast<uint8_t>(reg));
    opm.write_data(static_cast<uint8_t>(data));
  };
  write(0x18, 0xC0);  // LFO rate
  write(0x19, 0x40);  // AMD
  write(0x19, 0xC0);  // PMD
  write(0x1B, 2);     // triangle
  for (uint32_t ch = 0; ch < 8; ++ch) {
    write(0x20 + ch, 0xC0 | (5 << 3) | ch);  // both outputs, FB 5, algorithm = channel
    write(0x28 + ch, 0x30 + 4 * ch);
    write(0x38 + ch, 0x51);                  // PMS 5, AMS 1
    for (uint32_t slot : {0u, 8u, 16u, 24u}) {
      const uint32_t op = ch + slot;
      write(0x40 + op, 0x01 + (slot >> 3));
      write(0x60 + op, slot == 24 ? 0x08 : 0x20);
      write(0x80 + op, 0x1C);
      write(0xA0 + op, 0x85);
      write(0xC0 + op, 0x02);
      write(0xE0 + op, 0x2F);
    }
    write(0x08, 0x78 | ch);
  }

  fmcore::fmcore_output<2> out[256];
  for (auto _ : state) {
    for (int done = 0; done < kSamplesPerSecond; done += 250) {
      opm.generate(out, 250);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kSamplesPerSecond);
  state.counters["realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpmEightChannelsLfo(benchmark::State& state) { render_eight_channels(state, false); }
void BM_OpmEightChannelsLfoScalar(benchmark::State& state) { render_eight_channels(state, true); }

}  // namespace

BENCHMARK(BM_OpmEightChannelsLfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpmEightChannelsLfoScalar)->Unit(benchmark::kMillisecond);
