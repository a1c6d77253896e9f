// How the front turns one complete MIDI message into engine calls. The
// engine applies each at once, without a time stamp, on port 0.
#pragma once

#include <cstdint>

namespace gs88 {

template <class Engine>
void decodeMidiMessage(Engine& engine, const uint8_t* bytes, unsigned length) {
  if (!bytes || length == 0) return;
  const uint8_t status = bytes[0];
  const int channel = status & 0x0F;
  const int port = 0;
  auto data = [&](unsigned i) { return int(bytes[i] & 0x7F); };
  switch (status & 0xF0) {
    case 0x80:
      if (length >= 3) engine.noteOff(channel, data(1), port);
      return;
    case 0x90:
      if (length < 3) return;
      if (data(2) == 0) {
        engine.noteOff(channel, data(1), port);
      } else {
        engine.noteOn(channel, data(1), data(2), port);
      }
      return;
    case 0xA0:
      if (length >= 3) engine.polyPressure(channel, data(1), data(2), port);
      return;
    case 0xB0:
      if (length >= 3) engine.controlChange(channel, data(1), data(2), port);
      return;
    case 0xC0:
      if (length >= 2) engine.programChange(channel, data(1), port);
      return;
    case 0xD0:
      if (length >= 2) engine.channelPressure(channel, data(1), port);
      return;
    case 0xE0:
      if (length >= 3) engine.pitchBend(channel, data(1) | data(2) << 7, port);
      return;
    case 0xF0:
      if (status == 0xF0 && length >= 3 && bytes[length - 1] == 0xF7) {
        engine.systemExclusive(bytes, length, port);
      }
      return;
    default:
      return;  // a data byte where a status belongs
  }
}

}  // namespace gs88
