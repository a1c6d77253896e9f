// Arbitrary MIDI bytes into an SC-55 player built on the synthetic ROMs'
// tables, in pieces with renders between them: the decoder, the queue, the
// channel messages, the GS map, the reply machinery and the voice starts
// must take anything.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "synth/sc55/player_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  sc55_test::RecordingToneGenerator generator;
  // Bit 3 of the first byte takes the playable sound data, so notes start.
  const sc55::SoundData& data_set = (data[0] & 8) ? sc55_test::playable_sound_data() : sc55_test::sound_data();
  auto player = std::make_unique<sc55_test::Player>(data_set, generator, sc55_roms::system_defaults(),
                                                    sc55_roms::rhythm_presets(), sc55_roms::melodic_presets(),
                                                    sc55_test::effects_tables());
  // The first byte switches on the dormant paths the front never uses.
  player->replySwitches.parameterReply = data[0] & 1;
  player->replySwitches.bulkReply = data[0] & 2;
  player->receiveSettings.ignoreChecksum = data[0] & 4;
  auto render = [&](uint64_t frames) { player->renderFrames(frames, [](uint64_t k) { return k; }); };
  size_t i = 1;
  while (i < size) {
    // A length byte, then that many MIDI bytes, then a render.
    const size_t n = std::min<size_t>(1 + data[i] % 64, size - i - 1);
    player->push(std::span(data + i + 1, n));
    if (player->bulkTransfer.state == sc55::BulkReplyTransfer::kReady) player->bulkTransfer.sendChunk();
    render(1 + data[i] % 33);
    i += n + 1;
  }
  render(600);  // past two control ticks
  return 0;
}
