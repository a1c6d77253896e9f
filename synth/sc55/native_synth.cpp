/*
 * Builds the engine from the ROM images and renders audio through its MIDI player. The constructor
 * checks the ROM identity and decodes the sound data image, checks the three wave ROM sizes and
 * the voice limit, builds the tone generator, imports the system defaults, rhythm and melodic
 * preset tables and the effects tables, and only then creates the player over references to all of
 * them; any failure leaves through `fail`. `render` takes frames from the player until one call
 * comes back short, and every call after that writes only silence.
 */
#include "synth/sc55/native_synth.h"

#include <algorithm>
#include <bit>

#include "synth/sc55/failure.h"

namespace sc55 {

NativeSynth::NativeSynth(std::span<const uint8_t> image, RomBytes rom32, RomBytes rom256, RomBytes wave1,
                         RomBytes wave2, RomBytes wave3, uint32_t voiceLimit,
                         std::vector<std::vector<int32_t>> waveBanks, const rom::Identity& identity) {
  // The ROM identity is checked before the image is decoded; a false from `loadEncoded` ends
  // construction the same way.
  if (!CanImportSoundData(rom32, rom256, identity) || !m_soundData.loadEncoded(image.data(), image.size())) {
    fail("Native synth requires v1.21 sound data");
  }
  // Each of the three wave ROMs must be exactly the wave ROM size, or construction stops before
  // the tone generator is built over them.
  for (RomBytes wave : {wave1, wave2, wave3}) {
    if (wave.size() != rom::kWaveRomSize) fail("Invalid v1.21 waveform data");
  }
  // Voices are rendered four at a time.
  if (voiceLimit < kMinVoices || voiceLimit > kMaxVoices || voiceLimit % 4 != 0) fail("Invalid native voice limit");
  // The tone generator is built before the tables and the player because the player holds a
  // reference to it; the wave banks are handed over by move.
  m_toneGenerator = std::make_unique<ToneGenerator>(wave1, wave2, wave3, voiceLimit);
  m_toneGenerator->addWaves(std::move(waveBanks));

  // Each import below is guarded by the same ROM check with its own message, so a failure names
  // the step it stopped.
  auto check = [&](const char* message) {
    if (!CanImportSoundData(rom32, rom256, identity)) fail(message);
  };
  check("System defaults import requires verified SC-55 v1.21 ROMs");
  m_systemDefaults = std::make_unique<SystemDefaults>(copySystemDefaults(rom256));
  check("Rhythm import requires verified SC-55 v1.21 ROMs");
  m_rhythmPresets = std::make_unique<RhythmPresetTable>(copyRhythmPresets(rom256));
  check("Melodic preset import requires verified SC-55 v1.21 ROMs");
  m_melodicPresets = std::make_unique<MelodicPresetTable>(copyMelodicPresets(rom256));
  m_effectsTables = ImportEffectsTables(rom32, rom256, identity);


  // The player takes references to the sound data, the generator and the three tables, so it can
  // only be built once they all exist.
  m_player = std::make_unique<NativeMelodicPlayer>(m_soundData, *m_toneGenerator, *m_systemDefaults,
                                                   *m_rhythmPresets, *m_melodicPresets, m_effectsTables);
  // A player that is already halted after its own construction counts as a failed build, not as a
  // silent engine.
  if (m_player->isHalted()) fail("Native synth initialization failed");
}

void NativeSynth::render(std::span<Frame> frames) {
  // A halted engine renders nothing, so `filled` is 0 and the whole span is zeroed. For 512 frames
  // of which the player fills 300, frames 300..511 are zeroed, `m_halted` is set, and each later
  // call writes 512 zero frames.
  const uint64_t filled = (m_halted || m_player->isHalted()) ? 0 : m_player->renderInto(frames);
  if (filled < frames.size()) {
    // A short render halts the engine for good; what is missing is silence.
    m_halted = true;
    std::fill(frames.begin() + ptrdiff_t(filled), frames.end(), Frame{0, 0});
  }
}

int NativeSynth::voicesInUse() const {
  int n = 0;
  // Each 32-bit word of the active mask holds one bit per voice, so the count is the sum of the
  // words' popcounts; words 0x0F and 0x1 give 5.
  for (uint32_t word : m_toneGenerator->activeVoices) n += std::popcount(word);
  return n;
}

}  // namespace sc55
