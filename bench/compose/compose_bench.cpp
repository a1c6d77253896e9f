// The line compositor over a whole 768 x 512 frame with every line redrawn
// and every layer on: text, 128 sprites, both BG planes and the graphic
// screen, once per colour mode, in the host's best form and in each form
// forced.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "machine/compose.h"

namespace {

struct Frame {
  std::vector<uint16_t> tvram = std::vector<uint16_t>(4 * 65536);
  std::vector<uint16_t> gvram = std::vector<uint16_t>(262144);
  std::vector<uint16_t> pcg = std::vector<uint16_t>(16384);
  std::vector<uint16_t> sprite = std::vector<uint16_t>(16384);
  std::vector<uint16_t> palette = std::vector<uint16_t>(512);
  std::vector<uint16_t> pixels = std::vector<uint16_t>(800 * 600);
  x68k_line_state state{};

  explicit Frame(uint16_t r0) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return uint16_t(seed >> 16);
    };
    // Sparse text (a quarter of the words set), busy graphics, patterns.
    for (auto& w : tvram) w = (next() & 3) == 0 ? next() : 0;
    for (auto& w : gvram) w = next();
    for (auto& w : pcg) w = next();
    for (auto& w : palette) w = next();
    // 128 sprites spread over the screen in all three classes; the BG
    // registers sit behind the attribute table in the same area.
    for (int n = 0; n < 128; ++n) {
      sprite[size_t(4 * n)] = uint16_t(16 + (n * 53) % 768);
      sprite[size_t(4 * n + 1)] = uint16_t(16 + (n * 97) % 512);
      sprite[size_t(4 * n + 2)] = next();
      sprite[size_t(4 * n + 3)] = uint16_t(1 + n % 3);
    }
    state.width = 768;
    state.contrast = 0xFF;
    state.line_mode = 2;
    state.text_x = 3;
    state.gr_x[1] = 100;
    state.gr_y[2] = 50;
    state.bg_base[0] = 0x4000;
    state.bg_base[1] = 0x6000;
    state.bg_x[0] = 5;
    state.bg_y[1] = 9;
    const uint16_t r1 = 0x0000 | 1 << 12 | 0 << 10 | 2 << 8 | 0xE4;  // sprites 1, text 0, graphics 2
    const uint16_t r2 = 0x007F;                                      // every page, text, sprites
    state.vc[0] = uint8_t(r0 >> 8);
    state.vc[1] = uint8_t(r0);
    state.vc[2] = uint8_t(r1 >> 8);
    state.vc[3] = uint8_t(r1);
    state.vc[4] = uint8_t(r2 >> 8);
    state.vc[5] = uint8_t(r2);
    state.crtc[40] = 0x00;
    state.crtc[41] = 0x16;
    state.sp_regs[8] = 0x02;  // BG control: shown, BG0 and BG1 on
    state.sp_regs[9] = 0x09;
  }

  void compose() {
    const x68k_video_memory memory{tvram.data(), gvram.data(), pcg.data(), sprite.data(), palette.data()};
    for (int line = 0; line < 512; ++line) {
      state.line = uint16_t(line);
      state.sp_line = line;
      x68k_compose::line(state, memory, pixels.data() + line * 800);
    }
  }
};

const char* mode_label(int64_t r0) {
  return r0 == 0 ? "16 colours, 4 pages" : r0 == 1 ? "256 colours" : "65536 colours";
}

// The best form the host has.
void BM_ComposeFrame(benchmark::State& st) {
  Frame frame(uint16_t(st.range(0)));
  for (auto _ : st) {
    frame.compose();
    benchmark::DoNotOptimize(frame.pixels.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(int64_t(st.iterations()) * 512);
  st.SetLabel(mode_label(st.range(0)));
}

// Each form the host has, forced: what hosts without the wider extensions
// run (the portable form is what an Arm core runs without NEON).
void compose_in_form(benchmark::State& st, x68k_compose::Form form) {
  Frame frame(uint16_t(st.range(0)));
  x68k_compose::use_form(form);
  for (auto _ : st) {
    frame.compose();
    benchmark::DoNotOptimize(frame.pixels.data());
    benchmark::ClobberMemory();
  }
  x68k_compose::use_form(x68k_compose::best_form());
  st.SetItemsProcessed(int64_t(st.iterations()) * 512);
  st.SetLabel(mode_label(st.range(0)));
}

const bool forms_registered = [] {
  const struct {
    x68k_compose::Form form;
    const char* name;
  } forms[] = {{x68k_compose::Form::portable, "BM_ComposeFramePortable"},
               {x68k_compose::Form::neon, "BM_ComposeFrameNeon"},
               {x68k_compose::Form::avx2, "BM_ComposeFrameAvx2"},
               {x68k_compose::Form::avx512, "BM_ComposeFrameAvx512"}};
  for (const auto& f : forms) {
    if (!x68k_compose::form_available(f.form)) continue;
    benchmark::RegisterBenchmark(f.name, compose_in_form, f.form)
        ->Arg(0)
        ->Arg(1)
        ->Arg(3)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK(BM_ComposeFrame)->Arg(0)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
