#include "machine/scheduler.h"

#include <algorithm>
#include <bit>

namespace x68k {

void Scheduler::clear(uint64_t (*elapsed)(void*), void (*end_slice_hook)(void*), void* user) {
  for (Slot& s : slots_) s = Slot{nullptr, nullptr, kIdle, 0};
  count_ = 0;
  armed_bits_ = 0;
  now_ps_ = 0;
  in_slice_ = false;
  slice_end_ps_ = 0;
  elapsed_ = elapsed;
  end_slice_ = end_slice_hook;
  user_ = user;
  earliest_ps_ = kIdle;
}

int Scheduler::add(Handler on_event, void* context) {
  // 27 slots are taken by this machine's devices; no bound check is needed.
  const int slot = count_++;
  slots_[slot] = Slot{on_event, context, kIdle, 0};
  return slot;
}

void Scheduler::arm(int slot, uint64_t deadline_ps, int param) {
  slots_[slot].deadline_ps = deadline_ps;
  slots_[slot].param = param;
  armed_bits_ |= 1u << slot;
  if (deadline_ps < earliest_ps_) earliest_ps_ = deadline_ps;
  // An event due inside the running slice ends the slice after the current
  // instruction, so the event runs on time.
  if (in_slice_ && deadline_ps < slice_end_ps_ && end_slice_) {
    slice_end_ps_ = deadline_ps;
    end_slice_(user_);
  }
}

void Scheduler::disarm(int slot) {
  const uint64_t old = slots_[slot].deadline_ps;
  slots_[slot].deadline_ps = kIdle;
  armed_bits_ &= ~(1u << slot);
  if (old == earliest_ps_) recompute_earliest();
}

void Scheduler::recompute_earliest() {
  uint64_t earliest = kIdle;
  for (uint32_t bits = armed_bits_; bits != 0; bits &= bits - 1)
    earliest = std::min(earliest, slots_[std::countr_zero(bits)].deadline_ps);
  earliest_ps_ = earliest;
}

void Scheduler::dispatch(uint64_t target_ps) {
  while (earliest_ps_ <= target_ps) {
    // One pass finds the earliest slot (the lowest among equals) and the
    // earliest of the others, which is the new cache once it has run.
    int pick = -1;
    uint64_t best = kIdle;
    uint64_t next = kIdle;
    for (uint32_t bits = armed_bits_; bits != 0; bits &= bits - 1) {
      const int i = std::countr_zero(bits);
      const uint64_t d = slots_[i].deadline_ps;
      // Without branches, which the ever-changing order of the deadlines
      // would mispredict: a new best hands the old one on as the next.
      next = std::min(next, std::max(best, d));
      pick = d < best ? i : pick;
      best = std::min(best, d);
    }
    if (pick < 0) {
      // Only a stale cache was below the target.
      earliest_ps_ = kIdle;
      break;
    }
    // The cache may have been lower than every real deadline, so the picked
    // event can lie past the target; it runs all the same and moves the clock.
    now_ps_ = std::max(now_ps_, best);
    Slot& s = slots_[pick];
    s.deadline_ps = kIdle;
    armed_bits_ &= ~(1u << pick);
    earliest_ps_ = next;
    s.handler(s.context, s.param);
  }
  now_ps_ = std::max(now_ps_, target_ps);
}

}  // namespace x68k
