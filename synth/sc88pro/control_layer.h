// The SC-88Pro's firmware-level note and voice manager. It sits between the
// synth's 32 parts and the tone-generator chip (`VoiceBank`): note slots and
// voice allocation with stealing, assign modes, mono and legato, pedals and
// the per-frame voice events (allocation.cpp); the voice start with its
// key-on delay (voice_start.cpp); and the 256-frame control tick
// (control_tick.cpp) that moves each voice's envelopes (envelopes.cpp), LFOs
// (lfo.cpp), pitch (pitch.cpp), filter (filter.cpp), amplitude
// (amplitude.cpp) and sends (sends.cpp) and writes them to the chip as ramp
// controls and targets, which the chip then interpolates on its own.
//
// Every table is sized at construction; nothing allocates afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/sc88pro/part_state.h"
#include "synth/sc88pro/sound_data.h"
#include "synth/sc88pro/voice_bank.h"

namespace gs88 {

// The tone fields the layer reads, by role, at the offsets the ROM gives
// them (ToneCommon from the byte after the name, Partial from its start).
static_assert(offsetof(ToneCommon, toneLevel) == 0 && offsetof(ToneCommon, releaseFlags) == 8 &&
              offsetof(ToneCommon, holdFlags) == 9 && offsetof(ToneCommon, lfo1Waveform) == 11 &&
              offsetof(ToneCommon, lfo1Sync) == 12 && offsetof(ToneCommon, lfo1StartPhase) == 13 &&
              offsetof(ToneCommon, lfo1Rate) == 14 && offsetof(ToneCommon, lfo1Delay) == 15 &&
              offsetof(ToneCommon, lfo1FadeRate) == 16);
static_assert(offsetof(Partial, keyOnDelay) == 2 && offsetof(Partial, keyOnDelayVelocityTimeSense) == 3 &&
              offsetof(Partial, panOffset) == 4 && offsetof(Partial, tvfEnvelopeFlags) == 5 &&
              offsetof(Partial, lfo2Waveform) == 7 && offsetof(Partial, lfo2Sync) == 8 &&
              offsetof(Partial, lfo2StartPhase) == 9 && offsetof(Partial, lfo2Rate) == 10 &&
              offsetof(Partial, lfo2DelayRate) == 12 && offsetof(Partial, lfo2FadeRate) == 14);
static_assert(offsetof(Partial, pitchOffset) == 16 && offsetof(Partial, randomPitchDepth) == 18 &&
              offsetof(Partial, lfo1PitchDepth) == 23 && offsetof(Partial, lfo2PitchDepth) == 24 &&
              offsetof(Partial, pitchEnvelopeDepth) == 26 && offsetof(Partial, pitchEnvelopeRandomStartDepth) == 28 &&
              offsetof(Partial, pitchEnvelopeStartLevel) == 30 && offsetof(Partial, pitchEnvelopeLevels) == 32 &&
              offsetof(Partial, pitchEnvelopeReleaseLevel) == 40 && offsetof(Partial, pitchEnvelopeTimes) == 42 &&
              offsetof(Partial, pitchEnvelopeReleaseTime) == 46 && offsetof(Partial, pitchEnvelopeKeyTimeSense) == 52 &&
              offsetof(Partial, pitchEnvelopeReleaseKeyTimeSense) == 53 &&
              offsetof(Partial, pitchEnvelopeDepthVelocitySense) == 54 &&
              offsetof(Partial, pitchEnvelopeVelocityTimeSense) == 56);
static_assert(offsetof(Partial, cutoff) == 60 && offsetof(Partial, resonance) == 61 && offsetof(Partial, filter) == 62 &&
              offsetof(Partial, cutoffKeyFollowDepth) == 66 && offsetof(Partial, lfo1TvfDepth) == 68 &&
              offsetof(Partial, lfo2TvfDepth) == 70 && offsetof(Partial, tvfEnvelopeDepth) == 72 &&
              offsetof(Partial, tvfEnvelopeLevels) == 74 && offsetof(Partial, tvfEnvelopeReleaseLevel) == 82 &&
              offsetof(Partial, tvfEnvelopeTimes) == 84 && offsetof(Partial, tvfEnvelopeReleaseTime) == 88 &&
              offsetof(Partial, tvfEnvelopeKeyTimeSense) == 94 && offsetof(Partial, tvfEnvelopeReleaseKeyTimeSense) == 95 &&
              offsetof(Partial, tvfEnvelopeDepthVelocitySense) == 96 && offsetof(Partial, tvfVelocityTimeSenses) == 98);
static_assert(offsetof(Partial, partialLevel) == 102 && offsetof(Partial, levelKeyFollowDepth) == 106 &&
              offsetof(Partial, lfo1TvaDepth) == 116 && offsetof(Partial, lfo2TvaDepth) == 118 &&
              offsetof(Partial, tvaLevels) == 120 && offsetof(Partial, tvaTimes) == 128 &&
              offsetof(Partial, tvaReleaseTime) == 132 && offsetof(Partial, tvaStageCurves) == 133 &&
              offsetof(Partial, tvaKeyTimeSense) == 142 && offsetof(Partial, tvaReleaseKeyTimeSense) == 143 &&
              offsetof(Partial, tvaVelocityTimeSenses) == 144 && offsetof(Partial, randomLevelDepth) == 146);

// A stage or release time's rate: the table rate (below 16 counts as
// 0xFFFF) times the multiplier, >> 8; when the product reaches 2^24 the
// overflow value, rate 0xFFFF with bit 32 set.
inline constexpr uint64_t kRateOverflow = 0x1'0000'FFFFull;
uint64_t timeToRate(const SoundData& sound, int time, int multiplier);
// Rescales a TVA ramp control word's 12-bit rate by the stage multiplier,
// moving to a shorter service range where the product outgrows 12 bits.
int normalizeTvaRampControl(int controlWord, int multiplier);
// The LFO waveforms and the interpolated table read behind them.
int lfoShapeOutput(const SoundData& sound, int waveform, int phase, int increment, int previousOutput,
                   int randomValue);
int lfoTableRead(const SoundData& sound, int table, int phase, int increment);
// One LFO's delay and fade over `ticks` units: the fade level in the high
// and the delay progress in the low 32 bits.
uint64_t lfoDelayFade(int delayRate, int delayProgress, int fadeLevel, int fadeRate, int ticks);

// Packed ramp control words (rate bits 0-11, range 12-13, mode 14-15).
inline constexpr uint16_t kLinearRate256 = 0x4100;       // pitch and cutoff ramps
inline constexpr uint16_t kInstantPitchRamp = 0x4FFF;    // a pitch release at full speed
inline constexpr uint16_t kResonanceRampControl = 0x0260;  // exponential, rate 608
inline constexpr uint16_t kLevelRampControl = 0x02A7;      // exponential, rate 679

inline constexpr uint32_t kRandomSeed = 0x2545F491;
inline constexpr int kXorshiftLeft1 = 13, kXorshiftRight = 17, kXorshiftLeft2 = 5;

class ControlLayer {
 public:
  static constexpr int kParts = 32;
  static constexpr int kSlots = 128;
  static constexpr int kVoices = 128;
  static constexpr int kLfoGenerators = 256;
  static constexpr uint8_t kNone = 255;
  static constexpr int kTickFrames = 256;

