// The SC-55's MIDI intake: the byte decoder that turns the serial stream into
// channel messages and system-exclusive pieces, and the time-stamped ring the
// player drains on its simulated clock. The decoder works on a copy so that a
// byte which does not fit in the ring leaves it exactly as it was.
#pragma once

#include <array>
#include <cstdint>

namespace sc55 {

struct MidiDecoder {
  enum EventKind : uint32_t {
    kChannel = 0,      // channel or system-common message
    kRealTime = 1,     // one byte F8h..FFh
    kSysExStart = 2,   // F0h
    kSysExData = 3,    // one data byte inside a SysEx
    kSysExEnd = 4,     // F7h
    kSysExAborted = 5, // another status byte cut the SysEx short
    kSensingLost = 6,  // the active-sensing watch ran out
  };

  struct Event {
    uint32_t kind = 0;
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t length = 0;  // data bytes of a kind-0 message
    bool operator==(const Event&) const = default;
  };
  static_assert(sizeof(Event) == 8);

  struct Output {
    std::array<Event, 2> events{};
    int count = 0;
  };

  uint8_t runningStatus = 0;  // 0: cancelled
  uint8_t status = 0;
  uint8_t dataCount = 0;
  uint8_t dataExpected = 0;  // 0: not yet known
  uint8_t firstData = 0;
  bool inSysEx = false;

  Output pushByte(uint8_t b);
};

template <uint32_t Capacity>
struct MidiEventQueue {
  static_assert((Capacity & (Capacity - 1)) == 0);
  struct Entry {
    MidiDecoder::Event event;
    uint64_t tick = 0;
  };

  std::array<Entry, Capacity> entries{};
  MidiDecoder decoder;
  uint64_t head = 0;
  uint64_t count = 0;
  uint64_t lastTick = 0;
  bool overflow = false;  // the receiver refused an event; never cleared

  uint64_t freeEntries() const { return Capacity - count; }
  const Entry& front() const { return entries[head]; }
  void pop() {
    head = (head + 1) & (Capacity - 1);
    --count;
  }
  void append(const MidiDecoder::Event& event, uint64_t tick) {
    entries[(head + count) & (Capacity - 1)] = {event, tick};
    ++count;
  }
  void discard() {
    decoder = {};
    head = 0;
    count = 0;
  }
};

}  // namespace sc55
