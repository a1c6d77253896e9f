// The SC-55's control side with its service loop: the frame loop renders the
// longest run of frames in which nothing is due, advances the 20 MHz clock
// and services what became due. It is written once over the tone generator
// and the effects control it drives, so that it can be run against a
// recording stand-in as well as against the chip model.
//
// What it asks of them:
//   ToneGeneratorT: `uint32_t voiceLimit`, `int32_t pendingLoopVoice` (-1:
//     none), `renderBlock(span of frames)` -> frames rendered (for
//     `renderInto`), and a `clearVoiceSlot(ToneGeneratorT&, uint32_t voice)`
//     found by argument-dependent lookup; for the voice code's stop writes
//     and boundaries, `voices` (each with `started` and three `ramps`),
//     `pitch` and `isActive(voice)`.
//   EffectsControlT: members `reverb` and `chorus`, each with `stage` and
//     `request(parameters)` (6 and 7 bytes), and
//     `advance(const EffectsTables&, uint8_t reverbType, writer)` -> bool.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "synth/sc55/melodic_player_core.h"

namespace sc55 {

// Binds the player core to one tone generator and one effects control. renderFrames decides how
// many frames can be rendered before anything falls due. service decides whether a pass is needed,
// and serviceWork runs the stages in a fixed order: prepared start, retirements, commands, PCM
// boundaries, control update, reset.
template <class ToneGeneratorT, class EffectsControlT>
class BasicMelodicPlayer : public MelodicPlayerCore {
 public:
  // The only road from voice code to the tone generator.
  struct ControlWriter {
    // Held by reference, so the generator must outlive every writer made from it.
    ToneGeneratorT& toneGenerator;
  };
  // Reads of tone-generator state go through the ControlWriter.
  struct NoRegisterRead {};

  // The voice limit is read from the generator when the player is built.
  BasicMelodicPlayer(const SoundData& data, ToneGeneratorT& generator, const PartSettings& parts,
                     std::optional<RhythmPresetTable> rhythm, std::optional<MelodicPresetTable> melodic)
      : MelodicPlayerCore(data, generator.voiceLimit, parts, std::move(rhythm), std::move(melodic)),
        toneGenerator(generator) {}

  BasicMelodicPlayer(const SoundData& data, ToneGeneratorT& generator, const SystemDefaults& block,
                     RhythmPresetTable rhythm, MelodicPresetTable melodic, std::optional<EffectsTables> effects)
      : BasicMelodicPlayer(data, generator, block.parts(false), std::move(rhythm), std::move(melodic)) {
    // Defaults are adopted before the effects tables are stored, and the full effects set-up runs
    // only when tables were given.
    adoptDefaults(block);
    effectsTables = effects;
    if (effectsTables) {
      loadEffectsDefaults();
      requestFullEffectsSetUp();
    }
  }