  enum class VoiceState : uint8_t { Idle = 0, Loaded = 1, Sounding = 2, Muting = 3 };

  // A note being started.
  struct NewNote {
    int part = 0, key = 0, velocity = 0;
    Tone tone{};
    int32_t toneId = 0;
    std::array<uint8_t, 2> partials{};  // starts at note on
    std::array<uint8_t, 2> deferred{};  // starts at note off
    int pitchKey = 0;
    int8_t exclusiveClass = -1;  // negative: melodic note
    bool glide = true;
    int neededVoices() const { return partials[0] + partials[1]; }
  };

  // One LFO's delay and fade.
  struct LfoEnvelope {
    uint16_t delayRate = 0, delayProgress = 0, fadeLevel = 0, fadeRate = 0;
  };

  // A pitch stretch value with the key and curve it was read at (key kNone
  // until the first read), kept per slot for its voices.
  struct StretchCache {
    uint8_t key = kNone, curveBank = 0;
    uint16_t curve = 0;
    int16_t value = 0;
  };

  struct NoteSlot {
    bool inUse = false;
    uint8_t part = 0;
    bool keyDown = false;
    bool sustainedByHold = false;
    bool sustainedBySostenuto = false;
    uint8_t key = 0, velocity = 0, pitchKey = 0;
    uint8_t glideFromKey = kNone;
    Tone tone{};
    int32_t toneId = 0;
    int8_t exclusiveClass = -1;
    bool freshAttack = false;
    bool glide = false;
    std::array<bool, 2> deferred{};
    bool releaseAfterPedals = false;
    bool limitedMultiMarked = false;
    std::array<uint8_t, 2> voices = {kNone, kNone};
    uint8_t voiceCount = 0;
    // Glide: the key now sounding with its fraction, and where it goes.
    uint16_t glideKey = 0, glideProgress = 0, targetKey = 0;
    bool glideActive = false, glideUpward = false;
    uint8_t lfo1Generator = 0, lfo1Mode = 0;
    LfoEnvelope lfo1;
    // Cleared at the start of the slot's tick.
    bool lfo1Ticked = false, glideStepped = false, lfo1ReleaseHandled = false;
    int32_t randomLevel = -1;  // -1: not drawn
    StretchCache stretch;
  };

