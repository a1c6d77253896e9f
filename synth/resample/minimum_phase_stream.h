// A stereo stream resampled through a minimum-phase kernel at any fractional
// position: the kernel's 257-phase table is read with linear interpolation
// between neighbouring phases. The owner pushes input frames, reads output
// frames while enough input is held, then drops the input no later output
// can reach. Nothing allocates while the stream stays within the block it was
// prepared for.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/resample/minimum_phase_kernel.h"

namespace patchsrc {

class MinimumPhaseStream {
 public:
  // Rates in Hz; `block` = input frames the history keeps room for beyond
  // the kernel's memory. Equal rates pass frames through unchanged.
  void prepare(double inRate, double outRate, uint64_t block);
  // Back to historyLength silent frames, read position historyLength.
  void restart();
  void push(float left, float right) {
    history.push_back(left);
    history.push_back(right);
  }
  uint64_t framesHeld() const { return history.size() / 2; }
  // Input frames the next `count` outputs need held.
  uint64_t framesNeeded(uint64_t count) const {
    return uint64_t(position + double(count - 1) * step) + 2;
  }
  // One output frame at the read position, which then advances by `step`.
  void read(float& left, float& right);
  // `count` output frames, equal bit for bit to `count` calls of read(): the
  // frames that share a kernel row are summed four at a time in vector
  // lanes, each lane adding its taps in read()'s order.
  void readBlock(float* left, float* right, unsigned count);
  // Advances the read position as `count` reads would, computing nothing.
  void skip(uint64_t count) { position += double(count) * step; }
  // Removes the input frames no later output can reach.
  void dropConsumed();

  // A kernel row blended between its two phases at weight d, as read() forms
  // each coefficient; readBlock keeps the last few, since at a ratio of small
  // integers the same few (row, weight) pairs come back frame after frame.
  static constexpr unsigned kBlendedRows = 8;
  struct BlendedKey {
    uint64_t v = 0;
    uint32_t dBits = 0;
    uint32_t lastUse = 0;  // 0: empty
  };

  std::unique_ptr<MinimumPhaseKernel> kernel;
  std::vector<float> history;  // left, right interleaved
  double position = 0;         // read position in input frames from history's first
  double step = 1.0;           // input frames per output frame
  uint64_t historyLength = 0;  // taps - 1, or 0
  bool wideForms = true;       // false: readBlock keeps to the baseline instructions
  std::vector<float> blended;  // kBlendedRows rows of taps values
  BlendedKey blendedKeys[kBlendedRows];
  uint32_t blendedUse = 0;

 private:
  const float* blendedRow(uint64_t v, float d);
};

}  // namespace patchsrc
