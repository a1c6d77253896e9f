// libFuzzer target: MIDI bytes into the MU2000 engine on its five input
// ports, rendered between them so that the queued events are applied:
// channel messages to the parts and the driver, system exclusive through
// the model handlers, the parameter memory, resets and the effect blocks.
//
// The input is a run of chunks: a control byte (port, chunk length up to
// 61 bytes, and how long to render afterwards), then the chunk's bytes.
// Control bytes of one form wrap their chunk in F0, one of the headers the
// engine answers to and F7, which reaches the parameter memory far sooner
// than random bytes would. A port keeps its running status and any
// unfinished system exclusive from one chunk to the next. After every render the queue must stay sorted,
// hold at most 4096 events and keep its bodies inside the 128 KiB pool;
// the sanitizers catch any access outside the engine's memory.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <vector>

#include "support/mu2000_roms.h"
#include "synth/mu2000/engine/native_engine.h"

namespace {

using zar2000::native_engine;

// A program ROM with a playable voice on bank 0 program 0, a drum kit with
// one drum voice, and kit names, so that notes reach the driver's paths.
mu2000_roms::Program fuzz_program() {
  mu2000_roms::Program program;
  mu2000_roms::simple_wave(program, 5);
  program.melodic_voice(0x210000, 0x03, 127, {mu2000_roms::simple_element(5), mu2000_roms::simple_element(5)});
  program.voice(0, 0, (0x210000 - 0x200EE0) / 2, {});
  program.voice(0, 1, 0x1E000, {});  // past the voice area
  program.kit(127, 0, 1, "Standard").kit(126, 0, 2, "SFX");
  program.drum_kit(36, 0x2A1000);
  for (int note = 0; note < 128; ++note) program.drum_entry(0x2A1000, note, note == 38 ? 0x0100 : 0xFFFF);
  mu2000_roms::Bytes drum(23, 64);
  drum[10] = 1;
  program.drum_voice(0x0100, drum);
  return program;
}

native_engine& engine() {
  static native_engine* built = [] {
    auto* e = new native_engine();
    mu2000::Roms roms = mu2000_roms::rom_set(fuzz_program());
    const std::vector<uint8_t>* waves[4] = {&roms.waves[0], &roms.waves[1], &roms.waves[2], &roms.waves[3]};
    if (!e->load(std::move(roms.program), waves)) std::abort();
    return e;
  }();
  return *built;
}

// Headers of the system exclusive messages the engine takes.
struct header {
  uint8_t bytes[4];
  int length;
};
constexpr header HEADERS[] = {
    {{0x43, 0x10, 0x4C}, 3}, {{0x43, 0x00, 0x4C}, 3},       {{0x41, 0x10, 0x42, 0x12}, 4}, {{0x7E, 0x7F, 0x09}, 3},
    {{0x7F, 0x7F, 0x04, 0x01}, 4}, {{0x43, 0x10, 0x49}, 3}, {{0x43, 0x00, 0x49}, 3},       {{0x43, 0x20, 0x4C}, 3},
    {{0x43, 0x30, 0x59}, 3}, {{0x43, 0x00, 0x59}, 3},       {{0x43, 0x11, 0x4C}, 3},       {{0x43, 0x10, 0x4C, 0x08}, 4},
    {{0x43, 0x10, 0x4C, 0x02}, 4}, {{0x43, 0x10, 0x4C, 0x03}, 4}, {{0x41, 0x10, 0x42, 0x12}, 4}, {{0x7E, 0x00, 0x09}, 3},
};

void check_queue(const native_engine& e) {
  if (e.event_count > native_engine::kEvents || e.sysex_used > native_engine::kSysexPoolBytes) std::abort();
  for (uint32_t i = 0; i < e.event_count; ++i) {
    const native_engine::event& ev = e.events[(e.event_head + i) % native_engine::kEvents];
    if (ev.kind == native_engine::kSystemExclusive && uint64_t(ev.pool_offset) + ev.length > e.sysex_used) std::abort();
    if (i > 0 && e.events[(e.event_head + i - 1) % native_engine::kEvents].time > ev.time) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  native_engine& e = engine();
  // Every input starts from the same state.
  e.event_head = e.event_count = e.sysex_used = 0;
  e.overflow = 0;
  for (auto& port : e.ports) port = native_engine::midi_port{};
  e.device_number = 16;
  e.receive_system_on = e.receive_sysex = e.receive_bank_select = 1;
  e.set_part_mute(0, 0);
  e.xg_reset(false);

  float left[256], right[256];
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    const int port = (control & 7) % 5;
    const bool wrapped = (control & 0x78) == 0x78;
    const size_t length = std::min<size_t>(size - at, size_t((control >> 3) & 0x0F) * 4 + 1);
    if (wrapped && length > 0) {
      // The chunk's first byte picks the header; data bytes keep 7 bits.
      const header& h = HEADERS[data[at] % std::size(HEADERS)];
      e.midi(0xF0, port);
      for (int i = 0; i < h.length; ++i) e.midi(h.bytes[i], port);
      for (size_t i = 1; i < length; ++i) e.midi(data[at + i] & 0x7F, port);
      e.midi(0xF7, port);
    } else {
      for (size_t i = 0; i < length; ++i) e.midi(data[at + i], port);
    }
    at += length;
    e.render(left, right, control & 0x80 ? 256 : 16, nullptr, nullptr);
    check_queue(e);
  }
  // Drain what is left, as the synth thread would over the next blocks.
  for (int block = 0; block < 4096 && e.event_count > 0; ++block) {
    e.render(left, right, 256, nullptr, nullptr);
    check_queue(e);
  }
  return 0;
}
