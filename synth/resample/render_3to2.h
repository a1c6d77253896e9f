// How a module front fills a 48 kHz request from its 32 kHz engine (the
// SC-55 and the SC-88Pro): whole resampler periods of 3 output frames, at
// most 96 at a time so that the engine's 64 frames fit two stack buffers;
// the 0 to 2 frames left over are silence (the host asks for multiples of 3).
// `engine.render(left, right, n)` writes n engine frames as floats.
#pragma once

#include <algorithm>
#include <cstdint>

namespace audio {

template <class Engine, class Resampler>
void render3to2(Engine& engine, Resampler& resampler, int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  const int whole = frames - frames % 3;
  float left[64];
  float right[64];
  for (int done = 0; done < whole;) {
    int chunk = std::min(96, whole - done);
    int engineFrames = chunk * 2 / 3;
    engine.render(left, right, engineFrames);
    resampler.process(left, right, engineFrames, out + 2 * done);
    done += chunk;
  }
  std::fill(out + 2 * whole, out + 2 * frames, int16_t(0));
}

}  // namespace audio