  // The pitch and TVF envelopes.
  struct LevelEnvelope {
    uint8_t stage = 0;
    int leftover = 0;
    uint16_t progress = 0, rate = 0, timeMultiplier = 0, depth = 0;
    uint16_t keyFactor = 0;  // TVF: the stages 2-3 multiplier is built from it
    int16_t start = 0, delta = 0, output = 0;
    bool releaseActive = false;
    uint16_t releaseProgress = 0, releaseRate = 0;
    int16_t releaseTarget = 0, releaseOutput = 0;
  };

  struct AmplitudeEnvelope {
    uint8_t stage = 0;
    int leftover = 0;
    uint16_t progress = 0, rate = 0, timeMultiplier = 0, stageMultiplier = 0;
    uint16_t controlWord = 0, target = 0;
    bool changed = false;
    uint16_t releaseRate = 0;
  };

  struct VoiceControl {
    VoiceState state = VoiceState::Idle;
    bool startPending = false, registered = false, keyOnDelayRunning = false, loaded = false;
    bool endsAtSampleEnd = false, drumNote = false;
    bool keyDown = false, sustainedByHold = false, sustainedBySostenuto = false;
    bool releasePending = false;
    uint8_t envelopeLevel = 255;
    bool sampleEndSeen = false, inLoop = false;
    uint8_t part = 0, slot = kNone, partialIndex = 0;
    ToneCommon toneCommon{};
    Partial partial{};
    uint8_t key = 0, velocity = 0, attackVelocity = 0;
    bool freshAttack = false, glide = false;
    bool continuousHold = false, fullSpeedRelease = false;
    uint16_t keyOnDelayProgress = 0, keyOnDelayRate = 0;
    VoiceStart voiceStart{};

    // The resolved sample.
    uint8_t rootKey = 60;
    int16_t pitchCorrection = 0, loopPitchCorrection = 0;
    uint16_t sampleLevel = 0;

    // Pitch.
    uint8_t effectiveKey = 0;
    uint16_t keyFraction = 0;
    int16_t randomDetune = 0;
    int32_t basePitch = 0, pitchWord = 0, controllerPitch = 0, totalPitch = 0;
    uint16_t pitchControl = kLinearRate256;
    int32_t pitchTarget = 0;
    LevelEnvelope pitchEg, tvfEg;

    // Filter.
    bool filterOff = false;
    int8_t filterMode = 0;
    uint16_t keyFollow = 0, modulatedCutoff = 0;
    uint8_t resonanceIndex = 0, cutoffCoarse = 0;
    int32_t cutoffTarget = 0, resonanceTarget = 0;
    int32_t savedCutoff = 0, savedResonance = 0, savedEnvelope = 0;

