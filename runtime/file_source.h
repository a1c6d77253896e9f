// A host file opened for a sound module to read piece by piece, as a
// synth::FileSource that lives as long as this object.
#pragma once

#include <cstdio>
#include <string>

#include "synth/sound_module.h"

namespace mac {

class OpenFileSource {
 public:
  // An empty path, or one that does not open, gives no source, silently.
  // `wanted`, when given, is asked before every read: once it says no, the
  // reads fail, so a load nobody waits for stops early.
  OpenFileSource(const std::string& path, bool (*wanted)());
  ~OpenFileSource();
  OpenFileSource(const OpenFileSource&) = delete;
  OpenFileSource& operator=(const OpenFileSource&) = delete;

  // Null when the file is not open.
  const synth::FileSource* source() const { return file_ ? &source_ : nullptr; }

 private:
  static bool read(void* user, uint64_t offset, void* destination, size_t length);

  bool (*wanted_)();
  FILE* file_ = nullptr;
  synth::FileSource source_{};
};

}  // namespace mac
