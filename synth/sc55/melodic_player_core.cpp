/*
 * Turns raw MIDI bytes into synthesizer state changes and voice commands for a multi-part player.
 * push filters status, system-common and real-time bytes, decodes the rest and queues the events
 * with the current tick. advanceTime moves that tick forward, counts control-clock and
 * bulk-transfer ticks, and runs the active-sensing watch. serviceMidiInput drains up to 64 due
 * events per call through receive, which routes them to the note, program, controller and SysEx
 * handlers. Most handlers stage their work first, queue the VoiceCommands as one all-or-nothing
 * batch, and return kNotNow with nothing changed when the batch does not fit, so the event stays
 * queued and is retried. Once state changes, refreshControls pushes a fresh Configuration to the
 * voice engine.
 */
#include "synth/sc55/melodic_player_core.h"

#include <algorithm>
#include <atomic>

#include "platform/byte_order.h"
#include "synth/sc55/system_defaults.h"

namespace sc55 {

namespace {

// A control change is a channel event whose status has B as its high nibble and which carries
// exactly two data bytes.
bool isControlChange(const MidiDecoder::Event& e) {
  return e.kind == MidiDecoder::kChannel && (e.status & 0xF0) == 0xB0 && e.length == 2;
}

}  // namespace

MelodicPlayerCore::MelodicPlayerCore(const SoundData& data, uint32_t voiceLimit, const PartSettings& parts,
                                     std::optional<RhythmPresetTable> rhythm,
                                     std::optional<MelodicPresetTable> melodic)
    : soundData(data),
      partSettings(parts),
      rhythmPresets(std::move(rhythm)),
      melodicPresets(std::move(melodic)),
      lfoTables(BuildLfoWaveformTables()) {
  // Controllers get neutral records before any early return, so even a halted core has defined
  // controller state.
  for (PartControllerRecord& r : controllers.records) r = PartControllerRecord::neutral();
  // The core halts when the sound data is not loaded or has no pitch-envelope key-curve table;
  // after that, push takes no bytes.
  if (!soundData.loaded() || !soundData.storage().tables.pitchEnvelopeKeyCurves) {
    halted = true;
    return;
  }
  if (!voiceEngine.initializeTables(voiceLimit, voiceLimit)) {
    halted = true;
    return;
  }
  // The power-on drum set is loaded only when rhythm presets exist, and an out-of-range set index
  // halts the core.
  if (rhythmPresets && !loadPowerOnDrumSet()) {
    halted = true;
    return;
  }
  // The configuration is built once, before the per-part loop, and is shared by every
  // seedPitchHistory call in the loop.
  const NativeVoiceEngine::Configuration config = configuration();
  for (int p = 0; p < 16; ++p) {
    // Syncing pendingBank to bank means a program change that arrives without a bank select
    // resolves against the current bank.
    partSettings.parts[p].pendingBank = partSettings.parts[p].bank;
    selectMelodicTone(p);
    voiceEngine.seedPitchHistory(uint8_t(p), selectedTones[p], config, soundData);
  }
}

// Beyond storing the block, this marks defaults as present, which a GM or GS reset needs before it
// can set resetPending. Part settings are left untouched here, unlike in reloadDefaults.
void MelodicPlayerCore::adoptDefaults(const SystemDefaults& block) {
  defaults = block;
  defaultsPresent = true;
  const auto& b = defaults.bytes;
  MasterControls& m = systemSettings.master;
  // Tune is big-endian across bytes 0 and 1. The byte offsets here match those decoded in
  // storeBulkSystemByte.
  m.tune = byte_order::load_be16(&b[0]);
  m.volume = b[2];
  m.portamentoControl = b[3];
  m.last7F = b[4];
  m.keyShift = b[5];
  m.pan = b[6];
  // Every layout byte is also offered to the uninterpreted store, including bytes already decoded
  // above.
  for (size_t i = 0; i < defaults::kLayoutSize; ++i) systemSettings.uninterpreted.write(i, b[i]);
  std::copy_n(&b[8], 16, systemSettings.patchName.begin());
  std::copy_n(&b[24], 16, systemSettings.policy.reserve.begin());
  systemSettings.policy.startPart = b[40];
  // Pitch history is re-seeded because master tune and key shift have just changed. The
  // controllers are replaced afterwards.
  const NativeVoiceEngine::Configuration config = configuration();
  for (int p = 0; p < 16; ++p) voiceEngine.seedPitchHistory(uint8_t(p), selectedTones[p], config, soundData);
  controllers = defaults.controllers();
}

void MelodicPlayerCore::reloadDefaults() {
  // Parts, master bytes, controllers and uninterpreted bytes are restored from the stored block.
  // Patch name, reserve, start part and effects are not restored, and no tones are reselected or
  // pitch histories re-seeded.
  partSettings = defaults.parts(true);
  const auto& b = defaults.bytes;
  MasterControls& m = systemSettings.master;
  m.tune = byte_order::load_be16(&b[0]);
  m.volume = b[2];
  m.portamentoControl = b[3];
  m.last7F = b[4];
  m.keyShift = b[5];
  m.pan = b[6];
  controllers = defaults.controllers();
  for (size_t i = 0; i < defaults::kLayoutSize; ++i) systemSettings.uninterpreted.write(i, b[i]);
}

bool MelodicPlayerCore::loadPowerOnDrumSet() {
  // The preset byte table is indexed by program, as in drumSetOfProgram, so this is the set that
  // program 0 maps to. The same set goes into both maps.
  const uint8_t d = rhythmPresets->bytes[0];
  if (d >= drum::kSets) return false;
  for (int map = 0; map < 2; ++map) rhythmSetup.loadSet(map, drum::setOf(*rhythmPresets, d));
  return true;
}

NativeVoiceEngine::Configuration MelodicPlayerCore::configuration() const {
  return {partSettings,
          systemSettings.master,
          systemSettings.policy,
          rhythmSetup,
          rhythmPresets ? &*rhythmPresets : nullptr,
          effectsTables.has_value()};
}

bool MelodicPlayerCore::engineIdle() const {
  // The engine counts as idle only when nothing is awaiting admission, the command queue is empty,
  // and no stop or start is in progress. Resets wait for this state in receiveSysExEnd.
  return !voiceEngine.admissionPending && voiceEngine.commandCount.load() == 0 && !voiceEngine.stopInProgress() &&
         !voiceEngine.startPipelineBusy();
}

void MelodicPlayerCore::ignore(uint64_t n) {
  // The counter increment sits between two sequentially consistent fences. Callers that pass no
  // argument rely on a default count.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  ignoredCommands += n;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

// ---------------------------------------------------------------- intake

uint64_t MelodicPlayerCore::push(std::span<const uint8_t> bytes) {
  // The return value is how many bytes were taken. A halted core takes none.
  if (isHalted()) return 0;
  // While input is held or a bulk transfer is active, every byte is reported as taken and then
  // dropped.
  if (inputHold || !bulkIdle()) return bytes.size();
  if (bytes.empty()) return 0;
  // Service is requested as soon as there is any input, even if the first byte is then refused.
  serviceNeeded = true;
  // The watch's flags change only with a byte that is taken.
  uint8_t ignoreData = sensing.ignoreData, sensingActive = sensing.sensingActive;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    bool decode;
    // Data bytes are decoded unless a system-common status from F1 to F6 came before them; a
    // channel status or F0 clears that state again. F7 is decoded. FE only switches the watch on.
    // The other real-time bytes are skipped and never reach the decoder.
    if (b < 0x80) {
      decode = !ignoreData;
    } else if (b <= 0xF0) {
      ignoreData = 0;
      decode = true;
    } else if (b == 0xF7) {
      decode = true;
    } else if (b == 0xFE) {
      sensingActive = 1;
      decode = false;
    } else if (b <= 0xF6) {
      ignoreData = 1;
      decode = false;
    } else {
      decode = false;
    }
    if (decode) {
      // Refusal happens at this byte when the queue has overflowed or its last stamp is later than
      // now. The caller sees i bytes taken and can retry from here.
      if (midiQueue.overflow || midiQueue.lastTick > now) return i;
      // The decoder is advanced on a copy, so its running-status state changes only when every
      // event from this byte fits in the queue.
      MidiDecoder next = midiQueue.decoder;
      const MidiDecoder::Output out = next.pushByte(b);
      if (midiQueue.freeEntries() < uint64_t(out.count)) return i;
      for (int k = 0; k < out.count; ++k) midiQueue.append(out.events[k], now);
      midiQueue.lastTick = now;
      midiQueue.decoder = next;
    }
    // Any taken byte counts as traffic for the watch, whether or not it was decoded, and FE is
    // included.
    sensing.receivedSinceCheck = 1;
    sensing.sensingActive = sensingActive;
    sensing.ignoreData = ignoreData;
  }
  return bytes.size();
}

void MelodicPlayerCore::advanceTime(uint64_t t) {
  // Millisecond crossings are counted against the control clock phase before that phase is
  // advanced below. For example, when the phase modulo a millisecond is one tick short of it and t
  // is 1, exactly one millisecond is crossed.
  const uint32_t millisecondPhase = voiceEngine.controlClock.phase % ticks::kFirmwareMillisecond;
  const uint64_t crossed = t / ticks::kFirmwareMillisecond +
                           ((t % ticks::kFirmwareMillisecond) + millisecondPhase >= ticks::kFirmwareMillisecond);
  const uint64_t before = now;
  now += t;
  // A wake-up is noticed only if its tick falls in the interval that was just stepped over: after
  // the old now, up to the new now.
  if (voiceEngine.wakeUpArmed && voiceEngine.wakeUpTick > before && voiceEngine.wakeUpTick <= now)
    serviceNeeded = true;

  const bool hadPackets = bulkTransfer.packetCount != 0;
  if (bulkTransfer.advance(crossed)) {
    serviceNeeded = true;
    // The adjustment queue is cleared only when the transfer reports progress and had packets
    // before the advance.
    if (hadPackets) {
      adjustmentRead = 0;
      adjustmentCount = 0;
    }
  }
  // This is read after advance, so the watch follows the transfer state as it now stands.
  const bool watchMayRun = bulkTransfer.state != BulkReplyTransfer::kStarting;

  ControlTaskClock& clock = voiceEngine.controlClock;
  const uint64_t p = clock.phase, period = clock.period;
  const uint64_t inPeriod = t % period;
  // This counts whole periods plus any carry from the phase. For example, with period 10, phase 7
  // and t 25: inPeriod is 5, crossed is 2 + 12/10 = 3, and the new phase is 2.
  const uint64_t controlCrossed = t / period + (p + inPeriod) / period;
  clock.phase = uint32_t((p + inPeriod) % period);
  if (controlCrossed != 0) {
    // pendingTicks is eight bits wide and wraps if that many ticks go unconsumed.
    clock.pendingTicks = uint8_t(clock.pendingTicks + controlCrossed);
    clock.tickDue = true;
  }

  sensing.sensingTicks = uint32_t(sensing.sensingTicks + t);
  if (sensing.sensingTicks < ticks::kSensingInterval) return;
  if (!watchMayRun || replyHeld) {
    // While the watch cannot run, whole intervals are thrown away and only the remainder is kept.
    // For example, 2.5 intervals leave 0.5, and no steps are counted.
    sensing.sensingTicks = (sensing.sensingTicks - ticks::kSensingInterval) % ticks::kSensingInterval;
    return;
  }
  while (sensing.sensingTicks >= ticks::kSensingInterval) {
    sensing.sensingTicks -= ticks::kSensingInterval;
    ++sensing.sensingStep;
    // A check fires when the step masked with 5 equals 4, which first happens at step 4. Every
    // branch except the loss branch restarts the count. After a loss, sensingActive is 0, so the
    // next check, at step 6, restarts it.
    if ((sensing.sensingStep & 5) != 4) continue;
    if (!sensing.sensingActive) {
      sensing.sensingStep = 0;
    } else if (sensing.receivedSinceCheck) {
      sensing.receivedSinceCheck = 0;
      sensing.sensingStep = 0;
    } else {
      // Clearing the active flag means one loss event is queued per silence. If the queue cannot
      // take that event, the core halts instead.
      sensing.sensingActive = 0;
      if (midiQueue.freeEntries() == 0 || midiQueue.lastTick > now || midiQueue.overflow) {
        halted = true;
        break;
      }
      // serviceMidiInput stops at this event when it reaches the head of the queue and does not
      // pass it to receive.
      midiQueue.append({MidiDecoder::kSensingLost, 0, 0, 0, 0}, now);
      midiQueue.lastTick = now;
      serviceNeeded = true;
    }
  }
}

void MelodicPlayerCore::serviceMidiInput() {
  // Nothing is drained while a part reapply, reset, bulk transfer, held reply or pending
  // adjustment is in progress.
  if (inputHold || reapplyParts || resetRequested() || !bulkIdle() || replyHeld || adjustmentCount != 0) return;
  for (int i = 0; i < 64; ++i) {
    // These conditions are checked again on every iteration, because a handled event can request a
    // reset, start a bulk transfer, hold a reply or flush input.
    if (resetRequested() || !bulkIdle() || replyHeld || flushInput) return;
    if (midiQueue.overflow) {
      halted = true;
      return;
    }
    if (midiQueue.count == 0) return;
    const auto& head = midiQueue.front();
    // Events stamped later than now wait for their tick. A sensing-lost event at the head blocks
    // every event behind it.
    if (head.tick > now || head.event.kind == MidiDecoder::kSensingLost) return;
    const uint32_t r = receive(head.event, false);
    // kConsumed pops the event, and kNotNow leaves it at the head for the next call. Any other
    // result, such as kInvalid from receiveNote, marks the queue overflowed and halts the core.
    if (r == kConsumed) {
      midiQueue.pop();
    } else if (r == kNotNow) {
      return;
    } else {
      midiQueue.overflow = true;
      halted = true;
      return;
    }
  }
}

// ------------------------------------------------------- channel messages

uint32_t MelodicPlayerCore::receive(const MidiDecoder::Event& e, bool settled) {
  switch (e.kind) {
    case MidiDecoder::kRealTime: return kConsumed;
    case MidiDecoder::kSensingLost: sensingLost = true; return kConsumed;
    case MidiDecoder::kChannel: {
      const uint64_t r = receiveVoiceController(e);
      // receiveVoiceController sets bit 32 when it took the message and puts its result in the low
      // word; in that case its answer is final.
      if (r >> 32) return uint32_t(r);
      if ((e.status & 0xF0) == 0xC0 && e.length == 1) return receiveProgram(e);
      // Note off and note on (8x and 9x) go to receiveNote. Program changes were caught above, and
      // everything else, including Ax poly pressure, goes to receiveController.
      if (e.status < 0xA0) return receiveNote(e);
      return receiveController(e);
    }
    case MidiDecoder::kSysExEnd: return receiveSysExEnd(e, settled);
    default:
      // The remaining event kinds feed the SysEx collector, which is checked against device ID and
      // the accept and checksum switches. The parse result is not used here.
      sysex.receive(e, receiveSettings.deviceId, receiveSettings.acceptSysEx, receiveSettings.ignoreChecksum);
      return kConsumed;
  }
}

bool MelodicPlayerCore::appendCommands(std::span<const VoiceCommand> commands) {
  // The batch is all-or-nothing: if it does not fit, nothing is queued and the caller returns
  // kNotNow.
  if (voiceEngine.freeCommands() < commands.size()) return false;
  for (const VoiceCommand& c : commands) voiceEngine.appendCommand(c);
  return true;
}

uint64_t MelodicPlayerCore::receiveVoiceController(const MidiDecoder::Event& e) {
  constexpr uint64_t kHandled = uint64_t(1) << 32;
  // A return of 0 means the message is not this function's, and receive goes on to the other
  // handlers.
  if (!isControlChange(e)) return 0;
  const uint8_t c = e.status & 0x0F, n = e.data1, v = e.data2;
  const uint8_t portamentoControl = systemSettings.master.portamentoControl;
  enum { kSource, kRelease, kReset, kPedal, kMode } kind;
  // Every kind needs the part's control-change switch; pedals also need their own switch bit.
  uint16_t switches = rx::kControlChange;
  bool anySwitches = false;  // Channel Mode messages reach every part
  bool wrongValue = false;
  // The configurable portamento source is checked first and cannot take controllers 0, 1, 5, 7,
  // 10, 11 or 64 to 67. Any other number, even 120, becomes a source message when it is the
  // configured one.
  if (n == portamentoControl && n >= 2 && n != 5 && n != 7 && n != 10 && n != 11 && !(n >= 64 && n <= 67)) {
    kind = kSource;
  } else if (n == 120 || (n >= 123 && n <= 125)) {
    kind = kRelease;
    anySwitches = true;
    wrongValue = v != 0;
  } else if (n == 121) {
    kind = kReset;
    anySwitches = true;
    wrongValue = v != 0;
  } else if (n >= 64 && n <= 66) {
    kind = kPedal;
    switches |= n == 64 ? rx::kHold1 : n == 65 ? rx::kPortamento : rx::kSostenuto;
  } else if (n == 126 || n == 127) {
    kind = kMode;
    anySwitches = true;
    // Mono (126) accepts a value up to 16, while poly (127) requires 0. A wrong value is consumed
    // and does nothing.
    wrongValue = n == 126 ? v > 16 : v != 0;
  } else {
    return 0;
  }
  if (wrongValue) return kHandled | kConsumed;

  std::array<VoiceCommand, 16> commands;
  std::array<uint8_t, 16> parts;
  size_t count = 0;
  // Parts are scanned from 15 down to 0, the same order the other handlers use when they build
  // command batches.
  for (int p = 15; p >= 0; --p) {
    if (!partSettings.receives(p, c, anySwitches ? 0 : switches)) continue;
    const uint8_t part = uint8_t(p);
    parts[count] = part;
    switch (kind) {
      case kSource: commands[count] = PortamentoSourceRequest{part, v}; break;
      case kRelease: commands[count] = PartReleaseRequest{n == 120 ? 1u : 0u, part}; break;
      case kReset: commands[count] = ControllerResetRequest{part}; break;
      case kPedal:
        commands[count] = PedalRequest{n == 64 ? PedalRequest::kDamper
                                       : n == 65 ? PedalRequest::kPortamento
                                                 : PedalRequest::kSostenuto,
                                       part, uint8_t(v > 63)};
        break;
      case kMode: commands[count] = PartModeRequest{part, n == 127}; break;
    }
    ++count;
  }
  // When there is no room, kNotNow is returned before any part or controller state has changed.
  if (!appendCommands({commands.data(), count})) return kHandled | kNotNow;
  // A controller reset is applied to the part settings only once its commands are queued.
  if (kind == kReset) {
    for (size_t i = 0; i < count; ++i) controllerReset(parts[i]);
    refreshControls();
  }
  if (kind == kMode) {
    for (size_t i = 0; i < count; ++i) {
      uint8_t& m = partSettings.receive[parts[i]].mode;
      // Poly mode sets the poly bit and mono mode clears it.
      m = n == 127 ? uint8_t(m | mode::kPoly) : uint8_t(m & ~mode::kPoly);
    }
  }
  return kHandled | kConsumed;
}

void MelodicPlayerCore::controllerReset(int part) {
  ResetPartControllers(partSettings.parts[part], controllers.records[part]);
}

void MelodicPlayerCore::controllerResetWithPortamento(int part) {
  controllerReset(part);
  // The portamento source is reset to 0xFF and portamento is switched off, in addition to the
  // plain controller reset.
  voiceEngine.partVoiceState[part].portamentoSource = 0xFF;
  voiceEngine.partVoiceState[part].portamentoOn = 0;
}

void MelodicPlayerCore::loadEffectsDefaults() {
  EffectsSettings& fx = systemSettings.effects;
  const auto& b = defaults.bytes;
  // Reverb uses bytes 42 to 48 and chorus uses bytes 50 to 57, the same offsets that
  // storeBulkSystemByte decodes.
  fx.reverbMacro = b[42];
  std::copy_n(&b[43], 6, fx.reverb.begin());
  fx.chorusMacro = b[50];
  std::copy_n(&b[51], 7, fx.chorus.begin());
}

std::optional<uint16_t> MelodicPlayerCore::resolveTone(uint8_t bank, uint8_t program) const {
  if (melodicPresets) {
    // The preset table is indexed by bank times 128 plus program. 0xFFFF marks an empty slot.
    if (bank > 127 || program > 127) return std::nullopt;
    const auto& words = melodicPresets->words;
    uint16_t w = words[bank * 128u + program];
    if (w == 0xFFFF) {
      // Fallback happens only for banks up to 63 and programs up to 119. For example, bank 11
      // program 5 tries the slot at bank 11, then bank 8, then bank 0.
      if (bank > 63 || program > 119) return std::nullopt;
      // The capital tone of the variation bank, else bank 0.
      const uint8_t capital = bank & 0x78;
      w = words[capital * 128u + program];
      if (w == 0xFFFF) w = words[program];
    }
    // A word with bit 15 set resolves to no tone.
    if (w & 0x8000) return std::nullopt;
    return w;
  }
  static constexpr uint8_t kCapitalTones[128] = {
      0,   1,   2,   3,   4,   6,   8,   10,  11,  12,  13,  14,  15,  16,  17,  19,  20,  22,  24,  25,  27,  28,
      30,  31,  32,  34,  37,  39,  41,  43,  44,  46,  48,  49,  50,  51,  52,  53,  54,  56,  58,  59,  60,  61,
      62,  63,  64,  65,  66,  68,  69,  71,  72,  73,  74,  75,  76,  77,  78,  79,  80,  81,  83,  85,  87,  88,
      89,  90,  91,  92,  93,  94,  95,  96,  97,  98,  99,  100, 101, 102, 103, 105, 106, 107, 108, 109, 110, 111,
      112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 133, 134,
      135, 136, 137, 138, 139, 140, 142, 144, 146, 148, 149, 152, 154, 160, 163, 169, 179, 185};
  // Without presets only bank 0 resolves, through the fixed 128-entry table.
  if (bank != 0 || program > 127) return std::nullopt;
  return kCapitalTones[program];
}

void MelodicPlayerCore::updateStealMode(int part, uint16_t tone) {
  if (!soundData.loaded()) return;
  const SoundData::Storage& storage = soundData.storage();
  const SC55Patch* patch = nullptr;
  // Tones 0 to 223 index the main patches. Tones 224 to 385 index the extra patches, when present,
  // starting from 0.
  if (tone <= 223) {
    patch = &storage.patches.records[tone];
  } else if (tone <= 385 && storage.extraPatches) {
    patch = &storage.extraPatches->records[tone - 224];
  }
  // The steal mode is bit 0 of the patch's second common byte times 2, so 0 or 2. When no patch is
  // found, the old mode stays.
  if (patch) systemSettings.policy.stealModes[part] = uint8_t((patch->common[1] & 1) * 2);
}

void MelodicPlayerCore::selectMelodicTone(int part) {
  const ChannelControls::Channel& r = partSettings.parts[part];
  // The tone is resolved from the committed bank, not the pending one. The steal mode is updated
  // only when a tone resolves.
  selectedTones[part] = resolveTone(r.bank, r.program);
  if (selectedTones[part]) updateStealMode(part, *selectedTones[part]);
}

uint32_t MelodicPlayerCore::receiveProgram(const MidiDecoder::Event& e) {
  if (!receiveSettings.programChange) return kConsumed;
  const uint8_t c = e.status & 0x0F, program = e.data1;
  std::array<VoiceCommand, 16> commands;
  std::array<std::optional<uint16_t>, 16> tones{};
  uint16_t marked = 0;
  size_t count = 0;
  // The first pass marks each receiving part and queues a voice command only for melodic parts
  // whose resolved tone actually changes.
  for (int p = 15; p >= 0; --p) {
    if (!partSettings.receives(p, c, rx::kProgramChange)) continue;
    marked |= uint16_t(1u << p);
    if (partSettings.isRhythm(p)) continue;
    tones[p] = resolveTone(partSettings.parts[p].pendingBank, program);
    if (tones[p] && tones[p] != selectedTones[p]) commands[count++] = ProgramVoiceRequest{uint8_t(p), 0, *tones[p]};
  }
  // Until the batch is queued, no part state has changed, so a retry repeats the same work.
  if (!appendCommands({commands.data(), count})) return kNotNow;
  for (int p = 15; p >= 0; --p) {
    if (!(marked >> p & 1)) continue;
    ChannelControls::Channel& r = partSettings.parts[p];
    if (partSettings.isRhythm(p)) {
      // Rhythm parts were marked but produced no command; they are committed through commitProgram
      // with their pending bank.
      commitProgram(p, program, r.pendingBank);
      continue;
    }
    r.bank = r.pendingBank;
    r.program = program;
    // An unresolved tone empties the selection, and receiveNote then drops note-ons for that part.
    selectedTones[p] = tones[p];
    // Without melodic presets, a non-zero bank counts as an ignored command.
    if (!melodicPresets && r.bank != 0) ignore();
  }
  refreshControls();
  return kConsumed;
}

int MelodicPlayerCore::mapOfPart(int part) const {
  // Map selection here uses the kMap1 bit: set gives map 0, clear gives map 1. NRPN drum edits
  // test kMap2 instead.
  return (partSettings.receive[part].mode & mode::kMap1) ? 0 : 1;
}

// The caller must have rhythm presets. used receives the program whose set was actually found.
uint8_t MelodicPlayerCore::drumSetOfProgram(uint8_t program, uint8_t& used) const {
  used = program;
  if (program & 0x80) return 0xFF;
  const auto& map = rhythmPresets->bytes;
  uint8_t d = map[program];
  if (d == 0xFF) {
    // For programs up to 63 the lookup falls back to the first program of the group of eight, then
    // to program 0. For example, program 13 tries 13, then 8, then 0. 0xFF is returned when
    // nothing resolves.
    if (program > 63) return 0xFF;
    used = program & 0x38;
    d = map[used];
    if (d == 0xFF) {
      used = 0;
      d = map[0];
    }
  }
  return d;
}

void MelodicPlayerCore::commitProgram(int part, uint8_t program, uint8_t bank) {
  ChannelControls::Channel& r = partSettings.parts[part];
  // Bank and pendingBank are set together, so a later program change resolves against the same
  // bank.
  r.pendingBank = r.bank = bank;
  if (!partSettings.isRhythm(part)) {
    const std::optional<uint16_t> before = selectedTones[part];
    r.program = program;
    selectMelodicTone(part);
    const std::optional<uint16_t> tone = selectedTones[part];
    // Only a real tone change marks the part in programParts and re-seeds its pitch history.
    if (tone && tone != before) {
      voiceEngine.programParts |= uint16_t(1u << part);
      voiceEngine.seedPitchHistory(uint8_t(part), tone, configuration(), soundData);
    }
    if (!melodicPresets && bank != 0) ignore();
    return;
  }
  if (!rhythmPresets) {
    ignore();
    return;
  }
  // A rhythm part with a non-zero bank records only the bank; its program and drum set stay as
  // they were.
  if (bank != 0) return;
  const int map = mapOfPart(part);
  r.program = program;
  rhythmSetup.loadedProgram[map] = program;
  uint8_t used;
  const uint8_t d = drumSetOfProgram(program, used);
  // A missing set leaves the maps alone and marks the part, and receiveNote then drops its
  // note-ons.
  if (d >= drum::kSets) {
    rhythmSetup.drumSetMissing[part] = true;
    rhythmSetup.chosenProgram[part] = program;
    return;
  }
  rhythmSetup.chosenProgram[part] = used;
  rhythmSetup.drumSetMissing[part] = false;
  rhythmSetup.loadSet(map, drum::setOf(*rhythmPresets, d));
  // Loading a set changes the whole map, so every rhythm part that uses this map takes the same
  // program and resolved program.
  for (int p = 0; p < 16; ++p) {
    if (!partSettings.isRhythm(p) || mapOfPart(p) != map) continue;
    partSettings.parts[p].program = program;
    rhythmSetup.chosenProgram[p] = used;
  }
}

bool MelodicPlayerCore::receivesNotes(int part, uint8_t channel) const {
  if (panelMute) return false;
  // Panel part play lets the selected part take notes even when its note switch is off. Panel mute
  // blocks every part.
  const uint16_t switches = panelPartPlay && part == panelPart ? 0 : rx::kNoteMessage;
  return partSettings.receives(part, channel, switches);
}

uint32_t MelodicPlayerCore::receiveNote(const MidiDecoder::Event& e) {
  const uint8_t c = e.status & 0x0F, key = e.data1, velocity = e.data2;
  // A note on with velocity 0 counts as a note off.
  const bool noteOn = (e.status & 0xF0) == 0x90 && velocity > 0;
  std::array<VoiceCommand, 16> commands;
  size_t count = 0;
  uint64_t ignored = 0;
  for (int p = 15; p >= 0; --p) {
    if (!receivesNotes(p, c)) continue;
    const bool rhythm = partSettings.isRhythm(p);
    const ChannelControls::Channel& r = partSettings.parts[p];
    const bool engaged = !rhythm && selectedTones[p].has_value();
    const uint16_t tone = engaged ? *selectedTones[p] : 0;
    if (!noteOn) {
      // Note-offs go to every receiving part, whether rhythm, unengaged or out of range, with tone
      // 0 when no melodic tone is engaged.
      commands[count++] = NoteRequest{1, uint8_t(p), key, 0, tone, engaged};
      continue;
    }
    if (rhythm && !rhythmPresets) {
      ++ignored;
      continue;
    }
    if (rhythm && (r.bank != 0 || rhythmSetup.drumSetMissing[p])) continue;
    if (!rhythm && !engaged) continue;
    // An out-of-range key or velocity returns kInvalid before anything is queued, and
    // serviceMidiInput then halts.
    if (key > 127 || velocity > 127) return kInvalid;
    // A rhythm note needs the kNoteOn flag for its key in the part's drum map.
    if (rhythm && !(rhythmSetup.maps[mapOfPart(p)][drum::kKeyFlags + key] & drum::kNoteOn)) continue;
    if (r.velocityDepth > 127 || r.velocityOffset > 127) return kInvalid;
    const uint8_t scaled = ScaledVelocity(velocity, r.velocityDepth, r.velocityOffset);
    // A velocity that scales to 0 drops the note.
    if (scaled == 0) continue;
    if (key < r.keyRangeLow || key > r.keyRangeHigh) continue;
    commands[count++] = NoteRequest{0, uint8_t(p), key, scaled, tone, engaged};
  }
  if (!appendCommands({commands.data(), count})) return kNotNow;
  // Ignored notes are counted only after the batch is queued, so a kNotNow retry does not count
  // them twice.
  if (ignored) ignore(ignored);
  return kConsumed;
}

uint32_t MelodicPlayerCore::receiveController(const MidiDecoder::Event& e) {
  const bool cc = isControlChange(e);
  const uint8_t c = e.status & 0x0F, n = e.data1, v = e.data2;
  // Controller 5 sets the portamento control for parts that receive both control change and
  // portamento, then returns early without the checks that follow.
  if (cc && n == 5) {
    for (int p = 0; p < 16; ++p)
      if (partSettings.receives(p, c, rx::kControlChange | rx::kPortamento)) voiceEngine.partVoiceState[p].control = v;
    refreshControls();
    return kConsumed;
  }
  // Whether applyScalar applied the event decides whether controls are refreshed and whether the
  // event counts as ignored.
  const bool scalar = partSettings.applyScalar(e);
  bool nrpnMarked = false;
  // Data entry is taken as NRPN data by parts whose parameter type is 1.
  if (cc && n == 6) {
    for (int p = 15; p >= 0; --p) {
      ChannelControls::Channel& r = partSettings.parts[p];
      if (!partSettings.receives(p, c, rx::kControlChange) || r.parameterType != 1) continue;
      // With the NRPN switch off, the entry is still marked as handled but changes nothing.
      if (!(partSettings.receive[p].switches & rx::kNrpn)) {
        nrpnMarked = true;
        continue;
      }
      if (r.nrpnMsb == 1) {
        // Tone-modify values are clamped to 14 to 114, except cutoff, which is clamped to 14 to
        // 80. These are the same limits that receivePartSettings applies at addresses 30 to 37.
        auto clamp = [&](uint8_t high) { return std::clamp<uint8_t>(v, 14, high); };
        switch (r.nrpnLsb) {
          case 0x08: r.vibratoRate = clamp(114); nrpnMarked = true; continue;
          case 0x09: r.vibratoDepth = clamp(114); nrpnMarked = true; continue;
          case 0x0A: r.vibratoDelay = clamp(114); nrpnMarked = true; continue;
          case 0x20: r.cutoff = clamp(80); nrpnMarked = true; continue;
          case 0x21: r.resonance = clamp(114); nrpnMarked = true; continue;
          case 0x63: r.attack = clamp(114); nrpnMarked = true; continue;
          case 0x64: r.decay = clamp(114); nrpnMarked = true; continue;
          case 0x66: r.release = clamp(114); nrpnMarked = true; continue;
          default: break;
        }
      }
      const uint8_t k = r.nrpnLsb;
      // Drum edits need a rhythm part, rhythm presets and a key no higher than 127.
      if (!partSettings.isRhythm(p) || !rhythmPresets || k > 127) continue;
      // NRPN drum edits choose the map by mode bit 6.
      const int map = (partSettings.receive[p].mode & mode::kMap2) ? 1 : 0;
      drum::Set& set = rhythmSetup.maps[map];
      switch (r.nrpnMsb) {
        case 0x18: {
          const uint8_t program = rhythmSetup.chosenProgram[p];
          if (program > 127 || v > 127) break;
          const uint8_t d = rhythmPresets->bytes[program];
          if (d & 0x80) {
            nrpnMarked = true;
          } else if (d < drum::kSets) {
            // The value is added to the preset play note and capped at 191, then lowered by 64
            // with a floor of 0. For example, v 70 plus note 60 gives 130, which becomes 66.
            const int s = std::min(v + drum::setOf(*rhythmPresets, d)[drum::kPlayNote + k], 191);
            set[drum::kPlayNote + k] = uint8_t(s >= 65 ? s - 64 : 0);
            nrpnMarked = true;
          }
          // The key map copy is made even when the preset byte gave no new note.
          rhythmSetup.keyMaps[map].playNotes[k] = set[drum::kPlayNote + k];
          break;
        }
        case 0x1A: set[drum::kLevel + k] = v; nrpnMarked = true; break;
        case 0x1C: set[drum::kPan + k] = v; nrpnMarked = true; break;
        case 0x1D: set[drum::kReverb + k] = v; nrpnMarked = true; break;
        case 0x1E: set[drum::kChorus + k] = v; nrpnMarked = true; break;
        default: break;
      }
    }
  }
  // This runs after applyScalar, so it uses the new bend sensitivity. For RPN 0/0, bend depth is
  // the sensitivity plus 64; for example, 2 becomes 66.
  if (cc && n == 6 && scalar) {
    for (int p = 0; p < 16; ++p) {
      const ChannelControls::Channel& r = partSettings.parts[p];
      if (!partSettings.receives(p, c, rx::kControlChange | rx::kRpn)) continue;
      if (r.parameterType != 0 || r.rpnMsb != 0 || r.rpnLsb != 0) continue;
      controllers.records[p].depths[PartControllerRecord::kBend][destination::kPitch] =
          uint8_t(r.bendSensitivity + 64);
    }
  }
  controllers.receiveControlContributions(e, partSettings.receive);
  // The || chain stops at the first handler that reports the event as its own.
  const bool pressureOrBend = controllers.receivePolyPressure(e, partSettings.receive) ||
                              controllers.receiveChannelPressure(e, partSettings.receive) ||
                              controllers.receivePitchBend(e, partSettings.receive);
  if (scalar || nrpnMarked) refreshControls();
  bool recognised = cc && n == 1;
  // Controllers up to 120 count as recognised when they are controller 1 or are assigned as cc1 or
  // cc2 on a part listening on this channel.
  if (cc && n <= 120) {
    for (int p = 0; p < 16; ++p) {
      const PartControllerRecord& r = controllers.records[p];
      if (partSettings.receive[p].channel == c && (r.cc1Number == n || r.cc2Number == n)) recognised = true;
    }
  }
  // The event is always consumed; the handlers that took nothing only add to the ignored count.
  if (!(scalar || nrpnMarked || pressureOrBend || recognised)) ignore();
  return kConsumed;
}

void MelodicPlayerCore::refreshControls() { voiceEngine.refreshControls(configuration()); }

// ------------------------------------------------------- panel adjustments

bool MelodicPlayerCore::applyMasterAdjustment(PartParameter parameter, int32_t delta) {
  if (isHalted()) return false;
  // The delta is added and clamped to each range. Key shift runs from 40 to 88, which is 24 either
  // side of 64.
  auto step = [&](uint8_t value, int low, int high) { return uint8_t(std::clamp(value + delta, low, high)); };
  MasterControls& m = systemSettings.master;
  EffectsSettings& fx = systemSettings.effects;
  switch (parameter) {
    // Show only clears the display text and returns without refreshing controls.
    case PartParameter::kShowOrProgram: displayEvents.clearText(now); return true;
    case PartParameter::kVolumeOrLevel: m.volume = step(m.volume, 0, 127); break;
    case PartParameter::kPan: m.pan = step(m.pan, 1, 127); break;
    case PartParameter::kReverb:
      fx.reverb[2] = step(fx.reverb[2], 0, 127);
      // An effects request is raised only when effects tables exist.
      if (effectsTables) reverbRequest = true;
      break;
    case PartParameter::kChorus:
      fx.chorus[1] = step(fx.chorus[1], 0, 127);
      if (effectsTables) chorusRequest = true;
      break;
    case PartParameter::kKeyShift: m.keyShift = step(m.keyShift, 40, 88); break;
    case PartParameter::kDeviceIdOrChannel:
      receiveSettings.deviceId = step(receiveSettings.deviceId, 0, 31);
      break;
  }
  refreshControls();
  serviceNeeded = true;
  // The result is false when the refresh or the change left the core halted.
  return !isHalted();
}

bool MelodicPlayerCore::applyPartAdjustment(int part, PartParameter parameter, int32_t delta) {
  if (isHalted() || part < 0 || part > 15) return false;
  auto step = [&](uint8_t value, int low, int high) { return uint8_t(std::clamp(value + delta, low, high)); };
  ChannelControls::Channel& r = partSettings.parts[part];
  switch (parameter) {
    case PartParameter::kShowOrProgram: {
      displayEvents.clearText(now);
      uint8_t program = r.program;
      if (partSettings.isRhythm(part) && rhythmPresets) {
        const int direction = delta < 0 ? -1 : 1;
        // Only the direction of delta is used: the search stops at the first program with a valid
        // set. For example, from 0 with delta +3 it picks 2 when program 1 has no set. With no
        // match, or with delta 0, the program stays the same but is still committed.
        for (int q = r.program + direction; delta != 0 && q >= 0 && q <= 127; q += direction) {
          if (rhythmPresets->bytes[size_t(q)] < drum::kSets) {
            program = uint8_t(q);
            break;
          }
        }
      } else {
        program = step(r.program, 0, 127);
      }
      commitProgram(part, program, r.bank);
      break;
    }
    case PartParameter::kVolumeOrLevel: r.level = step(r.level, 0, 127); break;
    case PartParameter::kPan: r.pan = step(r.pan, 1, 127); break;
    case PartParameter::kReverb: r.reverbSend = step(r.reverbSend, 0, 127); break;
    case PartParameter::kChorus: r.chorusSend = step(r.chorusSend, 0, 127); break;
    case PartParameter::kKeyShift: r.keyShift = step(r.keyShift, 40, 88); break;
    case PartParameter::kDeviceIdOrChannel: {
      // A channel change first releases the part's voices, and the core halts if that fails.
      if (!voiceEngine.releasePart(uint8_t(part), partSettings.isRhythm(part), true, true)) {
        halted = true;
        return false;
      }
      controllerResetWithPortamento(part);
      PartMidiReceive& in = partSettings.receive[part];
      // The channel is clamped to the range 0 to 16.
      in.channel = step(in.channel, 0, 16);
      break;
    }
  }
  refreshControls();
  serviceNeeded = true;
  return !isHalted();
}

// ------------------------------------------------------- system exclusive

bool MelodicPlayerCore::isGsReset(const SysExReceiver::Result& r, const SysExReceiver& collector) const {
  if (r.kind != SysExReceiver::kRoland || r.model != 0x42 || r.command != 0x12) return false;
  const std::span<const uint8_t> body = collector.body(r);
  // The address must start with 40 00. The body is written into a copy of the master controls, so
  // detecting a reset changes nothing.
  if (body.size() < 3 || body[0] != 0x40 || body[1] != 0x00) return false;
  MasterControls scratch = systemSettings.master;
  return scratch.write(body) == MasterControls::kGsReset;
}

uint32_t MelodicPlayerCore::receiveSysExEnd(const MidiDecoder::Event& e, bool settled) {
  // Parsing happens on a copy of the collector, so a kNotNow result leaves it untouched and the
  // same end event can be parsed again.
  SysExReceiver look = sysex;
  const SysExReceiver::Result r =
      look.receive(e, receiveSettings.deviceId, receiveSettings.acceptSysEx, receiveSettings.ignoreChecksum);
  const std::span<const uint8_t> lookBody = look.body(r);
  if (r.kind == SysExReceiver::kRoland && r.model == 0x42) {
    if (r.command == 0x11) {
      const bool bulk = !lookBody.empty() && (lookBody[0] == 0x48 || lookBody[0] == 0x49);
      // Bulk requests (48 or 49) need the bulk-reply switch. Other requests need parameter reply
      // or hold-on-reply. A disabled request is consumed without counting as ignored.
      const bool enabled = bulk ? replySwitches.bulkReply : replySwitches.parameterReply || replySwitches.holdOnReply;
      if (!enabled) {
        sysex = look;
        return kConsumed;
      }
    } else if (lookBody.size() > 2 && lookBody[0] == 0x48) {
      if (receiveBulkSettings(lookBody) == kNotNow) return kNotNow;
      sysex = look;
      return kConsumed;
    } else if (lookBody.size() >= 3 && lookBody[0] == 0x40 && (lookBody[1] & 0xF0) == 0x10) {
      if (receivePartSettings(lookBody) == kNotNow) return kNotNow;
      sysex = look;
      return kConsumed;
    }
  }
  // An accepted reset waits until the caller passes settled and the engine is idle. Called with
  // settled false, as serviceMidiInput does, an accepted reset always returns kNotNow and stays at
  // the head of the queue.
  if (receiveSettings.acceptResets && !(settled && engineIdle()) &&
      (r.kind == SysExReceiver::kGmSystemOn || isGsReset(r, look)))
    return kNotNow;
  sysex = look;
  const std::span<const uint8_t> body = sysex.body(r);
  switch (r.kind) {
    case SysExReceiver::kGmSystemOn:
      if (!receiveSettings.acceptResets) return kConsumed;
      // A reset is armed only when defaults and both preset tables are present; otherwise it
      // counts as ignored.
      if (defaultsPresent && rhythmPresets && melodicPresets) {
        resetPending = true;
      } else {
        ignore();
      }
      return kConsumed;
    case SysExReceiver::kTooLong:
    case SysExReceiver::kChecksumError: ++malformedSysEx; return kConsumed;
    case SysExReceiver::kRoland: break;
    default: return kConsumed;
  }
  if (r.model == 0x45 && r.command == 0x12) {
    receiveDisplay(body);
    return kConsumed;
  }
  if (r.model == 0x42 && r.command == 0x12) {
    // Address 40 2x goes to the controller settings. A result of 1 counts as ignored and 2 counts
    // as malformed.
    if (body.size() >= 2 && body[0] == 0x40 && (body[1] & 0xF0) == 0x20) {
      const int result = controllers.writeSettings(body);
      if (result == 1) ignore();
      if (result == 2) ++malformedSysEx;
      refreshControls();
    } else if (!body.empty() && (body[0] == 0x41 || body[0] == 0x49) && rhythmPresets) {
      const int result = rhythmSetup.write(body);
      if (result == 1) ignore();
      if (result == 2) ++malformedSysEx;
      refreshControls();
    } else {
      applySystemSettings(body);
      refreshControls();
    }
    return kConsumed;
  }
  if (r.model == 0x42 && r.command == 0x11) {
    if (!body.empty() && (body[0] == 0x48 || body[0] == 0x49)) {
      // Starting a bulk transfer also releases every part and flushes input.
      if (bulkTransfer.begin(body)) {
        prepareBulkTransmission();
      } else {
        ignore();
      }
    } else if (!prepareParameterReply(body)) {
      ignore();
    }
    return kConsumed;
  }
  ignore();
  return kConsumed;
}

void MelodicPlayerCore::receiveDisplay(std::span<const uint8_t> body) {
  // The header must be 10, then 0 for text or 1 for a picture, then 00.
  if (body.size() < 3 || body[0] != 0x10 || body[1] > 1 || body[2] != 0x00) {
    ++malformedSysEx;
    return;
  }
  const std::span<const uint8_t> data = body.subspan(3);
  const bool picture = body[1] == 1;
  if (picture) {
    // A picture must be exactly 64 bytes long.
    if (data.size() != 64) {
      ++malformedSysEx;
      return;
    }
    std::copy(data.begin(), data.end(), displayData.dots.begin());
    ++displayPictures;
  } else {
    if (data.empty() || data.size() > 32) {
      ++malformedSysEx;
      return;
    }
    displayData.text.fill(0);
    // Text is 1 to 32 bytes. Bytes below 33 become 32, and the rest of the buffer is zeroed.
    for (size_t i = 0; i < data.size(); ++i) displayData.text[i] = data[i] < 33 ? 32 : data[i];
    displayData.length = uint8_t(data.size());
    ++displayTexts;
  }
  displayEvents.receive(displayData, picture, now);
}

uint32_t MelodicPlayerCore::applySystemSettings(std::span<const uint8_t> body) {
  // The returned flags raise effect requests, arm a reset, or count the write as ignored or
  // malformed. The body is always consumed.
  const uint64_t f = systemSettings.write(body, effectsTables ? &*effectsTables : nullptr);
  if (f & EffectsSettings::kReverbChanged) reverbRequest = true;
  if (f & EffectsSettings::kChorusChanged) chorusRequest = true;
  if ((f & SystemSettings::kGsReset) && receiveSettings.acceptResets) {
    if (defaultsPresent && rhythmPresets && melodicPresets) {
      resetPending = true;
    } else {
      ignore();
    }
  }
  if (f & EffectsSettings::kIgnored) ignore();
  if (f & EffectsSettings::kMalformed) ++malformedSysEx;
  return kConsumed;
}

uint32_t MelodicPlayerCore::receivePartSettings(std::span<const uint8_t> body) {
  // The part is the low nibble of the second address byte. Edits go to scratch copies so a kNotNow
  // result leaves everything unchanged.
  const int part = body[1] & 0x0F;
  PartSettings scratch = partSettings;
  PartControllerRecord scratchControllers = controllers.records[part];
  ChannelControls::Channel& r = scratch.parts[part];
  PartMidiReceive& in = scratch.receive[part];
  std::array<VoiceCommand, 4> commands;
  size_t count = 0;
  bool channelWritten = false, toneWritten = false;
  int rhythmChoice = -1;
  enum { kDone, kUnsupported, kWrongSize } outcome = kDone;

  const std::span<const uint8_t> data = body.subspan(3);
  const uint8_t start = body[2];
  if (data.empty()) outcome = kWrongSize;
  uint32_t yy = start;
  // A failure stops the walk, but bytes written at earlier addresses are still committed below.
  for (size_t i = 0; i < data.size() && outcome == kDone; ++i) {
    const uint8_t v = data[i];
    // Multi-byte parameters are written whole or not at all.
    auto whole = [&](uint8_t first, size_t size) {
      if (start != first || data.size() != size) {
        outcome = kWrongSize;
        return false;
      }
      return true;
    };
    switch (yy) {
      case 0x00: {
        if (!whole(0x00, 2)) break;
        // A program write must start at 00 with exactly two bytes. It queues a voice command only
        // when a melodic tone changes.
        r.pendingBank = r.bank = data[0];
        r.program = data[1];
        toneWritten = true;
        if (!scratch.isRhythm(part)) {
          const std::optional<uint16_t> tone = resolveTone(r.bank, r.program);
          if (tone && tone != selectedTones[part]) commands[count++] = ProgramVoiceRequest{uint8_t(part), 0, *tone};
        }
        i = data.size();
        break;
      }
      case 0x02:
        // However many channel bytes arrive, one controller reset and one release are queued.
        in.channel = std::min<uint8_t>(v, 16);
        if (!channelWritten) {
          commands[count++] = ControllerResetRequest{uint8_t(part)};
          commands[count++] = PartReleaseRequest{0, uint8_t(part)};
        }
        channelWritten = true;
        break;
      case 0x13: {
        const uint8_t poly = std::min<uint8_t>(v, 1);
        if (bool(in.mode & mode::kPoly) != bool(poly))
          commands[count++] = PartModeRequest{uint8_t(part), poly != 0};
        in.mode = uint8_t((in.mode & ~mode::kPoly) | (poly ? mode::kPoly : 0));
        break;
      }
      // The low two mode bits take values 0 to 2.
      case 0x14: in.mode = uint8_t((in.mode & ~0x03) | std::min<uint8_t>(v, 2)); break;
      case 0x15:
        if (!rhythmPresets) {
          outcome = kUnsupported;
          break;
        }
        // The rhythm assignment is applied only after the scratch copy is committed.
        rhythmChoice = std::min<uint8_t>(v, 2);
        break;
      case 0x16: r.keyShift = std::clamp<uint8_t>(v, 0x28, 0x58); break;
      case 0x17:
        if (!whole(0x17, 2)) break;
        // The low nibble of the first byte is multiplied by 16 and ORed with the second byte, then
        // clamped to 8 to 248. For example, 08 00 gives 128.
        r.pitchOffsetFine = uint8_t(std::clamp(((data[0] & 0x0F) * 16) | data[1], 8, 248));
        i = data.size();
        break;
      case 0x19: r.level = v; break;
      case 0x1A: r.velocityDepth = v; break;
      case 0x1B: r.velocityOffset = v; break;
      case 0x1C: r.pan = v; break;
      case 0x1D: r.keyRangeLow = v; break;
      case 0x1E: r.keyRangeHigh = v; break;
      case 0x1F: scratchControllers.cc1Number = v; break;
      case 0x20: scratchControllers.cc2Number = v; break;
      case 0x21: r.chorusSend = v; break;
      case 0x22: r.reverbSend = v; break;
      case 0x40:
        if (!whole(0x40, 12)) break;
        std::copy(data.begin(), data.end(), r.scaleTuning.begin());
        i = data.size();
        break;
      default:
        if (yy >= 0x03 && yy <= 0x12) {
          const uint16_t bit = rx::switchOfAddress(uint8_t(yy));
          in.switches = v ? uint16_t(in.switches | bit) : uint16_t(in.switches & ~bit);
        } else if (yy >= 0x30 && yy <= 0x37) {
          uint8_t* toneModify[8] = {&r.vibratoRate, &r.vibratoDepth, &r.cutoff, &r.resonance,
                                    &r.attack,      &r.decay,        &r.release, &r.vibratoDelay};
          *toneModify[yy - 0x30] = std::clamp<uint8_t>(v, 14, yy == 0x32 ? 80 : 114);
        } else if (yy == 0x01 || yy == 0x18 || (yy > 0x40 && yy <= 0x4B)) {
          outcome = kWrongSize;
        } else {
          outcome = kUnsupported;
        }
        break;
    }
    // After 22 the walk jumps to 30, and after 37 it jumps to 40. For example, writing three bytes
    // from 21 sets chorus, reverb and vibrato rate.
    yy = yy == 0x22 ? 0x30 : yy == 0x37 ? 0x40 : yy + 1;
  }

  if (!appendCommands({commands.data(), count})) return kNotNow;
  partSettings = scratch;
  // Only the two assignable controller numbers are taken from the scratch record.
  controllers.records[part].cc1Number = scratchControllers.cc1Number;
  controllers.records[part].cc2Number = scratchControllers.cc2Number;
  // A channel write resets the part's controllers after the commit, matching the reset command
  // queued earlier.
  if (channelWritten) controllerReset(part);
  ChannelControls::Channel& live = partSettings.parts[part];
  if (toneWritten) {
    if (partSettings.isRhythm(part)) {
      commitProgram(part, live.program, live.bank);
    } else {
      selectMelodicTone(part);
      if (!melodicPresets && live.bank != 0) ignore();
    }
  }
  // This precondition holds here: a rhythm choice is recorded only when rhythm presets exist.
  if (rhythmChoice >= 0) applyRhythmAssignment(part, uint8_t(rhythmChoice));
  if (outcome == kWrongSize) ++malformedSysEx;
  if (outcome == kUnsupported) ignore();
  refreshControls();
  return kConsumed;
}

void MelodicPlayerCore::applyRhythmAssignment(int part, uint8_t choice) {
  ChannelControls::Channel& r = partSettings.parts[part];
  uint8_t& m = partSettings.receive[part].mode;
  r.pendingBank = r.bank = 0;
  static constexpr uint8_t kMapBits[3] = {0x00, 0x30, 0x50};
  // Mode bits 4 to 6 are cleared and replaced by the pattern for the choice.
  m = uint8_t((m & 0x8F) | kMapBits[choice]);
  rhythmSetup.drumSetMissing[part] = false;
  // Choice 0 makes the part melodic again, with program 0.
  if (choice == 0) {
    r.program = 0;
    selectMelodicTone(part);
    return;
  }
  // The part takes the program last loaded into map choice - 1. drumSetOfProgram's return value is
  // discarded, and only the resolved program is kept.
  const uint8_t program = rhythmSetup.loadedProgram[choice - 1];
  r.program = program;
  uint8_t used;
  drumSetOfProgram(program, used);
  rhythmSetup.chosenProgram[part] = used;
}

uint32_t MelodicPlayerCore::receiveBulkSettings(std::span<const uint8_t> body) {
  // Each layout byte travels as two nibble bytes, so the start index is the first byte times 64
  // plus half the second. For example, 01 04 gives 66.
  const size_t first = body[1] * size_t(64) + body[2] / 2;
  const std::span<const uint8_t> data = body.subspan(3);
  if (body[0] != 0x48 || first >= defaults::kLayoutSize || data.empty()) {
    ++malformedSysEx;
    return kConsumed;
  }
  const size_t pairs = std::min((data.size() + 1) / 2, defaults::kLayoutSize - first);
  auto valueAt = [&](size_t j) {
    const int high = data[2 * j];
    // An odd trailing byte gets 0xFF as its low nibble, so 03 gives 0x2F after the mask, before
    // LimitDefaultsByte.
    const int low = 2 * j + 1 < data.size() ? data[2 * j + 1] : 0xFF;
    return LimitDefaultsByte(first + j, uint8_t((high * 16 + low) & 0xFF));
  };

  // What each part's bank, program and mode will be after the write.
  std::array<uint8_t, 16> bank{}, program{}, modes{};
  // Bank, program and mode are predicted first, so program commands can be queued before any state
  // changes.
  for (int p = 0; p < 16; ++p) {
    bank[p] = partSettings.parts[p].bank;
    program[p] = partSettings.parts[p].program;
    modes[p] = partSettings.receive[p].mode;
  }
  for (size_t j = 0; j < pairs; ++j) {
    const size_t i = first + j;
    if (i < defaults::kFirstPartBlock) continue;
    const size_t p = (i - defaults::kFirstPartBlock) / defaults::kPartBlockSize;
    const size_t b = (i - defaults::kFirstPartBlock) % defaults::kPartBlockSize;
    if (b == 0) bank[p] = valueAt(j);
    if (b == 1) program[p] = valueAt(j);
    if (b == 5) modes[p] = valueAt(j);
  }
  std::array<VoiceCommand, 16> commands;
  std::array<std::optional<uint16_t>, 16> tones{};
  size_t count = 0;
  for (int p = 15; p >= 0; --p) {
    // Parts the predicted mode marks as rhythm get no tone command.
    if (modes[p] & mode::kRhythm) continue;
    tones[p] = resolveTone(bank[p], program[p]);
    if (tones[p] && tones[p] != selectedTones[p]) commands[count++] = ProgramVoiceRequest{uint8_t(p), 0, *tones[p]};
  }
  if (!appendCommands({commands.data(), count})) return kNotNow;
  const std::array<uint8_t, 16> reserveBefore = systemSettings.policy.reserve;
  for (size_t j = 0; j < pairs; ++j) storeBulkSystemByte(first + j, valueAt(j));
  // A reserve is only taken whole, and never above the voices there are.
  uint32_t reserve = 0;
  for (uint8_t v : systemSettings.policy.reserve) reserve += v;
  if (reserve > 24) systemSettings.policy.reserve = reserveBefore;
  // Tune is clamped to the range 0x0018 to 0x07E8 after the write.
  systemSettings.master.tune = std::clamp<uint16_t>(systemSettings.master.tune, 0x0018, 0x07E8);

  for (int p = 15; p >= 0; --p) {
    ChannelControls::Channel& r = partSettings.parts[p];
    // Rhythm parts commit their new program and set, while melodic parts take the tones resolved
    // before the write.
    if (partSettings.isRhythm(p)) {
      commitProgram(p, r.program, r.bank);
    } else {
      r.pendingBank = r.bank;
      selectedTones[p] = tones[p];
      if (!melodicPresets && r.bank != 0) ignore();
    }
  }
  if (effectsTables) reverbRequest = chorusRequest = true;
  refreshControls();
  return kConsumed;
}

void MelodicPlayerCore::storeBulkSystemByte(size_t i, uint8_t v) {
  // A byte taken by the uninterpreted store is not decoded any further.
  if (systemSettings.uninterpreted.write(i, v)) return;
  MasterControls& m = systemSettings.master;
  EffectsSettings& fx = systemSettings.effects;
  if (i >= defaults::kFirstPartBlock) {
    if (i >= defaults::kLayoutSize) return;
    // Part bytes split into part and offset. For example, kFirstPartBlock + kPartBlockSize + 5 is
    // part 1, offset 5, which is the mode byte.
    const size_t p = (i - defaults::kFirstPartBlock) / defaults::kPartBlockSize;
    StorePartBlockByte(partSettings, controllers, int(p), (i - defaults::kFirstPartBlock) % defaults::kPartBlockSize,
                       v);
    return;
  }
  switch (i) {
    // Byte 0 is the high byte of tune and byte 1 the low byte, matching the big-endian load in
    // adoptDefaults.
    case 0: m.tune = uint16_t((m.tune & 0x00FF) | v << 8); return;
    case 1: m.tune = uint16_t((m.tune & 0xFF00) | v); return;
    case 2: m.volume = v; return;
    case 3: m.portamentoControl = v; return;
    case 4: m.last7F = v; return;
    case 5: m.keyShift = v; return;
    case 6: m.pan = v; return;
    case 40: systemSettings.policy.startPart = v; return;
    case 42: fx.reverbMacro = v; return;
    case 50: fx.chorusMacro = v; return;
    default: break;
  }
  if (i >= 8 && i <= 23) systemSettings.patchName[i - 8] = v;
  if (i >= 24 && i <= 39) systemSettings.policy.reserve[i - 24] = v;
  if (i >= 43 && i <= 48) fx.reverb[i - 43] = v;
  if (i >= 51 && i <= 57) fx.chorus[i - 51] = v;
}

// ------------------------------------------------------- reply machinery

void MelodicPlayerCore::prepareBulkTransmission() {
  // flushInput stops serviceMidiInput, and groupStops sets all 16 bits.
  flushInput = true;
  groupStops = 0xFFFF;
  for (int p = 0; p < 16; ++p) {
    // Every part is released and reset. A failed release halts the core, but the loop still
    // continues.
    if (!voiceEngine.releasePart(uint8_t(p), partSettings.isRhythm(p), true, false)) halted = true;
    controllerReset(p);
  }
}

bool MelodicPlayerCore::prepareParameterReply(std::span<const uint8_t> request) {
  // A request that fails to prepare, or a reply that cannot be queued, counts as ignored in
  // receiveSysExEnd.
  if (!parameterReply.prepare(request, *this)) return false;
  // While the reply is held, serviceMidiInput stops draining and the sensing watch does not run.
  replyHeld = replySwitches.holdOnReply;
  return replies.push(parameterReply);
}

}  // namespace sc55
