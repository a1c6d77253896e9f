// The SC-88Pro as one object: its ROM intake, its engine and the 3:2
// resampler, and the fault flag that silences the engine for good once bad
// ROM data turns up while it plays. The `sc88::` front functions drive one
// default object; any number more can live side by side.
#pragma once

#include <atomic>
#include <memory>

#include "synth/sc88pro/fail.h"
#include "synth/sc88pro/sc88.h"
#include "synth/sound_module.h"

namespace audio {
class Resampler3to2;
}

namespace gs88 {
class Synth;
}

namespace sc88 {

class Module final : public synth::SoundModule {
 public:
  Module();
  ~Module() override;

  // The front's calls (sc88.h says what each does).
  bool create(Roms&& roms, const char*& error);
  bool lcd(synth_lcd::Frame& frame);
  int voice_count() const;

  const char* name() const override { return "SC-88PRO"; }
  const char* folder() const override { return "sc88pro"; }
  uint32_t file_limit() const override { return WAVE_ROM_SIZES[0]; }
  // "sc88pro_valid.bin" (any case) is the control ROM; a name with
  // "Sample_ROM_A", "B" or "C" fills that wave slot unless an earlier file
  // in the folder's order did.
  bool offer(const char* file_name, Bytes&& bytes) override;
  void discard_offers() override { offered_ = Roms{}; }
  // Builds afresh from the files offered, freeing any engine there was.
  bool build(const synth::FileSource* option, const char*& error) override;
  bool change_option(const synth::FileSource*, const char*&) override { return true; }
  void destroy() override;
  void midi(const uint8_t* bytes, unsigned length) override;
  void render(int16_t* out, int frames) override;
  bool panel(synth::PanelPicture& picture, unsigned long milliseconds) override;
  bool plays() const override;
  int voices_in_use() const override;

 private:
  Roms offered_;
  std::unique_ptr<gs88::Synth> synth_;
  std::unique_ptr<audio::Resampler3to2> resampler_;
  // Set when bad ROM data turns up after creation (on the synth thread, or
  // on the UI thread inside `lcd`): the engine then stays silent.
  std::atomic<bool> engine_fault_{false};
  // The last creation failure; `create` hands out a pointer into one.
  char fail_message_[gs88::EngineFailure::kMessageCapacity] = "";
  char missing_wave_[64] = "";
};

// A module of its own, for the synth host and for tests.
std::unique_ptr<synth::SoundModule> make_module();
// The object behind the `sc88::` front functions.
Module& default_module();

}  // namespace sc88