  // `render(k)` renders k frames (at most 128) and returns how many it
  // produced; it stops early when the tone generator has a voice event.
  template <class Render>
  void renderFrames(uint64_t n, Render&& render) {
    while (n > 0) {
      if (isHalted()) return;
      service();
      if (isHalted()) return;
      const ControlTaskClock& clock = voiceEngine.controlClock;
      const uint32_t millisecondPhase = uint32_t(clock.phase % ticks::kFirmwareMillisecond);
      // The horizon in clock ticks is the nearer of the next sensing check and the end of the
      // control period. A running bulk reply can shorten it to its countdown in firmware
      // milliseconds, less the part of the current millisecond already gone.
      uint64_t h = std::min<uint64_t>(ticks::kSensingInterval - sensing.sensingTicks, clock.period - clock.phase);
      if ((bulkTransfer.state == BulkReplyTransfer::kSendingChunk ||
           bulkTransfer.state == BulkReplyTransfer::kPacketPause) &&
          bulkTransfer.countdown != 0)
        h = std::min<uint64_t>(h, bulkTransfer.countdown * ticks::kFirmwareMillisecond - millisecondPhase);
      // While service is needed, one frame is rendered per pass. Otherwise the horizon is rounded
      // up to whole frames: for example 2*kFrame + 1 ticks gives 3 frames, capped at n.
      uint64_t k = 1;
      if (!serviceNeeded) {
        if (voiceEngine.wakeUpArmed && voiceEngine.wakeUpTick > now)
          h = std::min<uint64_t>(h, uint32_t(voiceEngine.wakeUpTick - now));
        k = std::min(n, (h + ticks::kFrame - 1) / ticks::kFrame);
      }
      uint64_t u = 0;
      // Rendering is asked for in chunks of at most 128. It stops early when a chunk produces
      // nothing or a voice event is waiting.
      while (u < k) {
        const uint64_t done = render(std::min<uint64_t>(k - u, 128));
        u += done;
        if (done == 0 || toneGenerator.pendingLoopVoice >= 0) break;
      }
      // Zero frames, or more than asked, halts the player, and every later call returns at once.
      if (u == 0 || u > k) {
        halted = true;
        return;
      }
      n -= u;
      // Time advances only by the frames actually rendered, and a second service handles what
      // became due.
      advanceTime(u * ticks::kFrame);
      service();
    }
  }

  // The engine's render: the frame loop fills `frames` from the start
  // through the chip's renderBlock, which stops early when a voice must be
  // serviced first. Returns the frames filled; fewer than asked means the
  // player halted, and the caller zeroes the rest.
  template <class FrameT>
  uint64_t renderInto(std::span<FrameT> frames) {
    uint64_t filled = 0;
    renderFrames(frames.size(), [&](uint64_t k) {
      uint64_t made = 0;
      while (made < k) {
        const uint64_t asked = std::min<uint64_t>(k - made, 128);
        // The count is capped at what was asked, so a generator reporting more cannot push
        // `filled` past the span.
        const uint64_t got = std::min<uint64_t>(toneGenerator.renderBlock(frames.subspan(filled + made, asked)), asked);
        made += got;
        if (got == 0 || toneGenerator.pendingLoopVoice >= 0) break;
      }
      filled += made;
      return made;
    });
    return filled;
  }

  void service() {
    if (isHalted()) return;
    // A pending loop voice is taken only while the engine accepts voice events; otherwise it stays
    // pending.
    if (voiceEngine.acceptsVoiceEvents() && toneGenerator.pendingLoopVoice >= 0) {
      const int32_t v = toneGenerator.pendingLoopVoice;
      toneGenerator.pendingLoopVoice = -1;
      if (v > 127) {
        halted = true;
        return;
      }
      voiceEngine.reportVoiceEvent(uint32_t(v));
      serviceNeeded = true;
    }
    if (serviceNeeded) serviceMidiInput();
    const bool tickDue = voiceEngine.controlClock.tickDue;
    // While waiting on an armed wake-up with no tick, control pass or snapshot due, the service
    // need is dropped until the wake-up tick.
    if (voiceEngine.wakeUpArmed && now < voiceEngine.wakeUpTick && !tickDue && !voiceEngine.controlPassRunning() &&
        !voiceEngine.snapshot) {
      serviceNeeded = false;
      return;
    }
    if (!serviceNeeded && !tickDue && !voiceEngine.controlPassRunning() && toneGenerator.pendingLoopVoice < 0 &&
        !voiceEngine.boundariesPending())
      return;
    serviceWork();
    // Recomputing the flag here keeps renderFrames at one frame per pass while work remains.
    serviceNeeded = workRemains();
    // Requests raised during this pass reach the effects control before the next one.
    forwardEffectRequests();
  }

