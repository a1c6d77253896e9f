// The machine's one clock: picoseconds since init and a fixed table of event
// slots. Devices take their slots once, at attach time; the slot index breaks
// ties between events due at the same picosecond, so registration order is
// behaviour.
#pragma once

#include <cstdint>

namespace x68k {

class Scheduler {
 public:
  static constexpr int kSlots = 32;
  static constexpr uint64_t kIdle = ~uint64_t{0};

  using Handler = void (*)(void* context, int param);

  // Empties the table and sets the clock to 0. elapsed() and end_slice() let
  // the clock follow the CPU inside a slice; both take `user`.
  void clear(uint64_t (*elapsed)(void*), void (*end_slice_hook)(void*), void* user);

  // Takes the next free slot; returns its index.
  int add(Handler on_event, void* context);
  void arm(int slot, uint64_t deadline_ps, int param);
  void disarm(int slot);
  bool armed(int slot) const { return slots_[slot].deadline_ps != kIdle; }
  uint64_t deadline_ps(int slot) const { return slots_[slot].deadline_ps; }
  int count() const { return count_; }
  Handler handler(int slot) const { return slots_[slot].handler; }
  void* context(int slot) const { return slots_[slot].context; }

  // The time a device sees: the scheduler's time plus the CPU time already
  // run in the current slice.
  uint64_t current_ps() const {
    if (in_slice_ && elapsed_) return now_ps_ + elapsed_(user_);
    return now_ps_;
  }
  uint64_t now_ps() const { return now_ps_; }
  uint64_t earliest_ps() const { return earliest_ps_; }

  // Runs every event due at or before target_ps, earliest first, lowest slot
  // first among equals; afterwards the clock stands at least at target_ps.
  void dispatch(uint64_t target_ps);

  // A CPU slice runs from now until slice_end_ps unless an earlier event is
  // armed meanwhile.
  void begin_slice(uint64_t slice_end_ps) {
    in_slice_ = true;
    slice_end_ps_ = slice_end_ps;
  }
  void end_slice() { in_slice_ = false; }
  bool in_slice() const { return in_slice_; }
  uint64_t slice_end_ps() const { return slice_end_ps_; }

 private:
  struct Slot {
    Handler handler;
    void* context;
    uint64_t deadline_ps;
    int param;
  };

  void recompute_earliest();

  Slot slots_[kSlots] = {};
  int count_ = 0;
  // Bit i set while slot i may hold a deadline: the scans look at these
  // slots only, in index order, so most of the table's idle slots cost
  // nothing. A set bit over an idle deadline is harmless.
  uint32_t armed_bits_ = 0;
  uint64_t now_ps_ = 0;
  bool in_slice_ = false;
  uint64_t slice_end_ps_ = 0;
  uint64_t (*elapsed_)(void*) = nullptr;
  void (*end_slice_)(void*) = nullptr;
  void* user_ = nullptr;
  // Never above the smallest real deadline, but may lie below it after a
  // slot was re-armed later.
  uint64_t earliest_ps_ = kIdle;
};

}  // namespace x68k
