/*
 * BulkReplyTransfer turns a six-byte request into packets and paces them in chunks, through
 * sendChunk then advance. ParameterReply builds one SysEx data message with its checksum, and
 * ReplyRing queues finished replies.
 */
#include "synth/sc55/reply_transfer.h"

#include <algorithm>

#include "synth/sc55/system_defaults.h"

namespace sc55 {

bool BulkReplyTransfer::begin(std::span<const uint8_t> r) {
  // Request bytes: kind, two address bytes, a zero, and the size in two 7-bit bytes, so 02 00 is
  // 256.
  if (r.size() != 6 || r[3] != 0) return false;
  const uint32_t size = r[4] * 128u + r[5];
  packetCount = 0;
  if (r[0] == 0x48) {
    // Each value takes two bytes, so address 01 0C starts at value 70.
    const uint32_t first = r[1] * 64u + r[2] / 2u, values = size / 2;
    if (values == 0 || first + values > defaults::kLayoutSize) return false;
    kind = 0x48;
    start = uint16_t(first);
    end = uint16_t(first + values);
    for (uint32_t at = first; at < end && packetCount < packets.size(); at += kPacketLayoutBytes) {
      const uint32_t n = std::min<uint32_t>(kPacketLayoutBytes, end - at);
      packets[packetCount++] = {{uint8_t(at / 64), uint8_t(at % 64 * 2)}, uint16_t(at), uint16_t(2 * n)};
    }
  } else if (r[0] == 0x49) {
    const uint8_t m = r[1] >> 4, n = r[1] & 0x0F;
    const uint32_t values = n == 14 ? 12 : 64;
    // Block 14 holds 12 values and the others 64. For 1E: map 1, block 14, values 896..907, size
    // exactly 24.
    if (m > 1 || n > 14 || r[2] != 0 || size != 2 * values) return false;
    kind = 0x49;
    drumMap = m;
    start = uint16_t(n * 64);
    end = uint16_t(start + values);
    packets[packetCount++] = {{r[1], 0}, start, uint16_t(2 * values)};
  } else {
    return false;
  }
  packetIndex = 0;
  position = 0;
  countdown = 0;
  state = kReady;
  return true;
}

void BulkReplyTransfer::sendChunk() {
  if (state != kReady) return;
  state = kSendingChunk;
  // One unit: the next advance with crossed of at least 1 finishes the chunk.
  countdown = 1;
}

bool BulkReplyTransfer::advance(uint64_t crossed) {
  if (state != kSendingChunk && state != kPacketPause) return false;
  if (countdown > crossed) {
    countdown -= uint32_t(crossed);
    return false;
  }
  countdown = 0;
  if (state == kPacketPause) {
    state = kReady;
    return false;
  }
  position += kChunkBytes;
  if (packetCount != 0 && position < packets[packetIndex].length) {
    state = kReady;
    return false;
  }
  if (packetCount == 0 || ++packetIndex >= packetCount) {
    state = kIdle;
    packetCount = 0;
    packetIndex = 0;
    position = 0;
    return true;
  }
  position = 0;
  // Between packets it pauses, then returns to kReady. True comes only after the last packet.
  countdown = kPacketPauseMs;
  state = kPacketPause;
  return false;
}

void ParameterReply::begin(std::span<const uint8_t, 3> address) {
  static constexpr uint8_t kHeader[5] = {0xF0, 0x41, 0x10, 0x42, 0x12};
  std::copy(std::begin(kHeader), std::end(kHeader), bytes.begin());
  std::copy(address.begin(), address.end(), bytes.begin() + 5);
  length = 8;
}

bool ParameterReply::append(uint8_t value) {
  // Keeps two bytes free for the checksum and F7.
  if (length + 2u >= kCapacity) return false;
  bytes[length++] = value & 0x7F;
  return true;
}

bool ParameterReply::finish() {
  if (length < 8 || length + 2u > kCapacity) return false;
  uint32_t sum = 0;
  for (uint32_t i = 5; i < length; ++i) sum += bytes[i];
  // Makes address plus data sum to a multiple of 128: a sum of 191 gives 65. The outer modulo
  // turns 128 into 0.
  bytes[length++] = uint8_t((128 - sum % 128) % 128);
  bytes[length++] = 0xF7;
  return true;
}

bool ReplyRing::push(const ParameterReply& reply) {
  if (count >= entries.size()) {
    ++drops;
    return false;
  }
  // The slot just after the last queued reply, wrapping.
  entries[(read + count) % entries.size()] = reply;
  ++count;
  return true;
}

}  // namespace sc55
