// The engine top: construction, the frame loop with its idle skipping, the
// hand-off to the effects every frame and every control tick, the front
// panel's edits and views, and the system settings.
#include "synth/sc88pro/synth.h"

#include <algorithm>
#include <cstring>

#include "synth/sc88pro/insertion/insertion_registry.h"

namespace gs88 {

namespace {

// One control tick spans this many frames; m_cells holds exactly one tick's worth, so a render
// chunk is capped at this count.
constexpr int kTickFrames = ControlLayer::kTickFrames;

// Where the panel view finds the reverb (40 01 33), chorus (40 01 3A) and
// delay (40 01 58) levels among a module's GS effect values.
constexpr size_t kGsReverbLevelIndex = 3, kGsChorusLevelIndex = 10, kGsDelayLevelIndex = 25;

// 24-bit output words as floats: the low 6 bits are not heard.
float toFloat(int32_t sample) { return float(sample & ~0x3F) / 8388608.0f; }

}  // namespace

// m_sound, m_control and the effect parameters are given the member m_image, not the moved-from
// argument. The voice bank is always built with 64 voices, while the control layer gets the
// clamped count.
Synth::Synth(RomImage image, int voiceCount)
    : m_image(std::move(image)),
      m_sound(m_image),
      m_bank(std::make_unique<VoiceBank>(64)),
      m_cells(size_t(kTickFrames)),
      m_control(std::make_unique<ControlLayer>(m_sound, *m_bank, validVoiceCount(voiceCount))),
      m_effectParameters(m_image),
      m_insertion(m_image, insertionTypes()) {
  // Sets every key's entry to w = FFFFh, b = 0, the drum-set mark for an unused key, so a work
  // area that nothing has loaded yet plays no drum.
  for (DrumMapWorkArea& area : m_workAreas) area.drumSet.tones.fill(0xFFFF0000u);
  m_panel = std::make_unique<FrontPanel>(m_sound);
  m_effectParameters.attachInsertionEffect(&m_insertion);
  // The bank gets the wave memory before any voice can render; user memory is initialized and
  // published before the power-on reset reads it.
  m_bank->setWaveMemory(m_image.waveMemory());
  m_control->setOutputRoutingFlags(true, true);
  initializeUserMemory();
  publishUserMemory();
  initializeAll(PowerOn);
  // Runs the effects until they settle after the power-on reset, before the panel is powered on.
  runEffectsUntilSettled(m_effectParameters, m_effectProcessor);
  m_panel->powerOn();
}

// Releases the panel first; the remaining members are then destroyed in reverse declaration order.
Synth::~Synth() { m_panel.reset(); }

// Clamps to 32..128 and rounds down to a multiple of 4: 10 gives 32, 50 gives 48, 127 gives 124,
// 200 gives 128.
int Synth::validVoiceCount(int count) {
  if (count < 32) return 32;
  if (count >= 128) return 128;
  return count / 4 * 4;
}

// Frames may be skipped only when both the insertion effect and the main processor rest in
// silence; the processor also weighs the pending insertion return.
bool Synth::effectsRest() const {
  return m_insertion.restsInSilence() &&
         m_effectProcessor.restsInSilence(m_effectParameters.registerSet(), m_insertionReturn);
}

int Synth::silentFramesAhead(int limit) const {
  // ticksLeftValue() - 1 keeps the frame that carries the next tick out of any skip. With 500
  // silent bank frames, 40 ticks left and a limit of 100, the result is 39, or 0 if the effects do
  // not rest.
  const int v = std::min({m_bank->silentFramesAhead(), m_control->ticksLeftValue() - 1, limit});
  return v >= 1 && effectsRest() ? v : 0;
}

void Synth::renderFrames(float* left, float* right, float* out2Left, float* out2Right, int n) {
  applyPanelEdits();
  const bool out2 = out2Left && out2Right;
  int p = 0;
  bool tryIdle = true;
  while (p < n) {
    const int r = n - p;
    // A skip is tried only at the start of the call or right after a tick, because tryIdle becomes
    // false after every ordinary render chunk.
    if (tryIdle) {
      if (m_idleSkipActive) {
        // Continues a running skip, bounded by the next tick, the remaining output and the end
        // planned when the skip began.
        const int64_t v = std::min<int64_t>({int64_t(m_control->ticksLeftValue()) - 1, r,
                                             int64_t(m_idleSkipEnd - m_frameCounter)});
        if (v >= 1) {
          const int m = skipSilentFrames(left, right, out2Left, out2Right, p, int(v), false);
          // Fewer frames than asked means the insertion effect stopped resting, so the skip ends.
          if (m < v) endIdleSkip();
          p += std::max(m, 0);
          tryIdle = p < n && m_idleSkipActive;
          continue;
        }
        endIdleSkip();
      } else {
        const int v = std::min(m_bank->silentFramesAhead(), m_control->ticksLeftValue() - 1);
        if (v >= 1 && effectsRest()) {
          m_idleSkipActive = true;
          // The end comes from the whole silent span v, not only the part that fits this buffer,
          // so the next call can continue the same skip.
          m_idleSkipEnd = m_frameCounter + uint64_t(v);
          const int want = std::min(v, r);
          const int m = skipSilentFrames(left, right, out2Left, out2Right, p, want, false);
          if (m < want) endIdleSkip();
          p += std::max(m, 0);
          tryIdle = p < n && m_idleSkipActive;
          continue;
        }
        endIdleSkip();
      }
    }
    // Step 3: the control tick.
    const bool ticked = m_control->beforeFrame();
    if (ticked) {
      ++m_tickCount;
      // A tick ends any skip. The effects then see this tick's part sends, edits queued during the
      // chunk are applied, and the panel view is refreshed on every third tick.
      endIdleSkip();
      effectControlTick();
      applyPanelEdits();
      if (++m_panelViewTicks == 3) {
        m_panelViewTicks = 0;
        publishPanelView();
      }
      const int v = std::min(m_bank->silentFramesAhead(), m_control->ticksLeftValue() - 1);
      if (v >= 1 && effectsRest()) {
        // The frame that carries the tick is included here: with v = 10 and r = 100, want is 11,
        // and skipSilentFrames adds 1 back to ticksLeft for that frame.
        m_idleSkipEnd = m_frameCounter + uint64_t(v) + 1;
        m_idleSkipActive = true;
        const int want = int(std::min<int64_t>(int64_t(v) + 1, r));
        const int m = skipSilentFrames(left, right, out2Left, out2Right, p, want, true);
        if (m < want) endIdleSkip();
        p += std::max(m, 0);
        tryIdle = p < n && m_idleSkipActive;
        continue;
      }
    }
    // Step 4: render a chunk of voices.
    const int c = m_control->notificationPending() ? 1 : std::min({m_control->ticksLeftValue(), r, kTickFrames});
    const int k = m_bank->renderFrames(m_cells.data(), c, true);
    // The frames-to-tick counter falls by k less one, the same 1 − m step that skipSilentFrames
    // takes when the tick frame is included.
    m_control->ticksLeft() += 1 - k;
    m_frameCounter += uint64_t(k);
    m_control->afterFrame();
    // Step 5: the effects, frame by frame.
    for (int i = 0; i < k; ++i) {
      // Each frame is processed with the insertion return computed from the previous frame's send,
      // so the insertion path runs one frame behind.
      const EffectOutput out = m_effectProcessor.processFrame(m_effectParameters.registerSet(),
                                                              std::span<const int32_t, 64>(m_cells[size_t(i)]),
                                                              m_insertionReturn);
      m_insertionReturn = m_effectParameters.insertionFrame(out.insertionSend, m_effectProcessor);
      left[p + i] = toFloat(out.mainLeft);
      right[p + i] = toFloat(out.mainRight);
      if (out2) {
        out2Left[p + i] = toFloat(out.out2Left);
        out2Right[p + i] = toFloat(out.out2Right);
      }
    }
    p += k;
    tryIdle = ticked;
  }
  m_panel->setEngineTime(m_frameCounter);
  if (m_userMemoryDirty) publishUserMemory();
}

// The insertion effect decides how many frames m it can run silently. The voice bank, the tick
// counter, the effect processor and the frame counter then all advance by that same m. Every
// skipped frame gets the single output the processor returns after advancing.
int Synth::skipSilentFrames(float* left, float* right, float* out2Left, float* out2Right, int p, int n,
                            bool tickFrameIncluded) {
  const int m = m_insertion.runSilentFrames(n, m_insertionReturn);
  m_bank->advanceFrameCounter(uint32_t(std::max(m, 0)));
  m_control->ticksLeft() += (tickFrameIncluded ? 1 : 0) - m;
  const EffectOutput r = m_effectProcessor.advanceSilentSamples(m_effectParameters.registerSet(), m);
  m_frameCounter += uint64_t(std::max(m, 0));
  const float l = toFloat(r.mainLeft), rr = toFloat(r.mainRight);
  const float l2 = toFloat(r.out2Left), r2 = toFloat(r.out2Right);
  for (int i = 0; i < m; ++i) {
    left[p + i] = l;
    right[p + i] = rr;
    if (out2Left && out2Right) {
      out2Left[p + i] = l2;
      out2Right[p + i] = r2;
    }
  }
  return m;
}

// The part chorus and delay words are stored before controlTick, so the tick works on this tick's
// sends.
void Synth::effectControlTick() {
  for (int part = 0; part < kParts; ++part) {
    m_effectParameters.setPartSends(part, m_control->partChorusWord(part), m_control->partDelayWord(part));
  }
  m_effectParameters.controlTick(m_effectProcessor);
}

// Drains the whole edit queue; each edit ends idle skipping, since it may start sound. Edits with
// a part number out of range and unknown kinds are still counted as applied.
void Synth::applyPanelEdits() {
  PanelEdit e;
  while (m_panel->takeEdit(e)) {
    endIdleSkip();
    switch (e.kind) {
      case 0: {
        // GS data are 7-bit, as a system exclusive message would carry them.
        const uint8_t data[2] = {uint8_t(e.b0 & 0x7F), uint8_t(e.b1 & 0x7F)};
        // At most two data bytes are sent, whatever count b2 holds.
        dataSet(e.value, data, std::min<int>(e.b2, 2), 0);
        break;
      }
      case 1: systemExclusive(kGmSystemOn, sizeof kGmSystemOn, e.b3); break;
      case 2: setPanelMutedParts(e.value); break;
      case 3:
        if (e.b3 < kParts) partNoteOn(e.b3, e.b0 & 0x7F, e.b1 & 0x7F);
        break;
      case 4:
        if (e.b3 < kParts) partNoteOff(e.b3, e.b0 & 0x7F);
        break;
      case 5: setForcedToneMap(int(e.value)); break;
      default: break;
    }
    ++m_panelEditsApplied;
  }
}

void Synth::publishPanelView() {
  PanelView& v = m_panel->viewToFill();
  v.serial = ++m_panelViewSerial;
  v.engineTime = m_frameCounter;
  v.editsApplied = m_panelEditsApplied;
  v.systemMode = doubleModule() ? 1 : 0;
  v.lookupMode = 0;
  v.forcedToneMap = m_forcedToneMap;
  for (int part = 0; part < kParts; ++part) {
    const PartState& s = m_control->part(part);
    const PartReceiveState& rs = m_receive[size_t(part)];
    PanelPartRecord& r = v.parts[part];
    r.level = s.params.level;
    r.pan = s.params.pan;
    r.reverbSend = s.params.reverbSend;
    r.chorusSend = s.params.chorusSend;
    r.delaySend = s.params.delaySend;
    r.keyShift = s.params.keyShift;
    for (int i = 0; i < 8; ++i) r.toneModify[i] = s.params.toneModify[0][size_t(i)];
    r.receiveChannel = rs.receiveChannel;
    r.receivePort = m_control->receivePortOf(part);
    r.rhythmMode = rs.rhythmMode;
    r.bank = rs.toneBank;
    r.program = rs.toneProgram;
    r.toneMap = rs.bankSelectLsb;
    r.toneMap0 = rs.toneMap0;
    r.bankSelectOff = rs.ignoreBankSelect ? 1 : 0;
    // A rhythm part shows its work area's drum-set name, an active combination shows tone A's
    // name, otherwise the part's tone name. Characters are masked to 7 bits and padded with spaces
    // to 12.
    const std::string* name = nullptr;
    if (rs.rhythmMode != 0) {
      name = &m_workAreas[size_t(workAreaOf(part))].drumSet.name;
    } else if (rs.combination.active && rs.combination.toneA) {
      name = &rs.combination.toneA->name;
    } else if (s.tone) {
      name = &s.tone->name;
    }
    for (size_t i = 0; i < 12; ++i) r.name[i] = name && i < name->size() ? uint8_t((*name)[i] & 0x7F) : uint8_t(' ');
  }
  for (int module = 0; module < 2; ++module) {
    const SystemParams& sys = m_control->system(module);
    const auto& gs = m_effectParameters.gsValues(module);
    v.systems[module] = {sys.masterVolume, sys.masterPan, sys.masterKeyShift, gs[kGsReverbLevelIndex],
                         gs[kGsChorusLevelIndex], gs[kGsDelayLevelIndex]};
  }
  std::fill(std::begin(v.meters), std::end(v.meters), 0u);
  for (int voice = 0; voice < ControlLayer::kVoices; ++voice) {
    const ControlLayer::VoiceControl& vc = m_control->voice(voice);
    // Voices whose envelope level byte is negative as signed are skipped. Each part's meter keeps
    // the largest envelopeLevel × (amplitude >> 8); level 100 with amplitude 4000h gives 6400.
    if (int8_t(vc.envelopeLevel) < 0) continue;
    const uint32_t product = uint32_t(vc.envelopeLevel) * uint32_t(vc.amplitudeLevel >> 8);
    uint32_t& meter = v.meters[vc.part & 31];
    meter = std::max(meter, product);
  }
  m_panel->publishView();
}

void Synth::setPanelMutedParts(uint32_t mask) {
  endIdleSkip();
  // Only parts that become muted are silenced; unmuting changes nothing at once. Going from mask
  // 0011b to 0110b silences part 2 alone.
  const uint32_t newlySet = mask & ~m_panelMutedParts;
  m_panelMutedParts = mask;
  for (int part = 0; part < kParts; ++part) {
    if (newlySet >> part & 1) m_control->allSoundOff(part);
  }
}

void Synth::setForcedToneMap(int map) {
  endIdleSkip();
  // Any map other than 1 or 2 becomes 0. Every part then reselects its bank and program, using
  // bank 0 for rhythm parts.
  m_forcedToneMap = uint8_t(map == 1 || map == 2 ? map : 0);
  for (int part = 0; part < kParts; ++part) {
    const PartReceiveState& rs = m_receive[size_t(part)];
    bankSelect(part, rs.rhythmMode != 0 ? 0 : rs.toneBank);
    selectProgram(part, m_receive[size_t(part)].toneProgram);
  }
}

void Synth::setIdleSkipping(bool on) {
  endIdleSkip();
  m_bank->setIdleSkipping(on);
  m_effectProcessor.setIdleSkipping(on);
  m_insertion.idleSkipping = on;
}

void Synth::setVoiceCount(int count) {
  endIdleSkip();
  m_control->setVoiceCount(validVoiceCount(count));
}

void Synth::setPartEqSwitch(int part, bool on) { m_control->part(part).params.eqSwitch = on; }

void Synth::setPartInsertionAssign(int part, bool on) {
  m_control->part(part).params.insertionAssign = on;
  reportInsertionAssignment();
}

void Synth::reportInsertionAssignment() {
  bool any = false;
  for (int part = 0; part < kParts; ++part) any = any || m_control->part(part).params.insertionAssign;
  m_effectParameters.setInsertionPartAssigned(any, m_effectProcessor);
}

void Synth::setSystemMode(bool doubleModule) {
  endIdleSkip();
  // Silencing the parts, switching the effect program and clearing the insertion return happen
  // only on a real change. The output mode, the resets of both halves (1 before 0) and the message
  // happen every time.
  if (doubleModule != this->doubleModule()) {
    for (int part = 0; part < kParts; ++part) m_control->allSoundOff(part);
    m_effectParameters.setDoubleModuleProgram(doubleModule, m_effectProcessor);
    m_insertionReturn = StereoWord{};
    m_control->doubleModuleMode() = doubleModule;
  }
  setOutputMode(false);
  resetHalf(1, GsReset);
  resetHalf(0, GsReset);
  postMessage(doubleModule ? FrontPanel::Message::Mode2 : FrontPanel::Message::Mode1);
}

void Synth::setOutputMode(bool moduleBToOut2) {
  m_moduleBToOut2 = moduleBToOut2;
  m_control->setOutput2Routing(moduleBToOut2);
  m_effectParameters.setModuleBToOut2(moduleBToOut2);
}

void Synth::setReceivePort(int part, int port) {
  const uint8_t newPort = port != 0 ? 1 : 0;
  uint8_t& current = m_control->receivePort(part);
  // Moving a part to port 1 in double-module mode clears its send-mute bit and insertion
  // assignment. A rhythm part reloads its drum set, because its work area depends on the port.
  if (current == newPort) return;
  if (newPort == 1 && doubleModule()) {
    m_control->sendMuteMask() &= ~(1u << part);
    m_control->part(part).params.insertionAssign = false;
    reportInsertionAssignment();
  }
  current = newPort;
  const PartReceiveState& rs = m_receive[size_t(part)];
  if (rs.rhythmMode != 0) setRhythmMode(part, rs.rhythmMode);
}

int Synth::workAreaOf(int part) const {
  // Work area = 2 × port + max(rhythm mode, 1) − 1: port 1 with mode 2 gives 3, and mode 0 on port
  // 0 counts as mode 1, giving 0.
  const int mode = std::max<int>(m_receive[size_t(part)].rhythmMode, 1);
  return 2 * m_control->receivePortOf(part) + mode - 1;
}

}  // namespace gs88
