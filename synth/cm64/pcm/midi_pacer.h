// The PCM part's serial MIDI input: complete messages with the sample time
// at which each may start, released byte by byte at the line's rate by the
// control model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace cm64sim::pcm {

class MidiPacer {
 public:
  struct Event {
    uint64_t time = 0;  // PCM sample clock at which the message may start
    uint32_t length = 0;
  };

  // `capacity` bytes and capacity / 2 + 1 messages.
  explicit MidiPacer(size_t capacity);

  // Appends a message whole, or drops it whole and counts it when either
  // ring is full. No allocation.
  bool push(std::span<const uint8_t> message, uint64_t time);
  // Empties the queue and the line state; the ring contents stay.
  void reset();
  // Releases the next byte onto the 31250-baud line (10.24 samples a byte)
  // when its release time is below `limit` (samples): the byte and its
  // time. A channel status equal to the last one sent starts a message
  // without being sent (running status).
  bool next(uint64_t limit, uint64_t& time, uint8_t& byte);
  // The release time of the next byte, whatever the limit; only when
  // eventCount > 0.
  uint64_t nextTime() const;

  std::vector<uint8_t> bytes;
  std::vector<Event> events;
  uint64_t byteHead = 0, byteCount = 0;
  uint64_t eventHead = 0, eventCount = 0;
  uint32_t fraction = 0;  // 1/25 sample, 0 ... 24
  uint64_t lastByteTime = 0;
  uint8_t started = 0;
  int32_t sentInEvent = 0;
  uint8_t lastStatus = 0;
  uint64_t dropped = 0;
};

}  // namespace cm64sim::pcm
