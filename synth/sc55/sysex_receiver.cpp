/*
 * Collects one system-exclusive message from decoded MIDI events and classifies it when its end
 * arrives. A start event clears the buffer, data bytes are appended, real-time events pass through
 * without touching state, and an abort drops everything. At the end the message is checked as GM
 * System On or Off, then as a Roland message by header, device, model, command and checksum.
 */
#include "synth/sc55/sysex_receiver.h"

namespace sc55 {

SysExReceiver::Result SysExReceiver::receive(const MidiDecoder::Event& e, uint8_t deviceId, bool accept,
                                             bool ignoreChecksum) {
  Result r;
  switch (e.kind) {
    case MidiDecoder::kSysExAborted:
      active = false;
      length = 0;
      r.kind = kAborted;
      return r;
    case MidiDecoder::kSysExStart:
      length = 0;
      active = true;
      tooLong = false;
      return r;
    case MidiDecoder::kRealTime:
      return r;
    default:
      break;
  }
  if (!active) {
    r.kind = kNotForUs;
    return r;
  }
  if (e.kind == MidiDecoder::kSysExData) {
    // Bytes past the capacity are dropped but remembered, so the end reports kTooLong instead of
    // parsing a truncated message.
    if (length >= kCapacity) {
      tooLong = true;
    } else {
      buffer[length++] = e.data1;
    }
    return r;
  }
  if (e.kind != MidiDecoder::kSysExEnd) {
    r.kind = kNotForUs;
    return r;
  }
  active = false;
  r.kind = kNotForUs;
  if (!accept) return r;
  if (tooLong) {
    r.kind = kTooLong;
    return r;
  }
  if (length == 0) return r;
  if (length == 4 && buffer[0] == 0x7E && buffer[1] == 0x7F && buffer[2] == 0x09) {
    if (buffer[3] == 1) r.kind = kGmSystemOn;
    if (buffer[3] == 2) r.kind = kGmSystemOff;
    return r;
  }
  uint32_t header;
  // The Roland identifier either opens the message or follows two zero bytes; `header` is the
  // index of the device byte.
  if (buffer[0] == 0x41) {
    header = 1;
  } else if (length >= 3 && buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 0x41) {
    header = 3;
  } else {
    return r;
  }
  // After the header there must be at least device, model, command, three address bytes and the
  // checksum.
  if (length < header + 7) return r;
  const uint8_t device = buffer[header], model = buffer[header + 1], command = buffer[header + 2];
  if (device != deviceId || (model != 0x42 && model != 0x45) || (command != 0x12 && command != 0x11)) return r;
  if (!ignoreChecksum) {
    uint32_t sum = 0;
    // Address, data and checksum must sum to a multiple of 128; for 40 00 7F with checksum 41 the
    // sum is 256, which passes.
    for (uint64_t i = header + 3; i < length; ++i) sum += buffer[i];
    if (sum % 128 != 0) {
      r.kind = kChecksumError;
      return r;
    }
  }
  r.kind = kRoland;
  r.model = model;
  r.command = command;
  r.offset = header + 3;
  // The body starts after the command and stops before the trailing checksum byte.
  r.length = uint32_t(length - header - 4);
  return r;
}

}  // namespace sc55
