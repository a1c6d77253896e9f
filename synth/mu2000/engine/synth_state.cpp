/*
 * Maps an XG parameter address onto the synth_state byte that keeps it: find splits the address
 * into 7-bit high, mid and low parts, the high part picks a block, the mid part picks a row where
 * a block repeats, and the block's run table decides which low addresses are kept. Any other
 * address gives null.
 */
#include "synth/mu2000/engine/synth_state.h"

#include <cstddef>

namespace xg {

namespace {

// Runs of low address bytes that a block keeps, first and last inclusive.
struct run {
  uint8_t first, last;
};

constexpr run SYSTEM_RUNS[] = {{0x00, 0x06}};
// Reverb, chorus, the variation type and the variation values kept in
// memory; the variation's parameters 1-10 are not.
constexpr run EFFECT_RUNS[] = {{0x00, 0x0D}, {0x10, 0x15}, {0x20, 0x2E}, {0x40, 0x41}, {0x56, 0x60}, {0x70, 0x75}};
constexpr run MASTER_EQ_RUNS[] = {{0x00, 0x14}};
constexpr run INSERTION_RUNS[] = {{0x00, 0x11}, {0x20, 0x25}};
constexpr run PART_RUNS[] = {{0x00, 0x28}, {0x30, 0x3F}, {0x41, 0x6E}, {0x72, 0x77}};

template <size_t N>
bool kept(const run (&runs)[N], uint32_t low) {
  for (const run& r : runs) {
    if (low >= r.first && low <= r.last) return true;
  }
  return false;
}

}  // namespace

uint8_t* synth_state::find(uint32_t address) {
  // For example, 0x2018B splits into high 0x08, mid 3 and low 0x0B, which is byte 0x0B of part 3.
  const uint32_t high = address >> 14, mid = (address >> 7) & 0x7F, low = address & 0x7F;
  switch (high) {
    case 0x00:
      return mid == 0x00 && kept(SYSTEM_RUNS, low) ? &system[low] : nullptr;
    case 0x02:
      if (mid == 0x01) return kept(EFFECT_RUNS, low) ? &effect[low] : nullptr;
      if (mid == 0x40) return kept(MASTER_EQ_RUNS, low) ? &master_eq[low] : nullptr;
      return nullptr;
    case 0x03:
      return mid <= 3 && kept(INSERTION_RUNS, low) ? &insertion[mid][low] : nullptr;
    case 0x08:
      return mid < 64 && kept(PART_RUNS, low) ? &parts[mid][low] : nullptr;
    case 0x0A:
      // This single address lands in part byte 135, past every byte that PART_RUNS keeps.
      return mid < 64 && low == 0x20 ? &parts[mid][135] : nullptr;
    default:
      return nullptr;
  }
}

namespace settings {

// Numbers 0x00-0x0F keep their own index and seven more take 16-22, so the 23 indices fill one
// drum_setups note record.
int drum_setup_index(int number) {
  if (number >= 0x00 && number <= 0x0F) return number;
  switch (number) {
    case 0x20: return 16;
    case 0x21: return 17;
    case 0x24: return 18;
    case 0x25: return 19;
    case 0x50: return 20;
    case 0x60: return 21;
    case 0x61: return 22;
    default: return -1;
  }
}

}  // namespace settings

}  // namespace xg
