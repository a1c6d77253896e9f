// An effect block's processor: one object per DSP kind, built when the
// engine is constructed and only configured and run afterwards, so that
// changing an effect type allocates nothing on the synth thread.
#pragma once

#include <cstdint>
#include <memory>

#include "synth/mu2000/effects/fx_settings.h"

namespace zar2000::native_fx {

class effect_flow {
 public:
  virtual ~effect_flow() = default;
  // The DSP kinds take an effect request, the system chorus kinds a system
  // request; each ignores the other.
  virtual void configure(const fx_settings::effect_request&, fx_settings::effect_extras&) {}
  virtual void configure(const fx_settings::system_request&, uint16_t* /*lfo_words*/) {}
  // `lfo` is six per-frame arrays of the block's LFOs (values in [0, 1));
  // `memory` the block's effect memory; at most 32 frames.
  virtual void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
                       float* out_left, float* out_right, int frames) = 0;
  // Clears the running state and delay memory, keeping the parameters.
  virtual void reset() = 0;
};

// A DSP kind: the request is settled into a zeroed Params by the kind's
// `fx_settings::settle` and handed to the Flow.
template <class Flow, class Params>
class effect_flow_of final : public effect_flow {
 public:
  using effect_flow::configure;
  void configure(const fx_settings::effect_request& request, fx_settings::effect_extras& extras) override {
    Params params{};
    settle(request, params, extras);  // found in fx_settings by argument lookup
    m_flow.configure(params);
  }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames) override {
    m_flow.process(in_left, in_right, lfo, memory, out_left, out_right, frames);
  }
  void reset() override { m_flow.reset(); }
  Flow& flow() { return m_flow; }

 private:
  Flow m_flow;
};

// A system chorus kind, configured from the system request.
template <class Flow, class Params>
class system_flow_of final : public effect_flow {
 public:
  using effect_flow::configure;
  void configure(const fx_settings::system_request& request, uint16_t* lfo_words) override {
    Params params{};
    settle_chorus(request, params, lfo_words);
    m_flow.configure(params);
  }
  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames) override {
    m_flow.process(in_left, in_right, lfo, memory, out_left, out_right, frames);
  }
  void reset() override { m_flow.reset(); }
  Flow& flow() { return m_flow; }

 private:
  Flow m_flow;
};

// Stands in for a DSP kind whose algorithm is not here yet: silent, and
// configure and reset do nothing, so the engine runs every kind the same
// way whatever has landed.
class silent_flow final : public effect_flow {
 public:
  void process(const float*, const float*, const float* const*, const float*, float* out_left, float* out_right,
               int frames) override;
  void reset() override {}
};

// The flow of system chorus kind 0-3; null for any other kind.
std::unique_ptr<effect_flow> make_system_chorus(int kind);
// The flow of DSP kind 0-31 for the insertion, variation and extra
// insertion blocks; null for kinds 8 and 12 and outside 0-31.
std::unique_ptr<effect_flow> make_variation_effect(int kind);

}  // namespace zar2000::native_fx
