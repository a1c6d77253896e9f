// The synth panel renderers at the sizes the panel window asks for. The
// text panel's base picture is cached, so a steady call draws the dots and
// meters over a copy of it; the first call at a new size also paints the
// captions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "runtime/mu2000_lcd.h"
#include "runtime/synth_lcd.h"

namespace {

synth_lcd::Frame busy_frame(int tick) {
  synth_lcd::Frame frame{};
  frame.lit = 1;
  for (int i = 0; i < synth_lcd::kTextLength; ++i) frame.text[i] = uint8_t(0x21 + (i + tick) % 90);
  for (int m = 0; m < 16; ++m) frame.levels[m] = uint8_t((m + tick) % 17);
  frame.background = 0xFF6F0F;
  frame.unlit_dot = 0xC85000;
  return frame;
}

void TextPanel(benchmark::State& state) {
  int width = int(state.range(0));
  int height = int(state.range(1));
  std::vector<uint16_t> pixels(size_t(width) * height);
  int tick = 0;
  for (auto _ : state) {
    synth_lcd::draw_rows(pixels.data(), width, width, height, busy_frame(tick++), 0, height);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(TextPanel)->Args({1280, 462})->Args({741, 268})->Unit(benchmark::kMillisecond);

// A size change every call: the captions are painted each time.
void TextPanelNewSize(benchmark::State& state) {
  std::vector<uint16_t> pixels(1280 * 462);
  int tick = 0;
  for (auto _ : state) {
    int height = 461 + (tick & 1);
    synth_lcd::draw_rows(pixels.data(), 1280, 1280, height, busy_frame(tick++), 0, height);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(TextPanelNewSize)->Unit(benchmark::kMillisecond);

void Mu2000Panel(benchmark::State& state) {
  std::vector<uint16_t> pixels(480 * 270);
  mu2000::Lcd lcd;
  std::memset(&lcd, 0x15, sizeof lcd);
  lcd.contrast = 4;
  for (auto _ : state) {
    mu2000_lcd::draw_rows(pixels.data(), 480, lcd, 0, 270);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(Mu2000Panel)->Unit(benchmark::kMillisecond);

}  // namespace
