#include "synth/sc55/voice_engine.h"

#include <algorithm>

namespace sc55 {

uint8_t PartOf(const VoiceCommand& command) {
  return std::visit([](const auto& request) { return request.part; }, command);
}

NativeVoiceEngine::NativeVoiceEngine() = default;

bool NativeVoiceEngine::initializeTables(uint32_t voices, uint32_t groups) {
  if (voices == 0 || voices > 128 || groups == 0 || groups > 128) return false;
  voiceCount = voices;
  return true;
}

bool NativeVoiceEngine::appendCommand(const VoiceCommand& command) {
  const uint64_t count = commandCount.load(std::memory_order_seq_cst);
  if (count >= kCommandCapacity) return false;
  commands[(commandRead + count) % kCommandCapacity] = command;
  // Published after the entry, between full fences, as a panel thread would
  // need it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  commandCount.store(count + 1, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return true;
}

bool NativeVoiceEngine::releasePart(uint8_t part, bool, bool, bool) {
  return !halted() && !startPipelineBusy() && resetActive == 0 && part <= 15;
}

NativeVoiceEngine::ResetProgress NativeVoiceEngine::resetVoicesStep(uint32_t voiceLimit) {
  if (halted()) return kResetFailed;
  if (!resetStage) {
    if (startPipelineBusy() || stopInProgress()) return kNotYet;
    // Every sounding voice has been asked to stop.
    resetStage = true;
    return kStopping;
  }
  if (stopInProgress()) return kNotYet;
  // Rebuilt as constructed; the command ring, the pending admission, the
  // clock and the portamento history carry over.
  resetActive = 0;
  partVoiceState = {};
  programParts = 0;
  retirementParts = 0;
  resetStage = false;
  pcmBoundaries = {};
  if (!initializeTables(voiceLimit, voiceLimit)) return kResetFailed;
  return kRebuilt;
}

std::optional<uint64_t> NativeVoiceEngine::handleBoundaries() {
  if (halted()) return std::nullopt;
  if (!boundariesPending() || startPipelineBusy() || admissionPending || commandCount.load() != 0 ||
      resetActive != 0 || stopInProgress())
    return 0;
  // No voice waits at a boundary: the reports only clear their bits.
  pcmBoundaries = {};
  return 0;
}

NativeVoiceEngine::ScheduledResult NativeVoiceEngine::closeControlPass() {
  // Without a live voice the runtime's pass has nothing to update: the tick
  // it was given completes at once.
  controlClock.tickDue = false;
  controlClock.pendingTicks = 0;
  snapshot.reset();
  effectsDone = false;
  return ScheduledResult{};
}

void NativeVoiceEngine::seedPitchHistory(uint8_t part, std::optional<uint16_t> tone, const Configuration& c,
                                         const SoundData& soundData) {
  if (part > 15 || !tone || !soundData.loaded()) return;
  const SoundData::Storage& storage = soundData.storage();
  const SC55Patch* patch = nullptr;
  if (*tone < 224) {
    patch = &storage.patches.records[*tone];
  } else if (*tone <= 385 && storage.extraPatches) {
    patch = &storage.extraPatches->records[*tone - 224];
  }
  if (!patch) return;
  auto saturate = [](int v) { return std::clamp(v, 0, 127); };
  const ChannelControls::Channel& record = c.parts.parts[part];
  int base = saturate(record.keyShift + record.coarseTune - 4);
  if (c.master.keyShift != 0) base = saturate(base + c.master.keyShift - 64);
  for (int i = 0; i < 2; ++i)
    if (patch->partials[i].present)
      portamentoStartKey[part][i] = uint8_t(saturate(patch->partials[i].bytes[10] + base - 64));
}

void NativeVoiceEngine::refreshControls(const Configuration&) {
  // Copies each live voice's part settings into its control inputs; no voice
  // is live until the voices run.
}

}  // namespace sc55
