// The entries of block_flow and lfo_block_flow, for the flows' own .cpp
// files only (see block_flow.h).
#pragma once

#include <algorithm>

#include "synth/mu2000/effects/block_flow.h"
#include "synth/mu2000/effects/effect_helpers.h"

namespace zar2000::native_fx {

template <class Flow, class Params>
template <int Path>
void block_flow<Flow, Params>::process_with(const float* in_left, const float* in_right, float* out_left,
                                            float* out_right, int frames) {
  Flow& flow = static_cast<Flow&>(*this);
  for (int done = 0; done < frames; done += kBlock)
    flow.run(in_left + done, in_right + done, out_left + done, out_right + done, std::min(kBlock, frames - done));
}

template <class Flow, class Params>
void block_flow<Flow, Params>::process(const float* in_left, const float* in_right, const float* const*, const float*,
                                       float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::fastest, frames, in_left, in_right, out_left, out_right);
}

template <class Flow, class Params>
void block_flow<Flow, Params>::process_portable(const float* in_left, const float* in_right, float* out_left,
                                                float* out_right, int frames) {
  fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::portable, frames, in_left, in_right, out_left,
                    out_right);
}

template <class Flow, class Params>
template <int Path>
void lfo_block_flow<Flow, Params>::process_with(const float* in_left, const float* in_right, const float* const* lfo,
                                                float* out_left, float* out_right, int frames) {
  Flow& flow = static_cast<Flow&>(*this);
  for (int done = 0; done < frames; done += kBlock) {
    const float* block_lfo[6];
    for (int j = 0; j < 6; ++j) block_lfo[j] = lfo[j] + done;
    flow.run(in_left + done, in_right + done, block_lfo, out_left + done, out_right + done,
             std::min(kBlock, frames - done));
  }
}

template <class Flow, class Params>
void lfo_block_flow<Flow, Params>::process(const float* in_left, const float* in_right, const float* const* lfo,
                                           const float*, float* out_left, float* out_right, int frames) {
  fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::fastest, frames, in_left, in_right, lfo, out_left,
                    out_right);
}

template <class Flow, class Params>
void lfo_block_flow<Flow, Params>::process_portable(const float* in_left, const float* in_right,
                                                    const float* const* lfo, float* out_left, float* out_right,
                                                    int frames) {
  fx_flow::dispatch(static_cast<Flow&>(*this), fx_flow::entry::portable, frames, in_left, in_right, lfo, out_left,
                    out_right);
}

}  // namespace zar2000::native_fx
