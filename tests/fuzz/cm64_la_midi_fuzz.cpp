// libFuzzer target: any bytes as MIDI to the LA part of a CM-32L built from
// the synthetic ROMs. The input is cut into runs (the first byte of each
// piece gives its length and the gap before it) and pushed through the
// pacer, the parser and the firmware routines while blocks render. The
// firmware's bookkeeping must hold after every message, and nothing may be
// allocated once the part is built.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "support/la_invariants.h"
#include "support/la_rig.h"

namespace {

thread_local uint64_t allocations = 0;
thread_local bool counting = false;

struct Checker : cm64sim::LaObserver {
  const cm64sim::LaState* state = nullptr;
  void messageDone(uint64_t, const cm64sim::LaMessage&) override {
    const std::string failure = la_invariants::check(*state);
    if (!failure.empty()) {
      std::fprintf(stderr, "invariant broken: %s\n", failure.c_str());
      std::abort();
    }
  }
};

}  // namespace

void* operator new(size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static la_rig::Rig* rig = [] {
    auto* r = new la_rig::Rig(false);
    static Checker checker;
    checker.state = &r->state();
    r->sim.scheduler->observer = &checker;
    return r;
  }();
  cm64sim::Cm32lSim& sim = rig->sim;
  sim.scheduler->reset();
  sim.clock = 0;
  float l[32], r[32];
  counting = true;
  allocations = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t head = data[at++];
    const size_t length = std::min<size_t>(1 + (head & 15), size - at);
    if (length == 0) break;
    sim.scheduler->pacer.push(std::span<const uint8_t>(data + at, length), sim.clock + 32);
    at += length;
    for (int block = 0; block <= (head >> 4); ++block) sim.render(l, r, 32);
  }
  for (int block = 0; block < 64; ++block) sim.render(l, r, 32);
  counting = false;
  if (allocations != 0) {
    std::fprintf(stderr, "%llu allocations while playing\n", static_cast<unsigned long long>(allocations));
    std::abort();
  }
  const std::string failure = la_invariants::check(rig->state());
  if (!failure.empty()) {
    std::fprintf(stderr, "invariant broken: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
