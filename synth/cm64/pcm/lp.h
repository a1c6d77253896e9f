// One sample-player chip of the CM-32P: 32 voices reading delta-coded 8-bit
// samples from the wave memory, following a loop, interpolating at a
// pitch-dependent rate and scaling by a linear envelope. The board owns two
// (voices 0-31 and 32-63) and asks each voice for 32 frames at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cm64sim::pcm {

class Lp {
 public:
  static constexpr int kVoices = 32;
  static constexpr int32_t kNever = 0x7FFFFFFF;  // countdown: not counting
  static constexpr uint32_t kAddressMask = 0x3FFFF;
  static constexpr int kMaxFrames = 64;  // a chunk's frames; the work buffers fit this many
  static constexpr int kBankBytes = 0x40000;

  // The output loop's level shapes: constant, a ramp that does not reach
  // its target in the chunk, a ramp that does.
  enum Env { Constant = 0, Ramp = 1, RampToTarget = 2 };

  // `wave`: the 4 MiB wave memory, shared by both players.
  explicit Lp(const uint8_t* waveMemory = nullptr) : wave(waveMemory) {}

  void reset();
  // Renders n frames of voice v into out[0], out[32], ...; true when the
  // chunk was audible (only then is `out` written). Sets bit v of `done`
  // when the envelope's countdown runs out.
  bool chunk(int v, int unused, int n, int* out, unsigned& done);

  // Reads `count` samples of voice v's stream from (address, phase): the
  // deltas and the running 12-bit values (values[k] before deltas[k] is
  // added), and the stream state before the read of sample `index`.
  void gather(int v, uint32_t address, int phase, int count, int index, int accumulatorValue, int16_t* deltaOut,
              int16_t* valueOut, uint32_t& addressAtIndex, int& phaseAtIndex) const;
  // The same reads straight from the bank, when they run forward in the
  // stream without meeting the end address or the end of the address
  // space; false (nothing read) otherwise.
  bool readDirect(int v, uint32_t address, int phase, int count, int index, int accumulatorValue, int16_t* deltaOut,
                  int16_t* valueOut, uint32_t& addressAtIndex, int& phaseAtIndex) const;
  // The same reads from the loop cache, when the state lies inside a cached
  // loop; false (nothing read) otherwise.
  bool readCache(int v, uint32_t address, int phase, int count, int index, int accumulatorValue, int16_t* deltaOut,
                 int16_t* valueOut, uint32_t& addressAtIndex, int& phaseAtIndex) const;

  // The control side's register stores; the caller renders up to the
  // write's time first.
  void setModeLevelHigh(int v, uint16_t a);
  void setLevelLow(int v, uint16_t value);
  void setEnvelope(int v, uint8_t targetCode, uint8_t rateCode);
  void setEnd(int v, uint16_t word);
  void setLoop(int v, uint16_t word);
  void setPitch(int v, uint16_t value) { pitch[size_t(v & 31)] = value; }
  void setPositionLow(int v, uint16_t value);
  void setPositionHigh(int v, uint16_t value);
  // Enables the voices of `mask` among the eight from `first`; a voice that
  // was off starts its stream and envelope afresh.
  void enableGroup(int first, uint8_t mask);

  // Frames until the envelope reaches its target, kNever when it never does.
  void recount(int v);
  // bank, endAddress, loopStart, direction, loopSpan, cacheLength, pingPong
  // and loopCache from endWord, loopWord and mode.
  void derive(int v);

  const uint8_t* wave = nullptr;
  std::array<int32_t, kVoices> level{};
  std::array<int32_t, kVoices> target{};
  std::array<int32_t, kVoices> increment{};
  std::array<int32_t, kVoices> countdown{};
  std::array<uint32_t, kVoices> position{};  // sample address << 14 | fraction
  std::array<const uint8_t*, kVoices> bank{};
  std::array<int32_t, kVoices> endAddress{};
  std::array<int32_t, kVoices> loopStart{};
  std::array<int32_t, kVoices> direction{};
  std::array<int32_t, kVoices> loopSpan{};
  std::array<int32_t, kVoices> cacheLength{};
  std::array<uint8_t, kVoices> pingPong{};
  std::array<std::array<int16_t, 64>, kVoices> loopCache{};
  std::array<uint16_t, kVoices> pitch{};
  std::array<uint16_t, kVoices> endWord{};
  std::array<uint16_t, kVoices> loopWord{};
  std::array<int16_t, kVoices> accumulator{};
  std::array<uint8_t, kVoices> mode{};
  std::array<uint8_t, kVoices> targetCode{};
  std::array<uint8_t, kVoices> rateCode{};
  std::array<uint8_t, kVoices> reverse{};
  std::array<uint8_t, kVoices> moving{};
  uint32_t active = 0;
  uint32_t sounding = 0;
  std::array<int16_t, 264> deltas{};
  std::array<int16_t, 264> values{};
  // False keeps the output samples and the stream readers on the scalar
  // loops, the references for the vector forms.
  bool wideForms = true;

  // The play address of voice v: the 18-bit sample address.
  uint32_t playAddress(int v) const { return position[size_t(v & 31)] >> 14; }

 private:
  template <int E>
  static void samples(int first, int n, uint32_t fraction, uint32_t step, const int16_t* d, const int16_t* s, int32_t c,
                      int32_t inc, int32_t lo, int32_t hi, int* out);
};

}  // namespace cm64sim::pcm
