// The command side of the SC-55 voice engine: the ring of voice commands the
// player fills from channel messages, the control-task clock the player
// advances, the per-part portamento and mono state the commands address,
// the fault flags and the wake-up of a prepared start. The service
// operations are written against the same state; while the engine has no
// voices to run they find nothing to do and report idle.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <variant>

#include "synth/sc55/modulation.h"
#include "synth/sc55/part_settings.h"
#include "synth/sc55/preset_tables.h"
#include "synth/sc55/rhythm_setup.h"
#include "synth/sc55/sound_data.h"
#include "synth/sc55/system_settings.h"
#include "synth/sc55/voice_pitch.h"

namespace sc55 {

struct NoteRequest {
  uint32_t release = 0;  // 0 note on, 1 note off
  uint8_t part = 0;
  uint8_t key = 0;
  uint8_t velocity = 0;
  uint16_t tone = 0;
  bool toneEngaged = false;
  bool operator==(const NoteRequest&) const = default;
};
struct PedalRequest {
  enum Pedal : uint32_t { kDamper = 0, kSostenuto = 1, kPortamento = 2 };
  uint32_t pedal = 0;
  uint8_t part = 0;
  uint8_t on = 0;
  bool operator==(const PedalRequest&) const = default;
};
struct PortamentoSourceRequest {
  uint8_t part = 0;
  uint8_t key = 0;
  bool operator==(const PortamentoSourceRequest&) const = default;
};
struct PartReleaseRequest {
  uint32_t soundOff = 0;  // 1 All Sound Off, 0 All Notes Off
  uint8_t part = 0;
  bool operator==(const PartReleaseRequest&) const = default;
};
struct ControllerResetRequest {
  uint8_t part = 0;
  bool operator==(const ControllerResetRequest&) const = default;
};
struct ProgramVoiceRequest {
  uint8_t part = 0;
  uint8_t zero = 0;
  uint16_t tone = 0;
  bool operator==(const ProgramVoiceRequest&) const = default;
};
struct PartModeRequest {
  uint8_t part = 0;
  bool keepHeld = false;  // Poly On
  bool operator==(const PartModeRequest&) const = default;
};

using VoiceCommand = std::variant<NoteRequest, PedalRequest, PortamentoSourceRequest, PartReleaseRequest,
                                  ControllerResetRequest, ProgramVoiceRequest, PartModeRequest>;

uint8_t PartOf(const VoiceCommand& command);

// The control task's clock in 20 MHz ticks.
struct ControlTaskClock {
  uint32_t period = 160256;
  uint32_t phase = 0;
  uint8_t pendingTicks = 0;
  bool tickDue = false;
  bool operator==(const ControlTaskClock&) const = default;
};

class NativeVoiceEngine {
 public:
  static constexpr uint32_t kCommandCapacity = 128;

  struct Configuration {
    const PartSettings& parts;
    const MasterControls& master;
    const VoiceCapacityPolicy& policy;
    const RhythmSettings& rhythm;
    const RhythmPresetTable* rhythmPresets;
    bool effects;
  };

  // Byte 0 halt, byte 1 ignored, byte 6 a program took effect with its part
  // in bits 16..23 and its tone in bits 32..47.
  struct CommandResult {
    bool halt = false;
    bool ignored = false;
    uint8_t programPart = 0;
    uint16_t programTone = 0;
    bool programHandled = false;
    uint64_t packed() const {
      return uint64_t(halt) | uint64_t(ignored) << 8 | uint64_t(programPart) << 16 | uint64_t(programTone) << 32 |
             uint64_t(programHandled) << 48;
    }
  };

  enum StopRequest { kInvalid = 0, kNotNow = 1, kStopDone = 2, kStopFault = 3 };
  enum ResetProgress { kNotYet = 0, kStopping = 1, kRebuilt = 2, kResetFailed = 3 };

  struct ScheduledResult {
    uint32_t status = 3;  // 1 deferred, 3 complete, 4 fault
    std::array<uint32_t, 4> voices{};
  };

  struct PartVoiceState {
    std::array<uint32_t, 4> heldKeys{};
    uint8_t monoKey = 60;
    uint8_t monoVelocity = 0;
    uint8_t control = 0;  // portamento time, handed to the voices
    uint8_t portamentoSource = 0xFF;
    uint8_t portamentoOn = 0;
    bool modeChanged = false;
    bool operator==(const PartVoiceState&) const = default;
  };

  NativeVoiceEngine();

  // Voices and groups of the allocator; false when the count is unusable.
  bool initializeTables(uint32_t voices, uint32_t groups);

