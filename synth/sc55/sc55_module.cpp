/*
 * Keeps one SC-55 engine behind one object. Offered dumps collect in `offered_`, and `create`
 * moves them into `kept_`, puts the three wave ROMs into chip order and imports the sound data
 * once. `set_waves` then builds a `NativeSynth` over either that sound data or an image holding a
 * SoundFont's waves, dropping back to the ROM's waves with the reason kept when the SoundFont
 * fails. `render` pulls engine frames through the resampler into 16-bit output and publishes the
 * engine state to the display view on request, which `lcd` reads from the other thread.
 */
#include "synth/sc55/sc55_module.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "synth/resample/render_3to2.h"
#include "synth/resample/resampler_3to2.h"
#include "synth/sc55/display_view.h"
#include "synth/sc55/front_detail.h"
#include "synth/sc55/native_synth.h"
#include "synth/sc55/preset_tables.h"
#include "synth/sc55/soundfont.h"
#include "synth/sc55/soundfont_waves.h"
#include "synth/sc55/sound_data_import.h"
#include "synth/sc55/wave_rom_order.h"

namespace gs55 {

namespace {

// Returned when any of the five slots is still empty.
constexpr const char* kRomsMissing = "SC-55 v1.21 ROMs not found (5 files, recognized by content)";
constexpr const char* kNoMemory = "Not enough memory for the SC-55 engine";
constexpr uint32_t kVoiceLimit = 24;
// `Source::render` keeps its engine frames in a stack array of this size, so the resampler must
// never ask for more than 64 frames at once.
constexpr int kEngineChunkFrames = 64;  // engine frames per resampler chunk of 96

// Copies at most `kMessageLength` characters and always terminates the copy; the buffers hold one
// more byte than that. This lets `error` point at the module's own text once the caught `Failure`
// is gone.
void keep_message(char* buffer, const char* message) {
  const size_t length = strnlen(message, sc55::Failure::kMessageLength);
  std::memcpy(buffer, message, length);
  buffer[length] = '\0';
}

// The SoundFont's waves in a copy of the sound data, or `sc55::fail` with
// the reason the SoundFont cannot be used.
sc55::SoundFontWaves soundfont_waves(const WaveSource& source, const Roms& kept,
                                     const std::vector<uint8_t>& sound_data, const sc55::rom::Identity& identity) {
  const sc55::RomBytes rom32 = kept.slots[0];
  const sc55::RomBytes rom256 = kept.slots[1];
  sc55::SoundFont font;
  // `open` returns null on success. A reason aborts through `fail`, which `build_engine` catches.
  if (const char* error = font.open({source.user, source.read})) sc55::fail(error);
  if (!sc55::CanImportSoundData(rom32, rom256, identity)) {
    sc55::fail("Melodic preset import requires verified SC-55 v1.21 ROMs");
  }
  const auto melodic = std::make_unique<sc55::MelodicPresetTable>(sc55::copyMelodicPresets(rom256));
  if (!sc55::CanImportSoundData(rom32, rom256, identity)) {
    sc55::fail("Rhythm import requires verified SC-55 v1.21 ROMs");
  }
  const auto rhythm = std::make_unique<sc55::RhythmPresetTable>(sc55::copyRhythmPresets(rom256));
  const sc55::WaveRoms roms = {kept.slots[2], kept.slots[3], kept.slots[4]};
  const char* error = nullptr;
  // An empty result carries its reason in `error`; `kSoundFontBankLimit` bounds the banks that may
  // be placed.
  std::optional<sc55::SoundFontWaves> waves =
      sc55::UseSoundFontWaves(sound_data, *melodic, *rhythm, roms, font, error, sc55::kSoundFontBankLimit);
  if (!waves) sc55::fail(error);
  return std::move(*waves);
}

}  // namespace

// The display view exists from construction, so `display_` is never null, even before an engine
// exists.
Module::Module(const sc55::rom::Identity& identity)
    : offer_identity_(&identity), display_(std::make_unique<sc55::DisplayView>()) {}

Module::~Module() = default;

// The file name is ignored; only the content and the constructor's identity decide the slot.
bool Module::offer(const char*, Bytes&& bytes) { return detail::add_rom(offered_, std::move(bytes), *offer_identity_); }

// `source` lives on this stack frame and `waves` points at it for the call only. Once the sound
// data is imported, only the waves are rebuilt.
bool Module::build(const synth::FileSource* option, const char*& error) {
  const WaveSource source = option ? WaveSource{option->user, option->read} : WaveSource{};
  const WaveSource* waves = option ? &source : nullptr;
  if (has_roms()) return set_waves(waves, error);
  // `offered_` is emptied whether or not `create` succeeds, so a failed build needs the dumps
  // offered again.
  Roms roms = std::move(offered_);
  offered_ = Roms{};
  return create(std::move(roms), error, waves, *offer_identity_);
}

bool Module::change_option(const synth::FileSource* option, const char*& error) {
  // Without an engine nothing is rebuilt and the call reports success.
  if (!synth_) return true;
  const WaveSource source = option ? WaveSource{option->user, option->read} : WaveSource{};
  return set_waves(option ? &source : nullptr, error);
}

// One engine build with or without a SoundFont; on failure `error` points at
// the module's failure message.
bool Module::build_engine(const WaveSource* source, const char*& error) {
  const sc55::RomBytes rom32 = kept_.slots[0];
  const sc55::RomBytes rom256 = kept_.slots[1];
  try {
    std::vector<std::vector<int32_t>> wave_banks;
    std::optional<sc55::SoundFontWaves> waves;
    if (source) {
      waves = soundfont_waves(*source, kept_, sound_data_, *identity_);
      // The banks are moved out to the engine; `waves->image` is still read below.
      wave_banks = std::move(waves->banks);
    }
    const std::span<const uint8_t> image = waves ? std::span<const uint8_t>(waves->image) : sound_data_;
    auto synth = std::make_unique<sc55::NativeSynth>(image, rom32, rom256, kept_.slots[2], kept_.slots[3],
                                                     kept_.slots[4], kVoiceLimit, std::move(wave_banks),
                                                     *identity_);
    // `info_` is rewritten only after construction succeeded, so a failed build leaves the earlier
    // counts.
    info_ = WaveInfo{};
    if (waves) {
      info_.soundfont_waves = 1;
      info_.counts[0] = waves->tonesReplaced;
      info_.counts[1] = waves->tonesWithoutZones;
      info_.counts[2] = waves->tonesNotPlaced;
      info_.counts[3] = waves->regionsPlaced;
    }
    // `synth_` is set last, so any throw above leaves it null, as `set_waves` left it.
    synth_ = std::move(synth);
    return true;
  } catch (const sc55::Failure& failure) {
    keep_message(fail_message_, failure.what());
    error = fail_message_;
    return false;
  } catch (const std::bad_alloc&) {
    error = kNoMemory;
    return false;
  }
}

bool Module::create(Roms&& roms, const char*& error, const WaveSource* waves, const sc55::rom::Identity& identity) {
  // When an engine exists, `roms` is not touched and stays with the caller.
  if (synth_) return true;
  // All five dumps are needed; if one is missing, none is moved.
  if (std::any_of(std::begin(roms.slots), std::end(roms.slots), [](const Bytes& slot) { return slot.empty(); })) {
    error = kRomsMissing;
    return false;
  }
  for (int i = 0; i < Roms::kSlots; ++i) {
    kept_.slots[i] = std::move(roms.slots[i]);
    roms.slots[i].clear();
  }
  // Stored so that every later rebuild in `build_engine` uses the same identity.
  identity_ = identity;
  try {
    // Chip order is applied once here; every later build reuses the reordered ROMs.
    for (int i = 2; i < Roms::kSlots; ++i) kept_.slots[i] = sc55::rom::toChipOrder(kept_.slots[i]);
    // If the import throws, `sound_data_` stays empty, so `has_roms` is false and `set_waves`
    // refuses to build.
    sound_data_ = sc55::ImportSoundData(kept_.slots[0], kept_.slots[1], identity);
  } catch (const sc55::Failure& failure) {
    keep_message(fail_message_, failure.what());
    error = fail_message_;
    return false;
  } catch (const std::bad_alloc&) {
    error = kNoMemory;
    return false;
  }
  return set_waves(waves, error);
}

bool Module::set_waves(const WaveSource* waves, const char*& error) {
  if (sound_data_.empty()) return false;
  // The old engine is dropped first, so a build that fails leaves no engine.
  synth_.reset();
  waves_error_ = nullptr;
  bool built = build_engine(waves, error);
  if (waves && !built) {
    // A SoundFont that cannot be used leaves the user on the ROM's waves.
    keep_message(waves_message_, error);
    waves_error_ = waves_message_;
    built = build_engine(nullptr, error);
  }
  if (!built) return false;
  // The resampler is made once and kept across rebuilds; only `destroy` drops it.
  if (!resampler_) resampler_ = std::make_unique<audio::Resampler3to2>();
  return true;
}

void Module::destroy() {
  synth_.reset();
  resampler_.reset();
  offered_ = Roms{};
  kept_ = Roms{};
  identity_.reset();
  sound_data_.clear();
  sound_data_.shrink_to_fit();
  waves_error_ = nullptr;
  info_ = WaveInfo{};
  // A fresh view, so no display from the dropped engine is shown.
  display_ = std::make_unique<sc55::DisplayView>();
}

void Module::midi(const uint8_t* bytes, unsigned length) {
  if (!bytes || length == 0 || !synth_) return;
  // Bytes the player's queue cannot take are lost, as on the unit.
  synth_->player().push(std::span<const uint8_t>(bytes, length));
}

void Module::render(int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  if (!synth_) {
    // Two samples per frame, all zero.
    std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
    return;
  }
  // The engine's 32-bit frames as floats scaled for the resampler.
  struct Source {
    sc55::NativeSynth& synth;
    void render(float* left, float* right, int n) {
      sc55::Frame engine[kEngineChunkFrames] = {};
      synth.render(std::span<sc55::Frame>(engine, size_t(n)));
      for (int i = 0; i < n; ++i) {
        left[i] = static_cast<float>(engine[i].left) * detail::kEngineGain;
        right[i] = static_cast<float>(engine[i].right) * detail::kEngineGain;
      }
    }
  } source{*synth_};
  audio::render3to2(source, *resampler_, out, frames);
  // The state is published on this thread, and only when the view has a request pending.
  if (display_->takeRequest()) display_->publish(synth_->state());
}

bool Module::lcd(synth_lcd::Frame& frame, unsigned long milliseconds) {
  if (!synth_) return false;
  display_->fill(frame, milliseconds);
  return true;
}

bool Module::panel(synth::PanelPicture& picture, unsigned long milliseconds) {
  if (!lcd(picture.text, milliseconds)) return false;
  picture.tag = synth::PanelPicture::Tag::kText;
  return true;
}

bool Module::plays() const { return synth_ && !synth_->halted(); }

int Module::voices_in_use() const { return synth_ ? synth_->voicesInUse() : 0; }

std::unique_ptr<synth::SoundModule> make_module() { return std::make_unique<Module>(); }

Module& default_module() {
  // Constructed on the first call and shared by every front function.
  static Module module;
  return module;
}

}  // namespace gs55
