// The SC-55 as one object. The ROMs handed over are kept (waves in chip
// order) together with the imported sound data, so a change of SoundFont
// rebuilds the engine without the host offering the dumps again. The
// `gs55::` front functions drive one default object.
#pragma once

#include <memory>
#include <optional>

#include "synth/sc55/failure.h"
#include "synth/sc55/rom_identity.h"
#include "synth/sc55/sc55.h"
#include "synth/sound_module.h"

namespace audio {
class Resampler3to2;
}

namespace sc55 {
class DisplayView;
class NativeSynth;
}  // namespace sc55

namespace gs55 {

class Module final : public synth::SoundModule {
 public:
  // `identity` recognises the dumps offered; tests pass that of their own.
  explicit Module(const sc55::rom::Identity& identity = sc55::rom::v121);
  ~Module() override;

  // The front's calls (sc55.h and front_detail.h say what each does).
  bool create(Roms&& roms, const char*& error, const WaveSource* waves, const sc55::rom::Identity& identity);
  bool set_waves(const WaveSource* waves, const char*& error);
  bool has_roms() const { return !sound_data_.empty(); }
  bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds);
  const char* wave_error() const { return waves_error_; }
  WaveInfo wave_info() const { return info_; }
  sc55::NativeSynth* engine() const { return synth_.get(); }

  const char* name() const override { return "SC-55"; }
  const char* folder() const override { return "sc55"; }
  uint32_t file_limit() const override { return 1048576; }
  bool wants_files() const override { return !has_roms(); }
  // Sorted by content into its slot; the name plays no part.
  bool offer(const char* file_name, Bytes&& bytes) override;
  void discard_offers() override { offered_ = Roms{}; }
  // The option is a SoundFont to take the waves from.
  bool build(const synth::FileSource* option, const char*& error) override;
  bool change_option(const synth::FileSource* option, const char*& error) override;
  void destroy() override;
  void midi(const uint8_t* bytes, unsigned length) override;
  void render(int16_t* out, int frames) override;
  bool panel(synth::PanelPicture& picture, unsigned long milliseconds) override;
  bool plays() const override;
  int voices_in_use() const override;
  const char* note() const override { return waves_error_ ? waves_error_ : ""; }
  synth::OptionKind option_kind() const override { return {synth::OptionKind::kWaves, "fluidsynth", ".sf2"}; }

 private:
  bool build_engine(const WaveSource* source, const char*& error);

  const sc55::rom::Identity* offer_identity_;
  Roms offered_;
  Roms kept_;
  std::optional<sc55::rom::Identity> identity_;
  std::vector<uint8_t> sound_data_;
  std::unique_ptr<sc55::NativeSynth> synth_;
  std::unique_ptr<audio::Resampler3to2> resampler_;
  const char* waves_error_ = nullptr;
  WaveInfo info_;
  char fail_message_[sc55::Failure::kMessageLength + 1] = "";
  char waves_message_[sc55::Failure::kMessageLength + 1] = "";
  // Shared with the user-interface thread, which calls `lcd`.
  std::unique_ptr<sc55::DisplayView> display_;
};

// A module of its own, for the synth host and for tests.
std::unique_ptr<synth::SoundModule> make_module();
// The object behind the `gs55::` front functions.
Module& default_module();

}  // namespace gs55
