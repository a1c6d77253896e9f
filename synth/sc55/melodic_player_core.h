// Everything of the SC-55's control side that does not touch the tone
// generator: MIDI intake and its time-stamped queue, the simulated 20 MHz
// clock with the active-sensing watch, the sixteen parts and what channel
// messages do to them, GS system exclusive, the staged reset's reloads and
// the dormant front-panel and reply machinery. `NativeMelodicPlayer`
// (melodic_player.h) adds the tone generator, the effects control and the
// service loop on top.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "synth/sc55/display_events.h"
#include "synth/sc55/midi_queue.h"
#include "synth/sc55/modulation.h"
#include "synth/sc55/part_settings.h"
#include "synth/sc55/preset_tables.h"
#include "synth/sc55/reply_transfer.h"
#include "synth/sc55/rhythm_setup.h"
#include "synth/sc55/sound_data.h"
#include "synth/sc55/sound_data_import.h"
#include "synth/sc55/sysex_receiver.h"
#include "synth/sc55/system_settings.h"
#include "synth/sc55/voice_engine.h"
#include "synth/sc55/voice_pitch.h"

namespace sc55 {

// Front-panel parameters; the meaning of each value depends on whether the
// adjustment is for the master or for a part.
enum class PartParameter : uint32_t {
  kShowOrProgram = 0,
  kVolumeOrLevel = 1,
  kPan = 2,
  kReverb = 3,
  kChorus = 4,
  kKeyShift = 5,
  kDeviceIdOrChannel = 6,
};

namespace ticks {
inline constexpr uint64_t kFrame = 625;
inline constexpr uint64_t kFirmwareMillisecond = 20032;
inline constexpr uint32_t kSensingInterval = 2400064;
}  // namespace ticks

struct ReceiveSettings {
  uint8_t deviceId = 0x10;
  bool acceptSysEx = true;
  bool acceptResets = true;
  bool ignoreChecksum = false;
  bool programChange = true;
};

struct SensingWatch {
  uint8_t receivedSinceCheck = 0;
  uint8_t sensingActive = 0;
  uint8_t ignoreData = 0;
  uint8_t sensingStep = 1;
  uint32_t sensingTicks = 0;
};

class MelodicPlayerCore {
 public:
  static constexpr uint32_t kQueueCapacity = 2048;

  struct PanelAdjustment {
    PartParameter parameter = PartParameter::kShowOrProgram;
    int32_t delta = 0;
    uint8_t part = 0;
    bool master = false;
  };

  // Everything `receive` returns.
  enum ReceiveResult : uint32_t { kNotNow = 2, kConsumed = 3, kInvalid = 4 };

  MelodicPlayerCore(const SoundData& soundData, uint32_t voiceLimit, const PartSettings& parts,
                    std::optional<RhythmPresetTable> rhythm, std::optional<MelodicPresetTable> melodic);
  MelodicPlayerCore(const MelodicPlayerCore&) = delete;
  MelodicPlayerCore& operator=(const MelodicPlayerCore&) = delete;

  // MIDI intake; the count of bytes taken.
  uint64_t push(std::span<const uint8_t> bytes);
  void advanceTime(uint64_t t);
  // Up to 64 queued events that are due, while nothing holds the input.
  void serviceMidiInput();

  bool isHalted() const {
    return halted || voiceEngine.engineFault || voiceEngine.runtimeFault || voiceEngine.resetState == 4 ||
           midiQueue.overflow;
  }

  uint32_t receive(const MidiDecoder::Event& event, bool settled);
  uint64_t receiveVoiceController(const MidiDecoder::Event& event);
  uint32_t receiveProgram(const MidiDecoder::Event& event);
  uint32_t receiveController(const MidiDecoder::Event& event);
  uint32_t receiveNote(const MidiDecoder::Event& event);
  void selectMelodicTone(int part);
  void commitProgram(int part, uint8_t program, uint8_t bank);
  void refreshControls();
  bool applyMasterAdjustment(PartParameter parameter, int32_t delta);
  bool applyPartAdjustment(int part, PartParameter parameter, int32_t delta);

