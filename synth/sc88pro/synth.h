// The whole SC-88Pro engine behind the module front. It owns the ROM image,
// the sound data, the voice bank, the control layer, the effects and the
// front panel, and runs at 32 kHz: each frame the voice bank mixes into 64
// cells, the effects turn them into output (two frames late), and every 256
// frames the control layer ticks. Stretches where nothing sounds and the
// effects rest are skipped whole.
//
// MIDI acts at once, without time stamps (channel_messages.cpp); GS system
// exclusive and the user memory are gs_data_set.cpp and user_memory.cpp;
// program selection, drum maps, combinations and resets are
// program_selection.cpp. Nothing allocates after construction.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/triple_buffer.h"
#include "synth/sc88pro/control_layer.h"
#include "synth/sc88pro/effects/effect_parameters.h"
#include "synth/sc88pro/effects/effect_processor.h"
#include "synth/sc88pro/front_panel.h"
#include "synth/sc88pro/insertion/insertion_effect.h"
#include "synth/sc88pro/rom_image.h"
#include "synth/sc88pro/sound_data.h"
#include "synth/sc88pro/voice_bank.h"

namespace gs88 {

// The receive switches, in GS order (switch n at 40 1x 03+n).
enum class ReceiveSwitch : int {
  PitchBend = 0,
  ChannelPressure,
  ProgramChange,
  ControlChange,
  PolyPressure,
  NoteMessage,
  Rpn,
  Nrpn,
  Modulation,
  Volume,
  Panpot,
  Expression,
  Hold1,
  Portamento,
  Sostenuto,
  Soft,
};

// A part's two-tone combination and its note counting.
struct CombinationState {
  // switch, switch time in control ticks, reserved, tone A map, bank,
  // program, tone B map, bank, program.
  std::array<uint8_t, 9> params{};
  bool active = false;
  std::optional<Tone> toneA, toneB;
  int32_t toneAId = 0, toneBId = 0;
  bool switchedToB = false;
  uint8_t heldNotes = 0;
  uint16_t groupStartTick = 0;

  CombinationState& operator=(CombinationState&&) = default;
};

struct PartReceiveState {
  uint8_t receiveChannel = 16;  // 16 = off
  std::array<bool, 16> receiveSwitches{};
  uint8_t bankSelectMsb = 0, bankSelectLsb = 0;
  uint8_t toneMap0 = 3;
  bool ignoreBankSelect = false, ignoreBankSelectLsb = false;
  bool keepToneWhenMissing = true;
  uint8_t toneBank = 0, toneProgram = 0;
  uint8_t rhythmMode = 0;
  uint8_t keyRangeLow = 0, keyRangeHigh = 127;
  uint8_t cc1Controller = 16, cc2Controller = 17;
  bool nrpnSelected = false;
  uint8_t rpnMsb = 127, rpnLsb = 127, nrpnMsb = 127, nrpnLsb = 127;
  uint8_t portamentoControlKey = 255;
  std::bitset<128> drumNoteOffIgnored;
  uint8_t lastToneMap = 3;
  CombinationState combination;

  bool receives(ReceiveSwitch s) const { return receiveSwitches[size_t(s)]; }
};

struct DrumMapWorkArea {
  DrumSet drumSet{};
  bool loaded = false;
  std::array<uint8_t, 128> loadedPlayKeys{};
  uint8_t toneMap = 0, setNumber = 0;
  int32_t userDrumSet = -1;
  std::array<uint8_t, 128> sourceMap{}, sourceSet{}, sourceKey{};
};

class Synth {
 public:
  enum ResetKind : int { PowerOn = 0, GsReset = 1, GmSystemOn = 2 };

  static constexpr int kParts = 32;
  static constexpr int kUserMemoryBytes = 5664;
  using UserMemory = std::array<uint8_t, kUserMemoryBytes>;

  Synth(RomImage image, int voiceCount);
  ~Synth();
  Synth(const Synth&) = delete;
  Synth& operator=(const Synth&) = delete;

