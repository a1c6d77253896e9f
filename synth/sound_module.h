// A sound module as the synth host drives it: the host offers the files of
// the module's folder, builds, hands MIDI in, pulls 48 kHz stereo out and
// shows the panel picture; it knows no module by name. Everything runs on
// the synth thread unless a call says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "synth/synth_lcd_frame.h"

namespace synth {

using Bytes = std::vector<uint8_t>;

// A dot-matrix panel of 48 character cells. Cells 0-23 are the top display
// row from left to right, 24-47 the bottom row; each holds 8 rows from the
// top, bits 4-0 the five dots from the left. The contrast byte, 1-8, is the
// panel's contrast setting plus one.
struct DotPicture {
  uint8_t cells[48][8];
  uint8_t contrast;
};
static_assert(sizeof(DotPicture) == 48 * 8 + 1);

// One panel picture: a text frame (drawn by the text-panel renderer) or a
// dot picture, told apart by the tag; the other member is left as it was.
struct PanelPicture {
  enum class Tag : uint8_t { kNone, kText, kDots };
  Tag tag = Tag::kNone;
  synth_lcd::Frame text;
  DotPicture dots;
};

// A file read piece by piece: `read` fills `destination` with `length`
// bytes from byte `offset` and returns true only when exactly that many
// were read. The reader may refuse once the host has lost interest.
struct FileSource {
  void* user;
  bool (*read)(void* user, uint64_t offset, void* destination, size_t length);
  uint64_t size;
};

// What a module can be given besides its ROMs, and where the host finds the
// candidates.
struct OptionKind {
  enum Value : uint8_t { kNone, kWaves, kCard };
  Value value = kNone;
  // The folder under the data folder holding the candidates; null for the
  // module's own folder.
  const char* folder = nullptr;
  // Candidates by name ending (any case); null: by content (`is_option`).
  const char* suffix = nullptr;
};

class SoundModule {
 public:
  virtual ~SoundModule() = default;

  // The name in the module list; any thread. It may follow the files the
  // module noticed (`notice`) before a build and the model built after it.
  virtual const char* name() const = 0;
  // The folder under the data folder that holds the module's files.
  virtual const char* folder() const = 0;

  // --- Building ---------------------------------------------------------------
  // The largest file worth reading for `offer`.
  virtual uint32_t file_limit() const = 0;
  // False when the module kept what it needs from an earlier build, so the
  // host need not offer the folder's files again.
  virtual bool wants_files() const { return true; }
  // One file of the module's folder, in the folder's byte order of names; the
  // module keeps it when it is of use (true) and leaves it otherwise.
  virtual bool offer(const char* file_name, Bytes&& bytes) = 0;
  // Drops what was offered: the host gave the load up.
  virtual void discard_offers() = 0;
  // Builds the engine from what was offered, with the option (null: none);
  // true at once when an engine exists. False with a message in `error`
  // (which may stay empty) otherwise; what was offered is spent either way.
  virtual bool build(const FileSource* option, const char*& error) = 0;
  // Gives the built engine another option (null: none). False when that left
  // no engine (with a message in `error`); a module without an engine
  // returns true and changes nothing.
  virtual bool change_option(const FileSource* option, const char*& error) = 0;
  // Frees the engine and everything of it: a later build starts afresh.
  virtual void destroy() = 0;

  // --- Playing -----------------------------------------------------------------
  virtual void midi(const uint8_t* bytes, unsigned length) = 0;
  // Interleaved 16-bit stereo frames at 48 kHz; silence without an engine.
  virtual void render(int16_t* out, int frames) = 0;
  // The newest panel picture; false, with `picture` untouched, while there
  // is none. User-interface thread, while the host builds nothing.
  virtual bool panel(PanelPicture& picture, unsigned long milliseconds) = 0;
  // An engine exists and has met no fault that silenced it.
  virtual bool plays() const = 0;
  virtual int voices_in_use() const = 0;
  // A word for the status line while the module plays (why its option was
  // set aside), or "".
  virtual const char* note() const { return ""; }

  // --- Options and the files present ---------------------------------------------
  virtual OptionKind option_kind() const { return OptionKind{}; }
  // Whether the bytes are an option candidate (for kinds found by content).
  // Any thread.
  virtual bool is_option(const Bytes&) const { return false; }
  // Whether the module, as built or as the files present call for, takes
  // its option. Any thread.
  virtual bool takes_option() const { return option_kind().value != OptionKind::kNone; }
  // Whether the module follows the files present between builds (then the
  // host offers each to `notice` at every rescan, after `forget`).
  virtual bool notices_files() const { return false; }
  // Any thread; false when the bytes are nothing the module recognises.
  virtual bool notice(const Bytes&) { return false; }
  virtual void forget() {}
  // The files noticed call for another engine than the one built.
  virtual bool stale() const { return false; }
};

}  // namespace synth
