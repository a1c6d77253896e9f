// An effect block's parameters as the panel reads and writes them: read
// from the XG parameter memory, written as the XG parameter change that a
// sequencer would send, so that the engine settles the block exactly as it
// does for a received message.
#include <algorithm>

#include "synth/mu2000/panel/panel_engine.h"

namespace zar2000 {

namespace {

constexpr int kEffectBytes = 118;  // 02 01 00-75
constexpr int kMasterEqBytes = 21;

}  // namespace

int panel_engine::effect_type(int block) const {
  const uint8_t* effect = effect_bytes();
  switch (block) {
    case 0: return effect[0x00] << 7 | effect[0x01];
    case 1: return effect[0x20] << 7 | effect[0x21];
    case 2: return effect[0x40] << 7 | effect[0x41];
    case 3:
    case 4:
    case 5:
    case 6: {
      const uint8_t* bytes = insertion_bytes(block - 3);
      return bytes[0] << 7 | bytes[1];
    }
    default: return 0;
  }
}

int panel_engine::effect_value(int block, int item) const {
  const uint8_t* effect = effect_bytes();
  if (block == 7) return item >= 0 && item < kMasterEqBytes ? master_eq_bytes()[item] : 0;
  if (block < 0 || block > 6) return 0;
  if (item == 0) return effect_type(block);
  if (item >= 256) {
    const int low = item & 0xFF;
    if (block >= 3) return insertion_bytes(block - 3)[low & 0x7F];
    return low < kEffectBytes ? effect[low] : 0;
  }
  if (item < 1 || item > 16) return 0;
  const int n = item;
  if (block == 0) return n <= 10 ? effect[n + 1] : effect[n + 5];
  if (block == 1) return n <= 10 ? effect[n + 0x21] : effect[0x30 + n - 11];
  const uint16_t value = fx_values(block)[n - 1];
  return value == 0xFFFF ? 0 : value;
}

void panel_engine::panel_effect_write(int block, int id, const uint8_t* data, int length) {
  if (block < 0 || block > 6 || !data || length < 1) return;
  // Chorus parameters 11-16 have no XG address: the word is stored and the
  // block settled as after a message.
  if (block == 1 && id >= 11 && id <= 16) {
    set_chorus_word(id, data[0]);
    fx_update(130);
    return;
  }
  int low = 0;
  if (id >= 256) {
    low = id & 0xFF;
  } else if (id == 0) {
    low = block == 1 ? 0x20 : block == 2 ? 0x40 : 0x00;
  } else {
    switch (block) {
      case 0: low = id <= 10 ? id + 1 : id + 5; break;
      case 1: low = id + 0x21; break;
      case 2: low = id <= 10 ? 0x40 + 2 * id : id + 0x65; break;
      default:
        if (id > 10) low = id + 0x15;
        else low = length >= 2 ? 2 * id + 0x2E : id + 1;
        break;
    }
  }
  const uint8_t high = block >= 3 ? 0x03 : 0x02;
  const uint8_t mid = block >= 3 ? uint8_t(block - 3) : 0x01;
  uint8_t message[6 + 58] = {0x43, 0x10, 0x4C, high, mid, uint8_t(low)};
  int count = std::min(length, 58);
  if (block == 2 && id >= 1 && id <= 10 && length == 1) {
    message[6] = 0;
    message[7] = data[0];
    count = 2;
  } else {
    std::copy(data, data + count, message + 6);
  }
  sysex(message, 6 + count);
}

}  // namespace zar2000
