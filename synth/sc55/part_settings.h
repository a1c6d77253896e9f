// The sixteen parts as the SC-55 firmware keeps them: one 48-byte record of
// settings per part, one receive record (channel, receive switches, mode
// byte), and the controller state that turns modulation, bend, pressure and
// the two assignable controllers into contributions for eleven voice
// destinations. Parts are indexed 0..15 like the GS block digit: part 0 is
// the rhythm part on channel 10 at power-on.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/sc55/midi_queue.h"

namespace sc55 {

struct ChannelControls {
  struct Channel {
    uint8_t program = 0;
    uint8_t level = 100;
    uint8_t expression = 127;
    uint8_t pan = 64;  // 0 = random
    uint8_t reverbSend = 40;
    uint8_t chorusSend = 0;
    uint8_t rpnMsb = 127;
    uint8_t rpnLsb = 127;
    uint8_t nrpnMsb = 255;
    uint8_t nrpnLsb = 255;
    uint8_t parameterType = 0;  // 0 RPN, 1 NRPN
    int8_t coarseTune = 0;      // semitones
    uint8_t bendSensitivity = 2;
    uint8_t zero13 = 0;
    uint16_t fineTuneEntry = 0;
    int16_t fineTune = 0;  // 1/1000 semitone
    uint8_t soft = 0;
    uint8_t vibratoRate = 64;
    uint8_t vibratoDepth = 64;
    uint8_t cutoff = 64;
    uint8_t resonance = 64;
    uint8_t attack = 64;
    uint8_t decay = 64;
    uint8_t release = 64;
    uint8_t vibratoDelay = 64;
    uint8_t zero27 = 0;
    uint8_t bank = 0;  // in effect
    uint8_t keyShift = 64;
    uint8_t pitchOffsetFine = 128;
    uint8_t pendingBank = 0;
    uint8_t keyRangeLow = 0;
    uint8_t keyRangeHigh = 127;
    uint8_t velocityDepth = 64;
    uint8_t velocityOffset = 64;
    std::array<uint8_t, 12> scaleTuning{64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64};
    bool operator==(const Channel&) const = default;
  };
  static_assert(sizeof(Channel) == 48);

  // Program Change and the scalar controllers; false when the event changes
  // nothing this record knows.
  static bool applyTo(Channel& record, const MidiDecoder::Event& event);
};

// Receive switches, one bit each.
namespace rx {
inline constexpr uint16_t kRpn = 0x0001;
inline constexpr uint16_t kModulation = 0x0002;
inline constexpr uint16_t kVolume = 0x0004;
inline constexpr uint16_t kPanpot = 0x0008;
inline constexpr uint16_t kExpression = 0x0010;
inline constexpr uint16_t kHold1 = 0x0020;
inline constexpr uint16_t kPortamento = 0x0040;
inline constexpr uint16_t kSostenuto = 0x0080;
inline constexpr uint16_t kSoft = 0x0100;
inline constexpr uint16_t kNoteMessage = 0x0200;
inline constexpr uint16_t kPolyPressure = 0x0400;
inline constexpr uint16_t kControlChange = 0x0800;
inline constexpr uint16_t kProgramChange = 0x1000;
inline constexpr uint16_t kChannelPressure = 0x2000;
inline constexpr uint16_t kPitchBend = 0x4000;
inline constexpr uint16_t kNrpn = 0x8000;
// The switch bit that GS address 40 1x yy writes, for yy = 03h..12h.
uint16_t switchOfAddress(uint8_t yy);
}  // namespace rx

// Mode byte: bit 7 poly, bits 0-1 assign mode, bit 4 rhythm part, bits 5/6
// the drum map.
namespace mode {
inline constexpr uint8_t kPoly = 0x80;
inline constexpr uint8_t kRhythm = 0x10;
inline constexpr uint8_t kMap1 = 0x20;
inline constexpr uint8_t kMap2 = 0x40;
}  // namespace mode

struct PartMidiReceive {
  uint8_t channel = 0;  // 16: off
  uint8_t zero1 = 0;
  uint16_t switches = 0x7FFF;
  uint8_t mode = 0x81;
  uint8_t zero5 = 0;
  bool operator==(const PartMidiReceive&) const = default;
};
static_assert(sizeof(PartMidiReceive) == 6);

struct PartSettings {
  std::array<ChannelControls::Channel, 16> parts{};
  std::array<PartMidiReceive, 16> receive{};

