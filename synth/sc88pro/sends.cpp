// Pan and effect sends: sends 0 and 1 carry the dry signal to the two pan
// cells, send 2 the reverb send and send 3 the chorus (or, for drum keys
// routed so, delay) send. Send words hold the level in bits 6-15 and the
// mix cell in bits 0-5.
#include <algorithm>

#include "synth/sc88pro/control_layer.h"

namespace gs88 {

namespace {

// 255 lies outside the 1..127 range that `panTarget` otherwise returns, so it can mean "choose at
// random" without colliding with a real pan.
constexpr int kRandomPan = 255;
constexpr int kDrumDelayFlag = 0x08;
constexpr int kSingleModuleReverbCell = 10;
constexpr int kSingleModuleChorusCell = 11;
constexpr int kSingleModuleDelayCell = 12;
constexpr int kFirstPartChorusCell = 16;
// Routing indices of the effect-send routing table.
constexpr int kReverbRouting[3] = {10, 8, 0};  // assigned output, output assign 0, no output mode
constexpr int kChorusRouting[3] = {11, 9, 1};

// Moves one unit per call, so ticks glide toward the target: from 60 to a target of 64 takes four
// calls, and equal values stay put.
int stepToward(int current, int target) { return current < target ? current + 1 : current > target ? current - 1 : current; }

// Scales a part level by a drum key's level. For example, part 127 and key 127 give (32258+254)>>8
// = 127, and part 100 and key 127 give 25654>>8 = 100, so a full key level keeps the part level.
int scaledSend(int partLevel, int keyLevel) { return (partLevel * keyLevel * 2 + 254) >> 8; }

}  // namespace

// Pan is random when the part's pan is 0, or when the note comes from a drum set whose pan for
// this key is 0.
bool ControlLayer::randomPan(int vi) const {
  const VoiceControl& v = m_voices[size_t(vi)];
  if (m_parts[v.part].params.pan == 0) return true;
  const DrumSet* drums = drumSetOf(v);
  return drums && drums->pan[v.key & 127] == 0;
}

// Sums offsets from centre 64 (part, drum key, master pan, the voice's key-curve offset) and
// clamps to 1..127, so 0 is never returned. For example, part 80, no drum set, master 64 and
// offset 10 give c = 26, which becomes 90; c = -70 becomes 1.
int ControlLayer::panTarget(int vi) const {
  const VoiceControl& v = m_voices[size_t(vi)];
  const PartState& part = m_parts[v.part];
  if (randomPan(vi)) return kRandomPan;
  int c = part.params.pan - 64;
  if (const DrumSet* drums = drumSetOf(v)) c += drums->pan[v.key & 127] - 64;
  c += systemFor(v.part).masterPan - 64 + v.panOffset;
  return c < -63 ? 1 : c < 64 ? c + 64 : 127;
}

// Packs send 0 into the low half and send 1 into the high half. They use the pan law at 128-pan
// and at pan, so pan 1 and pan 127 mirror each other. In output mode, output assign 2 or 3 forces
// pan to 1 or 127.
uint32_t ControlLayer::panSendWords(int vi, int pan) const {
  const VoiceControl& v = m_voices[size_t(vi)];
  const PartParams& params = m_parts[v.part].params;
  const int port = m_receivePort[v.part];
  // `f` picks the routing row: the receive port, with bit 2 or 3 from the EQ switch in
  // single-module mode and bit 1 in output mode. `g` is the column, 0..2, which `panRoutingTable`
  // enforces.
  int f = m_doubleModule ? port : port | (params.eqSwitch ? 8 : 4);
  int g = params.insertionAssign ? 2 : 0;
  if (outputMode()) {
    if (params.outputAssign == 2) pan = 1;
    if (params.outputAssign == 3) pan = 127;
    f |= 2;
    if (params.outputAssign != 0) g = 1;
  }
  const uint32_t send0 = uint32_t(m_sound.panRoutingTable(f, g, true) | m_sound.panLawTable(128 - pan)) & 0xFFFF;
  const uint32_t send1 = uint32_t(m_sound.panRoutingTable(f, g, false) | m_sound.panLawTable(pan)) & 0xFFFF;
  return send0 | send1 << 16;
}

int ControlLayer::reverbSendTarget(int vi) const {
  const VoiceControl& v = m_voices[size_t(vi)];
  const int target = m_parts[v.part].params.reverbSend;
  if (const DrumSet* drums = drumSetOf(v)) return scaledSend(target, drums->reverbSend[v.key & 127]);
  return target;
}

// Routing index 0, 1 or 2 of the tables above, and whether the level is
// sent at all.
static int routingCase(bool outputMode, int outputAssign) { return outputMode ? (outputAssign != 0 ? 0 : 1) : 2; }

uint16_t ControlLayer::reverbSendWord(int vi, int level) const {
  const VoiceControl& v = m_voices[size_t(vi)];
  const int which = routingCase(outputMode(), m_parts[v.part].params.outputAssign);
  const int o = kReverbRouting[which];
  // In routing case 0 (output mode with an output assign other than 0) the level is 0, but the
  // word still carries a cell.
  const int sent = which == 0 ? 0 : m_sound.sendLevelTable(level & 127);
  int cell = kSingleModuleReverbCell;
  // In double-module mode a non-zero receive port ORs 4 into the routing index; for example,
  // reverb case 1 uses index 8, which becomes 12.
  if (m_doubleModule) cell = m_sound.effectSendRoutingTable(m_receivePort[v.part] != 0 ? o | 4 : o);
  return uint16_t(sent | cell);
}

// This is not const: in single-module mode it records on a drum voice whether the delay flag
// routed it. `chorusSendWord` reads that record, so this must run first. A non-drum voice in
// single-module mode gets a fixed 127.
int ControlLayer::chorusSendTarget(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  const PartParams& params = m_parts[v.part].params;
  const DrumSet* drums = drumSetOf(v);
  if (m_doubleModule) return drums ? scaledSend(params.chorusSend, drums->chorusSend[v.key & 127]) : params.chorusSend;
  if (!drums) return 127;
  if (drums->flags[v.key & 127] & kDrumDelayFlag) {
    v.delayRouted = true;
    return scaledSend(params.delaySend, drums->delaySend[v.key & 127]);
  }
  v.delayRouted = false;
  return scaledSend(params.chorusSend, drums->chorusSend[v.key & 127]);
}

uint16_t ControlLayer::chorusSendWord(int vi, int level) const {
  const VoiceControl& v = m_voices[size_t(vi)];
  const int which = routingCase(outputMode(), m_parts[v.part].params.outputAssign);
  const int o = kChorusRouting[which];
  const int sent = which == 0 ? 0 : m_sound.sendLevelTable(level & 127);
  int cell;
  if (m_doubleModule) {
    cell = m_sound.effectSendRoutingTable(m_receivePort[v.part] != 0 ? o | 4 : o);
  } else if (v.drumNote) {
    cell = v.delayRouted ? kSingleModuleDelayCell : kSingleModuleChorusCell;
  } else {
    // Each part has its own chorus cell counting up from 16; part 3 uses cell 19.
    cell = kFirstPartChorusCell + v.part;
  }
  return uint16_t(sent | cell);
}

// Moves the cell from bits 0-5 to bits 16-21 and the level down to the low bits. For example, word
// 0x1FCB (level 127, cell 11) becomes 0x0B007F.
static CellSend cellSendOf(uint16_t word) { return CellSend(uint32_t(word & 0x3F) << 16 | word >> 6); }

// Pan and sends start at their targets with no glide. `panOffset` is set before `panTarget` reads
// it, and a random pick of 0 becomes 64 because real pans run 1..127.
void ControlLayer::initPanAndSends(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  const NoteSlot& slot = m_slots[v.slot];
  v.panOffset = int16_t(v.partial.panOffset + int8_t(m_sound.panKeyCurve(v.toneCommon)[slot.glideKey & 127]));
  int pan = panTarget(vi);
  if (pan == kRandomPan) {
    pan = random16() & 127;
    if (pan == 0) pan = 64;
  }
  v.panTarget = uint8_t(pan);
  v.pan = uint8_t(pan);
  v.panChanged = false;
  const uint32_t panWords = panSendWords(vi, pan);
  v.sendWords[0] = uint16_t(panWords);
  v.sendWords[1] = uint16_t(panWords >> 16);
  v.reverbTarget = v.reverbLevel = uint8_t(reverbSendTarget(vi));
  v.chorusTarget = v.chorusLevel = uint8_t(chorusSendTarget(vi));
  v.sendWords[2] = reverbSendWord(vi, v.reverbLevel);
  v.sendWords[3] = chorusSendWord(vi, v.chorusLevel);
  for (int i = 0; i < 4; ++i) v.voiceStart.sends[i] = cellSendOf(v.sendWords[size_t(i)]);
}

// A random-pan voice keeps the pan chosen at note start. `panChanged` is true only when this call
// moved the pan by one step.
void ControlLayer::panTick(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  v.panChanged = false;
  const int target = panTarget(vi);
  if (target == kRandomPan) return;
  v.panTarget = uint8_t(target);
  if (v.pan == v.panTarget) return;
  v.pan = uint8_t(stepToward(v.pan, v.panTarget));
  const uint32_t panWords = panSendWords(vi, v.pan);
  v.sendWords[0] = uint16_t(panWords);
  v.sendWords[1] = uint16_t(panWords >> 16);
  v.panChanged = true;
}

// Unlike `panTick`, this rebuilds both send words on every call, even when neither level moved.
void ControlLayer::sendTick(int vi) {
  VoiceControl& v = m_voices[size_t(vi)];
  v.reverbTarget = uint8_t(reverbSendTarget(vi));
  v.chorusTarget = uint8_t(chorusSendTarget(vi));
  v.reverbLevel = uint8_t(stepToward(v.reverbLevel, v.reverbTarget));
  v.chorusLevel = uint8_t(stepToward(v.chorusLevel, v.chorusTarget));
  v.sendWords[2] = reverbSendWord(vi, v.reverbLevel);
  v.sendWords[3] = chorusSendWord(vi, v.chorusLevel);
}

// The part words hold the smoothed level from bit 6 up, with the cell bits zero, matching the
// voice send-word layout.
void ControlLayer::smoothPartEffectLevels(int p) {
  PartState& part = m_parts[size_t(p)];
  const int chorus = stepToward(part.smoothedChorus, part.params.chorusSend);
  if (chorus != part.smoothedChorus) {
    part.smoothedChorus = uint8_t(chorus);
    m_partChorusWords[size_t(p)] = uint16_t(chorus << 6);
  }
  const int delay = stepToward(part.smoothedDelay, part.params.delaySend);
  if (delay != part.smoothedDelay) {
    part.smoothedDelay = uint8_t(delay);
    m_partDelayWords[size_t(p)] = uint16_t(delay << 6);
  }
}

}  // namespace gs88