  static int validVoiceCount(int count);

  // Rendering.
  void render(float* left, float* right, int n) { renderFrames(left, right, nullptr, nullptr, n); }
  void renderWithOut2(float* left, float* right, float* out2Left, float* out2Right, int n) {
    renderFrames(left, right, out2Left, out2Right, n);
  }
  void renderFrames(float* left, float* right, float* out2Left, float* out2Right, int n);
  void applyPanelEdits();
  int silentFramesAhead(int limit) const;

  // Settings with no caller in the system.
  void setPanelMutedParts(uint32_t mask);
  void setForcedToneMap(int map);
  void setIdleSkipping(bool on);
  void setVoiceCount(int count);
  int voicesInUse() const { return m_control->voicesInUse(); }
  int voiceCount() const { return m_control->voiceCount(); }

  void setPartEqSwitch(int part, bool on);
  void setPartInsertionAssign(int part, bool on);
  void reportInsertionAssignment();
  void setSystemMode(bool doubleModule);
  void setOutputMode(bool moduleBToOut2);
  void setReceivePort(int part, int port);

  // Channel messages (channel 0..15, port 0 or 1).
  void noteOn(int channel, int key, int velocity, int port);
  void noteOff(int channel, int key, int port);
  void pitchBend(int channel, int value, int port);
  void channelPressure(int channel, int value, int port);
  void polyPressure(int channel, int key, int value, int port);
  void programChange(int channel, int program, int port);
  void controlChange(int channel, int controller, int value, int port);
  void partNoteOn(int part, int key, int velocity);
  void partNoteOff(int part, int key);
  void partControlChange(int part, int controller, int value);
  void channelModeMessage(int part, int controller, int value);
  void bankSelect(int part, int value);
  void dataEntry(int part, bool msb, int value);
  void rpnDataEntry(int part, bool msb, int value);
  void nrpnDataEntry(int part, bool msb, int value);
  void drumInstrumentNrpn(int part, int nrpnMsb, int key, int value);
  void setFineTuneWord(int part, int word);
  void setReceiveSwitch(int part, ReceiveSwitch s, bool on);
  void setPolyMode(int part, bool poly);
  void releasePedals(int part);
  void resetControllers(int part);

  // System exclusive and the GS map.
  void systemExclusive(const uint8_t* message, unsigned length, int port);
  void dataSet(uint32_t address, const uint8_t* data, int length, int port);
  void writeGsParameter(uint32_t address, const uint8_t* data, int port);
  void writeSystemParameter(int module, int offset, const uint8_t* data);
  void writePartParameter(int part, int offset, const uint8_t* data);
  void writeControllerParameter(int part, int offset, int value);
  void writePartExtensionParameter(int part, int offset, int value);
  void writeDrumSetupParameter(int workArea, int item, int key, int value);
  void writeDrumInstrumentSend(int workArea, int key, bool delay, int value);
  void writeSystemModeParameter(int module, int offset, int value);

  // User memory.
  void initializeUserMemory();
  void publishUserMemory();
  void writeUserTone(int item, int program, const uint8_t* data, int length);
  void writeUserDrum(int item, int key, const uint8_t* data, int length);
  void writeUserBulk(int a2, int a1, int a0, const uint8_t* data, int length);
  void userStoreCommand(int a0, const uint8_t* data, int length);
  bool selectUserTone(int part, int& map, int& bank, int& program);
  bool loadUserDrumSet(int workArea, int map, int set);
  int userDrumPlayKey(int set, int key) const;
  UserMemory userMemory() const { return m_userMemory; }
  void setUserMemory(const std::vector<uint8_t>& image);
  // Reader side, from any one other thread.
  UserMemory publishedUserMemory();

