// A MIDI player on the synthetic ROMs' sound data and tables, driving a
// recording stand-in for the tone generator and the effects control, so
// that the tests see exactly what the service loop asks of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/sc55_roms.h"
#include "synth/sc55/melodic_player.h"

namespace sc55_test {

struct RecordingToneGenerator {
  uint32_t voiceLimit = 24;
  int32_t pendingLoopVoice = -1;
  std::vector<uint32_t> cleared;
  // The registers the voice code's stop writes and boundaries reach.
  std::array<sc55::tone::Voice, 128> voices{};
  std::array<uint16_t, 128> pitch{};
  bool isActive(uint32_t v) const { return (activeVoices[v >> 5] >> (v & 31) & 1) != 0; }
  // What the voice starts hand the chip.
  std::array<uint32_t, 4> activeVoices{};
  uint16_t noise = 0x1234;
  std::vector<std::pair<uint32_t, sc55::VoiceRenderStart>> installs;
  std::vector<uint32_t> enables;
  void install(uint32_t v, const sc55::VoiceRenderStart& start) { installs.emplace_back(v, start); }
  bool completeEnable(uint32_t v, uint16_t, uint16_t) {
    enables.push_back(v);
    return true;
  }
  // The control pass's register calls.
  uint64_t synchronizeEnvelopes(uint32_t, const std::array<uint16_t, 3>&, const std::array<uint16_t, 3>& values) {
    return uint64_t(values[0]) | uint64_t(values[1]) << 16 | uint64_t(values[2]) << 32;
  }
  void update(uint32_t, const sc55::VoiceRenderUpdate&) {}
};
inline void clearVoiceSlot(RecordingToneGenerator& generator, uint32_t voice) { generator.cleared.push_back(voice); }

struct RecordingEffects {
  struct Control {
    uint16_t stage = 0;
    std::vector<std::vector<uint8_t>> requests;
    template <size_t N>
    void request(const std::array<uint8_t, N>& parameters) {
      requests.emplace_back(parameters.begin(), parameters.end());
    }
  };
  Control reverb;
  Control chorus;
  int advances = 0;
  bool failAdvance = false;
  template <class Writer>
  bool advance(const sc55::EffectsTables&, uint8_t, Writer) {
    ++advances;
    return !failAdvance;
  }
};

using Player = sc55::BasicMelodicPlayer<RecordingToneGenerator, RecordingEffects>;

// Reverb macro m is {m, m + 1, ..., m + 5} clamped to the byte ranges;
// chorus macro m is {m, 10 + m, ...}.
inline sc55::EffectsTables effects_tables() {
  sc55::EffectsTables t{};
  for (int m = 0; m < 8; ++m) {
    for (int i = 0; i < 6; ++i) t.reverbMacros[m][i] = uint8_t(i < 2 ? m % 8 : 10 * i + m);
    for (int i = 0; i < 7; ++i) t.chorusMacros[m][i] = uint8_t(i == 0 ? m : 10 * i + m);
  }
  return t;
}

inline const sc55::SoundData& sound_data() {
  static const sc55::SoundData data = [] {
    sc55::SoundData d;
    const sc55_roms::Bytes image = sc55_roms::expected_image(sc55_roms::make_rom_pair(7));
    d.loadEncoded(image.data(), image.size());
    return d;
  }();
  return data;
}

// The playable pair's sound data: notes prepare and start.
inline const sc55::SoundData& playable_sound_data() {
  static const sc55::SoundData data = [] {
    sc55::SoundData d;
    const sc55_roms::Bytes image = sc55_roms::expected_image(sc55_roms::make_playable_rom_pair(7));
    d.loadEncoded(image.data(), image.size());
    return d;
  }();
  return data;
}

struct Rig {
  RecordingToneGenerator generator;
  std::unique_ptr<Player> player;
  std::vector<uint64_t> renders;

  explicit Rig(sc55::RhythmPresetTable rhythm = sc55_roms::rhythm_presets()) {
    player = std::make_unique<Player>(sound_data(), generator, sc55_roms::system_defaults(), rhythm,
                                      sc55_roms::melodic_presets(), effects_tables());
  }

  uint64_t push(std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> v(bytes);
    return player->push(v);
  }
  uint64_t push(const std::vector<uint8_t>& bytes) { return player->push(bytes); }
  void render(uint64_t frames) {
    player->renderFrames(frames, [this](uint64_t k) {
      renders.push_back(k);
      return k;
    });
  }
  // Every command queued since the last look, whether or not the voice
  // engine has taken it yet (taken entries stay in the ring).
  std::vector<sc55::VoiceCommand> commands() const {
    std::vector<sc55::VoiceCommand> out;
    const sc55::NativeVoiceEngine& engine = player->voiceEngine;
    const uint64_t capacity = engine.kCommandCapacity;
    const uint64_t end = (engine.commandRead + engine.commandCount.load()) % capacity;
    const uint64_t n = engine.commandCount.load() == capacity ? capacity : (end + capacity - seen) % capacity;
    for (uint64_t i = 0; i < n; ++i) out.push_back(engine.commands[(seen + i) % capacity]);
    return out;
  }
  void clearCommands() {
    sc55::NativeVoiceEngine& engine = player->voiceEngine;
    engine.commandRead = (engine.commandRead + engine.commandCount.load()) % engine.kCommandCapacity;
    engine.commandCount = 0;
    seen = engine.commandRead;
  }
  uint64_t seen = 0;
  // Receives one channel message at once, as the service loop would.
  uint32_t receive(uint8_t status, uint8_t d1, uint8_t d2 = 0) {
    const uint8_t length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
    return player->receive({sc55::MidiDecoder::kChannel, status, d1, uint8_t(length == 2 ? d2 : 0), length}, true);
  }
};

// A Roland DT1 with its checksum: F0 41 10 model 12 address data sum F7.
inline std::vector<uint8_t> dt1(uint8_t model, std::initializer_list<uint8_t> addressAndData, uint8_t device = 0x10) {
  std::vector<uint8_t> m = {0xF0, 0x41, device, model, 0x12};
  uint32_t sum = 0;
  for (uint8_t b : addressAndData) {
    m.push_back(b);
    sum += b;
  }
  m.push_back(uint8_t((128 - sum % 128) % 128));
  m.push_back(0xF7);
  return m;
}

}  // namespace sc55_test
