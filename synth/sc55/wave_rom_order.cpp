#include "synth/sc55/wave_rom_order.h"

#include <algorithm>
#include <bit>
#include <memory>

namespace sc55::rom {

std::vector<uint8_t> toChipOrder(std::span<const uint8_t> dump) {
  constexpr uint32_t kBlock = 1u << 20;
  std::vector<uint8_t> chip(dump.size());
  if (dump.empty()) return chip;
  // Each map entry is an earlier one with one more address line set.
  // Every entry is written before it is read, so the map starts unset.
  const std::unique_ptr<uint32_t[]> map = std::make_unique_for_overwrite<uint32_t[]>(kBlock);
  map[0] = 0;
  for (uint32_t i = 1; i < kBlock; ++i) {
    const uint32_t lowest = i & (~i + 1);
    map[i] = map[i & (i - 1)] | uint32_t(1) << addressLine[std::countr_zero(lowest)];
  }
  std::array<uint8_t, 256> data{};
  for (int b = 0; b < 256; ++b) data[b] = chipByte(uint8_t(b));
  for (size_t base = 0; base < dump.size(); base += kBlock) {
    const size_t length = std::min<size_t>(kBlock, dump.size() - base);
    for (size_t i = 0; i < length; ++i) {
      const size_t from = base + map[i];
      chip[base + i] = from < dump.size() ? data[dump[from]] : 0;
    }
  }
  return chip;
}

}  // namespace sc55::rom
