// The entries of block_flow, for the flows' own .cpp files only (see
// block_flow.h).
#pragma once

#include <algorithm>

#include "synth/mu2000/effects/block_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"

namespace zar2000::native_fx {

// run_blocks cuts a call into pieces of at most kBlock frames and hands each piece to the derived
// flow's run at offset done. For example, 70 frames give pieces of 32, 32 and 6, and the flow's
// state carries over from piece to piece. A frame count of 0 or less runs no piece.
template <class Flow, class Params, block_lfo Lfo>
void block_flow<Flow, Params, Lfo>::run_blocks(const float* in_left, const float* in_right, const float* const* lfo,
                                               float* out_left, float* out_right, int frames) {
  // The downcast requires that this object really is a Flow derived from this frame; run is then
  // reached through the derived type, without a virtual call.
  Flow& flow = static_cast<Flow&>(*this);
  for (int done = 0; done < frames; done += kBlock) {
    const int n = std::min(kBlock, frames - done);
    // Each of the six LFO arrays is advanced by done, so run sees LFO values aligned with its
    // piece's inputs. In this shape lfo must hold six arrays of at least frames values each.
    if constexpr (Lfo == block_lfo::read) {
      const float* lfo_block[6];
      for (int j = 0; j < 6; ++j) lfo_block[j] = lfo[j] + done;
      flow.run(in_left + done, in_right + done, lfo_block, out_left + done, out_right + done, n);
    } else {
      flow.run(in_left + done, in_right + done, out_left + done, out_right + done, n);
    }
  }
}

template <class Flow, class Params, block_lfo Lfo>
template <int Path>
void block_flow<Flow, Params, Lfo>::process_with(const float* in_left, const float* in_right, float* out_left,
                                                 float* out_right, int frames) requires(Lfo == block_lfo::none) {
  // The shape without LFO passes null, which run_blocks never reads because its read branch is
  // compiled out for block_lfo::none.
  run_blocks(in_left, in_right, nullptr, out_left, out_right, frames);
}

template <class Flow, class Params, block_lfo Lfo>
template <int Path>
void block_flow<Flow, Params, Lfo>::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                                 float* out_left, float* out_right,
                                                 int frames) requires(Lfo == block_lfo::read) {
  run_blocks(in_left, in_right, lfo, out_left, out_right, frames);
}

// process hands the derived flow, the frame count and the buffers to fx_flow::dispatch with the
// fastest entry. The LFO arrays are passed on only when the flow is declared block_lfo::read.
template <class Flow, class Params, block_lfo Lfo>
void block_flow<Flow, Params, Lfo>::process(const float* in_left, const float* in_right, const float* const* lfo,
                                            const float*, float* out_left, float* out_right, int frames) {
  if constexpr (Lfo == block_lfo::read)
    fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left,
                      out_right);
  else
    fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::fastest, frames, in_left, in_right, out_left,
                      out_right);
}

// The explicit instantiation of a flow compiles both shapes of
// process_portable, whatever their constraints say, so each body is kept to
// its own shape.
template <class Flow, class Params, block_lfo Lfo>
void block_flow<Flow, Params, Lfo>::process_portable(const float* in_left, const float* in_right, float* out_left,
                                                     float* out_right, int frames) requires(Lfo == block_lfo::none) {
  // Without this if constexpr, the shape that does not match Lfo would ask dispatch for a run
  // signature the flow does not have, and instantiation would fail.
  if constexpr (Lfo == block_lfo::none)
    fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::portable, frames, in_left, in_right, out_left,
                      out_right);
}

template <class Flow, class Params, block_lfo Lfo>
void block_flow<Flow, Params, Lfo>::process_portable(const float* in_left, const float* in_right,
                                                     const float* const* lfo, float* out_left, float* out_right,
                                                     int frames) requires(Lfo == block_lfo::read) {
  // The same guard as in the first shape: in a flow declared block_lfo::none this body compiles to
  // nothing.
  if constexpr (Lfo == block_lfo::read)
    fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left,
                      out_right);
}

}  // namespace zar2000::native_fx
