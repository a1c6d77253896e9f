// The engine's 44.1 kHz output taken in 64-frame chunks and resampled to
// 48 kHz: the engine renders a chunk only when the resampler has used up
// the last one.
#pragma once

#include <cstdint>

#include "synth/resample/resampler_44_to_48.h"

namespace mu2000 {

struct OutputChunks {
  static constexpr int kFrames = 64;

  float left[kFrames] = {};
  float right[kFrames] = {};
  int at = kFrames;       // next frame to take; kFrames: used up
  int rendered = 0;       // engine frames rendered since the panel last ticked

  // Writes `frames` interleaved 48 kHz frames; `render_chunk(left, right,
  // frames)` renders the next engine chunk.
  template <typename RenderChunk>
  void resample(audio::Resampler44to48& resampler, RenderChunk&& render_chunk, int16_t* out, int frames) {
    int done = 0;
    while (true) {
      int used = 0;
      done += resampler.output_run(left + at, right + at, kFrames - at, out + 2 * done, frames - done, used);
      at += used;
      if (done == frames) break;
      // The resampler stopped for input: this chunk is used up.
      render_chunk(left, right, kFrames);
      rendered += kFrames;
      at = 0;
    }
  }
};

}  // namespace mu2000
