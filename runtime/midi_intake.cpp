/*
 * Carries MIDI from the emulator thread to the synth thread through a byte ring of records, each a
 * two-byte little-endian length followed by the message. take writes records, deliver reads them
 * back, and reset empties the ring; the three counters tell what became of each message.
 */
#include "runtime/midi_intake.h"

#include "synth/sound_module.h"

namespace mac {

void MidiIntake::take(const uint8_t* bytes, int length, bool accepting) {
  received_.fetch_add(1, std::memory_order_relaxed);
  // A record goes in whole or not at all, so a SysEx never reaches a module
  // cut short.
  bool queued = bytes && length >= 1 && length <= kMaxMessage && accepting;
  if (queued) {
    // A message of 300 bytes gets the head 44, 1; kMaxMessage keeps every length within these 16
    // bits.
    const uint8_t head[2] = {uint8_t(length & 0xFF), uint8_t(length >> 8)};
    queued = messages_.write_record(head, 2, bytes, static_cast<uint32_t>(length));
  }
  if (!queued) dropped_.fetch_add(1, std::memory_order_release);
}

void MidiIntake::deliver(synth::SoundModule* module) {
  while (messages_.read_index() != messages_.write_index()) {
    uint8_t head[2];
    messages_.read(head, 2);
    unsigned length = head[0] | unsigned{head[1]} << 8;
    // take never writes a zero length, so a zero here ends the read instead of treating the bytes
    // after it as a record.
    if (length == 0) break;
    messages_.read(message_, length);
    if (module) {
      module->midi(message_, length);
      delivered_.fetch_add(1, std::memory_order_release);
    } else {
      dropped_.fetch_add(1, std::memory_order_release);
    }
  }
}

void MidiIntake::reset() {
  received_.store(0, std::memory_order_relaxed);
  delivered_.store(0, std::memory_order_relaxed);
  dropped_.store(0, std::memory_order_relaxed);
  while (messages_.fill() > 0) messages_.read(message_, kRingBytes);
}

}  // namespace mac