  PartSettings();

  bool isRhythm(int part) const { return (receive[part].mode & mode::kRhythm) != 0; }
  bool receives(int part, uint8_t channel, uint16_t switches) const {
    return receive[part].channel == channel && (receive[part].switches & switches) == switches;
  }
  bool applyScalar(const MidiDecoder::Event& event);
  bool operator==(const PartSettings&) const = default;
};

// The eleven voice destinations of every controller source.
namespace destination {
inline constexpr int kCount = 11;
inline constexpr int kPitch = 0;
inline constexpr int kCutoff = 1;
inline constexpr int kAmplitude = 2;
inline constexpr int kLfo1Rate = 3;
inline constexpr int kLfo2Rate = 7;
// Destinations 0..3 and 7 are centred on 64; the others are depths.
inline constexpr bool isBipolar(int k) { return k <= 3 || k == 7; }
}  // namespace destination

struct PartControllerRecord {
  // Depth groups as stored, and the contribution rows.
  enum Group { kPaf = 0, kMod = 1, kBend = 2, kCaf = 3, kCc1 = 4, kCc2 = 5 };
  enum Row { kModRow = 0, kBendRow = 1, kCafRow = 2, kCc1Row = 3, kCc2Row = 4 };
  using Values = std::array<int16_t, destination::kCount>;

  std::array<uint8_t, 128> polyPressure{};
  std::array<std::array<uint8_t, destination::kCount>, 6> depths{};
  uint8_t cc1Number = 16;
  uint8_t cc2Number = 17;
  std::array<Values, 5> contributions{};

  // Neutral depths: bipolar destinations 64, depths 0, bend pitch +2.
  static PartControllerRecord neutral();
  bool operator==(const PartControllerRecord&) const = default;
};
static_assert(sizeof(PartControllerRecord) == 306);

struct PartControllerState {
  std::array<PartControllerRecord, 16> records{};

  // Each is true when the event is of its kind; the addressed parts' rows
  // change.
  bool receiveControlContributions(const MidiDecoder::Event& event, const std::array<PartMidiReceive, 16>& receive);
  bool receivePolyPressure(const MidiDecoder::Event& event, const std::array<PartMidiReceive, 16>& receive);
  bool receiveChannelPressure(const MidiDecoder::Event& event, const std::array<PartMidiReceive, 16>& receive);
  bool receivePitchBend(const MidiDecoder::Event& event, const std::array<PartMidiReceive, 16>& receive);

  // GS 40 2x yy: 0 done, 1 unsupported address, 2 wrong size.
  int writeSettings(std::span<const uint8_t> addressAndData);
  bool operator==(const PartControllerState&) const = default;
};

// One controller value through one destination depth.
int16_t ControllerContribution(int destinationIndex, uint8_t depth, uint8_t value);
// The bend row for a 14-bit bend value.
PartControllerRecord::Values BendContributions(const std::array<uint8_t, destination::kCount>& depths, uint16_t bend);

// The expression, parameter selection, fine-tune entry, soft pedal and the
// pressure and contribution state go back to their reset values.
void ResetPartControllers(ChannelControls::Channel& record, PartControllerRecord& controllers);

struct PartNoteOnInputs {
  uint8_t mode;
  uint8_t map1KeyFlags;
  uint8_t map2KeyFlags;
  uint8_t velocityDepth;
  uint8_t velocityOffset;
  uint8_t keyRangeLow;
  uint8_t keyRangeHigh;
  uint8_t ignoreKeyRangeMask;  // bit p: part p plays outside its key range
};

// The velocity after the part's sense depth and offset: 0 when the note is
// skipped (a zero result with an offset of 64 or more).
uint8_t ScaledVelocity(uint8_t velocity, uint8_t depth, uint8_t offset);

// Low 32 bits: 0 invalid, 1 velocity 0, 2 rhythm key without note-on, 3 the
// scaled velocity is 0, 4 outside the key range, 5 accepted with the scaled
// velocity in bits 32..39.
uint64_t SelectPartNoteOn(uint8_t part, uint8_t key, uint8_t velocity, const PartNoteOnInputs& inputs);

}  // namespace sc55
