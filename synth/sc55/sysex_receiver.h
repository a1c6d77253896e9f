// Collects one system-exclusive message from the decoded event stream and
// says what it is: a Roland message for this device (with its model, command
// and address + data), GM System On or Off, or something to drop. The
// collector's state survives between events, so a message whose end is left
// queued can be examined again unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc55/midi_queue.h"

namespace sc55 {

struct SysExReceiver {
  static constexpr size_t kCapacity = 142;

  enum Kind : uint32_t {
    kIncomplete = 0,
    kNotForUs = 1,
    kAborted = 2,
    kTooLong = 3,
    kChecksumError = 4,
    kRoland = 5,
    kGmSystemOn = 6,
    kGmSystemOff = 7,
  };

  struct Result {
    uint32_t kind = kIncomplete;
    uint8_t model = 0;
    uint8_t command = 0;
    // Address and data (checksum excluded) inside `buffer`.
    uint32_t offset = 0;
    uint32_t length = 0;
  };

  std::array<uint8_t, kCapacity> buffer{};
  uint64_t length = 0;
  bool active = false;
  bool tooLong = false;

  Result receive(const MidiDecoder::Event& event, uint8_t deviceId, bool accept, bool ignoreChecksum);
  std::span<const uint8_t> body(const Result& r) const { return {buffer.data() + r.offset, r.length}; }
  void clear() {
    length = 0;
    active = false;
    tooLong = false;
  }
};

}  // namespace sc55