  void serviceWork() {
    if (isHalted()) return;
    ControlWriter writer{toneGenerator};
    NoRegisterRead read;
    // The prepared start is polled only when no wake-up is armed or its tick has come.
    if (voiceEngine.startPipelineBusy() && (!voiceEngine.wakeUpArmed || now >= voiceEngine.wakeUpTick)) {
      // A prepared start whose voices still sound is polled again at the
      // next firmware millisecond.
      voiceEngine.wakeUpArmed = false;
      const uint8_t status = voiceEngine.pollPreparedStart(read, writer);
      if (status == PreparedVoiceBatch::kFault) {
        halted = true;
        return;
      }
      if (status == PreparedVoiceBatch::kWaitingForSilence) {
        voiceEngine.wakeUpArmed = true;
        // Example: 0.3 ms into a firmware millisecond, the wake-up is set 0.7 ms later, at the
        // next millisecond boundary.
        voiceEngine.wakeUpTick = now + ticks::kFirmwareMillisecond -
                                 voiceEngine.controlClock.phase % ticks::kFirmwareMillisecond;
      }
    }
    if (!voiceEngine.serviceRetirements(read, writer)) {
      halted = true;
      return;
    }
    serviceCommandWork();
    if (isHalted()) return;
    const std::optional<uint64_t> boundaries = voiceEngine.servicePcmBoundaries(pitchConversion, read, writer);
    if (!boundaries) {
      halted = true;
      return;
    }
    pcmBoundariesServiced += *boundaries;
    // While voice commands remain queued and nothing holds them back, this pass skips the control
    // update.
    if (voiceEngine.commandCount.load() != 0 && !voiceEngine.admissionPending && !voiceEngine.stopInProgress() &&
        !voiceEngine.startPipelineBusy() && !resetRequested() && bulkIdle() && !replyHeld)
      return;
    const NativeVoiceEngine::ScheduledResult r =
        voiceEngine.updateControl(controllers, soundData, pitchConversion, lfoTables, read, writer,
                                  effectsTables.has_value(), [this] { return serviceEffects(); });
    if (r.status == 4) {
      halted = true;
      return;
    }
    if (resetRequested()) serviceReset();
  }

