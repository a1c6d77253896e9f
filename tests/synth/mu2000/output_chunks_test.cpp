// The front's engine chunks: the engine renders 64 frames at a time, only
// when the resampler has used up the last chunk, whatever the host's call
// sizes.
#include "synth/mu2000/output_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// A stand-in engine whose frame n is a known value.
struct CountingEngine {
  int chunks = 0;
  int next_frame = 0;
  void operator()(float* left, float* right, int frames) {
    ++chunks;
    for (int i = 0; i < frames; ++i, ++next_frame) {
      left[i] = float((next_frame * 37) % 1000) / 1000.0f;
      right[i] = -left[i];
    }
  }
};

TEST(OutputChunks, FortyEightThousandFramesTake690ChunksAndFourFramesOfTheLast) {
  auto resampler = std::make_unique<audio::Resampler44to48>();
  mu2000::OutputChunks chunks;
  CountingEngine engine;
  std::vector<int16_t> out(2 * 48000);
  chunks.resample(*resampler, engine, out.data(), 48000);
  EXPECT_EQ(engine.chunks, 690);
  EXPECT_EQ(chunks.at, 4);
  EXPECT_EQ(chunks.rendered, 690 * 64);
}

TEST(OutputChunks, CallSizesDoNotChangeTheSamples) {
  auto whole_resampler = std::make_unique<audio::Resampler44to48>();
  mu2000::OutputChunks whole_chunks;
  CountingEngine whole_engine;
  std::vector<int16_t> whole(2 * 4800);
  whole_chunks.resample(*whole_resampler, whole_engine, whole.data(), 4800);

  auto resampler = std::make_unique<audio::Resampler44to48>();
  mu2000::OutputChunks chunks;
  CountingEngine engine;
  std::vector<int16_t> pieces(2 * 4800);
  const int sizes[] = {1, 7, 0, 128, 511, 64, 3};
  int done = 0;
  for (int i = 0; done < 4800; ++i) {
    const int count = std::min(sizes[i % 7], 4800 - done);
    chunks.resample(*resampler, engine, pieces.data() + 2 * done, count);
    done += count;
  }
  EXPECT_EQ(pieces, whole);
  EXPECT_EQ(engine.chunks, whole_engine.chunks);
}

}  // namespace
