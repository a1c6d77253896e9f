// The CM-64 module front: at most one engine, the ROMs a rescan has seen,
// the part tracker and the panel hand-off. The synth thread builds, drives
// and destroys the engine; the rescan and the user interface see only
// atomics, pure functions and the triple buffer, so they never wait for it.
#include "synth/cm64/cm64.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>

#include "platform/triple_buffer.h"
#include "synth/cm64/cm64_sim.h"
#include "synth/cm64/front_detail.h"
#include "synth/cm64/front_roms.h"
#include "synth/cm64/part_panel.h"
#include "synth/cm64/pcm/cm32p_rom.h"

namespace cm64 {

namespace {

using cm64sim::SynthModel;

// 1 MiB cap on any one file, checked by add_rom and note_rom before anything else is done with the
// bytes.
constexpr size_t kFileLimit = 1048576;
// Render chunk size in frames; it also sizes the stack buffers in render().
constexpr unsigned kPiece = 96;

constexpr const char* kMissingRoms =
    "No ROMs for CM-64 (CM-32L control, PCM, reverb + CM-32P program, 3 waves), CM-32L (control, PCM) or "
    "MT-32 (control v1.04-1.07, PCM)";

// The single engine, reached only from the synth thread: create() installs it, set_card() replaces
// it and destroy() frees it.
cm64sim::Cm64Sim* synth = nullptr;
// The built SynthModel as an int, with 0 after destroy() meaning none; other threads read the
// model from here without touching `synth`.
std::atomic<int32_t> made_model{0};
// Bit mask that note_rom() ORs into and seen_model() decodes into a model.
std::atomic<uint32_t> seen_roms{0};
// Set by lcd() and consumed by render(), which then writes one snapshot.
std::atomic<uint32_t> snapshot_wanted{0};
// ROMs of the last CM-64 build, minus the MT-32 roles, for set_card() to rebuild from.
cm64sim::RomSet saved;
const cm64sim::RomIdentity* saved_identity = &cm64sim::builtInIdentity();
part_panel::Tracker tracker;
platform::TripleBuffer<part_panel::Snapshot> snapshots;
// Set by render() once it has published a snapshot; while it is set, lcd() takes the newest one.
std::atomic<uint32_t> snapshot_ready{0};

const char* loadFailure(SynthModel model) {
  switch (model) {
    case SynthModel::Mt32: return "MT-32 ROMs could not be loaded";
    case SynthModel::Cm32l: return "CM-32L ROMs could not be loaded";
    default: return "CM-64 ROMs could not be loaded";
  }
}

// The acquire load pairs with create()'s release store, which happens after `synth` is set.
SynthModel builtModel() { return SynthModel(made_model.load(std::memory_order_acquire)); }

SynthModel seenModel() { return cm64sim::seen_model(seen_roms.load(std::memory_order_acquire)); }

// The panel's view of a channel: the timbre and program the LA part plays
// on it, or the PCM part's channel on a CM-64.
void fromSynth(int channel, part_panel::Part& part) {
  // Without an engine, LA part or control, the part is left as the tracker filled it.
  if (!synth || !synth->la || !synth->la->control) return;
  const cm64sim::LaState& s = *synth->la->control->state;
  part_panel::LaView view;
  view.system = s.system;
  for (size_t k = 0; k < 8; ++k) {
    view.timbreTemp[k] = s.timbreTemp[k];
    view.patchTemp[k] = s.patchTemp[k];
  }
  // The last argument tells fillFromLa whether the engine is a CM-64.
  part_panel::fillFromLa(channel, part, view, synth->model == SynthModel::Cm64);
}

}  // namespace

Roms* new_roms() { return new Roms; }

void delete_roms(Roms* roms) { delete roms; }

bool add_rom(Roms* roms, Bytes&& bytes) {
  // A null collection, an empty file or one over 1 MiB is rejected before it is moved; add()
  // returns nonzero when it keeps the file.
  if (!roms || bytes.empty() || bytes.size() > kFileLimit) return false;
  return roms->add(std::move(bytes)) != 0;
}

bool create(Roms* roms, const Bytes& card, const char*& error) {
  // When an engine already exists, the collection is still freed, the card is ignored and the
  // result is true.
  if (synth) {
    delete roms;
    return true;
  }
  cm64sim::RomSet set;
  // With no collection, an empty set and the built-in identity go to modelOf().
  const cm64sim::RomIdentity* identity = &cm64sim::builtInIdentity();
  if (roms) {
    set = roms->take();
    identity = &roms->identity();
    delete roms;
  }
  const SynthModel model = cm64sim::modelOf(set);
  if (model == SynthModel::None) {
    error = kMissingRoms;
    return false;
  }
  // The engine is loaded before it is installed, so a failed load leaves `synth` null.
  auto* engine = new cm64sim::Cm64Sim;
  if (!engine->load(set, card, model, *identity)) {
    delete engine;
    error = loadFailure(model);
    return false;
  }
  engine->finish();
  // Only a CM-64 build keeps its ROMs, since set_card() only rebuilds that model; the MT-32 roles
  // are cleared from the kept set.
  if (model == SynthModel::Cm64) {
    saved = std::move(set);
    for (int role : {cm64sim::Mt32ControlRom, cm64sim::Mt32PcmRom, cm64sim::Mt32ReverbRom}) {
      saved[size_t(role)].clear();
    }
    saved_identity = identity;
  }
  synth = engine;
  made_model.store(int32_t(model), std::memory_order_release);
  return true;
}

bool note_rom(const Bytes& bytes) {
  if (bytes.empty() || bytes.size() > kFileLimit) return false;
  // identifyRom() reports up to two matches, as for a 1 MiB file holding two recognised halves.
  cm64sim::RomMatch matches[2];
  const int count = cm64sim::identifyRom(bytes, matches);
  if (count == 0) return false;
  uint32_t mask = 0;
  for (int i = 0; i < count; ++i) mask |= cm64sim::maskOf(cm64sim::builtInIdentity().roms[matches[i].index]);
  // fetch_or lets ROMs from successive note_rom() calls accumulate until forget_roms() clears
  // them.
  seen_roms.fetch_or(mask, std::memory_order_acq_rel);
  return true;
}

void forget_roms() { seen_roms.store(0, std::memory_order_release); }

bool is_card(const Bytes& bytes) {
  cm64sim::RomMatch matches[2];
  // A file that matches any known ROM is never treated as a card.
  if (cm64sim::identifyRom(bytes, matches) != 0) return false;
  return cm64sim::pcm::isKnownCard(bytes);
}

bool stale() {
  const SynthModel built = builtModel();
  const SynthModel seen = seenModel();
  // True only when an engine exists and the recorded ROMs name a different, non-none model.
  return synth && seen != SynthModel::None && seen != built;
}

void destroy() {
  delete synth;
  synth = nullptr;
  saved = cm64sim::RomSet{};
  saved_identity = &cm64sim::builtInIdentity();
  tracker.reset();
  made_model.store(0, std::memory_order_release);
}

bool set_card(const Bytes& card) {
  if (!synth || builtModel() != SynthModel::Cm64) return false;
  // The replacement is loaded from `saved` before the old engine is freed, so a failed load leaves
  // the old engine playing.
  auto* engine = new cm64sim::Cm64Sim;
  if (!engine->load(saved, card, SynthModel::Cm64, *saved_identity)) {
    delete engine;
    return false;
  }
  engine->finish();
  delete synth;
  // The tracker is reset because the new engine starts from its power-on state.
  tracker.reset();
  synth = engine;
  return true;
}

const char* model_name() {
  SynthModel model = builtModel();
  if (model == SynthModel::None) model = seenModel();
  switch (model) {
    case SynthModel::Cm32l: return "CM-32L";
    case SynthModel::Mt32: return "MT-32";
    default: return "CM-64";
  }
}

bool has_card_slot() {
  const SynthModel built = builtModel();
  if (built != SynthModel::None) return built == SynthModel::Cm64;
  const SynthModel seen = seenModel();
  // Before any build, an unknown set also reports a slot, matching model_name()'s "CM-64" default.
  return seen == SynthModel::Cm64 || seen == SynthModel::None;
}

void midi(const uint8_t* bytes, unsigned length) {
  if (length == 0 || !bytes || !synth) return;
  // oneWayDataSet() returns either `bytes` or this rewritten copy; the length passed on stays the
  // same.
  uint8_t rewritten[detail::kHandshakeMax];
  const uint8_t* message = detail::oneWayDataSet(bytes, length, rewritten);
  synth->midi(message, length, 0);
  // The tracker sees exactly the message the engine received.
  tracker.midi(message, length);
}

void render(int16_t* out, int frames) {
  if (!out || frames <= 0) return;
  if (!synth) {
    std::memset(out, 0, sizeof(int16_t) * 2 * size_t(frames));
    return;
  }
  float left[kPiece];
  float right[kPiece];
  for (int done = 0; done < frames;) {
    // Chunks of at most 96 frames; 200 frames, for example, run as 96, 96 and 8.
    const unsigned piece = unsigned(std::min<int>(frames - done, int(kPiece)));
    synth->process(left, right, piece);
    for (unsigned i = 0; i < piece; ++i) {
      out[2 * (size_t(done) + i)] = detail::outputSample(left[i]);
      out[2 * (size_t(done) + i) + 1] = detail::outputSample(right[i]);
    }
    done += int(piece);
  }
  // exchange() clears the request, so each request from lcd() produces one snapshot at the end of
  // a render.
  if (snapshot_wanted.exchange(0, std::memory_order_acq_rel)) {
    tracker.snapshot(snapshots.back(), fromSynth);
    snapshots.publish();
    snapshot_ready.store(1, std::memory_order_release);
  }
}

bool lcd(synth_lcd::Frame& frame, unsigned long milliseconds) {
  // Static, so the last snapshot taken is shown again whenever no newer one is ready.
  static part_panel::Snapshot s;
  if (!synth) return false;
  snapshot_wanted.store(1, std::memory_order_release);
  if (snapshot_ready.load(std::memory_order_acquire)) {
    snapshots.take();
    s = snapshots.front();
  }
  part_panel::format(s, 1, frame, milliseconds);
  // The green panel background and unlit-dot colours.
  frame.background = 0xA8E01E;
  frame.unlit_dot = 0x7EA816;
  return true;
}

bool ready() { return synth != nullptr; }

int voices_in_use() { return 0; }

}  // namespace cm64
