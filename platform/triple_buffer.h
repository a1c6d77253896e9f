// Triple buffer: hands the newest whole value from one writer thread to one
// reader thread without either ever waiting or seeing a half-written value.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Three slots: the writer fills one, the reader holds one, the third sits in
// the shared index word between them. The word's low two bits name that
// slot; bit 2 says it holds a value the reader has not taken yet. Both sides
// trade their slot for the shared one with one atomic exchange, so the
// writer never touches the reader's slot. When the writer publishes twice
// before the reader takes, the older value is simply overwritten.
template <typename T>
class TripleBuffer {
 public:
  constexpr TripleBuffer() = default;
  TripleBuffer(const TripleBuffer&) = delete;
  TripleBuffer& operator=(const TripleBuffer&) = delete;

  // Writer: the slot to fill next.
  T& back() { return slots_[writer_]; }

  // Writer: hands the filled slot over and takes the shared one back.
  void publish() {
    uint32_t old = shared_.exchange(writer_ | kFresh, std::memory_order_acq_rel);
    writer_ = old & kSlotMask;
  }

  // Reader: takes the newest published slot when there is one the reader
  // has not taken yet; returns whether the reader's slot changed.
  bool take() {
    if (!(shared_.load(std::memory_order_acquire) & kFresh)) return false;
    uint32_t old = shared_.exchange(reader_, std::memory_order_acq_rel);
    reader_ = old & kSlotMask;
    return true;
  }

  // Reader: the slot it holds (all zero before the first take).
  const T& front() const { return slots_[reader_]; }

 private:
  static constexpr uint32_t kSlotMask = 3;
  static constexpr uint32_t kFresh = 4;

  T slots_[3]{};
  std::atomic<uint32_t> shared_{1};
  uint32_t writer_ = 0;
  uint32_t reader_ = 2;
};

}  // namespace platform
