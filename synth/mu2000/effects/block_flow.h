// The frame of an effect flow whose `run` takes at most kBlock frames: the
// parameters it is configured with and its three entries around `run`:
// - process: the fused instruction path where the processor has it;
// - process_portable: the same without it, the reference of the fast path;
// - process_with: the block loop both run.
// A flow whose `run` also takes the block's six LFO arrays says so with
// block_lfo::read; its portable entry and block loop then take the LFO.
// The entries are defined in block_flow_entries.h and instantiated by each
// flow's own .cpp (`template class block_flow<...>;` after its `run`), so
// flatten pulls the flow's `run` under each entry's instruction set.
#pragma once

namespace zar2000::native_fx {

enum class block_lfo { none, read };

template <class Flow, class Params, block_lfo Lfo = block_lfo::none>
class block_flow {
 public:
  static constexpr int kBlock = 32;

  void configure(const Params& params) { m_p = params; }
  const Params& params() const { return m_p; }

  void process(const float* in_left, const float* in_right, const float* const* lfo, const float* memory,
               float* out_left, float* out_right, int frames);
  void process_portable(const float* in_left, const float* in_right, float* out_left, float* out_right,
                        int frames) requires(Lfo == block_lfo::none);
  void process_portable(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                        float* out_right, int frames) requires(Lfo == block_lfo::read);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, float* out_left, float* out_right,
                    int frames) requires(Lfo == block_lfo::none);
  template <int Path>
  void process_with(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                    float* out_right, int frames) requires(Lfo == block_lfo::read);

 protected:
  Params m_p{};

 private:
  // The block loop; `lfo` is null where `run` does not read it.
  void run_blocks(const float* in_left, const float* in_right, const float* const* lfo, float* out_left,
                  float* out_right, int frames);
};

}  // namespace zar2000::native_fx