  void serviceCommandWork() {
    ControlWriter writer{toneGenerator};
    NoRegisterRead read;
    // Each round runs at most one voice command and at most one MIDI event, for up to 64 rounds.
    for (int r = 0; r < 64; ++r) {
      if (resetRequested() || !bulkIdle() || replyHeld || isHalted()) return;
      serviceVoiceCommand();
      if (voiceEngine.admissionPending || voiceEngine.stopInProgress() || voiceEngine.startPipelineBusy()) return;
      if (voiceEngine.commandCount.load() != 0) {
        // Queued voice commands keep the rounds going until round 63, where the pass ends.
        if (r > 62) return;
        continue;
      }
      if (reapplyParts) {
        // Every part from 15 down is released and its groups stopped before its controllers are
        // reset.
        for (int p = 15; p >= 0; --p) {
          if (!voiceEngine.releasePart(uint8_t(p), partSettings.isRhythm(p), true, false) ||
              !voiceEngine.stopPartGroups(uint8_t(p), read, writer)) {
            halted = true;
            return;
          }
          controllerResetWithPortamento(p);
        }
        refreshControls();
        reapplyParts = 0;
      }
      // While input is held, adjustments, group stops and MIDI wait.
      if (inputHold) return;
      while (adjustmentCount != 0 && !isHalted()) {
        // The fences order the slot read and the read-index and count updates against whatever
        // fills the ring.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const PanelAdjustment a = adjustments[adjustmentRead];
        // The read index wraps at the ring's size.
        adjustmentRead = (adjustmentRead + 1) % adjustments.size();
        --adjustmentCount;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (a.master) {
          applyMasterAdjustment(a.parameter, a.delta);
        } else {
          applyPartAdjustment(a.part, a.parameter, a.delta);
        }
      }
      if (isHalted()) return;
      // Each set bit in groupStops stops that part's groups and is then cleared; the loop ends
      // early once the mask is empty.
      for (int p = 15; p >= 0 && groupStops != 0; --p) {
        if (!(groupStops >> p & 1)) continue;
        if (!voiceEngine.stopPartGroups(uint8_t(p), read, writer)) {
          halted = true;
          return;
        }
        groupStops = uint16_t(groupStops & ~(1u << p));
      }
      bool consumed = false;
      // The queue head is taken only when no reset is active, the start pipeline is idle and the
      // event's tick has been reached.
      if (voiceEngine.resetActive == 0 && !voiceEngine.startPipelineBusy() && midiQueue.count != 0 &&
          midiQueue.front().tick <= now) {
        const uint32_t result = receive(midiQueue.front().event, true);
        if (result == kConsumed) {
          midiQueue.pop();
          consumed = true;
        } else if (result != kNotNow) {
          // A result other than consumed or not-now marks overflow and a runtime fault; the event
          // is not popped.
          midiQueue.overflow = true;
          voiceEngine.runtimeFault = true;
        }
      }
      // A flush drops queued MIDI, the sensing counters and any partial SysEx, and ends the pass.
      if (flushInput) {
        midiQueue.discard();
        sensing.receivedSinceCheck = sensing.sensingActive = sensing.ignoreData = 0;
        sysex.clear();
        flushInput = false;
        return;
      }
      // Lost sensing releases every part and resets its controllers, then stops every part's
      // groups, then drops pending input.
      if (sensingLost) {
        for (int p = 15; p >= 0; --p) {
          if (!voiceEngine.releasePart(uint8_t(p), partSettings.isRhythm(p), true, false)) {
            halted = true;
            return;
          }
          controllerResetWithPortamento(p);
        }
        for (int p = 15; p >= 0; --p) {
          if (!voiceEngine.stopPartGroups(uint8_t(p), read, writer)) {
            halted = true;
            return;
          }
        }
        refreshControls();
        midiQueue.discard();
        sysex.clear();
        sensingLost = false;
        ++sensingLostCount;
        return;
      }
      // Another round runs only after a consumed MIDI event, and never past round 63.
      if (!consumed || r == 63) return;
    }
  }

  void serviceVoiceCommand() {
    ControlWriter writer{toneGenerator};
    const uint64_t r = voiceEngine
                           .serviceCommand(configuration(), selectedTones, controllers, soundData, pitchConversion,
                                           lfoTables, NoRegisterRead{}, writer)
                           .packed();
    // The packed result holds a fault byte (bits 0..7) and an ignore byte (8..15). Byte 6 (48..55)
    // asks for a steal-mode update for part bits 16..19 with the value in bits 32..47.
    if (r & 0xFF) halted = true;
    if (r >> 8 & 0xFF) ignore();
    if (r >> 48 & 0xFF) updateStealMode(int(r >> 16 & 0xFF) & 15, uint16_t(r >> 32));
  }

