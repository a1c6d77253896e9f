// libFuzzer target: CM-64 ROM recognition, control-ROM parsing and card
// decoding.
//
// Random bytes never match a digest, so the target builds an identity
// record that knows the input: as a whole image of a role picked by byte 0,
// as pieces of a pair, and as a card. The control ROM is a fixed patterned
// image (hashed once) known as an MT-32 version whose layout is taken from
// the input's first 120 bytes: table addresses and counts of any size, and
// through them timbre pointers read from anywhere in the image. Every read
// must stay inside the image; the sanitizers catch any read past its end.
// Card decoding fills a whole 512 KiB window, so only some inputs take it.
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "synth/cm64/la/cm32l_rom.h"
#include "synth/cm64/pcm/cm32p_rom.h"
#include "synth/cm64/rom_collector.h"

namespace {

using namespace cm64sim;
using Bytes = std::vector<uint8_t>;

uint32_t le32(std::span<const uint8_t> in, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v |= uint32_t(at + i < in.size() ? in[at + i] : 0) << (8 * i);
  return v;
}

const Bytes& controlImage() {
  static const Bytes image = [] {
    Bytes b(kControlRomBytes);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t((i * 2654435761u) >> 11);
    return b;
  }();
  return image;
}

const Digest& controlDigest() {
  static const Digest d = cm64sim::sha256(controlImage());
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  const Bytes image(in.begin(), in.end());
  const uint8_t pick = size ? data[0] : 0;

  RomIdentity id = builtInIdentity();
  const Digest whole = cm64sim::sha256(in);
  id.roms[size_t(pick % kKnownRomCount)].digest = whole;
  id.cards[0] = whole;
  const size_t half = size / 2;
  const int pair = pick % kPairCount;
  for (KnownRom& rom : id.roms) {
    if (rom.pair == pair) rom.digest = cm64sim::sha256(rom.half ? in.subspan(half) : in.first(half));
  }
  // The layout from the input, with addresses reaching past the image and
  // counts of any size.
  RomLayout layout{};
  for (int e = 0; e < kLayoutEntries; ++e) layout[size_t(e)] = le32(in, 4 * size_t(e)) % 0x30000;
  id.mt32Versions[0].digest = controlDigest();
  id.mt32Versions[0].layout = layout;

  RomMatch matches[2];
  identifyRom(in, matches, id);
  RomCollector collector(id);
  collector.add(Bytes(image));
  collector.add(Bytes(in.begin(), in.begin() + std::ptrdiff_t(half)));
  collector.add(Bytes(in.begin() + std::ptrdiff_t(half), in.end()));
  const RomSet set = collector.take();
  (void)seen_model(le32(in, 0));

  Cm32lRom rom;
  // The MT-32 load hashes 64 KiB: one input in four.
  if (pick % 4 == 1 && rom.load(controlImage(), true, id)) {
    for (int n = 0; n < 64; ++n) {
      (void)rom.presetTimbre(n % 4, n);
      (void)rom.pcmEntry(le32(in, size_t(n)));
      (void)rom.rhythmSetup(uint32_t(n) * 977u);
    }
  }
  rom.load(image, false, id);

  if (size > 1 && data[1] == 0xC4) {
    (void)pcm::decodeCardImage(in, id);
    pcm::Cm32pRom pcmRom;
    pcmRom.load(set, in, id);
  }
  return 0;
}
