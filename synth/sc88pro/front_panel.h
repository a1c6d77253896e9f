// The SC-88Pro front panel's exchange with the engine. The engine (synth
// thread) posts messages and GS display data into a ring, publishes a panel
// view every 768 engine frames through a triple buffer and takes the
// panel's edits from a ring; the panel's own side (UI thread) drains the
// messages, reads the views and posts edits. No lock on either side.
#pragma once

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

class FrontPanel {
 public:
  enum class Message : uint8_t { NoInstrument = 0, NoDrumSet = 1, ChecksumError = 2, Mode1 = 3, Mode2 = 4 };

  explicit FrontPanel(const SoundData& sound) : m_sound(sound) {}
  FrontPanel(const FrontPanel&) = delete;
  FrontPanel& operator=(const FrontPanel&) = delete;

  // Engine side.
  void postMessage(Message message, uint64_t time);
  void postDisplayDataSet(uint32_t address, const uint8_t* data, int length, uint64_t time);
  bool takeEdit(PanelEdit& out);
  PanelView& viewToFill() { return m_views.back(); }
  void publishView() { m_views.publish(); }
  void setEngineTime(uint64_t frames) { m_engineTime.store(frames, std::memory_order_release); }
  void powerOn();

  // Panel side.
  bool postEdit(const PanelEdit& edit);
  uint64_t engineTime() const { return m_engineTime.load(std::memory_order_acquire); }
  // The newest view (all zero before the first); false when none is new.
  bool takeView() { return m_views.take(); }
  const PanelView& view() const { return m_views.front(); }
  // The oldest engine message not yet taken, or false.
  bool takeMessage(PanelMessage& out);

  const SoundData& sound() const { return m_sound; }

 private:
  const SoundData& m_sound;
  std::atomic<uint64_t> m_engineTime{0};
  platform::SpscRing<PanelEdit, 256> m_edits;
  platform::SpscRing<PanelMessage, 16> m_messages;
  platform::TripleBuffer<PanelView> m_views;
  uint64_t m_editsPosted = 0;
  bool m_powerOnActive = false;
};

}  // namespace gs88