  // Programs, drum maps, combinations and resets.
  void selectProgram(int part, int program);
  bool loadDrumSet(int workArea, int map, int set);
  void setRhythmMode(int part, int mode);
  void setDrumMapFlags(int part, int mode);
  void activateCombination(int part);
  void deactivateCombination(int part);
  struct FoundTone {
    Tone tone;
    int32_t id;
  };
  std::optional<FoundTone> resolveCombinationHalf(int map, int bank, int program) const;
  void writeCombinationParameter(int part, int index, int value);
  void selectFirstTone(int part);
  void gsReset();
  void resetForModule(int module, int kind);
  void resetHalf(int module, int kind);
  void initializeAll(int kind);
  void writePartDefaults(int part, int kind);

  // State for the front, the panel and tests.
  ControlLayer& control() { return *m_control; }
  const ControlLayer& control() const { return *m_control; }
  FrontPanel& panel() { return *m_panel; }
  const SoundData& sound() const { return m_sound; }
  PartReceiveState& receiveState(int part) { return m_receive[size_t(part)]; }
  const DrumMapWorkArea& workArea(int index) const { return m_workAreas[size_t(index)]; }
  int workAreaOf(int part) const;
  EffectParameters& effectParameters() { return m_effectParameters; }
  EffectProcessor& effectProcessor() { return m_effectProcessor; }
  const InsertionEffect& insertionEffect() const { return m_insertion; }
  uint64_t frameCounter() const { return m_frameCounter; }
  uint16_t tickCount() const { return m_tickCount; }
  bool idleSkipActive() const { return m_idleSkipActive; }
  uint64_t panelEditsApplied() const { return m_panelEditsApplied; }
  bool doubleModule() const { return m_control->doubleModuleMode(); }
  bool outputMode() const { return m_moduleBToOut2; }
  uint32_t panelMutedParts() const { return m_panelMutedParts; }
  int forcedToneMap() const { return m_forcedToneMap; }

 private:
  void endIdleSkip() { m_idleSkipActive = false; }
  int skipSilentFrames(float* left, float* right, float* out2Left, float* out2Right, int p, int n,
                       bool tickFrameIncluded);
  bool effectsRest() const;
  void effectControlTick();
  void publishPanelView();
  void postMessage(FrontPanel::Message message) { m_panel->postMessage(message, m_frameCounter); }
  bool listens(int part, int channel, int port) const;
  int moduleOf(int part) const { return part >> 4; }
  void setPartTone(int part, const Tone& tone, int32_t id);
  void combinationNoteOn(int part);
  void combinationNoteOff(int part);
  bool combinationCounts(int part) const;
  void resetPartControllers(int part, bool releasePedals);
  void writeGsEffect(uint32_t address, int value, int module);

  RomImage m_image;
  SoundData m_sound;
  std::unique_ptr<VoiceBank> m_bank;
  std::vector<std::array<int32_t, 64>> m_cells;  // 256 frames
  std::unique_ptr<ControlLayer> m_control;
  EffectParameters m_effectParameters;
  EffectProcessor m_effectProcessor;
  InsertionEffect m_insertion;
  StereoWord m_insertionReturn{};
  std::array<PartReceiveState, kParts> m_receive{};
  std::array<DrumMapWorkArea, 4> m_workAreas{};
  UserMemory m_userMemory{};
  platform::TripleBuffer<UserMemory> m_publishedUserMemory;
  bool m_userMemoryDirty = false;
  uint16_t m_tickCount = 0;
  uint32_t m_panelMutedParts = 0;
  uint64_t m_frameCounter = 0;
  uint8_t m_forcedToneMap = 0;
  bool m_idleSkipActive = false;
  uint64_t m_idleSkipEnd = 0;
  uint32_t m_panelViewTicks = 0;
  uint64_t m_panelViewSerial = 0;
  uint64_t m_panelEditsApplied = 0;
  bool m_moduleBToOut2 = false;
  std::unique_ptr<FrontPanel> m_panel;
};

// F0 41 id 42 12, the address, the data masked to 7 bits, the checksum, F7.
std::vector<uint8_t> gsDataSetMessage(uint32_t address, const std::vector<uint8_t>& data, int deviceId);

inline constexpr uint8_t kGmSystemOn[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

}  // namespace gs88
