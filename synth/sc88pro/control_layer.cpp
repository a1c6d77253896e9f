// The control layer's construction, its random source and the records the
// synth reads back.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// Builds the control layer with every voice on the free list and tells the chip a voice count
// rounded up to a multiple of eight. It draws 16-bit randoms from one xorshift state and maps
// velocity through a part's sense offset and depth.
int roundUpTo8(int count) { return (count + 7) / 8 * 8; }

}  // namespace

int effectiveVelocity(int velocity, const PartParams& params) {
  // Example: offset 64, depth 64, velocity 100: 0 + (100 * 64 * 4 >> 8) = 100; results outside
  // 1-127 are clamped.
  int v = 2 * ((params.velocitySenseOffset & 0x7F) - 64) + ((velocity * params.velocitySenseDepth * 4) >> 8);
  return std::clamp(v, 1, 127);
}

ControlLayer::ControlLayer(const SoundData& sound, VoiceBank& bank, int voiceCount)
    : m_sound(sound), m_bank(bank) {
  m_voiceCount = std::clamp(voiceCount, 0, kVoices);
  for (PartState& part : m_parts) {
    part.polyPressureFlags.fill(true);
    part.slots.reserve(kSlots);
  }
  m_activeList.reserve(kVoices);
  m_freeList.reserve(kVoices);
  m_snapshot.reserve(kSlots);
  for (int v = m_voiceCount - 1; v >= 0; --v) m_freeList.push_back(uint8_t(v));
  m_bank.setActiveVoiceCount(roundUpTo8(m_voiceCount));
}

ControlLayer::~ControlLayer() = default;

int ControlLayer::random16() {
  m_random ^= m_random << kXorshiftLeft1;
  m_random ^= m_random >> kXorshiftRight;
  m_random ^= m_random << kXorshiftLeft2;
  // Returns bits 8-23 of the 32-bit state.
  return int(m_random >> 8 & 0xFFFF);
}

int ControlLayer::voicesInUse() const {
  int count = 0;
  for (const VoiceControl& v : m_voices) count += v.state != VoiceState::Idle;
  return count;
}

}  // namespace gs88
