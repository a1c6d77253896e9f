/*
 * Turns each incoming MIDI byte into zero, one or two events, carrying running status, pending
 * data-byte counts and the open system-exclusive flag between calls.
 */
#include "synth/sc55/midi_queue.h"

namespace sc55 {

MidiDecoder::Output MidiDecoder::pushByte(uint8_t b) {
  Output out;
  auto yield = [&](const Event& e) { out.events[out.count++] = e; };
  // Real-time bytes pass straight through, even inside a SysEx.
  if (b >= 0xF8) {
    yield({kRealTime, b, 0, 0, 0});
    return out;
  }
  if (inSysEx) {
    if (b < 0x80) {
      yield({kSysExData, 0, b, 0, 0});
      return out;
    }
    inSysEx = false;
    if (b == 0xF7) {
      yield({kSysExEnd, 0xF7, 0, 0, 0});
      return out;
    }
    // A status byte other than F7h cuts the SysEx short and is then decoded as well, so Output
    // holds two events.
    yield({kSysExAborted, 0, 0, 0, 0});
  }
  if (b < 0x80) {
    if (dataExpected == 0) {
      // Data with no running status, such as after a system-common message, is dropped.
      if (runningStatus == 0) return out;
      status = runningStatus;
      dataExpected = (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
    }
    if (dataCount == 0) firstData = b;
    if (++dataCount >= dataExpected) {
      yield({kChannel, status, firstData, uint8_t(dataExpected == 2 ? b : 0), dataExpected});
      dataCount = 0;
      dataExpected = 0;
    }
    return out;
  }
  status = b;
  dataCount = 0;
  dataExpected = 0;
  if (b <= 0xEF) {
    runningStatus = b;
    dataExpected = (b >= 0xC0 && b <= 0xDF) ? 1 : 2;
    return out;
  }
  runningStatus = 0;
  switch (b) {
    case 0xF0:
      inSysEx = true;
      yield({kSysExStart, 0xF0, 0, 0, 0});
      break;
    case 0xF1:
    case 0xF3:
      dataExpected = 1;
      break;
    case 0xF2:
      dataExpected = 2;
      break;
    case 0xF6:
      yield({kChannel, 0xF6, 0, 0, 0});
      break;
    default:
      break;
  }
  return out;
}

}  // namespace sc55