    // Amplitude.
    AmplitudeEnvelope tva;
    uint16_t headroom = 0xFFFF;
    bool releaseCountdown = false;
    bool releaseScaled = false;
    uint16_t releaseScale = 0;
    int16_t levelKeyTerm = 0;
    uint16_t noteAttenuation = 0;
    uint16_t amplitudeLevel = 0;
    int32_t levelTarget = 0;

    // LFO 2.
    uint8_t lfo2Generator = 0, lfo2Mode = 0;
    LfoEnvelope lfo2;

    // Pan and sends.
    int16_t panOffset = 0;
    uint8_t panTarget = 64, pan = 64;
    bool panChanged = false;
    uint8_t reverbTarget = 0, reverbLevel = 0, chorusTarget = 0, chorusLevel = 0;
    bool delayRouted = false;
    std::array<uint16_t, 4> sendWords{};
  };

  struct LfoGenerator {
    int16_t phase = 0, output = 0;
    uint16_t randomValue = 0;
    uint8_t waveform = 0;
  };

  ControlLayer(const SoundData& sound, VoiceBank& bank, int voiceCount);
  // Tests force states no MIDI stream reaches (every slot taken, an empty
  // free list) through it.
  friend struct ControlLayerTestAccess;
  ControlLayer(const ControlLayer&) = delete;
  ControlLayer& operator=(const ControlLayer&) = delete;
  ~ControlLayer();

  // The synth's calls.
  void noteOn(int part, int key, int velocity, int sourceKey);
  void noteOff(int part, int key);
  void holdOn(int part);
  void holdOff(int part);
  void sostenutoOn(int part);
  void sostenutoOff(int part);
  void allNotesOff(int part);
  void allSoundOff(int part);
  void setVoiceCount(int count);
  bool notificationPending() const;
  void afterFrame();
  bool beforeFrame();

  // The control tick and what it is built from.
  void controlTick(int ticks);
  void recomputeControlSums(int part);
  // Inline below: a voice tick asks them a dozen times, each with its
  // destination known at the call, so the range checks fold away.
  int controlSum(int voice, ControlDestination destination) const;
  int polyPressureTerm(int voice, ControlDestination destination);

  // State the synth writes and tests inspect.
  PartState& part(int index) { return m_parts[size_t(index)]; }
  const PartState& part(int index) const { return m_parts[size_t(index)]; }
  SystemParams& system(int module) { return m_system[size_t(module)]; }
  const SystemParams& systemFor(int part) const;
  bool& doubleModuleMode() { return m_doubleModule; }
  bool doubleModuleMode() const { return m_doubleModule; }
  // Both set by the synth after construction; outputMode() needs them.
  void setOutputRoutingFlags(bool first, bool second) { m_outputRouting = {first, second}; }
  void setOutput2Routing(bool on) { m_output2 = on; }
  bool outputMode() const { return m_outputRouting[0] && m_outputRouting[1] && !m_output2; }
  uint8_t& receivePort(int part) { return m_receivePort[size_t(part)]; }
  uint8_t receivePortOf(int part) const { return m_receivePort[size_t(part)]; }
  int& ticksLeft() { return m_ticksLeft; }
  int ticksLeftValue() const { return m_ticksLeft; }
  uint16_t partChorusWord(int part) const { return m_partChorusWords[size_t(part)]; }
  uint16_t partDelayWord(int part) const { return m_partDelayWords[size_t(part)]; }
  uint32_t& sendMuteMask() { return m_sendMuteMask; }

  const NoteSlot& slot(int index) const { return m_slots[size_t(index)]; }
  const VoiceControl& voice(int index) const { return m_voices[size_t(index)]; }
  const LfoGenerator& lfoGenerator(int index) const { return m_lfo[size_t(index)]; }
  const std::vector<uint8_t>& activeVoices() const { return m_activeList; }
  const std::vector<uint8_t>& freeVoices() const { return m_freeList; }
  int voiceCount() const { return m_voiceCount; }
  uint32_t randomState() const { return m_random; }
  // Voices not Idle: the synth's count of voices in use.
  int voicesInUse() const;

