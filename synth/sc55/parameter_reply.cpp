// The values a parameter request would read back, from the player's live
// state: the same GS map the DT1 writes use, one parameter at a time.
#include <algorithm>

#include "synth/sc55/melodic_player_core.h"
#include "synth/sc55/reply_transfer.h"
#include "synth/sc55/system_defaults.h"

namespace sc55 {

namespace {

// Holds up to 32 reply bytes and how many of them are used. one() sets a single-byte answer.
struct Values {
  std::array<uint8_t, 32> bytes{};
  uint32_t count = 0;
  void one(uint8_t v) {
    bytes[0] = v;
    count = 1;
  }
};

// The requested size must equal exactly the number of bytes the address yields, so a size of 2 for
// a one-byte parameter is refused. A failing append or finish also fails the reply.
bool writeReply(ParameterReply& reply, std::span<const uint8_t, 3> address, const Values& values, uint32_t size) {
  if (values.count == 0 || values.count != size) return false;
  reply.begin(address);
  for (uint32_t i = 0; i < values.count; ++i)
    if (!reply.append(values.bytes[i])) return false;
  return reply.finish();
}

}  // namespace

// A request is a 3-byte address, a zero byte and a size split into two 7-bit bytes; for example,
// 00 0C means 12.
bool ParameterReply::prepare(std::span<const uint8_t> request, const MelodicPlayerCore& player) {
  if (request.size() != 6 || request[3] != 0) return false;
  const std::span<const uint8_t, 3> a(request.data(), 3);
  const uint32_t size = request[4] * 128u + request[5];
  // Address 40 3x goes to the information block. Any address other than 40 00, 40 1x or 40 2x goes
  // to prepareSystem.
  if (a[0] == 0x40 && (a[1] & 0xF0) == 0x30) return prepareInformation(a, size, player);
  if (a[0] != 0x40 || (a[1] != 0x00 && (a[1] & 0xF0) != 0x10 && (a[1] & 0xF0) != 0x20))
    return prepareSystem(a, size, player);

  Values v;
  if (a[1] == 0x00) {
    const MasterControls& m = player.systemSettings.master;
    switch (a[2]) {
      case 0x00:
        // Master tune is sent as four nibbles, most significant first, so 0x0400 gives 00 04 00
        // 00.
        v.bytes = {uint8_t(m.tune >> 12 & 15), uint8_t(m.tune >> 8 & 15), uint8_t(m.tune >> 4 & 15),
                   uint8_t(m.tune & 15)};
        v.count = 4;
        break;
      case 0x04: v.one(m.volume); break;
      case 0x05: v.one(m.keyShift); break;
      case 0x06: v.one(m.pan); break;
      case 0x7E: v.one(m.portamentoControl); break;
      case 0x7F: v.one(m.last7F); break;
      default: return false;
    }
  } else if ((a[1] & 0xF0) == 0x10) {
    const int part = a[1] & 0x0F;
    const ChannelControls::Channel& r = player.partSettings.parts[part];
    const PartMidiReceive& in = player.partSettings.receive[part];
    const PartControllerRecord& c = player.controllers.records[part];
    const uint8_t yy = a[2];
    if (yy == 0x00) {
      v.bytes[0] = r.bank;
      v.bytes[1] = r.program;
      v.count = 2;
    } else if (yy == 0x02) {
      v.one(in.channel);
    } else if (yy >= 0x03 && yy <= 0x12) {
      // Each address from 03h to 12h reads one receive switch as 0 or 1.
      v.one((in.switches & rx::switchOfAddress(yy)) ? 1 : 0);
    } else if (yy == 0x13) {
      v.one(in.mode >> 7);
    } else if (yy == 0x14) {
      v.one(in.mode & 3);
    } else if (yy == 0x15) {
      // A rhythm part answers 1 for map 1 and 2 for the other map. A non-rhythm part answers 0.
      v.one(!(in.mode & mode::kRhythm) ? 0 : (in.mode & mode::kMap1) ? 1 : 2);
    } else if (yy == 0x16) {
      v.one(r.keyShift);
    } else if (yy == 0x17) {
      v.bytes[0] = r.pitchOffsetFine >> 4;
      v.bytes[1] = r.pitchOffsetFine & 15;
      v.count = 2;
    } else if (yy >= 0x19 && yy <= 0x22) {
      // Addresses 19h..22h map in order onto this table. For example, 19h reads level and 1Fh
      // reads the first controller number.
      const uint8_t fields[10] = {r.level,       r.velocityDepth, r.velocityOffset, r.pan,        r.keyRangeLow,
                                  r.keyRangeHigh, c.cc1Number,    c.cc2Number,      r.chorusSend, r.reverbSend};
      v.one(fields[yy - 0x19]);
    } else if (yy >= 0x30 && yy <= 0x37) {
      const uint8_t fields[8] = {r.vibratoRate, r.vibratoDepth, r.cutoff,  r.resonance,
                                 r.attack,      r.decay,        r.release, r.vibratoDelay};
      v.one(fields[yy - 0x30]);
    } else if (yy == 0x40) {
      std::copy(r.scaleTuning.begin(), r.scaleTuning.end(), v.bytes.begin());
      v.count = 12;
    } else {
      return false;
    }
  } else {
    const uint8_t yy = a[2];
    // For controller depths, the high nibble picks one of six groups (0x00..0x50) and the low
    // nibble picks a destination 0..10. The table maps the address's group order onto the stored
    // group index.
    if (yy >= 0x60 || (yy & 0x0F) > 0x0A) return false;
    static constexpr int kGroupOfAddress[6] = {PartControllerRecord::kMod, PartControllerRecord::kBend,
                                               PartControllerRecord::kCaf, PartControllerRecord::kPaf,
                                               PartControllerRecord::kCc1, PartControllerRecord::kCc2};
    v.one(player.controllers.records[a[1] & 0x0F].depths[kGroupOfAddress[yy >> 4]][yy & 0x0F]);
  }
  return writeReply(*this, a, v, size);
}

bool ParameterReply::prepareInformation(std::span<const uint8_t, 3> a, uint32_t size,
                                        const MelodicPlayerCore& player) {
  // The information block is 32 bytes. The low five address bits give the start and the request
  // must fit, so start 0x1C with size 4 is the largest allowed.
  const size_t at = a[2] & 0x1F;
  if (size == 0 || at + size > 32) return false;
  Values v;
  std::copy_n(&player.defaults.bytes[defaults::kInformation + at], size, v.bytes.begin());
  v.count = size;
  return writeReply(*this, a, v, size);
}

bool ParameterReply::prepareSystem(std::span<const uint8_t, 3> a, uint32_t size, const MelodicPlayerCore& player) {
  Values v;
  const EffectsSettings& fx = player.systemSettings.effects;
  if (a[0] == 0x40 && a[1] == 0x01) {
    if (a[2] == 0x00) {
      std::copy(player.systemSettings.patchName.begin(), player.systemSettings.patchName.end(), v.bytes.begin());
      v.count = 16;
    } else if (a[2] == 0x10) {
      std::copy(player.systemSettings.policy.reserve.begin(), player.systemSettings.policy.reserve.end(),
                v.bytes.begin());
      v.count = 16;
    } else if (a[2] == 0x20) {
      v.one(player.systemSettings.policy.startPart);
    } else if (a[2] == 0x30) {
      v.one(fx.reverbMacro);
    } else if (a[2] >= 0x31 && a[2] <= 0x36) {
      v.one(fx.reverb[a[2] - 0x31]);
    } else if (a[2] == 0x38) {
      v.one(fx.chorusMacro);
    } else if (a[2] >= 0x39 && a[2] <= 0x3F) {
      v.one(fx.chorus[a[2] - 0x39]);
    } else {
      return false;
    }
  } else if (a[0] == 0x41 && (a[1] >> 4) <= 1 && (a[1] & 0x0F) >= 1 && (a[1] & 0x0F) <= 6 && a[2] <= 127) {
    static constexpr size_t kArrays[6] = {drum::kPlayNote, drum::kLevel, drum::kAssignGroup,
                                          drum::kPan,      drum::kReverb, drum::kChorus};
    v.one(player.rhythmSetup.maps[a[1] >> 4][kArrays[(a[1] & 0x0F) - 1] + a[2]]);
  } else {
    return false;
  }
  return writeReply(*this, a, v, size);
}

}  // namespace sc55
