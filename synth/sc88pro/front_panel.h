// The SC-88Pro front panel: its 16-character LCD with the 16 x 16 dot area,
// the power-on sequence, the engine's short messages, GS display data, the
// level meters, and the 29 keys with their menus and questions.
//
// The panel spans two threads without a lock. The engine (synth thread)
// posts messages and display data into a ring, publishes a view of its parts
// every 768 engine frames through a triple buffer and takes the panel's
// edits from a ring. The user-interface thread calls `service`, which runs
// one panel cycle per published view (each standing for 768 frames) and
// renders the LCD into a second triple buffer, then takes the newest picture
// with `lcdState`. Keys reach the panel only through `postKey`; the host
// posts none, so the key machinery (front_panel_keys.cpp) stays at rest.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/spsc_ring.h"
#include "platform/triple_buffer.h"
#include "synth/sc88pro/sound_data.h"

namespace gs88 {

// One change the panel asks of the engine. Kinds: 0 data set (value = GS
// address, b0 b1 the data, b2 the length), 1 GM System On (b3 = port), 2
// muted parts (value = mask), 3 preview note on (b3 part, b0 key, b1
// velocity), 4 preview note off (b3 part, b0 key), 5 tone map (value).
struct PanelEdit {
  uint8_t kind = 0;
  uint8_t reserved[3] = {};
  uint32_t value = 0;
  uint8_t b0 = 0, b1 = 0, b2 = 0, b3 = 0;
};
static_assert(sizeof(PanelEdit) == 12);

struct PanelPartRecord {
  uint8_t level, pan, reverbSend, chorusSend, delaySend, keyShift;
  // Vibrato rate, vibrato depth, cutoff, resonance, attack, decay, release,
  // vibrato delay (GS part addresses 30h-37h); 64 = no change.
  uint8_t toneModify[8];
  uint8_t receiveChannel, receivePort, rhythmMode, bank, program, toneMap, toneMap0, bankSelectOff;
  uint8_t name[12];
};
static_assert(sizeof(PanelPartRecord) == 34);

struct PanelSystemRecord {
  uint8_t masterVolume, masterPan, masterKeyShift, reverbLevel, chorusLevel, delayLevel;
};
static_assert(sizeof(PanelSystemRecord) == 6);

struct PanelView {
  uint64_t serial;
  uint64_t engineTime;
  uint64_t editsApplied;
  uint8_t systemMode;  // 1 = double module
  uint8_t lookupMode;
  uint8_t forcedToneMap;
  PanelPartRecord parts[32];
  PanelSystemRecord systems[2];
  uint32_t meters[32];
};

// An engine message or a GS display data set on its way to the panel.
struct PanelMessage {
  static constexpr int kPayload = 640;
  uint8_t kind;  // 1 message, 0 display data
  uint8_t message;
  uint16_t reserved0;
  uint32_t address;
  uint16_t length;
  uint32_t reserved1;
  uint64_t time;
  uint8_t payload[kPayload];
};

// The LCD picture as the module front copies it into the host's frame.
struct LcdState {
  uint8_t lit;  // 0 dark, 1 lit
  // PART (3), INSTRUMENT (16), LEVEL, PAN, CHORUS, REVERB, KEY SHIFT (the
  // delay send while the delay is shown), MIDI CH (3 each).
  uint8_t text[37];
  // The 16 x 16 dot area: dot (row r, column c) is bit 4 - c mod 5 of row
  // r mod 8 of character (c / 5) x 2 + (r > 7).
  uint8_t userChars[8][8];
  uint16_t indicators;  // kIndicator* bits
};
static_assert(sizeof(LcdState) == 104);

inline constexpr uint16_t kIndicatorAll = 1, kIndicatorMute = 2, kIndicatorMap1 = 4, kIndicatorMap2 = 8,
                          kIndicatorVibrato = 16, kIndicatorFilter = 32, kIndicatorEnvelope = 64;

// Text positions of the LCD fields.
inline constexpr int kPartField = 0, kInstrumentField = 3, kLevelField = 19, kPanField = 22, kChorusField = 25,
                     kReverbField = 28, kKeyShiftField = 31, kMidiChannelField = 34;

// The 29 keys by role (their physical labels do not matter here). Minus and
// plus are the two keys of a pair.
enum class PanelKey : uint8_t {
  Modifier = 0,  // with key shift -/+ edits the delay; alone selects tone map 2
  ToneMap1 = 1,
  InstrumentMinus = 2,
  InstrumentPlus = 3,
  Mute = 4,
  All = 5,
  Preview = 6,
  MidiChannelMinus = 7,
  MidiChannelPlus = 8,
  ChorusMinus = 9,
  ChorusPlus = 10,
  PanMinus = 11,
  PanPlus = 12,
  PartMinus = 13,
  PartPlus = 14,
  KeyShiftMinus = 15,
  KeyShiftPlus = 16,
  ReverbMinus = 17,
  ReverbPlus = 18,
  LevelMinus = 19,
  LevelPlus = 20,
  Unused = 21,
  Utility = 22,  // shift for the questions; alone steps the tone-modify stage
  FirstMinus = 23,
  FirstPlus = 24,
  SecondMinus = 25,
  SecondPlus = 26,
  ThirdMinus = 27,
  ThirdPlus = 28,
};
inline constexpr int kPanelKeys = 29;

// The menu rows: name, range, default, and how the value is shown (names
// indexed by value - minimum; null for the numeric rows and the note row).
struct MenuItem {
  const char* name;
  uint8_t minimum, maximum, defaultValue;
  const char* const* valueNames;
};

inline constexpr const char* kDisplayTypes[] = {"Type1", "Type2", "Type3", "Type4",
                                                "Type5", "Type6", "Type7", "Type8"};
inline constexpr const char* kPeakHoldTypes[] = {"Off", "Type1", "Type2", "Type3"};
inline constexpr const char* kOffOn[] = {"Off", "On"};
inline constexpr const char* kInBSelect[] = {"Rear", "Front"};
inline constexpr const char* kOutThru[] = {"OUT", "THRU"};
inline constexpr const char* kInModes[] = {"Standard"};
inline constexpr const char* kSystemOutModes[] = {"Sel"};
inline constexpr const char* kNoteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

inline constexpr int kMenuRows = 13;
inline constexpr MenuItem kMenuItems[kMenuRows] = {
    {"Prevw Note", 0, 127, 69, nullptr},  // note name and octave
    {"Prevw Velo", 1, 127, 100, nullptr},
    {"Display", 0, 7, 0, kDisplayTypes},
    {"Peak Hold", 0, 3, 1, kPeakHoldTypes},
    {"LCD Contrast", 1, 16, 8, nullptr},
    {"Backup", 0, 1, 1, kOffOn},
    {"IN B Sel.", 0, 1, 0, kInBSelect},
    {"OUT/THRU", 0, 1, 0, kOutThru},
    {"InMode", 0, 0, 0, kInModes},
    {"Rx Sys.Mode", 0, 1, 1, kOffOn},
    {"Sys.OUTMode", 0, 0, 0, kSystemOutModes},
    {"Assign Lock", 0, 1, 0, kOffOn},
    {"P.Load Init", 0, 1, 1, kOffOn},
};
inline constexpr int kMenuPreviewNote = 0, kMenuPreviewVelocity = 1, kMenuDisplay = 2, kMenuPeakHold = 3,
                     kMenuInBSelect = 6, kMenuOutThru = 7, kMenuInMode = 8;

// The question overlay, by `FrontPanel::Utility`.
inline constexpr const char* kQuestions[4] = {"Init GM,   Sure?", "Init GS,   Sure?", "Set Mode1, Sure?",
                                              "Set Mode2, Sure?"};
// The tone-modify stages 1-3.
inline constexpr const char* kLabels[3] = {"Vib.", "Fil.", "Env."};
// The GS part addresses (40 1x gg) of each stage's three values; 0 = none.
inline constexpr uint8_t kItems[3][3] = {{0x30, 0x31, 0x37}, {0x32, 0x33, 0}, {0x34, 0x35, 0x36}};

class FrontPanel {
 public:
  enum class Message : uint8_t { NoInstrument = 0, NoDrumSet = 1, ChecksumError = 2, Mode1 = 3, Mode2 = 4 };
  static constexpr const char* kMessageTexts[5] = {" No INSTRUMENT  ", "  No DRUM SET   ", "Check Sum Error ",
                                                   "    Mode 1      ", "    Mode 2      "};
  enum class Utility : uint8_t { InitGm = 0, InitGs = 1, SetMode1 = 2, SetMode2 = 3 };

