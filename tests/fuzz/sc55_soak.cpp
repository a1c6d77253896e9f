// Sanitizer soak of the whole SC-55: a module built through the front from
// the playable synthetic ROMs plays seeded random MIDI for a given length of
// emulated audio: random bytes, and well-formed channel messages (notes,
// every controller number, RPN and NRPN, programs, bends, pressure) and GS
// messages (data sets across the system, effects, part, drum, bulk and drum
// nibble blocks, requests, resets, GM on). Built like the fuzz targets
// (clang, address and undefined-behaviour sanitizers), any report ends the
// run; it fails if the engine halts, if anything was allocated after create
// or if nothing was heard.
//
//   sc55_soak [seconds of 48 kHz audio, default 60] [seed, default 1]
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/midi_soak.h"
#include "support/sc55_roms.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/sc55.h"

namespace {

using midi_soak::Random;

// A Roland system exclusive message to the GS model with its checksum,
// which is wrong now and then.
unsigned gsMessage(Random& random, uint8_t command, const uint8_t* body, unsigned length, uint8_t* m) {
  const uint8_t device = random.below(8) ? 0x10 : uint8_t(random.below(2) ? 0x7F : random.below(32));
  const unsigned n = midi_soak::rolandExclusive(m, device, 0x42, command, body, length);
  if (random.below(20) == 0) m[n - 2] = random.data();
  return n;
}

// A GS data set or request somewhere in the map the unit answers to.
unsigned gsDataSet(Random& random, uint8_t* m) {
  uint8_t body[3 + 160];
  switch (random.below(8)) {
    case 0: body[0] = 0x40, body[1] = 0x00, body[2] = random.data(); break;          // system
    case 1: body[0] = 0x40, body[1] = 0x01, body[2] = uint8_t(0x30 + random.below(16)); break;  // effects
    case 2: body[0] = 0x40, body[1] = 0x01, body[2] = random.data(); break;          // patch common
    case 3: body[0] = 0x40, body[1] = uint8_t(0x10 + random.below(16)), body[2] = random.data(); break;  // parts
    case 4: body[0] = 0x40, body[1] = uint8_t(0x20 + random.below(16)), body[2] = random.data(); break;
    case 5: body[0] = 0x41, body[1] = random.data(), body[2] = random.data(); break;  // drum setup
    case 6: body[0] = 0x48, body[1] = random.data(), body[2] = random.data(); break;  // bulk
    default: body[0] = 0x49, body[1] = random.data(), body[2] = random.data(); break;  // drum nibbles
  }
  if (random.below(16) == 0) {
    // A request: address and size.
    body[3] = 0, body[4] = random.data(), body[5] = random.data();
    return gsMessage(random, 0x11, body, 6, m);
  }
  const unsigned length = 1 + (random.below(8) == 0 ? random.below(160) : random.below(4));
  for (unsigned i = 0; i < length; ++i) body[3 + i] = random.data();
  return gsMessage(random, 0x12, body, 3 + length, m);
}

unsigned randomMessage(Random& random, uint8_t* m) {
  const uint8_t channel = uint8_t(random.below(16));
  const uint8_t a = random.data(), b = random.data();
  switch (random.below(24)) {
    case 0:
    case 1:
    case 2: {
      const uint8_t number = random.below(3) ? uint8_t(random.below(16) == 0 ? 120 + random.below(8) : a) : 64;
      return midi_soak::controlChange(m, channel, number, b);
    }
    case 3: {
      // RPN or NRPN, then a data entry or increment.
      static constexpr uint8_t kParameter[2][2] = {{101, 100}, {99, 98}};
      const int kind = int(random.below(2));
      unsigned n = 0;
      for (int i = 0; i < 2; ++i)
        n += midi_soak::controlChange(m + n, channel, kParameter[kind][i],
                                      random.below(2) ? uint8_t(random.below(3)) : random.data());
      // Data entry, its low byte, increment or decrement.
      static constexpr uint8_t kEntry[4] = {6, 38, 96, 97};
      return n + midi_soak::controlChange(m + n, channel, kEntry[random.below(4)], b);
    }
    case 4: return midi_soak::programChange(m, channel, a);
    case 5: return midi_soak::pitchBend(m, channel, a, b);
    case 6: return midi_soak::pressure(random, m, channel, a, b);
    case 7:
    case 8:
      return gsDataSet(random, m);
    case 9: {
      if (random.below(30) != 0) break;
      if (random.below(2)) {
        const uint8_t reset[4] = {0x40, 0x00, 0x7F, 0x00};
        return gsMessage(random, 0x12, reset, 4, m);
      }
      const uint8_t gmOn[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
      for (unsigned i = 0; i < 6; ++i) m[i] = gmOn[i];
      return 6;
    }
    case 10: {
      // Random bytes, a system exclusive start half the time.
      const unsigned n = 1 + random.below(24);
      for (unsigned i = 0; i < n; ++i) m[i] = uint8_t(random.below(256));
      if (random.below(2)) m[0] = 0xF0;
      return n;
    }
    default:
      break;
  }
  return midi_soak::note(random, m, channel, a, b);
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  sc55_roms::DumpSet dumps = sc55_roms::make_playable_dumps(3);
  const char* error = "";
  if (!gs55::detail::create(std::move(dumps.roms), error, nullptr, dumps.identity)) {
    std::fprintf(stderr, "sc55_soak: create failed: %s\n", error);
    return 1;
  }
  Random random(seed);
  // The last messages sent, for the report of a halt.
  constexpr int kKept = 8;
  uint8_t kept[kKept][256];
  unsigned keptLength[kKept] = {};
  const midi_soak::Tally tally = midi_soak::play(
      seconds, random,
      [&](long n) {
        uint8_t* message = kept[n % kKept];
        keptLength[n % kKept] = randomMessage(random, message);
        gs55::midi(message, keptLength[n % kKept]);
      },
      [](int16_t* out, int frames) { gs55::render(out, frames); }, [] { return gs55::ready(); });
  gs55::detail::forget_everything();
  if (tally.halted) {
    std::fprintf(stderr, "sc55_soak: the last messages before the halt:\n");
    for (long k = tally.messages > kKept ? tally.messages - kKept : 0; k < tally.messages; ++k) {
      for (unsigned i = 0; i < keptLength[k % kKept]; ++i) std::fprintf(stderr, " %02X", kept[k % kKept][i]);
      std::fprintf(stderr, "\n");
    }
  }
  return midi_soak::verdict("sc55_soak", tally);
}
