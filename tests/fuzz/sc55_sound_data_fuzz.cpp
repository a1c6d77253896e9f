// libFuzzer target: the SC-55's readers of sound data, the native image,
// the sample-bank image and the patch-record scanner.
//
// Input byte 0 picks how the rest is used: odd, as the bytes themselves;
// even, as damage to a version-15 image with the fixture's tables (groups of
// a 24-bit offset and a value, then a cut of the length), which reaches the
// patch, bank and group checks far sooner than random bytes would.
//
// Whatever a reader accepts must encode to an image that reads again and
// encodes to the same bytes (the first encoding may differ from the input:
// records are sorted, and an image with wide samples but no extension in use
// comes back narrow); the scanner's records must lie inside the input. The sanitizers catch any read outside it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/sample_bank.h"
#include "synth/sc55/sc55_patch.h"
#include "synth/sc55/sound_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture's tables with a bank cut to three of its groups, so that a run
// stays quick under the sanitizers.
const Bytes& seed() {
  static const Bytes image = [] {
    sc55_roms::SoundContent content = sc55_roms::expected_content(sc55_roms::make_rom_pair(1));
    const std::vector<sc55::SampleBank::Group> groups(content.bank.groups().begin(),
                                                      content.bank.groups().begin() + 3);
    std::vector<sc55::SampleBank::Sample> samples;
    for (const sc55::SampleBank::Sample& sample : content.bank.samples()) {
      bool used = false;
      for (const auto& g : groups) {
        for (int key = 0; key < 128; ++key) used = used || g.sampleNumber(g.zoneOf(uint8_t(key))) == sample.number;
      }
      if (used) samples.push_back(sample);
    }
    if (!content.bank.load(groups, samples)) std::abort();
    for (Bytes* records : {&content.primary_records, &content.extra_records}) {
      for (size_t r = 0; r * 216 < records->size(); ++r) {
        const Bytes record = sc55_roms::patch_record("TONE", groups[r % 3].number, r % 2 ? 0xFFFF : groups[0].number);
        std::copy(record.begin(), record.end(), records->begin() + 216 * r);
      }
    }
    return sc55_roms::encode(content);
  }();
  return image;
}

Bytes reencode(const sc55::SoundData& data, const Bytes& image) {
  const sc55::SoundData::Storage& s = data.storage();
  const auto layout = sc55::SoundData::layout(image.data(), image.size());
  const bool extra = layout->version == 15;
  return sc55::SoundData::encode(&image[8], sc55::SoundData::kPatchRecordsSize, s.velocityCurves, s.sampleBank,
                                 s.tables, extra ? &image[layout->tablesEnd] : nullptr,
                                 extra ? sc55::SoundData::kExtraRecordsSize : 0);
}

void check_image(const Bytes& image) {
  sc55::SoundData data;
  if (!data.loadEncoded(image.data(), image.size())) return;
  const Bytes once = reencode(data, image);
  sc55::SoundData again;
  if (once.empty() || !again.loadEncoded(once.data(), once.size())) std::abort();
  if (reencode(again, once) != once) std::abort();
}

void check_bank(const Bytes& bytes) {
  sc55::SampleBank bank;
  if (!bank.loadEncoded(bytes.data(), bytes.size())) return;
  const Bytes encoded = bank.encode();
  sc55::SampleBank again;
  if (!again.loadEncoded(encoded.data(), encoded.size()) || again.encode() != encoded) std::abort();
}

void check_scanner(const Bytes& bytes) {
  auto table = std::make_unique<SC55PatchTable>();
  if (!table->load(bytes.data(), bytes.size(), sc55::rom::v121)) {
    if (table->count != 0) std::abort();
    return;
  }
  if (table->count < 8 || table->count > 256) std::abort();
  if (uint64_t(table->baseOffset) + uint64_t(table->count) * 216 > bytes.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Bytes bytes;
  if (data[0] & 1) {
    bytes.assign(data + 1, data + size);
    check_bank(bytes);
    check_scanner(bytes);
  } else {
    bytes = seed();
    size_t i = 1;
    for (; i + 4 <= size; i += 4) {
      const size_t at = size_t(data[i] | data[i + 1] << 8 | data[i + 2] << 16);
      if (at < bytes.size()) bytes[at] = data[i + 3];
    }
    if (i < size) bytes.resize(bytes.size() - data[i] % 64);
    constexpr size_t kBank = 151484;
    if (bytes.size() > kBank) check_bank(Bytes(bytes.begin() + kBank, bytes.end()));
  }
  check_image(bytes);
  return 0;
}
