// Sanitizer soak of the whole CM-64: a module built through the front from
// the synthetic ROMs (with the shaped CM-32P reverb, so that the effect
// DSPs take every route) plays seeded random MIDI to both parts for a given
// length of emulated audio. Built like the fuzz targets (clang, address and
// undefined-behaviour sanitizers), any report ends the run; after create
// nothing may be allocated.
//
//   cm64_soak [seconds of 48 kHz audio, default 60] [seed, default 1]
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/cm64_roms.h"
#include "support/midi_soak.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/front_roms.h"

namespace {

using midi_soak::Random;

// One message: mostly notes, then controllers, programs, bends, pressure,
// all-notes-off and now and then a system exclusive data set with random
// address and data for either part's model, or for none.
unsigned randomMessage(Random& random, uint8_t* m) {
  // Channels 1-9 reach the LA part, 10-15 the PCM part (0-based).
  const uint8_t channel = uint8_t(random.below(16));
  const uint8_t a = uint8_t(random.below(128)), b = uint8_t(random.below(128));
  switch (random.below(20)) {
    case 0:
    case 1: return midi_soak::controlChange(m, channel, a, b);
    case 2: return midi_soak::programChange(m, channel, a);
    case 3: return midi_soak::pitchBend(m, channel, a, b);
    case 4: return midi_soak::pressure(random, m, channel, a, b);
    case 5: return midi_soak::controlChange(m, channel, 123, 0);
    case 6: {
      static constexpr uint8_t kModels[3] = {0x16, 0x10, 0x42};
      const unsigned data = 1 + random.below(24);
      const uint8_t model = kModels[random.below(3)];
      uint8_t body[3 + 24];
      for (unsigned i = 0; i < 3 + data; ++i) body[i] = uint8_t(random.below(128));
      return midi_soak::rolandExclusive(m, 0x10, model, 0x12, body, 3 + data);
    }
    default: return midi_soak::note(random, m, channel, a, b);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const cm64_roms::Module module = cm64_roms::makeShapedPcmModule();
  auto* roms = new cm64::Roms(module.identity);
  for (const cm64_roms::Bytes& image : module.set(cm64sim::SynthModel::Cm64)) {
    if (!image.empty()) cm64::add_rom(roms, cm64_roms::Bytes(image));
  }
  const char* error = "";
  if (!cm64::create(roms, cm64_roms::Bytes(), error)) {
    std::fprintf(stderr, "cm64_soak: create failed: %s\n", error);
    return 1;
  }
  Random random(seed);
  uint8_t message[64];
  const midi_soak::Tally tally = midi_soak::play(
      seconds, random, [&](long) { cm64::midi(message, randomMessage(random, message)); },
      [](int16_t* out, int frames) { cm64::render(out, frames); }, [] { return true; });
  cm64::destroy();
  cm64::forget_roms();
  return midi_soak::verdict("cm64_soak", tally);
}
