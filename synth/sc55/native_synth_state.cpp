// The engine's display snapshot: the part view and voice levels from the
// MIDI player and the tone generator, and a copy of the display log stamped
// with the player's clock.
#include <algorithm>

#include "synth/sc55/native_synth.h"
#include "synth/sc55/rhythm_setup.h"

namespace sc55 {

namespace {

// Twelve spaces: the name a part keeps when neither a drum set nor a patch supplies one, and the
// padding after a patch name shorter than twelve bytes.
std::array<uint8_t, 12> blankName() {
  std::array<uint8_t, 12> name;
  name.fill(' ');
  return name;
}

}  // namespace

DisplaySnapshot NativeSynth::state() const {
  const NativeMelodicPlayer& player = *m_player;
  const ToneGenerator& generator = *m_toneGenerator;
  DisplaySnapshot snapshot;
  // Record r is GS block r: block 0 is the part shown as part 10.
  for (int part = 0; part < DisplaySnapshot::kParts; ++part) {
    // Program, level, pan, sends and key shift are copied straight from the part record; the
    // channel comes from the separate receive table.
    const ChannelControls::Channel& record = player.partSettings.parts[part];
    DisplayPart& shown = snapshot.parts[part];
    shown.channel = player.partSettings.receive[part].channel;
    shown.program = record.program;
    shown.level = record.level;
    shown.pan = record.pan;
    shown.reverb = record.reverbSend;
    shown.chorus = record.chorusSend;
    shown.keyShift = record.keyShift;
    shown.rhythm = player.partSettings.isRhythm(part) ? 1 : 0;
    shown.name = blankName();
    if (shown.rhythm) {
      // A rhythm part shows the twelve bytes at `drum::kName` of the drum set its map selects.
      const drum::Set& set = player.rhythmSetup.maps[player.mapOfPart(part)];
      std::copy_n(set.begin() + drum::kName, shown.name.size(), shown.name.begin());
    } else if (const std::optional<uint16_t> tone = player.selectedTones[part]; tone && m_soundData.loaded()) {
      const SoundData::Storage& storage = m_soundData.storage();
      const SC55Patch* patch = nullptr;
      // Tones below 224 index the main patch table and tones 224..385 index the extra table from
      // 0, so tone 230 is extra record 6; a higher tone, or a missing extra table, leaves the
      // blank name.
      if (*tone < 224) {
        patch = &storage.patches.records[*tone];
      } else if (*tone <= 385 && storage.extraPatches) {
        patch = &storage.extraPatches->records[*tone - 224];
      }
      if (patch) {
        // At most twelve bytes are copied, whatever the length of the patch's name.
        const size_t n = std::min(patch->name.size(), shown.name.size());
        std::copy_n(patch->name.begin(), n, shown.name.begin());
      }
    }
  }
  for (uint32_t v = 0; v < DisplaySnapshot::kVoices; ++v) {
    // A voice is shown only when the generator marks it active and the player maps it to a part;
    // otherwise its entry keeps its default values.
    if (!generator.isActive(v)) continue;
    const std::optional<uint8_t> part = player.voiceEngine.partOfVoice(v);
    if (!part) continue;
    DisplayVoice& shown = snapshot.voices[v];
    shown.valid = 1;
    shown.part = *part;
    const tone::Voice& voice = generator.voices[v];
    // Levels are read only for a started voice inside the voice limit: each ramp's current value
    // shifted right by 4 and kept to 15 bits, so 0x12345 gives 0x1234.
    if (v < generator.voiceLimit && voice.started) {
      shown.level0 = uint16_t((voice.ramps[0].current >> 4) & 0x7FFF);
      shown.level1 = uint16_t((voice.ramps[1].current >> 4) & 0x7FFF);
    }
  }
  snapshot.frameCount = generator.frameCount;
  // The four 32-bit mask words are packed into two 64-bit words, the odd word in each high half.
  snapshot.activeVoices = {uint64_t(generator.activeVoices[0]) | uint64_t(generator.activeVoices[1]) << 32,
                           uint64_t(generator.activeVoices[2]) | uint64_t(generator.activeVoices[3]) << 32};
  snapshot.activeVoicesLow = generator.activeVoices[0];
  snapshot.halted = halted() ? 1 : 0;
  snapshot.suspended = player.inputHold;
  // The snapshot carries a copy of the display event log, stamped with the player's clock at this
  // moment.
  snapshot.events = player.displayEvents;
  snapshot.events.time = player.now;
  return snapshot;
}

}  // namespace sc55
