/*
 * Records the voice driver's output by installing lambdas into its callbacks, each recovering the
 * Recorder from the context pointer. Word writes and key-ons are appended to events, stamped with
 * the driver's now. The four query callbacks answer from the test-set script for the slot. The
 * query methods then scan events in recording order.
 */
#include "tests/support/mu2000_driver_recorder.h"

namespace mu2000_driver {

namespace {
Recorder& of(void* context) { return *static_cast<Recorder*>(context); }
}  // namespace

Recorder::Recorder(xg::native_driver& driver) : m_driver(driver) {
  // The first 4096 events append without reallocating the vector.
  events.reserve(4096);
  xg::native_driver::callbacks& calls = driver.calls;
  calls.context = this;
  calls.write_word = [](void* context, int slot, int word, uint16_t value) {
    Recorder& r = of(context);
    r.events.push_back({Event::kWord, r.m_driver.now, slot, word, value, -1, 0});
  };
  calls.key_on_chip = [](void* context, int chip, uint64_t mask) {
    Recorder& r = of(context);
    r.events.push_back({Event::kKeyOn, r.m_driver.now, -1, -1, 0, chip, mask});
  };
  // The slot indexes script directly, so the slots the driver asks about must stay below 128.
  calls.pitch_settled = [](void* context, int slot) { return of(context).script[slot].pitch_settled; };
  calls.still_sounding = [](void* context, int slot) { return of(context).script[slot].still_sounding; };
  calls.above_floor = [](void* context, int slot) { return of(context).script[slot].above_floor; };
  calls.attenuation_of = [](void* context, int slot) { return of(context).script[slot].attenuation; };
}

std::vector<Event> Recorder::words_of(int slot, int word) const {
  std::vector<Event> found;
  for (const Event& e : events) {
    if (e.kind == Event::kWord && e.slot == slot && (word < 0 || e.word == word)) found.push_back(e);
  }
  return found;
}

std::vector<Event> Recorder::key_ons() const {
  std::vector<Event> found;
  for (const Event& e : events) {
    if (e.kind == Event::kKeyOn) found.push_back(e);
  }
  return found;
}

int Recorder::times_keyed(int slot) const {
  int count = 0;
  for (const Event& e : events) {
    // A key-on carries one 64-bit mask per chip, so slot 70 counts when chip is 1 and mask bit 6
    // is set.
    if (e.kind == Event::kKeyOn && e.chip == slot / 64 && ((e.mask >> (slot % 64)) & 1)) ++count;
  }
  return count;
}

int Recorder::last_word(int slot, int word) const {
  int value = -1;
  for (const Event& e : events) {
    // The value keeps being overwritten, so the latest matching write wins, and -1 remains when
    // none was recorded.
    if (e.kind == Event::kWord && e.slot == slot && e.word == word) value = e.value;
  }
  return value;
}

}  // namespace mu2000_driver
