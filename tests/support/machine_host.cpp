#include "tests/support/machine_host.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "runtime/file_host.h"
#include "tests/support/file_bytes.h"

namespace machine_host {

namespace {
Host* g_current = nullptr;
x68k_host g_table_with[2][2];  // [midi][audio]
}  // namespace

struct Slots {
  static long micros() { return g_current ? long(g_current->micros_) : 0; }
  static void log(const char* text) {
    if (g_current) g_current->log.emplace_back(text);
  }
  static void midi(const unsigned char* bytes, int length) {
    if (g_current) g_current->midi.emplace_back(bytes, bytes + length);
  }
  static void audio(const int16_t* frames, int count) {
    if (!g_current) return;
    g_current->audio_chunks.push_back(count);
    g_current->audio.insert(g_current->audio.end(), frames, frames + 2 * count);
  }
};

TempDir::TempDir() {
  char pattern[] = "/tmp/yantu-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders made by a test must not survive it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  file_bytes::write(file(name), bytes);
}

std::vector<uint8_t> TempDir::read(const std::string& name) const { return file_bytes::read(file(name)); }

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

Host::Host(Options options) : options_(options) { g_current = this; }

Host::~Host() {
  if (g_current == this) g_current = nullptr;
}

const x68k_host* Host::table() const {
  x68k_host& t = g_table_with[options_.midi][options_.audio];
  t = mac::file_host();
  t.micros = &Slots::micros;
  t.log = &Slots::log;
  t.midi = options_.midi ? &Slots::midi : nullptr;
  t.audio = options_.audio ? &Slots::audio : nullptr;
  return &t;
}

}  // namespace machine_host