  // One stage of the reset per service pass.
  void serviceReset() {
    ControlWriter writer{toneGenerator};
    // A requested voice limit takes precedence over the current one.
    const uint32_t n = voiceLimitRequest != 0 ? voiceLimitRequest : toneGenerator.voiceLimit;
    // resetVoices moves on one stage per call. kNotYet waits, kStopping releases parts during a
    // full reset, kRebuilt goes on, and any other result halts.
    switch (voiceEngine.resetVoices(n, NoRegisterRead{}, writer)) {
      case NativeVoiceEngine::kNotYet: return;
      case NativeVoiceEngine::kStopping:
        if (resetPending) {
          for (int p = 0; p < 16; ++p) {
            if (!voiceEngine.releasePart(uint8_t(p), partSettings.isRhythm(p), true, false)) {
              halted = true;
              return;
            }
            controllerResetWithPortamento(p);
          }
        }
        return;
      case NativeVoiceEngine::kRebuilt: break;
      default: halted = true; return;
    }
    if (voiceLimitRequest != 0) {
      // The new limit is capped at 128, and every slot from n up is cleared. After a limit-only
      // change the reset ends here.
      toneGenerator.voiceLimit = std::min<uint32_t>(n, 128);
      for (uint32_t v = n; v < 128; ++v) clearVoiceSlot(toneGenerator, v);
      voiceLimitRequest = 0;
      if (!resetPending) return;
    }
    reloadDefaults();
    displayEvents.clearAll(now);
    const auto& b = defaults.bytes;
    // System settings are copied from the defaults: start part from byte 40, patch name from bytes
    // 8..23, reserve from bytes 24..39.
    systemSettings.policy.startPart = b[40];
    std::copy_n(&b[8], 16, systemSettings.patchName.begin());
    std::copy_n(&b[24], 16, systemSettings.policy.reserve.begin());
    rhythmSetup.drumSetMissing.fill(false);
    rhythmSetup.chosenProgram.fill(0);
    rhythmSetup.loadedProgram.fill(0);
    if (rhythmPresets && !loadPowerOnDrumSet()) {
      halted = true;
      return;
    }
    // The configuration is read once and used for every part's pitch-history seed.
    const NativeVoiceEngine::Configuration config = configuration();
    for (int p = 0; p < 16; ++p) {
      selectMelodicTone(p);
      voiceEngine.seedPitchHistory(uint8_t(p), selectedTones[p], config, soundData);
    }
    if (effectsTables) {
      loadEffectsDefaults();
      requestFullEffectsSetUp();
    }
    resetPending = false;
    ++resetsCompleted;
  }

  // One step of the reverb and chorus control.
  bool serviceEffects() {
    // Matches the single `toneGenerator` field the effects control's writer overload expects.
    struct EffectWriter {
      ToneGeneratorT& toneGenerator;
    };
    // Pending requests are forwarded first, so this step works on the latest parameters.
    forwardEffectRequests();
    if (!effectsTables) return true;
    if (!effectsControl.advance(*effectsTables, systemSettings.effects.reverb[0], EffectWriter{toneGenerator})) {
      halted = true;
      return false;
    }
    return true;
  }

  ToneGeneratorT& toneGenerator;
  EffectsControlT effectsControl{};

 private:
  bool workRemains() const {
    // While an armed wake-up has not come, nothing counts as remaining work.
    if (voiceEngine.wakeUpArmed && now < voiceEngine.wakeUpTick) return false;
    if (voiceEngine.startPipelineBusy() || voiceEngine.stopInProgress() || voiceEngine.snapshot || resetRequested())
      return true;
    // Queued input counts only when bulk transfer is idle and no reply is held, the same
    // conditions under which serviceCommandWork would take it.
    if (bulkIdle() && !replyHeld &&
        (midiQueue.count != 0 || voiceEngine.commandCount.load() != 0 || voiceEngine.admissionPending ||
         adjustmentCount != 0))
      return true;
    if (voiceEngine.boundariesPending() || voiceEngine.retirementParts != 0) return true;
    return reapplyParts != 0;
  }

  void requestFullEffectsSetUp() {
    // Used at construction and after a full reset. Both controls are put at stage 2, then handed
    // the current parameters at once.
    effectsControl.reverb.stage = 2;
    effectsControl.chorus.stage = 2;
    reverbRequest = chorusRequest = true;
    forwardEffectRequests();
  }

  void forwardEffectRequests() {
    // Without effects tables the requests are dropped. Otherwise each flagged control gets the
    // current system parameters and both flags are cleared.
    if (!effectsTables) {
      reverbRequest = chorusRequest = false;
      return;
    }
    if (reverbRequest) effectsControl.reverb.request(systemSettings.effects.reverb);
    if (chorusRequest) effectsControl.chorus.request(systemSettings.effects.chorus);
    reverbRequest = chorusRequest = false;
  }
};

}  // namespace sc55
