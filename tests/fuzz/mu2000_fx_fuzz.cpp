// libFuzzer target: the MU2000's effects configured from a program ROM
// whose effect tables the input overwrites, then driven by XG effect
// messages and notes. Each input first lays bytes over the type, record,
// reverb, level and routing tables (restored afterwards), then sends its
// messages, each followed by a short render, and renders on until the
// effect blocks have started. Every output sample must be finite and in
// [-1, 1); the sanitizers catch any read outside the ROM image, the effect
// memories or the delay lines.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/mu2000_roms.h"
#include "synth/mu2000/engine/native_engine.h"

namespace {

using zar2000::native_engine;

// The effect table areas of the program ROM that the input may overwrite.
struct area {
  uint32_t begin, end;
};
constexpr area AREAS[] = {
    {0x162AC4, 0x1640C0},  // kind, range, reverb and chorus record tables
    {0x168CF0, 0x16A100},  // defaults of kinds 0 and 17
    {0x179000, 0x189900},  // effect records and defaults
    {0x18989C, 0x18C000},  // LFO codes, filter, level, curve, pan and type tables
    {0x18E0E4, 0x18EC10},  // V-flanger LFO, gain and all-pass tables
    {0x18EF0C, 0x190000},  // reverb time, comb, all-pass and room tables
    {0x1932EA, 0x1943AA},  // V-flanger waveform
    {0x198500, 0x19E000},  // carrier, curve, slice wave and phase tables
    {0x1B1440, 0x1B9A40},  // extra insertion records, part and send levels
};

mu2000_roms::Program fuzz_program(mu2000_roms::Waves& waves) {
  mu2000_roms::Program program;
  mu2000_roms::playable_voices(program, waves);
  program.effect_tables().reverb_tables().routing_tables();
  for (int m = 0; m < 128; ++m) program.effect_kind(0, m, uint8_t(m % 32)).effect_kind(1, m, uint8_t((m * 7) % 32));
  program.reverb_type(1, 0, 1).reverb_type(1, 1, 10).chorus_type(65, 0, 1);
  return program;
}

struct fixture {
  native_engine engine;
  std::vector<uint8_t> pristine;
  uint8_t* rom = nullptr;
};

fixture& built() {
  static fixture* f = [] {
    auto* x = new fixture();
    mu2000_roms::Waves waves;
    mu2000_roms::Program program = fuzz_program(waves);
    mu2000::Roms roms = mu2000_roms::rom_set(std::move(program), std::move(waves));
    const std::vector<uint8_t>* w[4] = {&roms.waves[0], &roms.waves[1], &roms.waves[2], &roms.waves[3]};
    x->pristine = roms.program;
    if (!x->engine.load(std::move(roms.program), w)) std::abort();
    // The harness owns the only engine: it may change its ROM image between
    // inputs, never while the engine runs.
    x->rom = const_cast<uint8_t*>(x->engine.program->data());
    return x;
  }();
  return *f;
}

void render_checked(native_engine& e, int frames) {
  float left[256], right[256];
  while (frames > 0) {
    const int n = std::min(frames, 256);
    e.render(left, right, n, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
      for (float v : {left[i], right[i]}) {
        if (!std::isfinite(v) || v < -1.0f || v >= 1.0f) std::abort();
      }
    }
    frames -= n;
  }
}

void send_xg(native_engine& e, std::initializer_list<uint8_t> body) {
  e.midi(0xF0, 0);
  for (uint8_t b : {uint8_t(0x43), uint8_t(0x10), uint8_t(0x4C)}) e.midi(b, 0);
  for (uint8_t b : body) e.midi(b, 0);
  e.midi(0xF7, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fixture& f = built();
  native_engine& e = f.engine;
  size_t at = 0;
  // Overlay: a count, then (area, offset high, offset low, value) groups.
  const int writes = size > 0 ? data[at++] % 48 : 0;
  std::vector<std::pair<uint32_t, uint8_t>> touched;
  for (int w = 0; w < writes && at + 4 <= size; ++w, at += 4) {
    const area& a = AREAS[data[at] % std::size(AREAS)];
    const uint32_t offset = a.begin + (uint32_t(data[at + 1]) << 8 | data[at + 2]) * 7 % (a.end - a.begin);
    f.rom[offset] = data[at + 3];
    touched.push_back({offset, f.pristine[offset]});
  }
  e.event_head = e.event_count = e.sysex_used = 0;
  for (auto& port : e.ports) port = native_engine::midi_port{};
  e.device_number = 16;
  e.receive_system_on = e.receive_sysex = e.receive_bank_select = 1;
  e.xg_reset(false);
  for (int p = 0; p < 4; ++p) send_xg(e, {0x08, uint8_t(p), 0x13, 0x60});  // some reverb send

  // Messages: three bytes each.
  for (; at + 3 <= size; at += 3) {
    const uint8_t k = data[at], a = data[at + 1] & 0x7F, v = data[at + 2] & 0x7F;
    switch (k % 6) {
      case 0: send_xg(e, {0x02, 0x01, a, v}); break;
      case 1: send_xg(e, {0x02, 0x01, uint8_t(0x40 + a % 0x36), v}); break;
      case 2: send_xg(e, {0x02, 0x40, uint8_t(a % 0x15), v}); break;
      case 3: send_xg(e, {0x03, uint8_t((k >> 3) % 4), a, v}); break;
      case 4: send_xg(e, {0x08, uint8_t((k >> 3) % 4), uint8_t(0x0E + a % 7), v}); break;
      default:
        e.midi(uint8_t(0x90 | ((k >> 3) % 4)), 0);
        e.midi(uint8_t(36 + a % 48), 0);
        e.midi(v, 0);
        break;
    }
    render_checked(e, 64 + (k & 0x40 ? 512 : 0));
  }
  // Past the longest start delay, with notes sounding through the effects.
  e.midi(0x90, 0), e.midi(60, 0), e.midi(100, 0);
  render_checked(e, 24000);
  e.midi(0x80, 0), e.midi(60, 0), e.midi(0, 0);
  render_checked(e, 2048);
  for (const auto& [offset, value] : touched) f.rom[offset] = value;
  return 0;
}
