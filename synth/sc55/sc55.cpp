// One engine per process behind free functions. The ROMs the host hands over
// are kept (waves in chip order) together with the imported sound data, so a
// change of SoundFont rebuilds the engine without the host offering the
// dumps again. The entry points with the dump identity (front_detail.h,
// which includes sc55.h) are what the public calls pass on to.
#include "synth/sc55/front_detail.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "machine/resample/render_3to2.h"
#include "machine/resample/resampler_3to2.h"
#include "synth/sc55/display_view.h"
#include "synth/sc55/failure.h"
#include "synth/sc55/native_synth.h"
#include "synth/sc55/preset_tables.h"
#include "synth/sc55/soundfont.h"
#include "synth/sc55/soundfont_waves.h"
#include "synth/sc55/sound_data_import.h"
#include "synth/sc55/wave_rom_order.h"

namespace gs55 {

namespace {

constexpr const char* kRomsMissing = "SC-55 v1.21 ROMs not found (5 files, recognized by content)";
constexpr const char* kNoMemory = "Not enough memory for the SC-55 engine";
constexpr uint32_t kVoiceLimit = 24;
constexpr int kEngineChunkFrames = 64;  // engine frames per resampler chunk of 96

struct Module {
  Roms kept;
  std::optional<sc55::rom::Identity> identity;
  std::vector<uint8_t> sound_data;
  std::unique_ptr<sc55::NativeSynth> synth;
  std::unique_ptr<audio::Resampler3to2> resampler;
  const char* waves_error = nullptr;
  WaveInfo info;
  char fail_message[sc55::Failure::kMessageLength + 1] = "";
  char waves_message[sc55::Failure::kMessageLength + 1] = "";
  // Shared with the user-interface thread, which calls `lcd`.
  sc55::DisplayView display;
};

Module& module() {
  static Module state;
  return state;
}

void keep_message(char* buffer, const char* message) {
  const size_t length = strnlen(message, sc55::Failure::kMessageLength);
  std::memcpy(buffer, message, length);
  buffer[length] = '\0';
}

// The SoundFont's waves in a copy of the sound data, or `sc55::fail` with
// the reason the SoundFont cannot be used.
sc55::SoundFontWaves soundfont_waves(const WaveSource& source, sc55::RomBytes rom32, sc55::RomBytes rom256) {
  Module& m = module();
  sc55::SoundFont font;
  if (const char* error = font.open({source.user, source.read})) sc55::fail(error);
  if (!sc55::CanImportSoundData(rom32, rom256, *m.identity)) {
    sc55::fail("Melodic preset import requires verified SC-55 v1.21 ROMs");
  }
  const auto melodic = std::make_unique<sc55::MelodicPresetTable>(sc55::copyMelodicPresets(rom256));
  if (!sc55::CanImportSoundData(rom32, rom256, *m.identity)) {
    sc55::fail("Rhythm import requires verified SC-55 v1.21 ROMs");
  }
  const auto rhythm = std::make_unique<sc55::RhythmPresetTable>(sc55::copyRhythmPresets(rom256));
  const sc55::WaveRoms roms = {m.kept.slots[2], m.kept.slots[3], m.kept.slots[4]};
  const char* error = nullptr;
  std::optional<sc55::SoundFontWaves> waves =
      sc55::UseSoundFontWaves(m.sound_data, *melodic, *rhythm, roms, font, error, sc55::kSoundFontBankLimit);
  if (!waves) sc55::fail(error);
  return std::move(*waves);
}

// One engine build with or without a SoundFont; on failure `error` points at
// the module's failure message.
bool build(const WaveSource* source, const char*& error) {
  Module& m = module();
  const sc55::RomBytes rom32 = m.kept.slots[0];
  const sc55::RomBytes rom256 = m.kept.slots[1];
  try {
    std::vector<std::vector<int32_t>> wave_banks;
    std::optional<sc55::SoundFontWaves> waves;
    if (source) {
      waves = soundfont_waves(*source, rom32, rom256);
      wave_banks = std::move(waves->banks);
    }
    const std::span<const uint8_t> image = waves ? std::span<const uint8_t>(waves->image) : m.sound_data;
    auto synth = std::make_unique<sc55::NativeSynth>(image, rom32, rom256, m.kept.slots[2], m.kept.slots[3],
                                                     m.kept.slots[4], kVoiceLimit, std::move(wave_banks),
                                                     *m.identity);
    m.info = WaveInfo{};
    if (waves) {
      m.info.soundfont_waves = 1;
      m.info.counts[0] = waves->tonesReplaced;
      m.info.counts[1] = waves->tonesWithoutZones;
      m.info.counts[2] = waves->tonesNotPlaced;
      m.info.counts[3] = waves->regionsPlaced;
    }
    m.synth = std::move(synth);
    return true;
  } catch (const sc55::Failure& failure) {
    keep_message(m.fail_message, failure.what());
    error = m.fail_message;
    return false;
  } catch (const std::bad_alloc&) {
    error = kNoMemory;
    return false;
  }
}

}  // namespace

namespace detail {

bool add_rom(Roms& roms, Bytes&& bytes, const sc55::rom::Identity& identity) {
  const int slot = sc55::rom::recognise(bytes, identity);
  if (slot < 0) return false;
  roms.slots[slot] = std::move(bytes);
  bytes.clear();
  return true;
}

bool create(Roms&& roms, const char*& error, const WaveSource* waves, const sc55::rom::Identity& identity) {
  Module& m = module();
  if (m.synth) return true;
  if (std::any_of(std::begin(roms.slots), std::end(roms.slots), [](const Bytes& slot) { return slot.empty(); })) {
    error = kRomsMissing;
    return false;
  }
  for (int i = 0; i < Roms::kSlots; ++i) {
    m.kept.slots[i] = std::move(roms.slots[i]);
    roms.slots[i].clear();
  }
  m.identity = identity;
  try {
    for (int i = 2; i < Roms::kSlots; ++i) m.kept.slots[i] = sc55::rom::toChipOrder(m.kept.slots[i]);
    m.sound_data = sc55::ImportSoundData(m.kept.slots[0], m.kept.slots[1], identity);
  } catch (const sc55::Failure& failure) {
    keep_message(m.fail_message, failure.what());
    error = m.fail_message;
    return false;
  } catch (const std::bad_alloc&) {
    error = kNoMemory;
    return false;
  }
  return set_waves(waves, error);
}

sc55::NativeSynth* engine() { return module().synth.get(); }

void forget_everything() {
  Module& m = module();
  m.synth.reset();
  m.kept = Roms{};
  m.identity.reset();
  m.sound_data.clear();
  m.waves_error = nullptr;
  m.info = WaveInfo{};
}

}  // namespace detail

bool add_rom(Roms& roms, Bytes&& bytes) { return detail::add_rom(roms, std::move(bytes), sc55::rom::v121); }

bool create(Roms&& roms, const char*& error, const WaveSource* waves) {
  return detail::create(std::move(roms), error, waves, sc55::rom::v121);
}

bool set_waves(const WaveSource* waves, const char*& error) {
  Module& m = module();
  if (m.sound_data.empty()) return false;
  m.synth.reset();
  m.waves_error = nullptr;
  bool built = build(waves, error);
  if (waves && !built) {
    // A SoundFont that cannot be used leaves the user on the ROM's waves.
    keep_message(m.waves_message, error);
    m.waves_error = m.waves_message;
    built = build(nullptr, error);
  }
  if (!built) return false;
  if (!m.resampler) m.resampler = std::make_unique<audio::Resampler3to2>();
  return true;
}

bool has_roms() { return !module().sound_data.empty(); }

void midi(const uint8_t* bytes, unsigned length) {
  Module& m = module();
  if (!bytes || length == 0 || !m.synth) return;
  // Bytes the player's queue cannot take are lost, as on the unit.
  m.synth->player().push(std::span<const uint8_t>(bytes, length));
}

void render(int16_t* out, int frames) {
  Module& m = module();
  if (!out || frames <= 0) return;
  if (!m.synth) {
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
  } source{*m.synth};
  audio::render3to2(source, *m.resampler, out, frames);
  if (m.display.takeRequest()) m.display.publish(m.synth->state());
}

bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds) {
  Module& m = module();
  if (!m.synth) return false;
  m.display.fill(frame, milliseconds);
  return true;
}

bool ready() {
  const Module& m = module();
  return m.synth && !m.synth->halted();
}

int voices_in_use() {
  const Module& m = module();
  return m.synth ? m.synth->voicesInUse() : 0;
}

const char* wave_error() { return module().waves_error; }

WaveInfo wave_info() { return module().info; }

}  // namespace gs55
