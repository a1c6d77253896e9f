#include <algorithm>

#include "synth/mu2000/driver/native_driver.h"

namespace xg {

void native_driver::tick(uint64_t t) {
  now = t;

  if (!pending_keys.empty()) {
    slot_bits due;
    auto kept = pending_keys.begin();
    for (auto it = pending_keys.begin(); it != pending_keys.end(); ++it) {
      if (it->due <= t) {
        due.low |= it->slots.low;
        due.high |= it->slots.high;
      } else {
        *kept++ = *it;
      }
    }
    pending_keys.erase(kept, pending_keys.end());
    if (!due.empty()) key_on(due);
  }

  if (t >= next_cut_due) {
    uint64_t next = kNever;
    for (int s = 0; s < kSlots; ++s) {
      voice& v = slots[s];
      if (v.cut_deadline == 0) continue;
      if (v.cut_deadline <= t) {
        v.cut_deadline = 0;
        write(s, 7, uint16_t(0xF000 | (note_att(v, v.part) & 0xFF)));
        v.released = 0;
        v.sounding = 0;
      } else {
        next = std::min(next, v.cut_deadline);
      }
    }
    next_cut_due = next;
  }
}

}  // namespace xg