  uint32_t receivePartSettings(std::span<const uint8_t> addressAndData);
  uint32_t receiveBulkSettings(std::span<const uint8_t> addressAndData);
  uint32_t applySystemSettings(std::span<const uint8_t> addressAndData);
  void storeBulkSystemByte(size_t index, uint8_t value);

  // The reply machinery, reached only when its switches are on.
  bool prepareParameterReply(std::span<const uint8_t> request);
  void prepareBulkTransmission();

  // The tone of (bank, program) through the melodic preset table.
  std::optional<uint16_t> resolveTone(uint8_t bank, uint8_t program) const;
  NativeVoiceEngine::Configuration configuration() const;
  bool engineIdle() const;
  bool resetRequested() const { return resetPending || voiceLimitRequest != 0; }
  bool bulkIdle() const { return bulkTransfer.state == BulkReplyTransfer::kIdle; }
  // The drum map (0 or 1) a rhythm part plays.
  int mapOfPart(int part) const;

  const SoundData& soundData;
  std::array<PanelAdjustment, 64> adjustments{};
  uint64_t adjustmentRead = 0;
  uint64_t adjustmentCount = 0;
  bool serviceNeeded = true;
  uint64_t now = 0;
  uint8_t panelMute = 0;
  uint8_t inputHold = 0;
  uint8_t reapplyParts = 0;
  uint8_t panelPartPlay = 0;
  uint8_t panelPart = 0;  // the part the panel shows
  NativeVoiceEngine voiceEngine;
  MidiEventQueue<kQueueCapacity> midiQueue;
  SensingWatch sensing;
  bool sensingLost = false;
  uint64_t sensingLostCount = 0;
  PartSettings partSettings;
  SystemDefaults defaults{};
  bool defaultsPresent = false;
  std::optional<EffectsTables> effectsTables;
  std::optional<RhythmPresetTable> rhythmPresets;
  std::optional<MelodicPresetTable> melodicPresets;
  std::array<std::optional<uint16_t>, 16> selectedTones{};
  RhythmSettings rhythmSetup;
  SysExReceiver sysex;
  ReceiveSettings receiveSettings;
  DisplayData displayData;
  DisplayEventLog displayEvents;
  SystemSettings systemSettings;
  BulkReplyTransfer bulkTransfer;
  ParameterReply parameterReply;
  ReplyRing replies;
  ReplySwitches replySwitches;
  bool flushInput = false;
  bool replyHeld = false;
  PartControllerState controllers;
  PitchConversion pitchConversion;
  LfoWaveformTables lfoTables;
  bool halted = false;
  bool resetPending = false;
  uint8_t voiceLimitRequest = 0;
  uint64_t resetsCompleted = 0;
  uint64_t ignoredCommands = 0;
  uint64_t pcmBoundariesServiced = 0;
  uint64_t malformedSysEx = 0;
  uint64_t displayTexts = 0;
  uint64_t displayPictures = 0;
  // Reverb and chorus parameters changed since the effects control last
  // took them.
  bool reverbRequest = false;
  bool chorusRequest = false;
  // Parts whose groups are to be stopped at the next command work.
  uint16_t groupStops = 0;

 protected:
  void adoptDefaults(const SystemDefaults& block);
  // The staged reset's reload from the defaults, once the voices are rebuilt.
  void reloadDefaults();
  bool loadPowerOnDrumSet();
  void controllerReset(int part);
  // The controller reset of a release by the service loop: the voice
  // engine's portamento state of the part goes too.
  void controllerResetWithPortamento(int part);
  void loadEffectsDefaults();
  void ignore(uint64_t n = 1);
  uint32_t receiveSysExEnd(const MidiDecoder::Event& event, bool settled);
  void receiveDisplay(std::span<const uint8_t> body);
  bool isGsReset(const SysExReceiver::Result& r, const SysExReceiver& collector) const;
  bool appendCommands(std::span<const VoiceCommand> commands);
  void updateStealMode(int part, uint16_t tone);
  bool receivesNotes(int part, uint8_t channel) const;
  uint8_t drumSetOfProgram(uint8_t program, uint8_t& used) const;
  void applyRhythmAssignment(int part, uint8_t choice);
};

}  // namespace sc55
