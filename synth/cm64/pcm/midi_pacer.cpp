#include "synth/cm64/pcm/midi_pacer.h"

namespace cm64sim::pcm {

MidiPacer::MidiPacer(size_t capacity) : bytes(capacity, 0), events(capacity / 2 + 1) {}

bool MidiPacer::push(std::span<const uint8_t> message, uint64_t time) {
  const uint64_t n = message.size();
  if (eventCount >= events.size() || byteCount + n > bytes.size()) {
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

}  // namespace cm64sim::pcm
