// A loaded MU2000 engine on a synthetic ROM set, fed MIDI bytes on its
// input ports and rendered until what was sent has been applied. The
// driver's callbacks can be taken over by the recorder to see which notes
// start and end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/native_engine.h"
#include "tests/support/mu2000_driver_recorder.h"
#include "tests/support/mu2000_roms.h"

namespace mu2000_engine {

struct Bench {
  explicit Bench(mu2000_roms::Program program = mu2000_roms::Program(), mu2000_roms::Waves wave_roms = mu2000_roms::Waves()) {
    mu2000::Roms roms = mu2000_roms::rom_set(std::move(program), std::move(wave_roms));
    const std::vector<uint8_t>* waves[4] = {&roms.waves[0], &roms.waves[1], &roms.waves[2], &roms.waves[3]};
    loaded = engine->load(std::move(roms.program), waves);
  }

  // Bytes on one input port, as the MIDI cable delivers them.
  void send(std::initializer_list<uint8_t> bytes, int port = 0) {
    for (uint8_t b : bytes) engine->midi(b, port);
  }
  // F0, the body, F7.
  void send_sysex(std::initializer_list<uint8_t> body, int port = 0) {
    engine->midi(0xF0, port);
    for (uint8_t b : body) engine->midi(b, port);
    engine->midi(0xF7, port);
  }
  void send_sysex(const std::vector<uint8_t>& body, int port = 0) {
    engine->midi(0xF0, port);
    for (uint8_t b : body) engine->midi(b, port);
    engine->midi(0xF7, port);
  }
  // Renders until every queued event has been applied.
  void deliver() {
    float left[32], right[32];
    while (engine->event_count > 0) engine->render(left, right, 32, nullptr, nullptr);
  }
  void render(int frames) {
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    engine->render(left.data(), right.data(), frames, nullptr, nullptr);
  }
  // Replaces the engine's tone generator behind the driver by the recorder.
  mu2000_driver::Recorder& record() {
    recorder = std::make_unique<mu2000_driver::Recorder>(engine->driver);
    return *recorder;
  }
  uint8_t* part(int p) { return engine->state.parts[p]; }

  std::unique_ptr<zar2000::native_engine> engine = std::make_unique<zar2000::native_engine>();
  std::unique_ptr<mu2000_driver::Recorder> recorder;
  bool loaded = false;
};

// The XG checksum of a bulk dump body: bytes from the byte count on.
inline uint8_t xg_checksum(const std::vector<uint8_t>& from_count) {
  unsigned sum = 0;
  for (uint8_t b : from_count) sum += b;
  return uint8_t((128 - (sum & 0x7F)) & 0x7F);
}

}  // namespace mu2000_engine