  static constexpr uint64_t kCycleFrames = 768;
  static constexpr uint64_t kMaxCyclesPerService = 250;

  explicit FrontPanel(const SoundData& sound);
  FrontPanel(const FrontPanel&) = delete;
  FrontPanel& operator=(const FrontPanel&) = delete;

  // Engine side (synth thread).
  void postMessage(Message message, uint64_t time);
  void postDisplayDataSet(uint32_t address, const uint8_t* data, int length, uint64_t time);
  bool takeEdit(PanelEdit& out);
  PanelView& viewToFill() { return m_views.back(); }
  void publishView() { m_views.publish(); }
  void setEngineTime(uint64_t frames) { m_engineTime.store(frames, std::memory_order_release); }
  void powerOn();

  // Panel side (user-interface thread).
  // Runs the cycles of the views published since the last call, at most
  // 250, and renders each into the LCD buffer.
  void service();
  // The newest rendered picture (dark before the first cycle).
  LcdState lcdState();
  // Queues a key event stamped with engine time; false when the key ring is
  // full. Nothing in the system calls it.
  bool postKey(PanelKey key, bool pressed, uint64_t time);
  // Queues an edit for the engine; false when the edit ring is full.
  bool postEdit(const PanelEdit& edit);
  uint64_t engineTime() const { return m_engineTime.load(std::memory_order_acquire); }
  // Panel cycles run so far.
  uint32_t cycleCount() const { return m_cycleCount; }

