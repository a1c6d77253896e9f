// A minute of engine time under a stream of random bytes and well-formed
// messages (notes, controllers, programs, GS data sets across the map,
// user memory, drum maps, mode changes, resets). Nothing may fault: run it
// in the sanitizer build for the memory checks.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/synth/sc88pro/synth_support.h"

namespace {

TEST(Sc88Soak, AMinuteOfRandomAndWellFormedMessages) {
  auto synth = sc88pro_test::makeSynth();
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed](int n) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return int(seed % uint64_t(n));
  };
  const uint32_t gsBlocks[] = {0x400000, 0x400100, 0x401000, 0x401100, 0x402000, 0x404000, 0x410000, 0x411000,
                               0x500000, 0x501000, 0x200000, 0x210000, 0x280000, 0x290000, 0x0C2000, 0x000100};
  std::vector<float> left(512), right(512);
  std::vector<uint8_t> bytes;
  const uint64_t minute = 60 * 32000;
  uint64_t busyFrames = 0;
  while (synth->frameCounter() < minute) {
    const int kind = next(10);
    const int port = next(4) == 0 ? 1 : 0;
    bytes.clear();
    if (kind <= 3) {
      const uint8_t status = uint8_t(0x80 + 16 * next(7) + next(16));
      bytes = {status, uint8_t(next(128)), uint8_t(next(128))};
      if (next(3) == 0) bytes[1] = uint8_t(next(2) == 0 ? 120 + next(8) : 96 + next(8));
    } else if (kind <= 5) {
      const uint32_t address = gsBlocks[next(16)] | uint32_t(next(128)) | uint32_t(next(16)) << 8;
      std::vector<uint8_t> data(size_t(1 + next(next(8) == 0 ? 130 : 4)));
      for (uint8_t& d : data) d = uint8_t(next(128));
      bytes = gs88::gsDataSetMessage(address & 0x7F7F7F, data, 0x10);
    } else if (kind == 6) {
      const int n = 1 + next(24);
      for (int i = 0; i < n; ++i) bytes.push_back(uint8_t(next(256)));
      if (next(2) == 0) bytes[0] = 0xF0;
    } else if (kind == 7 && next(40) == 0) {
      bytes = gs88::gsDataSetMessage(next(2) == 0 ? 0x40007F : 0x00007F, {uint8_t(next(2))}, 0x10);
    }
    if (!bytes.empty()) {
      if (bytes[0] == 0xF0) {
        synth->systemExclusive(bytes.data(), unsigned(bytes.size()), port);
      } else if (port == 0) {
        gs88::decodeMidiMessage(*synth, bytes.data(), unsigned(bytes.size()));
      } else if ((bytes[0] & 0xF0) == 0x90) {
        synth->noteOn(bytes[0] & 15, bytes[1] & 127, bytes[2] & 127, 1);
      }
    }
    const int frames = kind >= 8 ? next(512) : next(40);
    synth->render(left.data(), right.data(), frames);
    for (int i = 0; i < frames; ++i) {
      ASSERT_TRUE(std::isfinite(left[size_t(i)]) && std::fabs(left[size_t(i)]) <= 1.0f);
      ASSERT_TRUE(std::isfinite(right[size_t(i)]) && std::fabs(right[size_t(i)]) <= 1.0f);
    }
    ASSERT_LE(synth->voicesInUse(), synth->voiceCount());
    if (synth->voicesInUse() > 0) busyFrames += uint64_t(frames);
  }
  // The stream keeps voices sounding for most of the minute.
  EXPECT_GT(busyFrames, minute / 2);
  RecordProperty("busy_frames", std::to_string(busyFrames));
}

}  // namespace