  int random16();

  // Tone-modify offsets of the part: 2S + 2N - 256 as signed 10 bits.
  int attackOffset(int part) const { return toneModifyOffset(part, kAttackTime); }
  int decayOffset(int part) const { return toneModifyOffset(part, kDecayTime); }
  int releaseOffset(int part) const { return toneModifyOffset(part, kReleaseTime); }

  // Tests and the voice-count guard reach these directly.
  void steal(int count);
  int takeFreeVoice();  // kNone when the free list is empty
  void fastMute(int voice);
  void releaseVoice(int voice);

  // The pan and send words (for tests): send 0 low, send 1 high.
  uint32_t panSendWords(int voice, int pan) const;
  int panTarget(int voice) const;

 private:
  // Note on and allocation.
  void triggerNote(int part, int key, int velocity, int sourceKey);
  void killExclusiveGroup(int part, int key, int exclusiveClass);
  void applyAssignMode(const NewNote& note);
  void melodicNoteOnMono(NewNote& note, int sourceKey);
  void melodicNoteOnPoly(const NewNote& note, int sourceKey);
  void legatoRetrigger(int slot, const NewNote& note, int sourceKey);
  void monoReplace(int slot, const NewNote& note, int glideFromKey);
  void allocate(const NewNote& note, int glideFromKey);
  void registerVoice(int slot, int partialIndex, int voice);
  void writeSlotContents(int slot, const NewNote& note, int glideFromKey);
  void killVoice(int voice);
  void detachVoiceFromSlot(int voice);
  void returnToFreeList(int voice, bool front);
  void freeSlot(int slot, bool releaseLfo);
  void removeFromList(std::vector<uint8_t>& list, int value);
  void releaseSlot(int slot);
  void startDeferredPartials(int slot);
  void startPendingVoices(int slot);
  void onVoiceEnded(int voice);
  void onSampleEndReached(int voice);
  void onAmpReachedZero(int voice);
  void narrowProcessedVoices();
  bool sameNote(const NoteSlot& slot, const NewNote& note) const;

  // Voice start.
  void beginVoiceStart(int voice);
  void takeNoteInformation(int voice);
  bool keyOnDelayDecision(int voice);
  void loadVoice(int voice);
  void startSlotVoicesIfReady(int slot);
  void initKeyAndGlide(int voice);
  bool selectSample(int voice);

  // The control tick.
  bool voiceTick(int voice, int ticks);
  void writeVoiceToChip(int voice);
  bool detectEndOfVoice(int voice);
  void keyOnDelayTick(int voice, int ticks);

  // Envelopes.
  int toneModifyOffset(int part, int which) const;
  int keyFactor(const Curve& curve, int sensitivity, const VoiceControl& v) const;
  void initPitchEg(int voice);
  void pitchEgStageSetup(int voice);
  int pitchEgTick(int voice, int ticks);
  void pitchEgEnterRelease(int voice);
  void initTvfEg(int voice);
  void tvfEgStageSetup(int voice);
  void tvfEgTick(int voice, int ticks);
  void tvfEgEnterRelease(int voice);
  bool levelEnvelopeTick(VoiceControl& v, LevelEnvelope& eg, int ticks, bool tvf);
  void initTva(int voice, int level);
  void tvaStageParameters(int voice, int stage);
  void tvaEgTick(int voice, int ticks);
  void enterRelease(int voice);
  void updateReleaseScale(int voice);
  int scaledRate(const VoiceControl& v, int rate) const;

  // LFOs.
  void assignLfo1(int slot);
  void assignLfo2(int voice);
  void releaseLfo1(int slot);
  void releaseLfo2(int part, int partialIndex, int voice);
  void initLfo1DelayFade(int slot);
  void initLfo2DelayFade(int voice);
  void lfo1Tick(int slot, int voice, int ticks);
  void lfo2Tick(int voice, int ticks);
  void lfoAdvance(int generator, int increment, int ticks);
  int lfo1Increment(int slot, int voice);
  int lfo2Increment(int voice);
  int lfoRateControl(int voice, ControlDestination destination);

