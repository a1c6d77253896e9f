/*
 * Every table forwards to the runtime's file host through counting wrappers that share one State,
 * so a test sees each open, close and write a device made.
 */
#include "support/image_host.h"

#include "runtime/file_host.h"

namespace image_host {

namespace {

State g_state;
x68k_host g_files;
x68k_host g_tables[2];

void* open(const char* path, int mode) {
  void* h = g_files.open(path, mode);
  // Failed opens go uncounted, while every write counts, even one failed on demand.
  if (h) ++g_state.opens;
  return h;
}

void close(void* handle) {
  ++g_state.closes;
  g_files.close(handle);
}

long write(void* handle, const void* data, long length) {
  ++g_state.writes;
  if (g_state.fail_writes) return -1;
  return g_files.write(handle, data, length);
}

int media_ready(const char* path, int64_t offset, uint32_t length) {
  g_state.questions.push_back({path, offset, length});
  if (g_state.not_ready > 0) {
    --g_state.not_ready;
    return 0;
  }
  return 1;
}

}  // namespace

State& state() { return g_state; }

void reset() { g_state = State{}; }

const x68k_host* table(bool media_slot) {
  // Each call reloads the real slots and rewrites the table for that flag, so pointers handed out
  // earlier for the same flag see the new table.
  g_files = mac::file_host();
  x68k_host& t = g_tables[media_slot];
  t = g_files;
  t.open = &open;
  t.close = &close;
  t.write = &write;
  t.media_ready = media_slot ? &media_ready : nullptr;
  return &t;
}

}  // namespace image_host
