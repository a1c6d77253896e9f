// The LA part's MIDI input: the pacer releases time-stamped byte runs at
// the 31250-baud line rate, dropping repeated status bytes as a
// running-status sender would, and the queue parses the released bytes into
// complete messages the way the firmware's receive interrupt does, in fixed
// rings sized at construction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cm64sim {

struct LaMidiPacer {
  static constexpr uint64_t kBytes = 65536;
  static constexpr uint64_t kEntries = 32769;

  struct Entry {
    uint64_t time;    // LA sample at which the run may start
    uint32_t length;  // bytes in the run
  };

  // Offers one non-empty run; a run that does not fit whole is refused and
  // counted in `dropped`. Times never decrease from push to push.
  void push(std::span<const uint8_t> run, uint64_t time);
  // Empties the rings and clears the line state; `suppressRunningStatus`
  // keeps its value.
  void reset();
  // LA sample at which the next byte will have arrived (needs a run). The
  // start of a new run is one sample before its time; at time 0 after reset
  // that is the unsigned wrap, which the byte time brings back to 10.
  uint64_t nextByteTime() const;
  // Releases the next byte (needs a run).
  uint8_t pop();

  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBytes);
  std::vector<Entry> entries = std::vector<Entry>(kEntries);
  uint64_t byteHead = 0;
  uint64_t byteCount = 0;
  uint64_t entryHead = 0;
  uint64_t entryCount = 0;
  uint32_t fraction = 0;  // carried part of the byte clock, 1/25 sample
  uint64_t lastByteTime = 0;
  uint8_t started = 0;
  int32_t sentInEntry = 0;
  uint8_t lastStatus = 0;
  uint8_t suppressRunningStatus = 1;
  int32_t dropped = 0;
  uint64_t lastPushTime = 0;
};

struct LaMessage {
  uint8_t status = 0, data1 = 0, data2 = 0;
};

struct LaMidiQueue {
  static constexpr uint64_t kEntries = 21846;
  static constexpr uint64_t kData = 65536 + 1024;
  static constexpr uint64_t kLongestSysex = 1024;

  struct Entry {
    uint32_t message;  // status, data1, data2 in the low three bytes
    uint32_t offset;   // where the message's bytes start in `data`
    uint32_t length;   // bytes of a system exclusive message, else 0
  };

  // True when a message (or the overflow marker) was appended.
  bool feed(uint8_t b);
  bool entry(LaMessage m);
  bool sysexByte(uint8_t b);
  void reset();

  static LaMessage unpack(uint32_t m) { return {uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16)}; }

  std::vector<Entry> entries = std::vector<Entry>(kEntries);
  std::vector<uint8_t> data = std::vector<uint8_t>(kData);
  uint64_t head = 0;
  uint64_t count = 0;
  uint64_t writePos = 0;
  uint8_t status = 0;
  uint8_t dataBytes[2] = {};
  uint8_t dataCount = 0;
  uint8_t inSysex = 0;
  uint64_t sysexStart = 0;
  uint64_t sysexLength = 0;
  int32_t lost = 0;

 private:
  // Whether storing `span` bytes from `from` would overwrite the oldest
  // queued message; if so the queue restarts with the overflow marker.
  bool overflows(uint64_t from, uint64_t span);
  void append(uint32_t message, uint64_t offset, uint64_t length);
};

}  // namespace cm64sim
