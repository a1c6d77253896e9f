#include "synth/mu2000/driver/native_driver.h"

namespace xg {

native_driver::native_driver() {
  // Key-ons queue here on the synth thread; room for every slot several
  // times over keeps a burst from allocating.
  pending_keys.reserve(512);
}

void native_driver::reset() {
  for (auto& row : poly_pressure) {
    for (uint8_t& pressure : row) pressure = 0;
  }
  for (voice& slot : slots) slot = voice{};
  for (part_controls& part : parts) part = part_controls{};
  next_bend_due = kNever;
  next_step_due = 0;
  next_cut_due = kNever;
  now = 0;
  steps_wanted = 0;
  pending_keys.clear();
  key_clock = 0;
  sequence = 0;
  for (uint64_t& due : bend_due) due = 0;
}

}  // namespace xg
