// The MU2000 as one object: files the ROM images, builds the engine, its
// panel and the 48 kHz resampler, and hands panel snapshots to the
// user-interface thread without locking. The `mu2000::` front functions
// drive one default object.
#pragma once

#include <atomic>
#include <memory>

#include "synth/mu2000/mu2000.h"
#include "synth/mu2000/output_chunks.h"
#include "synth/sound_module.h"

namespace audio {
struct Resampler44to48;
}
namespace xg {
class voice_rom;
}
namespace zar2000 {
class native_engine;
class native_panel;
class engine_seam;
}  // namespace zar2000

namespace mu2000 {

class Module final : public synth::SoundModule {
 public:
  Module();
  ~Module() override;

  // The front's calls (mu2000.h says what each does).
  bool create(Roms&& roms, const char*& error);
  bool lcd(Lcd& lcd);

  const char* name() const override { return "MU2000"; }
  const char* folder() const override { return "mu2000"; }
  uint32_t file_limit() const override { return kWaveRomSize; }
  // Sorted as `add_rom` sorts.
  bool offer(const char* file_name, Bytes&& bytes) override;
  void discard_offers() override { offered_ = Roms{}; }
  bool build(const synth::FileSource* option, const char*& error) override;
  bool change_option(const synth::FileSource*, const char*&) override { return true; }
  void destroy() override;
  void midi(const uint8_t* bytes, unsigned length) override;
  void render(int16_t* out, int frames) override;
  bool panel(synth::PanelPicture& picture, unsigned long milliseconds) override;
  bool plays() const override { return built_.load(std::memory_order_acquire); }
  // The MU2000 reports no voices.
  int voices_in_use() const override { return 0; }

 private:
  struct Views;

  Roms offered_;
  // Everything is built before `built_` is set and stays until `destroy`.
  std::unique_ptr<zar2000::native_engine> engine_;
  std::unique_ptr<xg::voice_rom> voices_;
  std::unique_ptr<zar2000::native_panel> panel_;
  std::unique_ptr<zar2000::engine_seam> panel_seam_;
  std::unique_ptr<audio::Resampler44to48> resampler_;
  std::unique_ptr<Views> views_;
  Bytes font_;
  OutputChunks chunks_;
  std::atomic<bool> built_{false};
};

// A module of its own, for the synth host and for tests.
std::unique_ptr<synth::SoundModule> make_module();
// The object behind the `mu2000::` front functions.
Module& default_module();

}  // namespace mu2000
