// libFuzzer target: the ZIP reader of the ROM import.
//
// Input byte 0 picks how the rest is used: odd, as the whole archive; even,
// as damage to a generated sound archive (pairs of a 16-bit offset and a
// value, then a new length), which reaches the member checks and the inflater
// far sooner than random bytes would.
//
// Whatever read_zip() accepts must stay within the memory budget, and any
// member it hands out must have a plain file name; the sanitizers catch any
// read outside the archive.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/zip_archive.h"
#include "support/zip_builder.h"

namespace {

const std::vector<uint8_t>& seed() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<zip_builder::Member> members = {
        zip_builder::stored("roms/a.bin", zip_builder::pattern(40, 1)),
        zip_builder::deflated("roms/b.bin", std::vector<uint8_t>(300, 7)),
        zip_builder::stored("roms/", {}),
        zip_builder::deflated("c.bin", zip_builder::pattern(64, 2)),
    };
    return zip_builder::build(members, "comment").bytes;
  }();
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> archive;
  if (data[0] & 1) {
    archive.assign(data + 1, data + size);
  } else {
    archive = seed();
    size_t i = 1;
    for (; i + 3 <= size; i += 3) {
      const size_t at = size_t(data[i] | data[i + 1] << 8);
      if (at < archive.size()) archive[at] = data[i + 2];
    }
    if (i < size) archive.resize(archive.size() - data[i] % 32);
  }
  constexpr uint64_t kBudget = 1 << 20;
  std::vector<mac::ZipMember> members;
  std::string error;
  const bool ok = mac::read_zip(archive, kBudget, &members, &error);
  if (!ok && (error.empty() || !members.empty())) std::abort();
  uint64_t held = 0;
  for (const mac::ZipMember& m : members) {
    held += m.data.size();
    if (m.name.empty() || m.name[0] == '.' || m.name.find('/') != std::string::npos ||
        m.name.find('\0') != std::string::npos)
      std::abort();
  }
  if (held > kBudget) std::abort();
  return 0;
}
