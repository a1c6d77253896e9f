// Answers to parameter requests (RQ1): single-parameter replies in DT1 form
// kept in a 16-entry ring, and the paced bulk transfer of the defaults
// layout or of a drum stretch. The module has no MIDI output, so the
// switches that enable them stay off and nothing reads the ring.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sc55 {

class MelodicPlayerCore;

struct BulkReplyTransfer {
  enum State : uint8_t { kIdle = 0, kReady = 1, kStarting = 2, kSendingChunk = 3, kPacketPause = 4 };
  static constexpr uint32_t kChunkBytes = 64;      // per firmware millisecond
  static constexpr uint32_t kPacketPauseMs = 40;   // between packets
  static constexpr uint32_t kPacketLayoutBytes = 128;

  struct Packet {
    std::array<uint8_t, 2> address{};
    uint16_t start = 0;   // first layout or drum byte
    uint16_t length = 0;  // data bytes on the wire (two per value)
  };

  uint8_t state = kIdle;
  uint8_t kind = 0;  // 48h or 49h
  uint8_t drumMap = 0;
  uint16_t start = 0;
  uint16_t end = 0;
  uint32_t countdown = 0;  // firmware milliseconds
  std::array<Packet, 16> packets{};
  uint32_t packetCount = 0;
  uint32_t packetIndex = 0;
  uint32_t position = 0;  // data bytes of the current packet sent

  // An RQ1 body (three address bytes, three size bytes with the first 0) for
  // 48 xx yy inside the layout, or for 49 mn 00 with the size of a drum
  // stretch. False leaves the transfer idle.
  bool begin(std::span<const uint8_t> request);
  // The next chunk of the current packet leaves; the countdown paces it.
  void sendChunk();
  // One firmware millisecond boundary crossed `crossed` times; true when
  // the transfer ended.
  bool advance(uint64_t crossed);
};

struct ParameterReply {
  static constexpr size_t kCapacity = 48;
  std::array<uint8_t, kCapacity> bytes{};
  uint8_t length = 0;

  // An RQ1 body (three address bytes, three size bytes with the first 0)
  // whose size is that of one parameter: the DT1 answer with the player's
  // current value. False when the request names no parameter of that size.
  bool prepare(std::span<const uint8_t> request, const MelodicPlayerCore& player);
  // The information area 40 3x xx.
  bool prepareInformation(std::span<const uint8_t, 3> address, uint32_t size, const MelodicPlayerCore& player);
  // The patch name, voice reserve, effects and drum-map parameters.
  bool prepareSystem(std::span<const uint8_t, 3> address, uint32_t size, const MelodicPlayerCore& player);

  // F0 41 10 42 12 and the address.
  void begin(std::span<const uint8_t, 3> address);
  bool append(uint8_t value);
  // The checksum over address and data, then F7; false when it does not fit.
  bool finish();
};

struct ReplyRing {
  std::array<ParameterReply, 16> entries{};
  uint64_t read = 0;
  uint64_t count = 0;
  uint64_t drops = 0;
  bool push(const ParameterReply& reply);
};

// The switches that would let the module answer; never set here.
struct ReplySwitches {
  bool holdOnReply = false;
  bool parameterReply = false;
  bool bulkReply = false;
};

}  // namespace sc55
