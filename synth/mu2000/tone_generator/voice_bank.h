// The MU2000's two-chip tone generator: 128 slots (0-63 chip 0, 64-127
// chip 1) playing waves from the 32 MiB wave memory, driven by 16-bit
// register words and key-ons from the voice driver.
#pragma once

#include <cstdint>

namespace native_voice {

// Where the tone generator reads: the wave memory, and the window memory
// that answers the word addresses from `window_base_word` on.
struct memory_view {
  const uint8_t* wave = nullptr;
  uint32_t wave_words = 0;
  uint32_t window_base_word = 0;
  uint8_t* window = nullptr;
  uint32_t window_words = 0;
};

// The state of one slot that the driver asks about.
struct slot_state {
  uint32_t pitch = 0;         // current sounding pitch
  uint32_t pitch_target = 0;  // target of the pitch glide (word kind 10)
  uint16_t envelope_attenuation = 0x3FFF;  // 0 full level, 0x3FFF silent
  uint8_t envelope_stage = 3;              // 0 attack .. 3 release
};

class voice_bank {
 public:
  static constexpr int kSlots = 128;

  void reset();
  void set_memory(const memory_view& view) { memory = view; }

  memory_view memory;
  slot_state slots[kSlots];
};

// The register interface of the tone generator.
class voice_word_reader {
 public:
  explicit voice_word_reader(voice_bank& bank) : m_bank(&bank) {}

  void write(int slot, int word_kind, uint16_t value);
  // Starts the slots of one chip whose bits are set (bit i = slot 64 chip + i).
  void key_on(int chip, uint64_t slot_mask);

 private:
  [[maybe_unused]] voice_bank* m_bank;  // read once the registers drive the slots
};

// Outputs of one chip for the current block.
struct bus_block {};

// Mixes both chips' buses with the effect sends and returns.
class block_mixer {};

}  // namespace native_voice
