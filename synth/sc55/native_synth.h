// The SC-55 engine's top object: the decoded native sound data, the tone
// generator and the MIDI player with its service loop, built once from the
// ROMs and then driven by the front on the synth thread. Construction leaves
// through `sc55::fail` when anything is unusable.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/sc55/display_snapshot.h"
#include "synth/sc55/frame.h"
#include "synth/sc55/native_melodic_player.h"
#include "synth/sc55/preset_tables.h"
#include "synth/sc55/rom_identity.h"
#include "synth/sc55/sound_data.h"
#include "synth/sc55/sound_data_import.h"
#include "synth/sc55/tone_generator.h"

namespace sc55 {

class NativeSynth {
 public:
  static constexpr uint32_t kMinVoices = 24;
  static constexpr uint32_t kMaxVoices = 128;

  NativeSynth(std::span<const uint8_t> image, RomBytes rom32, RomBytes rom256, RomBytes wave1, RomBytes wave2,
              RomBytes wave3, uint32_t voiceLimit, std::vector<std::vector<int32_t>> waveBanks,
              const rom::Identity& identity);

  // Fills the frames; once a render comes short the engine stays silent.
  void render(std::span<Frame> frames);

  // The display snapshot of this moment (synth thread).
  DisplaySnapshot state() const;

  // Voices set in the tone generator's active mask.
  int voicesInUse() const;
  bool halted() const { return m_halted || m_player->isHalted(); }

  NativeMelodicPlayer& player() { return *m_player; }
  const ToneGenerator& toneGenerator() const { return *m_toneGenerator; }
  // For tests that compare the generator's fast paths with its plain ones.
  ToneGenerator& toneGenerator() { return *m_toneGenerator; }

 private:
  SoundData m_soundData;
  std::unique_ptr<ToneGenerator> m_toneGenerator;
  std::unique_ptr<SystemDefaults> m_systemDefaults;
  std::unique_ptr<RhythmPresetTable> m_rhythmPresets;
  std::unique_ptr<MelodicPresetTable> m_melodicPresets;
  EffectsTables m_effectsTables{};
  // Declared last so that it goes first: it refers to the tone generator
  // and the sound data.
  std::unique_ptr<NativeMelodicPlayer> m_player;
  bool m_halted = false;
};

}  // namespace sc55
