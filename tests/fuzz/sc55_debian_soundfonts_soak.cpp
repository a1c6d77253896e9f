// Debian's SoundFont banks, damaged, through the SC-55 SoundFont fuzz path
// under the address and undefined-behaviour sanitizers: each bank cut at
// random points and with single bytes flipped at random places (half of
// them among the headers and preset tables, where a flip changes what the
// reader does, half anywhere). Every variant must end in an opened file or
// in one of the reader's own refusals.
//
//   sc55_debian_soundfonts_soak CUTS FLIPS SEED
//
// Exits 77 (skipped) when none of the banks is installed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fuzz/sc55_soundfont_probe.h"
#include "support/debian_soundfonts.h"

namespace {

// The bank in memory as the source sees it: cut after `size` bytes, one
// byte changed.
struct Damaged {
  const std::vector<uint8_t>* bytes;
  uint64_t size;
  uint64_t flipAt = UINT64_MAX;
  uint8_t flipMask = 0;

  static bool read(void* user, uint64_t offset, void* destination, size_t length) {
    const Damaged& d = *static_cast<const Damaged*>(user);
    if (offset > d.size || length > d.size - offset) return false;
    std::memcpy(destination, d.bytes->data() + offset, length);
    if (d.flipAt >= offset && d.flipAt - offset < length) {
      static_cast<uint8_t*>(destination)[d.flipAt - offset] ^= d.flipMask;
    }
    return true;
  }
};

std::vector<uint8_t> whole(const char* path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* file = std::fopen(path, "rb")) {
    uint8_t block[1 << 16];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(file);
  }
  return bytes;
}

bool known(const char* error) {
  static const char* const kRefusals[] = {"not a SoundFont 2 file", "SoundFont cut short",
                                          "SoundFont has no sample data", "SoundFont preset data too large",
                                          "SoundFont preset data is damaged"};
  if (!error) return true;
  for (const char* refusal : kRefusals) {
    if (std::strcmp(error, refusal) == 0) return true;
  }
  return false;
}

const char* run(Damaged& damaged) {
  const char* error = sc55_soundfont_probe::probe({&damaged, &Damaged::read});
  if (!known(error)) {
    std::fprintf(stderr, "unexpected outcome: %s\n", error);
    std::abort();
  }
  return error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s CUTS FLIPS SEED\n", argv[0]);
    return 2;
  }
  const long cuts = std::atol(argv[1]);
  const long flips = std::atol(argv[2]);
  std::mt19937_64 random(std::strtoull(argv[3], nullptr, 10));
  int tried = 0;
  for (const debian_soundfonts::Bank& bank : debian_soundfonts::kBanks) {
    const std::string why = debian_soundfonts::missing(bank);
    if (!why.empty()) {
      std::printf("%s: skipped, %s\n", bank.name, why.c_str());
      continue;
    }
    ++tried;
    const std::vector<uint8_t> bytes = whole(bank.path);
    Damaged damaged{&bytes, bytes.size()};
    if (run(damaged) != nullptr) {
      std::fprintf(stderr, "%s: the undamaged bank does not open\n", bank.name);
      return 1;
    }
    // The sample chunk, found by the reader itself: flips outside it reach
    // the headers and tables.
    sc55::SoundFont font;
    font.open({&damaged, &Damaged::read});
    const uint64_t samplesFrom = font.sampleOffset();
    const uint64_t samplesTo = samplesFrom + 2 * uint64_t(font.sampleCount());
    const uint64_t tables = samplesFrom + (bytes.size() - samplesTo);

    long opened = 0;
    for (long i = 0; i < cuts; ++i) {
      Damaged cut{&bytes, random() % bytes.size()};
      opened += run(cut) == nullptr;
    }
    for (long i = 0; i < flips; ++i) {
      Damaged flipped{&bytes, bytes.size()};
      uint64_t at = random() % (i % 2 ? bytes.size() : tables);
      if (i % 2 == 0 && at >= samplesFrom) at += samplesTo - samplesFrom;
      flipped.flipAt = at;
      flipped.flipMask = uint8_t(1 + random() % 255);
      opened += run(flipped) == nullptr;
    }
    std::printf("%s: %ld cuts and %ld flips, %ld opened, the rest refused\n", bank.name, cuts, flips, opened);
  }
  return tried == 0 ? 77 : 0;
}