  // Direct reads of the two engine-to-panel channels for tests that look at
  // what the engine posts without running the panel.
  bool takeView() { return m_views.take(); }
  const PanelView& view() const { return m_views.front(); }
  bool takeMessage(PanelMessage& out);

  const SoundData& sound() const { return m_sound; }

 private:
  struct KeyEvent {
    uint8_t key, pressed, reserved[6];
    uint64_t time;
  };
  struct OwnWrite {
    uint64_t editSequence;
    uint16_t offset;
    uint8_t value;
  };
  // The scanner's state of one key.
  struct KeyState {
    bool pressed = false;  // from the key ring
    bool lastSeen = false;
    bool pending = false;  // pressed, no action yet
    bool armed = false;    // pending time over, still held
    bool inChord = false;
    bool chordPartner = false;  // another key repeats fast with this one
    bool repeatStopped = false;
    uint8_t partner = 255;
    uint8_t countdown = 0;
  };
  // What the instrument keys stepped to before the engine's view shows it.
  struct ProgramStep {
    int part = -1;
    int bank = 0, program = 0, target = 0;
  };

  // The cycle (front_panel.cpp).
  void cycle(uint64_t time);
  void applyEngineEvents();
  void applyQueuedKeys();
  void tickTimers();
  void updateMuteMask();
  void updateMeters();
  void showMessage(int message);
  void displayDataSet(uint32_t address, const uint8_t* data, int length);
  void writeOwnValue(uint8_t& field, uint8_t value);
  void reapplyOwnWrites();
  bool partSilencedByPanel(int part) const;
  static int internalPart(int panelPart);

  // The picture (front_panel_render.cpp).
  void render(LcdState& lcd);
  void renderPowerOn(LcdState& lcd) const;
  void renderNormalFields(LcdState& lcd) const;
  void renderAllFields(LcdState& lcd) const;
  void renderInstrument(uint8_t* field) const;
  void renderSelectStage(uint8_t* field) const;
  void renderMenuItem(uint8_t* field, int row) const;
  void renderMessage(uint8_t* field) const;
  void drawDisplayPage(uint8_t (&dots)[16][16]) const;
  void drawMeter(uint8_t (&dots)[16][16]) const;
  void drawBars(uint8_t (&dots)[16][16]) const;
  uint16_t indicators() const;

