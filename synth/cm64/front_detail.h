// Two pieces of the front's MIDI and audio paths, kept apart so tests can
// state their rules directly.
#pragma once

#include <cstdint>
#include <cstring>

namespace cm64::detail {

inline constexpr unsigned kHandshakeMin = 10;
inline constexpr unsigned kHandshakeMax = 300;

// A Roland handshake data set for model 16h (F0 41 dev 16 42 ...) of 10 to
// 300 bytes comes back copied into `buffer` as a one-way data set (command
// 12h); the command byte lies outside the checksum, which stays valid. Any
// other message comes back as it is.
inline const uint8_t* oneWayDataSet(const uint8_t* bytes, unsigned length, uint8_t (&buffer)[kHandshakeMax]) {
  if (length < kHandshakeMin || length > kHandshakeMax || bytes[0] != 0xF0 || bytes[1] != 0x41 ||
      bytes[3] != 0x16 || bytes[4] != 0x42) {
    return bytes;
  }
  std::memcpy(buffer, bytes, length);
  buffer[4] = 0x12;
  return buffer;
}

// -6 dB: the module's line level against the host's full scale.
inline constexpr float kOutputLevel = 0.501187f;

// One engine sample to the host's 16 bits: scaled in single precision,
// saturated, truncated toward zero.
inline int16_t outputSample(float v) {
  const float scaled = v * kOutputLevel * 32767.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return int16_t(scaled);
}

}  // namespace cm64::detail
