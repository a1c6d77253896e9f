// libFuzzer target: the LA reverb from any 32 KiB reverb ROM.
//
// Byte 0 picks how the input becomes the image: its program half filled
// with the input repeated (random microprograms, most of which the plan
// compiler refuses), or a ROM whose every program writes the input once,
// patched at the (offset, value) triples that follow (mostly programs that
// compile). A ROM that loads then renders blocks of a feed taken from the
// input, switching programs between blocks: every output must stay within
// the clamps, and rendering must allocate nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/allocation_counter.h"
#include "synth/cm64/la/la_reverb.h"

namespace {

using namespace cm64sim;

constexpr size_t kRom = 32768, kPrograms = 0x4000;

std::vector<uint8_t> imageFrom(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image(kRom, 0);
  const uint8_t* body = data + 1;
  const size_t bodySize = size - 1;
  if ((data[0] & 1) == 0) {
    if (bodySize == 0) return image;
    for (size_t i = 0; i < kPrograms; ++i) image[kPrograms + i] = body[i % bodySize];
    return image;
  }
  for (size_t step = 0; step < kPrograms / 4; ++step) {
    uint8_t* s = &image[kPrograms + 4 * step];
    // Step 0 of each program writes the right input at its own address;
    // the rest read without access.
    const bool first = step % 64 == 0;
    s[0] = uint8_t(step * 37);
    s[1] = first ? 0x01 : 0x06;
    s[2] = uint8_t((step >> 3) & 0x3F);
  }
  for (size_t i = 0; i + 3 <= bodySize; i += 3) {
    const size_t at = (size_t(body[i]) | size_t(body[i + 1]) << 8) & (kPrograms - 1);
    image[kPrograms + at] = body[i + 2];
  }
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> image = imageFrom(data, size);
  LaReverb reverb;
  if (!reverb.load(image)) {
    if (reverb.hasPrograms()) std::abort();  // a failed load leaves no plans
    return 0;
  }
  LaBusFrame frames[32];
  float left[32], right[32];
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < size; ++i) x = x * 33u ^ data[i];
  allocation_counter::Scope scope;
  for (int block = 0; block < 48; ++block) {
    if (block % 8 == 0) reverb.selector = data[(size_t(block) / 8) % size];
    for (auto& f : frames) {
      for (auto& lane : f.lane) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        lane = block < 24 ? int16_t(x) : int16_t(x & 1);  // then silence
      }
    }
    reverb.block(frames, left, right, 32);
    for (int k = 0; k < 32; ++k) {
      if (!(left[k] >= -32768.0f && left[k] <= 32767.0f)) std::abort();
      if (!(right[k] >= -32768.0f && right[k] <= 32767.0f)) std::abort();
    }
  }
  if (scope.allocations() != 0) std::abort();
  return 0;
}