  // Keys and their actions (front_panel_keys.cpp).
  void readPowerOnKeys();
  void scanKeys();
  bool isPair(int a, int b) const;
  void keyPressed(int key, bool repeat);
  void keyReleased(int key);
  void chord(int first, int second);
  void tickDelayHold();
  void executeUtility();
  void editMenuValue(int delta);
  void startUtility(Utility utility);
  void stepInstrument(int delta);
  void stepBank(int delta);
  void editSystemItem(uint32_t address, uint8_t PanelSystemRecord::*field, int delta, int minimum, int maximum,
                      int stop);
  void editPartItem(int offset, int delta, int minimum, int maximum, int stop);
  void editDelay(int delta);
  void editMidiChannel(int delta);
  void lowerKey(int stage, int delta);
  void mapButton(int map);
  // One-byte data set; false when the edit ring is full.
  bool writeParameter(uint32_t address, uint8_t value);
  // The two-byte data set 40 1x 00 (bank, program); false when the ring is full.
  bool writeToneNumber(int part, int bank, int program);
  void reselectTone(int part);
  void showText(const char* text, int cycles);
  void previewNote(bool on);
  void stopRepeat() { m_keys[size_t(m_lastKey)].repeatStopped = true; }
  int selectedPartNumber() const { return internalPart(m_selectedPart); }
  bool selectedModule() const { return m_workingView.systemMode == 1 && m_selectedPart > 15; }
  // GS address 40/50 (block | part mod 16) offset of an internal part.
  static uint32_t partAddress(int part, int block, int offset);
  static uint8_t& partField(PanelPartRecord& record, int offset);
  int currentMap(const PanelPartRecord& record) const;
  bool armed(PanelKey key) const { return m_keys[size_t(key)].armed; }
  bool powerOnShown() const { return m_powerOnActive; }

  const SoundData& m_sound;

  // Shared with the engine (and with the key poster).
  std::atomic<uint64_t> m_engineTime{0};
  platform::SpscRing<KeyEvent, 64> m_keyRing;
  platform::SpscRing<PanelEdit, 256> m_edits;
  platform::SpscRing<PanelMessage, 16> m_messages;
  platform::TripleBuffer<PanelView> m_views;
  platform::TripleBuffer<LcdState> m_lcd;

  // The user-interface thread's own.
  PanelView m_workingView{};
  uint64_t m_cyclesDone = 0;
  uint64_t m_editsPosted = 0;
  std::array<OwnWrite, 256> m_ownWrites{};
  uint32_t m_ownWriteIndex = 0;

  std::array<KeyState, kPanelKeys> m_keys{};
  uint32_t m_cycleCount = 0;
  uint64_t m_cycleTime = 0;
  bool m_powerOnActive = false;
  bool m_powerOnSettled = false;

  int m_selectedPart = 0;  // panel parts A01..A16, B01..B16
  int m_overlayMode = 0;   // 0 none, 1 question, 2 menu
  bool m_allMode = false;
  bool m_allMuted = false;
  std::array<bool, 32> m_partMuted{};  // by internal part
  bool m_soloMode = false;
  uint32_t m_lastMuteMask = 0;
  // 0 none, 1 level, 2 pan, 3 reverb, 4 chorus, 5 key shift, 6 MIDI
  // channel, 7 instrument, 8 delay: the value shown as bars.
  int m_editItem = 0;
  int m_selectStage = 0;  // 0, 1 vibrato, 2 filter, 3 envelope
  int m_questionIndex = 0;
  int m_allChannel = 16;  // port x 17 + channel, 16 = off
  int m_menuRow = 0;
  std::array<uint8_t, kMenuRows> m_menuValues{};

  int m_bankShownTimer = 0, m_delayShownTimer = 0, m_textTimer = 0, m_displayDataTimer = 0;
  bool m_delayHeld = false;
  int m_delayHoldCount = 0;
  int m_lastKey = 0;
  bool m_modifierUsed = false, m_shiftUsed = false;
  ProgramStep m_programStep;

  uint8_t m_text[16] = {};
  uint8_t m_messageText[32] = {};
  int m_messageLength = 0;
  int m_messageScroll = 0;
  bool m_messageShown = false;

  uint8_t m_displayPages[640] = {};
  int m_displayPage = 1;
  int m_displayTime = 6;

  std::array<uint8_t, 32> m_meterLevel{}, m_peakLevel{}, m_shownPeak{}, m_holdCounter{};
};

}  // namespace gs88