  // The ring. Free entries are counted before a message appends anything,
  // so a message's commands go in whole or not at all.
  uint64_t freeCommands() const { return kCommandCapacity - commandCount.load(std::memory_order_seq_cst); }
  bool appendCommand(const VoiceCommand& command);
  const VoiceCommand& command(uint64_t i) const { return commands[(commandRead + i) % kCommandCapacity]; }

  bool halted() const { return engineFault || runtimeFault || resetState == 4; }
  // The start pipeline: a note or DSP preparation, or a prepared start being
  // committed.
  bool startPipelineBusy() const { return false; }
  bool stopInProgress() const { return false; }
  bool controlPassRunning() const { return false; }
  bool boundariesPending() const { return (pcmBoundaries[0] | pcmBoundaries[1] | pcmBoundaries[2] | pcmBoundaries[3]) != 0; }
  // The tone generator reported the voice at its loop address.
  void reportVoiceEvent(uint32_t voice) { pcmBoundaries[voice / 32] |= 1u << (voice % 32); }
  // The start flags and preparation state of the runtime let a voice event
  // be taken now.
  bool acceptsVoiceEvents() const { return true; }
  // The part whose group holds the voice; none while it is free.
  std::optional<uint8_t> partOfVoice(uint32_t) const { return std::nullopt; }

  template <class Read, class Writer>
  CommandResult serviceCommand(const Configuration&, const std::array<std::optional<uint16_t>, 16>&,
                               const PartControllerState&, const SoundData&, const PitchConversion&,
                               const LfoWaveformTables&, Read, Writer) {
    CommandResult r;
    r.halt = halted();
    return r;
  }

  bool releasePart(uint8_t part, bool rhythm, bool resetPedals, bool releaseNotes);
  template <class Read, class Writer>
  bool stopPartGroups(uint8_t part, Read, Writer) {
    return !halted() && part <= 15;
  }
  template <class Read, class Writer>
  bool serviceRetirements(Read, Writer) {
    if (retirementParts != 0 && !halted()) retirementParts = 0;
    return !halted();
  }
  template <class Read, class Writer>
  ResetProgress resetVoices(uint32_t voiceLimit, Read, Writer) {
    return resetVoicesStep(voiceLimit);
  }
  template <class Read, class Writer>
  std::optional<uint64_t> servicePcmBoundaries(const PitchConversion&, Read, Writer) {
    return handleBoundaries();
  }
  // The control pass: opens a control tick, runs the effects step once per
  // tick when effects are present, and closes the tick.
  template <class Read, class Writer, class EffectsStep>
  ScheduledResult updateControl(const PartControllerState&, const SoundData&, const PitchConversion&,
                                const LfoWaveformTables&, Read, Writer, bool effectsEnabled,
                                EffectsStep&& effectsStep) {
    ScheduledResult r;
    if (halted()) {
      r.status = 4;
      return r;
    }
    if (effectsEnabled && !snapshot && controlClock.tickDue) {
      snapshot = controlClock;
      controlClock.tickDue = false;
    }
    if (snapshot && !effectsDone) {
      if (!effectsStep()) {
        r.status = 4;
        return r;
      }
      effectsDone = true;
    }
    return closeControlPass();
  }

  void seedPitchHistory(uint8_t part, std::optional<uint16_t> tone, const Configuration& configuration,
                        const SoundData& soundData);
  void refreshControls(const Configuration& configuration);

  // State named by the player.
  ControlTaskClock controlClock;
  std::optional<ControlTaskClock> snapshot;
  bool effectsDone = false;
  uint32_t resetActive = 0;
  uint32_t resetState = 0;
  std::array<PartVoiceState, 16> partVoiceState{};
  std::array<std::array<uint8_t, 2>, 16> portamentoStartKey{};
  uint8_t lastStartedKey = 0;
  std::array<VoiceCommand, kCommandCapacity> commands{};
  uint64_t commandRead = 0;
  std::atomic<uint64_t> commandCount{0};
  bool admissionPending = false;
  uint16_t programParts = 0;
  uint16_t retirementParts = 0;
  bool resetStage = false;
  std::array<uint32_t, 4> pcmBoundaries{};
  bool engineFault = false;
  bool runtimeFault = false;
  uint32_t voiceCount = 0;
  // A prepared start waits for the next firmware millisecond.
  uint64_t wakeUpTick = 0;
  bool wakeUpArmed = false;

 private:
  ResetProgress resetVoicesStep(uint32_t voiceLimit);
  std::optional<uint64_t> handleBoundaries();
  ScheduledResult closeControlPass();
};

}  // namespace sc55
