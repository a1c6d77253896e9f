// The CM-64 family as one object: the ROMs a rescan has seen, at most one
// engine, the part tracker and the panel hand-off. The synth thread builds,
// drives and destroys the engine; the rescan and the user interface see only
// atomics, pure functions and the triple buffer, so they never wait for it.
// The `cm64::` front functions drive one default object.
#pragma once

#include <atomic>
#include <memory>

#include "platform/triple_buffer.h"
#include "synth/cm64/cm64.h"
#include "synth/cm64/part_panel.h"
#include "synth/cm64/rom_set.h"
#include "synth/sound_module.h"

namespace cm64sim {
class Cm64Sim;
struct RomIdentity;
}  // namespace cm64sim

namespace cm64 {

class Module final : public synth::SoundModule {
 public:
  Module();
  ~Module() override;

  // The front's calls (cm64.h says what each does).
  bool create(Roms* roms, const Bytes& card, const char*& error);
  bool set_card(const Bytes& card);
  bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds);

  const char* name() const override;
  const char* folder() const override { return "cm64"; }
  uint32_t file_limit() const override { return kFileLimit; }
  bool offer(const char* file_name, Bytes&& bytes) override;
  void discard_offers() override;
  // The option is the card image: a file that is no card means none.
  bool build(const synth::FileSource* option, const char*& error) override;
  bool change_option(const synth::FileSource* option, const char*& error) override;
  void destroy() override;
  void midi(const uint8_t* bytes, unsigned length) override;
  void render(int16_t* out, int frames) override;
  bool panel(synth::PanelPicture& picture, unsigned long milliseconds) override;
  bool plays() const override { return synth_ != nullptr; }
  // The module does not count voices.
  int voices_in_use() const override { return 0; }

  synth::OptionKind option_kind() const override { return {synth::OptionKind::kCard, nullptr, nullptr}; }
  bool is_option(const Bytes& bytes) const override;
  bool takes_option() const override;
  bool notices_files() const override { return true; }
  bool notice(const Bytes& bytes) override;
  void forget() override;
  bool stale() const override;

  static constexpr uint32_t kFileLimit = 1048576;

 private:
  cm64sim::SynthModel built_model() const;
  cm64sim::SynthModel seen_model() const;
  void from_synth(int channel, part_panel::Part& part) const;
  // The card a source holds, empty for none or for bytes that are no card.
  Bytes card_of(const synth::FileSource* source) const;

  std::unique_ptr<Roms> offered_;
  std::unique_ptr<cm64sim::Cm64Sim> synth_;
  std::atomic<int32_t> made_model_{0};
  std::atomic<uint32_t> seen_roms_{0};
  // The ROMs of a CM-64 build, kept for a later card change.
  cm64sim::RomSet saved_;
  const cm64sim::RomIdentity* saved_identity_;
  part_panel::Tracker tracker_;
  // Panel hand-off: the user interface asks, the synth thread publishes.
  std::atomic<uint32_t> snapshot_wanted_{0};
  std::atomic<uint32_t> snapshot_ready_{0};
  std::unique_ptr<platform::TripleBuffer<part_panel::Snapshot>> snapshots_;
  // The snapshot the panel shows and its meters; user-interface thread.
  part_panel::Snapshot shown_{};
  part_panel::Meters meters_{};
};

// A module of its own, for the synth host and for tests.
std::unique_ptr<synth::SoundModule> make_module();
// The object behind the `cm64::` front functions.
Module& default_module();

}  // namespace cm64
