// The GS system block of the SC-55: master controls (40 00 xx), patch name,
// voice reserve and the reverb and chorus parameters (40 01 xx), and the
// bytes of the power-on defaults that the engine keeps only so that they can
// be written and read back.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc55/sound_data_import.h"

namespace sc55 {

struct MasterControls {
  uint16_t tune = 0x0400;  // no detune
  uint8_t volume = 0x64;
  uint8_t keyShift = 0x40;
  uint8_t pan = 0x40;
  uint8_t portamentoControl = 0x54;  // controller 84
  uint8_t last7F = 0x42;

  enum WriteResult { kDone = 0, kNotMaster = 1, kWrongSize = 2, kGsReset = 3 };
  // 40 00 xx with consecutive addresses 00 (4 bytes), 04, 05, 06, 7E, 7F.
  int write(std::span<const uint8_t> addressAndData);
  bool operator==(const MasterControls&) const = default;
};

struct EffectsSettings {
  std::array<uint8_t, 6> reverb{};  // character, pre-LPF, level, time, delay feedback, send level
  std::array<uint8_t, 7> chorus{};  // pre-LPF, level, feedback, delay, rate, depth, send to reverb
  uint8_t reverbMacro = 0;
  uint8_t chorusMacro = 0;

  static constexpr uint64_t kReverbChanged = 1;
  static constexpr uint64_t kChorusChanged = 2;
  static constexpr uint64_t kIgnored = uint64_t(1) << 40;
  static constexpr uint64_t kMalformed = uint64_t(1) << 48;

  // 40 01 30..3F; flags above.
  uint64_t write(std::span<const uint8_t> addressAndData, const EffectsTables& tables);
  uint64_t writeValues(uint8_t firstAddress, const uint8_t* bytes, size_t count, const EffectsTables& tables);
  bool operator==(const EffectsSettings&) const = default;
};

struct VoiceCapacityPolicy {
  std::array<uint8_t, 16> reserve{};
  std::array<uint8_t, 16> stealModes{};
  uint8_t startPart = 0;
  bool oldestFirst = false;
  bool operator==(const VoiceCapacityPolicy&) const = default;
};

// Bytes of the defaults layout with no meaning for the engine: 7, 41, 49,
// 58..71, and eight bytes of each 112-byte part block.
struct UninterpretedSystemSettings {
  static constexpr size_t kCount = 145;
  std::array<uint8_t, kCount> bytes{};

  // The slot of a defaults-layout index, or -1.
  static int slotOf(size_t index);
  bool write(size_t index, uint8_t value);
  bool operator==(const UninterpretedSystemSettings&) const = default;
};

struct SystemSettings {
  MasterControls master;
  EffectsSettings effects;
  VoiceCapacityPolicy policy;
  std::array<uint8_t, 16> patchName{};
  UninterpretedSystemSettings uninterpreted;

  static constexpr uint64_t kGsReset = uint64_t(1) << 32;
  // 40 00 xx and 40 01 xx; the flags of `EffectsSettings` and kGsReset.
  uint64_t write(std::span<const uint8_t> addressAndData, const EffectsTables* tables);
};

}  // namespace sc55
