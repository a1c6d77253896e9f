// GS effect values, the address map, macros, resets and the layout switch,
// and the queue of timed steps with its driving from the control tick and
// from the end of an insertion pass.
#include "synth/sc88pro/effects/effect_parameters.h"

#include <algorithm>
#include <cassert>

#include "synth/sc88pro/fail.h"

namespace gs88 {

namespace {

// These addresses are missing from kGsAddressTable and are decoded by handleInsertionAddress. The
// type comes as two bytes, MSB and then LSB. Parameters 1-20 fill the 20 consecutive addresses
// from kInsertionParameter1 to kInsertionParameter20.
constexpr uint32_t kInsertionTypeMsb = 0x400300;
constexpr uint32_t kInsertionTypeLsb = 0x400301;
constexpr uint32_t kInsertionParameter1 = 0x400303;
constexpr uint32_t kInsertionParameter20 = 0x400316;
// The sends to reverb, chorus and delay are three consecutive addresses, from kInsertionToReverb
// to kInsertionToDelay. They map onto value indices 32-34.
constexpr uint32_t kInsertionToReverb = 0x400317;
constexpr uint32_t kInsertionToDelay = 0x400319;
constexpr uint32_t kInsertionEqSwitch = 0x40031F;

// Index of the reverb send; adding the address offset gives the chorus send 33 and the delay send
// 34, which runStep turns into the three insertion gains.
constexpr size_t kInsertionSendsIndex = 32;
constexpr size_t kEqSwitchIndex = 35;

// beginResetPass sets the first as the initial wait. The second is the wait queued after a reset
// pass when no insertion effect is attached. runEffectsUntilSettled uses the last two for its
// extra rounds and for the frames in each round.
constexpr int kResetPassWaitTicks = 5;
constexpr int kResetPassTailTicks = 24;
constexpr int kSettleTailRounds = 32;
constexpr int kFramesPerControlTick = 256;

// Binary search, so kGsAddressTable must be sorted by ascending address. An address not in the
// table, such as any insertion address, gives null.
const GsAddressEntry* findEntry(uint32_t address) {
  const auto* it = std::lower_bound(kGsAddressTable.begin(), kGsAddressTable.end(), address,
                                    [](const GsAddressEntry& e, uint32_t a) { return e.address < a; });
  return it != kGsAddressTable.end() && it->address == address ? it : nullptr;
}

}  // namespace

// gsReset runs after the power-on values, so its queued work is done by the first control ticks.
EffectParameters::EffectParameters(const RomImage& romImage) : rom(romImage) {
  values.fill(kGsEffectDefaults);
  resetToPowerOnValues();
  gsReset();
}

// The byte is clamped to its entry's range and stored. Then the block's request flag is raised,
// and runTask runs any step that is not held by a wait.
bool EffectParameters::setGsParameter(uint32_t address, uint8_t value, EffectProcessor& processor, int module) {
  if (module < 0 || module > 1) return false;
  const GsAddressEntry* entry = findEntry(address);
  if (entry == nullptr) return handleInsertionAddress(address, value, processor);

  const size_t index = size_t(entry->valueIndex);
  // For example, 200 written to an entry with range 0-127 is stored as 127.
  values[size_t(module)][index] = std::clamp(value, entry->minimum, entry->maximum);
  // Macro bytes at indices 0, 8 and 17 overwrite the values that follow them from the ROM. This
  // happens after the store, so the new macro number picks the record.
  if (index == 0) applyReverbMacro(module);
  if (index == 8) applyChorusMacro(module);
  if (index == 17) applyDelayMacro(module);

  const EffectBlock block = EffectBlock(entry->block);
  // In double-module mode, delay and EQ/insertion bytes are only stored and raise no request.
  // Module B's reverb bytes raise ReverbB, and all of module B's other bytes raise ChorusB.
  if (registers.doubleModule) {
    if (block == EffectBlock::Delay || block == EffectBlock::EqAndInsertion) return true;
    if (module == 1) raiseFlag(block == EffectBlock::ReverbA ? EffectBlock::ReverbB : EffectBlock::ChorusB);
    else raiseFlag(block);
  } else {
    // One set of effects: whichever module the byte came for, the A
    // recipes run (and read module A's values).
    raiseFlag(block);
  }
  runTask(processor);
  return true;
}

// Insertion bytes always change module A's values. Type and parameter addresses answer false when
// no insertion effect is attached.
bool EffectParameters::handleInsertionAddress(uint32_t address, uint8_t value, EffectProcessor& processor) {
  GsEffectValues& a = values[0];
  if (address == kInsertionTypeMsb || address == kInsertionTypeLsb ||
      (address >= kInsertionParameter1 && address <= kInsertionParameter20)) {
    if (insertionEffect == nullptr) return false;
    // The MSB is only remembered. The LSB request pairs the LSB with the last MSB stored.
    if (address == kInsertionTypeMsb) {
      pendingTypeMsb = value;
      return true;
    }
    if (address == kInsertionTypeLsb) {
      insertionEffect->requestType(pendingTypeMsb, value);
      // A type change also sets the three sends to 40, 0 and 0 and turns the EQ switch on.
      a[32] = 40;
      a[33] = 0;
      a[34] = 0;
      a[35] = 1;
    } else if (!insertionEffect->setParameter(int(address - kInsertionParameter1) + 1, value)) {
      return true;
    }
  } else if (address >= kInsertionToReverb && address <= kInsertionToDelay) {
    // For example, 150 sent to the chorus send address is stored as 127 at index 33.
    a[kInsertionSendsIndex + (address - kInsertionToReverb)] = std::min<uint8_t>(value, 127);
  } else if (address == kInsertionEqSwitch) {
    // A switch value above 1 is ignored, but the address still counts as handled.
    if (value > 1) return true;
    a[kEqSwitchIndex] = value;
  } else {
    return false;
  }
  // Each accepted insertion byte, including a type change, queues one EqAndInsertion update.
  raiseRequest(EffectBlock::EqAndInsertion, processor);
  return true;
}

// A macro byte comes from the ROM, not from the GS range check, but it
// selects table entries just as a GS value does; it is held to its value's
// range so that no recipe can be made to read outside a table.
void EffectParameters::copyMacro(int module, const romdir::RomTable& table, int macroIndex, int first, int count) {
  GsEffectValues& v = values[size_t(module)];
  // The current macro byte picks the record. Byte k goes to value first + k and is bounded by
  // table entry first + k, so here kGsAddressTable is indexed by value index.
  const uint64_t record = rom.recordOffset(table, v[size_t(macroIndex)]);
  for (int k = 0; k < count; ++k) {
    const GsAddressEntry& entry = kGsAddressTable[size_t(first + k)];
    v[size_t(first + k)] = std::clamp(rom.u8(record + uint64_t(k)), entry.minimum, entry.maximum);
  }
}

// Reverb macro 0 fills values 1-7, chorus macro 8 fills 9-16, and delay macro 17 fills 18-27.
void EffectParameters::applyReverbMacro(int module) { copyMacro(module, romdir::reverbMacroPresetTable, 0, 1, 7); }
void EffectParameters::applyChorusMacro(int module) { copyMacro(module, romdir::chorusMacroPresetTable, 8, 9, 8); }
void EffectParameters::applyDelayMacro(int module) { copyMacro(module, romdir::delayMacroPresetTable, 17, 18, 10); }

void EffectParameters::powerOn() {
  resetToPowerOnValues();
  gsReset();
}

// Only values, registers and positions are reset; the step queue and request flags are left as
// they are. Resetting registers also wipes the double-module setting.
void EffectParameters::resetToPowerOnValues() {
  registers = EffectParameterSet{};
  values.fill(kGsEffectDefaults);
  for (auto& module : writePointPositions) module.fill(0);
  writePointPositions[0][0] = -4096;
  writePointPositions[0][13] = -16384;
  writePointPositions[0][14] = 16384;
  for (auto& module : tapPositions) module.fill(0);
  // Module A's level target 0 is taken from element 3 of the master level table.
  registers.levelTargets[0] = int16_t(rom.tableElement(romdir::masterLevelTable, 3));
}

void EffectParameters::gsReset() {
  // In double-module mode, B is reset before A, and only request flags are raised; no reset pass
  // starts.
  if (registers.doubleModule) {
    resetModule(1);
    resetModule(0);
    return;
  }
  values[0] = kGsEffectDefaults;
  if (insertionEffect != nullptr) insertionEffect->gsReset();
  beginResetPass();
}

void EffectParameters::resetModule(int module) {
  if (module < 0 || module > 1) return;
  // With one module, resetting module 0 is a full gsReset. Resetting module 1 only restores its
  // values and raises nothing.
  if (!registers.doubleModule) {
    if (module == 0) gsReset();
    else values[1] = kGsEffectDefaults;
    return;
  }
  values[size_t(module)] = kGsEffectDefaults;
  // These go back to -1, their starting value, for this module.
  appliedReverbCharacter[size_t(module)] = -1;
  appliedChorusMacro[size_t(module)] = -1;
  raiseFlag(module == 0 ? EffectBlock::ReverbA : EffectBlock::ReverbB);
  raiseFlag(module == 0 ? EffectBlock::ChorusA : EffectBlock::ChorusB);
  if (module == 0) {
    if (insertionEffect != nullptr) insertionEffect->gsReset();
    raiseFlag(EffectBlock::EqAndInsertion);
  }
}

// The reset pass first drops all queued steps and requests. It then loads servedRequests directly,
// and holds the first step for kResetPassWaitTicks ticks.
void EffectParameters::beginResetPass() {
  appliedDelayMacro = -1;
  appliedChorusMacro[0] = -1;
  appliedReverbCharacter[0] = -1;
  dropSteps();
  clearRequests();
  // A ready-made snapshot: these four are worked through in order without
  // waiting for new requests.
  for (EffectBlock b : {EffectBlock::ReverbA, EffectBlock::ChorusA, EffectBlock::Delay, EffectBlock::EqAndInsertion})
    servedRequests[size_t(b)] = true;
  // startNextUpdate reads this flag only after the four served blocks are done. With no insertion
  // effect it then adds a 24-tick wait.
  resetPassPending = true;
  registers.delay.clearing = false;
  waitTicks = kResetPassWaitTicks;
}

// Switching layout abandons all queued work, including a pending reset pass. It restores power-on
// values and clears the processor state. No gsReset follows.
void EffectParameters::setDoubleModuleProgram(bool doubleModule, EffectProcessor& processor) {
  dropSteps();
  waitTicks = 0;
  resetPassPending = false;
  clearRequests();
  resetToPowerOnValues();
  registers.doubleModule = doubleModule;
  // Module B's master target copies module A's level target 0, which resetToPowerOnValues has just
  // read from the ROM.
  registers.moduleBMasterLevelTarget = registers.levelTargets[0];
  processor.reset();
}

void EffectParameters::setModuleBToOut2(bool toOut2) {
  // Exactly one of the two routes carries 8192; the other carries 0.
  const int32_t out2 = toOut2 ? 8192 : 0;
  const int32_t main = toOut2 ? 0 : 8192;
  registers.moduleBToMainLeft = registers.moduleBToMainRight = main;
  registers.moduleBToOut2Left = registers.moduleBToOut2Right = out2;
}

void EffectParameters::setPartSends(int part, int chorusLevel, int delayLevel) {
  // Only the chorus array's size is checked, so the delay array must be at least as long.
  if (part < 0 || part >= int(registers.chorus.partLevels.size())) return;
  registers.chorus.partLevels[size_t(part)] = chorusLevel;
  registers.delay.partLevels[size_t(part)] = delayLevel;
}

// Word `word` of record `record`; a word past the record's stride would
// read the next record, so it is refused like an index outside the table.
uint16_t EffectParameters::romWord(const romdir::RomTable& table, int record, int word) const {
  // The offset is in bytes. With a 16-byte record, words 0-7 are allowed, and word 8 would need
  // bytes 16-17, so it fails.
  if (word < 0 || uint32_t(word) * 2 + 2 > romdir::elementSize(table)) fail("ROM record word out of range");
  return rom.u16(rom.recordOffset(table, record) + uint64_t(word) * 2);
}

// The queue.

void EffectParameters::addStep(const Step& step) {
  // New steps go to slot (head + count) mod 8. Without asserts, a ninth step is dropped.
  assert(stepCount < kStepCapacity && "a recipe outgrew the step ring");
  if (stepCount >= kStepCapacity) return;
  steps[size_t((stepHead + stepCount) % kStepCapacity)] = step;
  ++stepCount;
}

// A wait step changes nothing; it only holds the queue for `ticks` control ticks.
void EffectParameters::addWait(int ticks) { addStep({StepAction::Nothing, 0, ticks, {}}); }

void EffectParameters::dropSteps() {
  // The head goes back to slot 0. waitTicks is not touched here.
  stepHead = 0;
  stepCount = 0;
}

void EffectParameters::clearRequests() {
  raisedRequests.fill(false);
  servedRequests.fill(false);
}

void EffectParameters::raiseRequest(EffectBlock block, EffectProcessor& processor) {
  raiseFlag(block);
  runTask(processor);
}

// Steps run back to back until one has a nonzero waitAfter, an insertion pass starts, or nothing
// is left. A recipe with no waits therefore runs entirely in one call. New recipes are queued only
// when the ring is empty.
void EffectParameters::runTask(EffectProcessor& processor) {
  if (waitTicks != 0) return;
  for (;;) {
    if (insertionPassRunning()) return;
    if (stepCount == 0 && !startNextUpdate()) return;
    const Step step = steps[size_t(stepHead)];
    stepHead = (stepHead + 1) % kStepCapacity;
    --stepCount;
    runStep(step, processor);
    waitTicks = step.waitAfter;
    if (waitTicks != 0) return;
  }
}

// Raised flags are snapshotted into servedRequests. Each call serves the lowest-numbered served
// block.
bool EffectParameters::startNextUpdate() {
  const auto any = [](const std::array<bool, kEffectBlockCount>& flags) {
    return std::find(flags.begin(), flags.end(), true) != flags.end();
  };
  // For example, if ChorusA and Delay are raised, both are copied. A Delay raised again during the
  // chorus recipe waits for the next snapshot after the current Delay is served.
  if (!any(servedRequests)) {
    if (resetPassPending) {
      resetPassPending = false;
      if (insertionEffect == nullptr) {
        addWait(kResetPassTailTicks);
        return true;
      }
    }
    if (!any(raisedRequests)) return false;
    // A snapshot: requests raised from now on wait for the next one.
    servedRequests = raisedRequests;
    raisedRequests.fill(false);
  }
  // A set entry always exists here: either served was non-empty, or it was just copied from
  // non-empty raised flags.
  const size_t first = size_t(std::find(servedRequests.begin(), servedRequests.end(), true) - servedRequests.begin());
  servedRequests[first] = false;
  switch (EffectBlock(first)) {
    case EffectBlock::ReverbA: queueReverbUpdate(0); break;
    case EffectBlock::ChorusA: queueChorusUpdate(0); break;
    case EffectBlock::Delay: queueDelayUpdate(); break;
    case EffectBlock::EqAndInsertion: queueEqAndInsertionUpdate(); break;
    case EffectBlock::ReverbB: queueReverbUpdate(1); break;
    case EffectBlock::ChorusB: queueChorusUpdate(1); break;
  }
  return true;
}

void EffectParameters::controlTick(EffectProcessor& processor) {
  // Decrementing before runTask means a step with waitAfter 2, run at tick t, lets the next step
  // run at tick t+2. A runTask call from setGsParameter between ticks returns at once while a wait
  // is pending.
  if (waitTicks > 0) --waitTicks;
  if (insertionEffect != nullptr) insertionEffect->controlTick();
  runTask(processor);
}

bool EffectParameters::updateInProgress() const {
  const auto any = [](const std::array<bool, kEffectBlockCount>& flags) {
    return std::find(flags.begin(), flags.end(), true) != flags.end();
  };
  // True while any queued, waiting, pending or insertion work could still change the registers.
  return waitTicks > 0 || stepCount != 0 || resetPassPending || insertionPassRunning() || any(raisedRequests) ||
         any(servedRequests);
}

bool EffectParameters::insertionPassRunning() const {
  return insertionEffect != nullptr && insertionEffect->stage != InsertionEffect::Stage::Idle;
}

StereoWord EffectParameters::insertionFrame(StereoWord send, EffectProcessor& processor) {
  // Without an insertion effect the return word is zero.
  if (insertionEffect == nullptr) return {};
  const bool wasRunning = insertionPassRunning();
  const StereoWord out = insertionEffect->processFrame(send);
  // On the frame where a pass ends, leftover insertion work is requested again and the queue
  // resumes. runTask stays blocked for the whole pass.
  if (wasRunning && !insertionPassRunning()) {
    if (insertionEffect->hasPendingWork()) raiseFlag(EffectBlock::EqAndInsertion);
    runTask(processor);
  }
  return out;
}

void EffectParameters::setInsertionPartAssigned(bool assigned, EffectProcessor& processor) {
  if (insertionEffect == nullptr) return;
  insertionEffect->partAssigned = assigned;
  if (insertionEffect->hasPendingWork()) raiseRequest(EffectBlock::EqAndInsertion, processor);
}

void EffectParameters::runStep(const Step& step, EffectProcessor& processor) {
  const int m = step.module;
  // Reverb steps read the copy taken when their recipe was queued. Chorus, delay and EQ steps read
  // the live values, so bytes arriving in between are used.
  const GsEffectValues& copy = step.values;
  std::array<int16_t, 12>& targets = levelTargets(m);
  switch (step.action) {
    case StepAction::Nothing:
      break;
    case StepAction::CharacterMute:
      // These steps touch module A's level targets whatever the step's module is.
      registers.levelTargets[1] = registers.levelTargets[4] = 0;
      break;
    case StepAction::CharacterClear:
      // Every position of the clearing record moved 4096 words back.
      writeCharacterRecord(0, 9, -4096);
      processor.clearReverbMemory(0);
      registers.reverb.preDelayTap = {0, 0};
      registers.levelTargets[2] = 256;
      break;
    case StepAction::PreDelayMute:
      registers.levelTargets[2] = 0;
      break;
    case StepAction::PreDelayOpen:
      // The tap length is copy[7] * 32, so 100 gives 3200.
      registers.reverb.preDelayTap = {0, copy[7] * 32};
      registers.levelTargets[2] = 256;
      break;
    case StepAction::CharacterLoad:
      writeCharacterRecord(0, copy[1], 0);
      break;
    case StepAction::ReverbTimeMutingPreDelay:
      applyPreFilterAndTime(0, copy);
      registers.levelTargets[2] = 0;
      break;
    case StepAction::ReverbPreDelayAndLevel:
      registers.reverb.preDelayTap = {0, copy[7] * 32};
      registers.levelTargets[2] = 256;
      // A level byte of 127 gives the target 508.
      registers.levelTargets[4] = int16_t(copy[3] * 4);
      break;
    case StepAction::ReverbTimeAndLevel:
      applyPreFilterAndTime(m, copy);
      targets[4] = int16_t(copy[3] * 4);
      break;
    case StepAction::ModuleCharacterMute:
      targets[1] = targets[4] = 0;
      break;
    case StepAction::ModuleReverbClear:
      processor.clearReverbMemory(m);
      break;
    case StepAction::ModuleCharacterLoad:
      writeCharacterRecord(m, copy[1], 0);
      break;
    case StepAction::ChorusMute:
      targets[5] = targets[6] = targets[7] = targets[8] = 0;
      break;
    case StepAction::ChorusFilterAndFeedback: {
      const GsEffectValues& v = values[size_t(m)];
      writePreFilter(chorusBlock(m).inputFilter, v[9]);
      // A feedback byte of 127 gives 8128.
      chorusBlock(m).feedback = v[11] * 64;
      break;
    }
    case StepAction::ChorusCenter: {
      const int32_t center = values[size_t(m)][12] * 24576;
      chorusBlock(m).leftCenter = chorusBlock(m).rightCenter = center;
      restoreChorusLevels(m);
      break;
    }
    case StepAction::ChorusRate: {
      const int rate = values[size_t(m)][13];
      chorusBlock(m).lfoRate = rate * 64;
      // At rate 0, the LFO phase is also set to a fixed value.
      if (rate == 0) processor.setChorusLfoPhase(m, 0x400000);
      restoreChorusLevels(m);
      break;
    }
    case StepAction::ChorusDepth: {
      // A depth of 0 gives 40, and 127 gives 5120.
      const int32_t depth = values[size_t(m)][14] * 40 + 40;
      chorusBlock(m).leftDepth = chorusBlock(m).rightDepth = depth;
      restoreChorusLevels(m);
      break;
    }
    case StepAction::DelayMute:
      registers.levelTargets[9] = registers.levelTargets[10] = registers.levelTargets[11] = 0;
      break;
    case StepAction::DelayClearStart:
      registers.delay.feedback = 0;
      registers.delay.clearing = true;
      break;
    case StepAction::DelayClearEnd:
      registers.delay.clearing = false;
      break;
    case StepAction::DelayFilter:
      writePreFilter(registers.delay.inputFilter, values[0][18]);
      registers.levelTargets[10] = registers.levelTargets[11] = 0;
      break;
    case StepAction::DelayLeftTap: {
      // The left tap's lower bound is the high byte of the pre-LPF gain word.
      const int low = preLpfInputGainWord(values[0][18]) >> 8;
      registers.delay.leftTap.length = delaySideTapLength(values[0][20], low);
      registers.levelTargets[9] = registers.levelTargets[10] = registers.levelTargets[11] = 0;
      break;
    }
    case StepAction::DelayCenterTap:
      registers.levelTargets[9] = 256;
      registers.delay.centerTap.length = delayCenterSamples();
      break;
    case StepAction::DelayRightTap: {
      // The right tap's bound comes from the left tap's length, so DelayLeftTap must run before
      // DelayRightTap.
      const int low = (registers.delay.leftTap.length + 32768) >> 8;
      registers.delay.rightTap.length = delaySideTapLength(values[0][21], low);
      break;
    }
    case StepAction::DelayLevels: {
      const GsEffectValues& v = values[0];
      DelayParameters& d = registers.delay;
      registers.levelTargets[9] = 256;
      d.leftTapToLeft = v[23] * 64;
      d.centerTapToLeft = d.centerTapToRight = v[22] * 64;
      d.rightTapToRight = v[24] * 64;
      writeDelayLevels();
      // A value of 0 gives -7936, and 127 gives 7812.
      d.feedback = v[26] * 124 - 7936;  // 64 is no feedback
      break;
    }
    case StepAction::EqAndInsertion: {
      const GsEffectValues& v = values[0];
      const EqSection low = readEqSection(romdir::eqLowCoefficientTable, v[28], v[29]);
      const EqSection high = readEqSection(romdir::eqHighCoefficientTable, v[30], v[31]);
      // Both main sides get identical EQ coefficients.
      for (MainSideParameters* side : {&registers.mainLeft, &registers.mainRight}) {
        side->eqLowGain = low.gain;
        side->eqLowPreviousGain = low.previousGain;
        side->eqLowFeedback = low.feedback;
        side->eqHighGain = high.gain;
        side->eqHighPreviousGain = high.previousGain;
        side->eqHighFeedback = high.feedback;
      }
      // A send of 40, the type-change default, gives 5120.
      registers.reverb.insertionGain = v[32] * 128;
      registers.chorus.insertionGain = v[33] * 128;
      registers.delay.insertionGain = v[34] * 128;
      writeInsertionReturnRouting();
      // Once a pass begins, runTask runs no steps until insertionFrame sees the pass end.
      if (insertionEffect != nullptr && insertionEffect->hasPendingWork()) insertionEffect->beginPass();
      break;
    }
  }
}

// Each round is one control tick followed by 256 silent frames. Failure comes once 200 rounds have
// run with an update still pending.
void runEffectsUntilSettled(EffectParameters& parameters, EffectProcessor& processor) {
  static constexpr std::array<int32_t, 64> kSilence{};
  StereoWord insertionReturn{};
  const auto round = [&] {
    parameters.controlTick(processor);
    for (int i = 0; i < kFramesPerControlTick; ++i) {
      const EffectOutput out = processor.processFrame(parameters.registerSet(), kSilence, insertionReturn);
      // This frame's insertion output reaches the processor as the return on the next frame.
      insertionReturn = parameters.insertionFrame(out.insertionSend, processor);
    }
  };
  for (int rounds = 0; parameters.updateInProgress(); ++rounds) {
    if (rounds == EffectParameters::kSettleRoundLimit) fail("SC-88Pro effects did not settle");
    round();
  }
  // These extra rounds run even if nothing was pending, so the level ramps move toward their new
  // targets.
  for (int i = 0; i < kSettleTailRounds; ++i) round();
}

}  // namespace gs88
