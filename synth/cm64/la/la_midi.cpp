/*
 * Paces queued MIDI byte runs onto a serial line and parses the released bytes into messages.
 * LaMidiPacer::push fills two rings, one of bytes and one of run entries, and pop releases one
 * byte at a time at the time nextByteTime gives, advancing the byte clock. LaMidiQueue::feed takes
 * those bytes one by one, tracks running status and system exclusive state, and appends each
 * complete message to its own entry and data rings.
 */
#include "synth/cm64/la/la_midi.h"

#include <algorithm>

namespace cm64sim {

// The push time is recorded even for an empty or refused run.
void LaMidiPacer::push(std::span<const uint8_t> run, uint64_t time) {
  lastPushTime = time;
  if (run.empty()) return;
  if (entryCount == kEntries || byteCount + run.size() > kBytes) {
    ++dropped;
    return;
  }
  for (size_t i = 0; i < run.size(); ++i) bytes[(byteHead + byteCount + i) % kBytes] = run[i];
  entries[(entryHead + entryCount) % kEntries] = {time, uint32_t(run.size())};
  byteCount += run.size();
  ++entryCount;
}

void LaMidiPacer::reset() {
  std::fill(bytes.begin(), bytes.end(), uint8_t(0));
  std::fill(entries.begin(), entries.end(), Entry{});
  byteHead = byteCount = entryHead = entryCount = 0;
  fraction = 0;
  lastByteTime = 0;
  started = 0;
  sentInEntry = 0;
  lastStatus = 0;
  dropped = 0;
  lastPushTime = 0;
}

// Each byte takes 280 / 25 = 11.2 samples, with the remainder carried in fraction: from fraction 0
// the byte time is 11 and fraction becomes 19, then 10 with fraction 13. A new run starts one
// sample after the last byte or at its own time, whichever is later.
uint64_t LaMidiPacer::nextByteTime() const {
  const uint64_t base = (280 - fraction) / 25;
  uint64_t start;
  if (sentInEntry > 0) {
    start = lastByteTime;
  } else {
    start = std::max(started ? lastByteTime + 1 : uint64_t(0), entries[entryHead].time) - 1;
  }
  return base + start;
}

uint8_t LaMidiPacer::pop() {
  const uint64_t next = nextByteTime();
  if (sentInEntry == 0) {
    Entry& run = entries[entryHead];
    const uint8_t b = bytes[byteHead];
    const bool channelStatus = b >= 0x80 && b <= 0xEF;
    // A run that starts with the last channel status is shortened by that byte when it has more
    // bytes. Status F0-F7 clears the remembered status, and real-time bytes leave it.
    if (suppressRunningStatus && channelStatus && b == lastStatus && run.length >= 2) {
      --run.length;
      byteHead = (byteHead + 1) % kBytes;
      --byteCount;
    } else if (channelStatus) {
      lastStatus = b;
    } else if (b >= 0xF0 && b <= 0xF7) {
      lastStatus = 0;
    }
  }
  lastByteTime = next;
  started = 1;
  fraction = 24 - ((280 - fraction) % 25);
  const uint8_t b = bytes[byteHead];
  byteHead = (byteHead + 1) % kBytes;
  --byteCount;
  ++sentInEntry;
  if (uint32_t(sentInEntry) >= entries[entryHead].length) {
    sentInEntry = 0;
    entryHead = (entryHead + 1) % kEntries;
    --entryCount;
  }
  return b;
}

void LaMidiQueue::reset() {
  head = count = writePos = 0;
  status = 0;
  dataBytes[0] = dataBytes[1] = 0;
  dataCount = 0;
  inSysex = 0;
  sysexStart = sysexLength = 0;
  lost = 0;
}

bool LaMidiQueue::overflows(uint64_t from, uint64_t span) {
  if (count == 0) return false;
  const uint64_t o = entries[head].offset;
  // The queue restarts when it is full, or when the oldest message starts inside the bytes about
  // to be written; lost counts every discarded message.
  if (count < kEntries && !(from <= o && o < from + span)) return false;
  lost += int32_t(count);
  dataCount = 0;
  inSysex = 0;
  head = 0;
  entries[0] = Entry{0xFE, 0, 0};
  count = 1;
  writePos = 3;
  return true;
}

void LaMidiQueue::append(uint32_t message, uint64_t offset, uint64_t length) {
  entries[(head + count) % kEntries] = Entry{message, uint32_t(offset), uint32_t(length)};
  ++count;
}

bool LaMidiQueue::entry(LaMessage m) {
  if (overflows(writePos, 6)) return true;
  data[writePos] = m.status;
  data[writePos + 1] = m.data1;
  data[writePos + 2] = m.data2;
  append(uint32_t(m.status | m.data1 << 8 | m.data2 << 16), writePos, 0);
  writePos += 3;
  // Data holds 1024 bytes past 65536, so a system exclusive message begun near the end does not
  // need to wrap.
  if (writePos >= 65536) writePos = 0;
  return true;
}

bool LaMidiQueue::sysexByte(uint8_t b) {
  if (sysexLength == 1 && b != 0x41) {
    inSysex = 0;  // not a Roland message
    return false;
  }
  if (sysexLength == kLongestSysex) {
    inSysex = 0;
    ++lost;
    return false;
  }
  if (overflows(sysexStart, sysexLength + 4)) return true;
  data[sysexStart + sysexLength] = b;
  ++sysexLength;
  if (b != 0xF7) return false;
  append(0xF0, sysexStart, sysexLength);
  writePos = sysexStart + sysexLength;
  if (writePos >= 65536) writePos = 0;
  inSysex = 0;
  return true;
}

bool LaMidiQueue::feed(uint8_t b) {
  // 0xFF resets the parser and queues FF FF FF. Other real-time bytes F8-FE are ignored, even
  // inside system exclusive.
  if (b == 0xFF) {
    inSysex = 0;
    status = 0;
    return entry({0xFF, 0xFF, 0xFF});
  }
  if (b >= 0xF8) return false;
  if (inSysex) {
    if (b < 0x80 || b == 0xF7) return sysexByte(b);
    // Any other status byte ends an open system exclusive message without queueing it.
    inSysex = 0;
  }
  if (b == 0xF0) {
    status = 0;
    sysexStart = writePos;
    sysexLength = 0;
    if (overflows(writePos, 4)) return true;
    data[sysexStart] = 0xF0;
    sysexLength = 1;
    inSysex = 1;
    return false;
  }
  if (b > 0xF0) {
    status = 0;
    return false;
  }
  if (b >= 0x80) {
    status = b;
    dataCount = 0;
    return false;
  }
  if (status == 0) return false;
  dataBytes[dataCount++] = b;
  // C0 and D0 messages take one data byte and get 0xC0 in data2. The status stays set, so further
  // data bytes form new messages.
  const uint8_t need = (status & 0xE0) == 0xC0 ? 1 : 2;
  if (dataCount < need) return false;
  dataCount = 0;
  return entry({status, dataBytes[0], need == 1 ? uint8_t(0xC0) : dataBytes[1]});
}

}  // namespace cm64sim