  // Pitch.
  void initPitch(int voice);
  int pitchTick(int voice, int ticks);
  void computePitch(int voice);
  int32_t basePitch(int voice);
  int32_t controllerPitch(int voice);
  void portamentoStep(int slot, int ticks);

  // Filter.
  void initFilter(int voice);
  void filterTick(int voice, int ticks);
  void filterModulation(int voice);
  void cutoffAndResonance(int voice);

  // Amplitude.
  int initAmpMod(int voice);
  void amplitudeTick(int voice, int ticks);
  int ampModLevel(int voice, int ticks);
  int computeNoteAttenuation(int voice);
  int applyRandomLevel(int voice, int attenuation);

  // Pan and sends.
  void initPanAndSends(int voice);
  void panTick(int voice);
  void sendTick(int voice);
  void smoothPartEffectLevels(int part);
  int reverbSendTarget(int voice) const;
  uint16_t reverbSendWord(int voice, int level) const;
  int chorusSendTarget(int voice);
  uint16_t chorusSendWord(int voice, int level) const;
  bool sendMuted(int part) const { return (m_sendMuteMask >> part & 1) != 0; }
  bool randomPan(int voice) const;
  const DrumSet* drumSetOf(const VoiceControl& v) const;

  struct ControlSumCache {
    bool valid = false;
    std::array<std::array<uint8_t, kControlDestinations>, kControlSources> sensitivity{};
    uint8_t modulation = 0, channelPressure = 0, cc1 = 0, cc2 = 0;
    uint16_t pitchBend = 0;
    std::array<int16_t, kControlDestinations> results{};
  };

  // The term of a destination whose poly pressure flag is set.
  int flaggedPolyPressureTerm(int voice, int destination);

  const SoundData& m_sound;
  VoiceBank& m_bank;
  std::array<PartState, kParts> m_parts;
  std::array<SystemParams, 2> m_system{};
  bool m_doubleModule = false;
  std::array<bool, 2> m_outputRouting{};
  bool m_output2 = false;
  std::array<uint8_t, kParts> m_receivePort{};
  std::array<NoteSlot, kSlots> m_slots;
  std::array<VoiceControl, kVoices> m_voices;
  std::vector<uint8_t> m_activeList;
  std::vector<uint8_t> m_freeList;
  std::vector<uint8_t> m_snapshot;  // a part's slot list while it is walked
  int m_voiceCount = 0;
  std::array<LfoGenerator, kLfoGenerators> m_lfo{};
  uint32_t m_random = kRandomSeed;
  uint16_t m_sampleAndHold = 0;
  int m_ticksLeft = kTickFrames;
  std::array<ControlSumCache, kParts> m_sumCache{};
  std::array<uint16_t, kParts> m_partChorusWords{};
  std::array<uint16_t, kParts> m_partDelayWords{};
  uint32_t m_sendMuteMask = 0;
};

// Both asked several times in every voice tick: inline.
inline const SystemParams& ControlLayer::systemFor(int part) const {
  if (m_doubleModule && m_receivePort[size_t(part)] != 0) return m_system[1];
  return m_system[0];
}

inline const DrumSet* ControlLayer::drumSetOf(const VoiceControl& v) const {
  const PartState& part = m_parts[v.part];
  return v.drumNote && part.drumSet ? &*part.drumSet : nullptr;
}

inline int ControlLayer::controlSum(int v, ControlDestination destination) const {
  int i = int(destination);
  if (i < 0 || i >= kControlDestinations) i = 0;
  return m_parts[m_voices[size_t(v)].part].controlSums[size_t(i)];
}

inline int ControlLayer::polyPressureTerm(int v, ControlDestination destination) {
  const int i = int(destination);
  if (i < 0 || i >= kControlDestinations) return 0;  // no flag of its own: nothing to clear
  if (!m_parts[m_voices[size_t(v)].part].polyPressureFlags[size_t(i)]) return 0;
  return flaggedPolyPressureTerm(v, i);
}

}  // namespace gs88
