/*
 * Points the machine's host slots at the most recently constructed Host that is still alive. The
 * static Slots functions read g_current and ignore their input while it is null. A Host registers
 * itself on construction and clears the pointer on destruction only if it still holds it.
 */
#include "tests/support/machine_host.h"

#include "runtime/file_host.h"

namespace machine_host {

namespace {
Host* g_current = nullptr;
// There is one table per midi/audio option pair, so tables handed out for different options keep
// their own choice of slots.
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

Host::Host(Options options) : options_(options) { g_current = this; }

Host::~Host() {
  if (g_current == this) g_current = nullptr;
}

const x68k_host* Host::table() const {
  x68k_host& t = g_table_with[options_.midi][options_.audio];
  // Starts from the runtime's file slots, then overrides the clock and log slots with the ones
  // below.
  t = mac::file_host();
  t.micros = &Slots::micros;
  t.log = &Slots::log;
  t.midi = options_.midi ? &Slots::midi : nullptr;
  t.audio = options_.audio ? &Slots::audio : nullptr;
  return &t;
}

}  // namespace machine_host
