/*
 * Holds one CM-64, CM-32L or MT-32 engine together with the ROM and panel state around it. offer()
 * gathers files into `offered_`; build() passes that collection and the card read from the option
 * source to create(), which picks the model, loads an engine and installs it only on success.
 * set_card() and change_option() rebuild a CM-64 from the ROMs kept at its build. render() drives
 * the engine in chunks and, when lcd() has asked, publishes a part snapshot through the triple
 * buffer that lcd() reads on the user-interface thread. notice(), forget(), stale(), name() and
 * takes_option() use only atomics.
 */
#include "synth/cm64/cm64_module.h"

#include <algorithm>
#include <cstring>

#include "synth/cm64/cm64_sim.h"
#include "synth/cm64/front_detail.h"
#include "synth/cm64/front_roms.h"
#include "synth/cm64/pcm/cm32p_rom.h"

namespace cm64 {

namespace {

using cm64sim::SynthModel;

constexpr unsigned kPiece = 96;

constexpr const char* kMissingRoms =
    "No ROMs for CM-64 (CM-32L control, PCM, reverb + CM-32P program, 3 waves), CM-32L (control, PCM) or "
    "MT-32 (control v1.04-1.07, PCM)";

const char* loadFailure(SynthModel model) {
  switch (model) {
    case SynthModel::Mt32: return "MT-32 ROMs could not be loaded";
    case SynthModel::Cm32l: return "CM-32L ROMs could not be loaded";
    default: return "CM-64 ROMs could not be loaded";
  }
}

}  // namespace

// The triple buffer lives on the heap so destroy() can swap in a fresh one.
Module::Module()
    : saved_identity_(&cm64sim::builtInIdentity()),
      snapshots_(std::make_unique<platform::TripleBuffer<part_panel::Snapshot>>()) {}

Module::~Module() = default;

SynthModel Module::built_model() const { return SynthModel(made_model_.load(std::memory_order_acquire)); }

SynthModel Module::seen_model() const { return cm64sim::seen_model(seen_roms_.load(std::memory_order_acquire)); }

// The panel's view of a channel: the timbre and program the LA part plays
// on it, or the PCM part's channel on a CM-64.
void Module::from_synth(int channel, part_panel::Part& part) const {
  if (!synth_ || !synth_->la || !synth_->la->control) return;
  const cm64sim::LaState& s = *synth_->la->control->state;
  part_panel::LaView view;
  view.system = s.system;
  for (size_t k = 0; k < 8; ++k) {
    view.timbreTemp[k] = s.timbreTemp[k];
    view.patchTemp[k] = s.patchTemp[k];
  }
  part_panel::fillFromLa(channel, part, view, synth_->model == SynthModel::Cm64);
}

// The file name is unused; the collection is created on the first file that passes the size check.
bool Module::offer(const char*, Bytes&& bytes) {
  if (bytes.empty() || bytes.size() > kFileLimit) return false;
  if (!offered_) offered_ = std::make_unique<Roms>();
  return offered_->add(std::move(bytes)) != 0;
}

void Module::discard_offers() { offered_.reset(); }

Bytes Module::card_of(const synth::FileSource* source) const {
  Bytes image;
  // A missing source or a size outside 1 byte to 1 MiB gives an empty image, meaning no card.
  if (!source || source->size < 1 || source->size > kFileLimit) return image;
  image.resize(size_t(source->size));
  // A failed read or bytes that are no card also give an empty image, so the build goes ahead
  // without a card.
  if (!source->read(source->user, 0, image.data(), image.size()) || !is_option(image)) image.clear();
  return image;
}

bool Module::build(const synth::FileSource* option, const char*& error) {
  // release() hands the collection to create(), which frees it on every path, so `offered_` is
  // null afterwards.
  return create(offered_.release(), card_of(option), error);
}

bool Module::change_option(const synth::FileSource* option, const char*&) {
  // A model without the slot, or a card it cannot take, leaves the engine
  // as it was: it still plays.
  if (synth_) set_card(card_of(option));
  // Always true, and `error` is never touched.
  return true;
}

bool Module::create(Roms* roms, const Bytes& card, const char*& error) {
  // Owning the collection here frees it on every return, the early one included.
  std::unique_ptr<Roms> owned(roms);
  if (synth_) return true;
  cm64sim::RomSet set;
  const cm64sim::RomIdentity* identity = &cm64sim::builtInIdentity();
  if (owned) {
    set = owned->take();
    identity = &owned->identity();
    owned.reset();
  }
  const SynthModel model = cm64sim::modelOf(set);
  if (model == SynthModel::None) {
    error = kMissingRoms;
    return false;
  }
  // A failed load frees the new engine on return and leaves `synth_` as it was.
  auto engine = std::make_unique<cm64sim::Cm64Sim>();
  if (!engine->load(set, card, model, *identity)) {
    error = loadFailure(model);
    return false;
  }
  engine->finish();
  if (model == SynthModel::Cm64) {
    // Only a CM-64 build keeps its ROMs, minus the MT-32 roles, for set_card().
    saved_ = std::move(set);
    for (int role : {cm64sim::Mt32ControlRom, cm64sim::Mt32PcmRom, cm64sim::Mt32ReverbRom}) {
      saved_[size_t(role)].clear();
    }
    saved_identity_ = identity;
  }
  synth_ = std::move(engine);
  made_model_.store(int32_t(model), std::memory_order_release);
  return true;
}

bool Module::notice(const Bytes& bytes) {
  if (bytes.empty() || bytes.size() > kFileLimit) return false;
  cm64sim::RomMatch matches[2];
  const int count = cm64sim::identifyRom(bytes, matches);
  if (count == 0) return false;
  uint32_t mask = 0;
  for (int i = 0; i < count; ++i) mask |= cm64sim::maskOf(cm64sim::builtInIdentity().roms[matches[i].index]);
  // fetch_or lets ROMs noticed by successive calls accumulate until forget() clears them.
  seen_roms_.fetch_or(mask, std::memory_order_acq_rel);
  return true;
}

void Module::forget() { seen_roms_.store(0, std::memory_order_release); }

bool Module::is_option(const Bytes& bytes) const { return is_card(bytes); }

bool Module::stale() const {
  const SynthModel built = built_model();
  const SynthModel seen = seen_model();
  return synth_ && seen != SynthModel::None && seen != built;
}

// Nothing of the engine outlives it: a later build shows its own panel from
// its first picture on.
void Module::destroy() {
  // The engine is freed first, then the rest of the module's state is reset.
  synth_.reset();
  offered_.reset();
  saved_ = cm64sim::RomSet{};
  saved_identity_ = &cm64sim::builtInIdentity();
  tracker_.reset();
  made_model_.store(0, std::memory_order_release);
  // The pending flags are cleared and the triple buffer replaced, so lcd() shows nothing of the
  // old engine once a new one is built.
  snapshot_wanted_.store(0, std::memory_order_release);
  snapshot_ready_.store(0, std::memory_order_release);
  snapshots_ = std::make_unique<platform::TripleBuffer<part_panel::Snapshot>>();
  shown_ = part_panel::Snapshot{};
  meters_ = part_panel::Meters{};
}

bool Module::set_card(const Bytes& card) {
  if (!synth_ || built_model() != SynthModel::Cm64) return false;
  auto engine = std::make_unique<cm64sim::Cm64Sim>();
  // A failed load leaves the current engine playing and the tracker untouched.
  if (!engine->load(saved_, card, SynthModel::Cm64, *saved_identity_)) return false;
  engine->finish();
  // The old engine is freed by this assignment, only after its replacement has loaded.
  synth_ = std::move(engine);
  tracker_.reset();
  return true;
}

const char* Module::name() const {
  SynthModel model = built_model();
  if (model == SynthModel::None) model = seen_model();
  switch (model) {
    case SynthModel::Cm32l: return "CM-32L";
    case SynthModel::Mt32: return "MT-32";
    default: return "CM-64";
  }
}

bool Module::takes_option() const {
  const SynthModel built = built_model();
  if (built != SynthModel::None) return built == SynthModel::Cm64;
  const SynthModel seen = seen_model();
  return seen == SynthModel::Cm64 || seen == SynthModel::None;
}

void Module::midi(const uint8_t* bytes, unsigned length) {
  if (length == 0 || !bytes || !synth_) return;
  uint8_t rewritten[detail::kHandshakeMax];
  const uint8_t* message = detail::oneWayDataSet(bytes, length, rewritten);
  synth_->midi(message, length, 0);
  tracker_.midi(message, length);
}

void Module::render(int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  if (!synth_) {
    std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
    return;
  }
  float left[kPiece];
  float right[kPiece];
  for (int done = 0; done < frames;) {
    const unsigned piece = unsigned(std::min<int>(frames - done, int(kPiece)));
    synth_->process(left, right, piece);
    for (unsigned i = 0; i < piece; ++i) {
      out[2 * (size_t(done) + i)] = detail::outputSample(left[i]);
      out[2 * (size_t(done) + i) + 1] = detail::outputSample(right[i]);
    }
    done += int(piece);
  }
  if (snapshot_wanted_.exchange(0, std::memory_order_acq_rel)) {
    // The callback reads the live engine through from_synth() while the snapshot is filled.
    tracker_.snapshot(snapshots_->back(), [this](int channel, part_panel::Part& part) { from_synth(channel, part); });
    snapshots_->publish();
    snapshot_ready_.store(1, std::memory_order_release);
  }
}

bool Module::lcd(synth_lcd::Frame& frame, unsigned long milliseconds) {
  if (!synth_) return false;
  snapshot_wanted_.store(1, std::memory_order_release);
  if (snapshot_ready_.load(std::memory_order_acquire)) {
    snapshots_->take();
    // The snapshot is copied into `shown_` so it keeps being shown until a newer one arrives.
    shown_ = snapshots_->front();
  }
  part_panel::format(shown_, 1, frame, milliseconds, meters_);
  frame.background = 0xA8E01E;
  frame.unlit_dot = 0x7EA816;
  return true;
}

bool Module::panel(synth::PanelPicture& picture, unsigned long milliseconds) {
  if (!lcd(picture.text, milliseconds)) return false;
  // The picture is always the text panel that lcd() filled.
  picture.tag = synth::PanelPicture::Tag::kText;
  return true;
}

std::unique_ptr<synth::SoundModule> make_module() { return std::make_unique<Module>(); }

Module& default_module() {
  // A function-local static, built on the first call.
  static Module module;
  return module;
}

}  // namespace cm64
