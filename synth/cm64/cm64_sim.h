// The whole CM-64 engine: the LA part, for a CM-64 the PCM part, the analog
// output stage and the 32 kHz to 48 kHz stream, wired in one place. MIDI
// messages that arrive during a render call take effect 64 samples (2 ms)
// after the 32 kHz position where the next render call starts; both parts
// advance together in chunks of 32 samples.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/resample/minimum_phase_stream.h"
#include "synth/cm64/analog_out.h"
#include "synth/cm64/la/cm32l_sim.h"
#include "synth/cm64/pcm/cm32p_sim.h"
#include "synth/cm64/rom_identity.h"
#include "synth/cm64/rom_set.h"

namespace cm64sim {

class Cm64Sim {
 public:
  static constexpr uint32_t kChunk = 32;
  static constexpr uint64_t kStoreBytes = 65536;
  static constexpr size_t kMaxMessages = 4096;
  static constexpr uint64_t kMessageDelay = 64;  // 32 kHz samples
  static constexpr uint32_t kMaxReadAhead = 96;   // 48 kHz frames read at once

  // A message accepted during the current render call.
  struct Pending {
    uint32_t frame;  // 48 kHz frames from the start of the render call
    uint32_t offset;
    uint32_t length;
  };
  // A message with its time on the chunk clock.
  struct Event {
    uint64_t time;
    uint32_t offset;
    uint32_t length;
  };

  Cm64Sim() = default;
  Cm64Sim(const Cm64Sim&) = delete;
  Cm64Sim& operator=(const Cm64Sim&) = delete;

  // Builds the parts of the model from the set (and the card for a CM-64)
  // and resets everything; false with the previous parts kept otherwise.
  bool load(const RomSet& set, std::span<const uint8_t> card, SynthModel model,
            const RomIdentity& identity = builtInIdentity());
  // Right after a successful load: voice limits, the 48 kHz stream, the
  // time bases and the quiet threshold.
  void finish();

  // Queues one complete message, `frame` 48 kHz frames into the next render
  // call; a message that does not fit is dropped whole and counted.
  void midi(const uint8_t* bytes, uint32_t length, uint32_t frame);
  // n frames at 48 kHz.
  void process(float* left, float* right, unsigned n);

  std::unique_ptr<Cm32lSim> la;
  std::unique_ptr<Cm32pSim> pcm;
  SynthModel model = SynthModel::None;
  AnalogOut out;
  patchsrc::MinimumPhaseStream stream;
  double outRate = 0;
  uint64_t frames48 = 0;
  uint64_t base48 = 0;
  uint64_t now32 = 0;
  uint64_t base32 = 0;
  uint32_t quietFrames = 0;
  uint32_t quietLimit = 0;
  uint32_t droppedBytes = 0;
  uint8_t silent = 0;
  uint32_t readAhead = kChunk;  // set by finish()
  // False for tests only: every chunk's read made on its own, the reference
  // for the reads made together.
  bool batchReads = true;
  std::array<float, kChunk> laLeft{}, laRight{};
  std::array<float, kChunk> pcmLeft{}, pcmRight{};
  std::array<float, kChunk> outLeft{}, outRight{};
  std::vector<uint8_t> store;
  std::vector<uint8_t> spare;
  uint64_t used = 0;
  std::vector<Pending> pendings;
  std::vector<Event> events;

 private:
  bool room(uint32_t length);
  void stampPending(unsigned frames);
  void runChunk();
};

}  // namespace cm64sim
