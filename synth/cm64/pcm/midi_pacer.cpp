/*
 * Keeps queued MIDI messages in two rings, one of bytes and one of (time, length) events, and
 * releases them one byte at a time at 10.24 samples a byte. push appends at the tail, and next
 * takes from the head using nextTime's release time. A 1/25-sample fraction carried between bytes
 * keeps the long-run rate exact.
 */
#include "synth/cm64/pcm/midi_pacer.h"

#include <algorithm>

namespace cm64sim::pcm {

// capacity / 2 + 1 events is enough for a byte ring full of two-byte messages.
MidiPacer::MidiPacer(size_t capacity) : bytes(capacity, 0), events(capacity / 2 + 1) {}

bool MidiPacer::push(std::span<const uint8_t> message, uint64_t time) {
  const uint64_t n = message.size();
  // An empty message would leave its event waiting for a byte that never
  // comes; it is refused like one that does not fit.
  if (n == 0 || eventCount >= events.size() || byteCount + n > bytes.size()) {
    ++dropped;
    return false;
  }
  const uint64_t size = bytes.size();
  for (uint64_t i = 0; i < n; ++i) bytes[(byteHead + byteCount + i) % size] = message[i];
  events[(eventHead + eventCount) % events.size()] = Event{time, uint32_t(n)};
  byteCount += n;
  ++eventCount;
  return true;
}

void MidiPacer::reset() {
  byteHead = byteCount = eventHead = eventCount = 0;
  fraction = 0;
  lastByteTime = 0;
  started = 0;
  sentInEvent = 0;
  lastStatus = 0;
  dropped = 0;
}

uint64_t MidiPacer::nextTime() const {
  // From fraction 0 the step is 11 and next leaves 19; from 19 it is 10 and leaves 13; the steps
  // average 256/25.
  const uint64_t step = (280 - fraction) / 25;  // 10 or 11 samples
  if (sentInEvent > 0) return lastByteTime + step;
  const uint64_t start = events[eventHead].time;
  // A message's first byte starts no earlier than its event time or one sample past the previous
  // byte, and is released a step minus one later.
  return (started ? std::max(start, lastByteTime + 1) : start) + step - 1;
}

bool MidiPacer::next(uint64_t limit, uint64_t& time, uint8_t& byte) {
  if (eventCount == 0) return false;
  const uint64_t step = (280 - fraction) / 25;
  const uint64_t t = nextTime();
  if (t >= limit) return false;
  Event& e = events[eventHead];
  const uint64_t size = bytes.size();
  if (sentInEvent == 0) {
    const uint8_t b = bytes[byteHead];
    if (b >= 0x80 && b <= 0xEF) {
      // The repeated status is consumed and the event shortened, so the first data byte goes out
      // at this release time. A one-byte message keeps its status.
      if (b == lastStatus && e.length >= 2) {
        byteHead = (byteHead + 1) % size;
        --byteCount;
        --e.length;
      } else {
        lastStatus = b;
      }
    } else if (b >= 0xF0 && b <= 0xF7) {
      lastStatus = 0;
    }
  }
  lastByteTime = t;
  time = t;
  // Adds 25 × step against the 256 a byte takes, which keeps the fraction within 0 ... 24.
  fraction = uint32_t(fraction + 25 * step - 256);
  started = 1;
  byte = bytes[byteHead];
  byteHead = (byteHead + 1) % size;
  --byteCount;
  if (uint32_t(++sentInEvent) >= e.length) {
    sentInEvent = 0;
    eventHead = (eventHead + 1) % events.size();
    --eventCount;
  }
  return true;
}

}  // namespace cm64sim::pcm
