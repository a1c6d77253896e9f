#include "synth/cm64/pcm/rcc_image.h"

namespace cm64sim::pcm {

void RccImage::Out::append(uint8_t kind, uint8_t index, uint32_t value) {
  if (count >= 0 && size_t(count) < capacity) {
    items[count++] = RccEvent{kind, index, value};
  } else if (overflow) {
    ++*overflow;
  }
}

void RccImage::Out::tap(RccImage& image, int first, uint16_t t) {
  const uint32_t offset = t >= 0x4000 ? uint32_t(t - 0x4000) : t;
  for (int j = 0; j < 4; ++j) {
    uint32_t& w = image.words[size_t((first + j) & 255)];
    w = (w & 0x3FFF) | ((offset >> (12 - 4 * j)) & 0xF) << 14;
  }
  for (int j = 0; j < 4; ++j) append(2, uint8_t(first + j), image.words[size_t((first + j) & 255)]);
}

int RccImage::powerOn(std::span<RccEvent> out, bool) {
  words.fill(0);
  system.fill(0);
  stateBytes.fill(0);
  systemByte1 = systemByte2 = stateByte = passCount = 0;
  stateWords.fill(0);
  overflow = 0;

  Out o{out.data(), out.size(), &overflow, 0};
  o.append(5, 0, 0xFF);  // silence while the program loads
  o.append(0, 12, 0);
  o.append(0, 13, 0x0C);  // two's-complement inputs, outputs off
  for (int r = 0; r < 32; ++r) o.append(1, uint8_t(r), 0);
  for (uint32_t j = 0; j < 256; ++j) {
    const uint32_t at = kProgramAt + 3 * j;
    const uint32_t w = uint32_t(program.at(at)) << 16 | uint32_t(program.at(at + 1)) << 8 | program.at(at + 2);
    words[j] = w;
    o.append(2, uint8_t(j), w);
  }
  o.append(0, 13, 0x4C);  // outputs on

  for (size_t i = 0; i < system.size(); ++i) system[i] = program.at(kSystemAt + i);
  stateBytes = {0x01, 0xFF};
  systemByte1 = program.at(0x4803);
  systemByte2 = program.at(0x4804);

  // Step 28 becomes a unit-gain copy of register 2 (tap nibble 3), step 92
  // the same with nibble 0.
  words[28] = 0xC408;
  o.append(2, 28, 0xC408);
  words[92] = 0x408;
  o.append(2, 92, 0x408);
  o.tap(*this, 68, 5);
  o.append(0, 13, 0x4C);
  stateWords[0] = 256;
  o.append(5, 0, 0);  // full level
  return o.count;
}

}  // namespace cm64sim::pcm
