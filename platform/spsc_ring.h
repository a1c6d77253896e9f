// Single-producer single-consumer ring: the one lock-free hand-over between
// two threads that both run without waiting on each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace platform {

// Items are counted by two free-running 32-bit indices that wrap at 2^32;
// item i lives in slot i mod Capacity, so fill = write - read stays right
// across the wrap as long as Capacity is a power of two.
//
// Each side writes only its own index, after its copy of the items (release),
// and reads the other side's index with acquire ordering. The read index sits
// alone on its cache line, the write index on the next, the items from byte
// 128 on, so the two sides never share a written line.
//
// A producer that must throw away what the consumer has not taken (a
// stalled or absent consumer) never touches the read index: it asks the
// consumer to skip everything written so far, and the consumer does so the
// next time it serves the ring, before it reads.
template <typename T, uint32_t Capacity>
class alignas(64) SpscRing {
  static_assert(Capacity != 0 && (Capacity & (Capacity - 1)) == 0,
                "the index mask needs a power-of-two capacity");
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr uint32_t kCapacity = Capacity;

  constexpr SpscRing() = default;
  // Both indices start at `start`; tests use it to cross the 2^32 wrap.
  explicit constexpr SpscRing(uint32_t start) : read_(start), write_(start) {}

  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Items written and not yet taken. Either side may ask.
  uint32_t fill() const {
    uint32_t read = read_.load(std::memory_order_acquire);
    return write_.load(std::memory_order_acquire) - read;
  }

  uint32_t read_index() const { return read_.load(std::memory_order_acquire); }
  uint32_t write_index() const { return write_.load(std::memory_order_acquire); }

  // Producer: copies min(count, free) items and publishes them; returns how
  // many were taken. What does not fit is the caller's to drop.
  uint32_t write(const T* items, uint32_t count) {
    uint32_t write = write_.load(std::memory_order_relaxed);
    uint32_t free = Capacity - (write - read_.load(std::memory_order_acquire));
    uint32_t n = count < free ? count : free;
    copy_in(write, items, n);
    write_.store(write + n, std::memory_order_release);
    return n;
  }

  // Producer: writes two runs of items as one record, published at once, or
  // nothing when they do not fit together; returns whether it wrote. The
  // consumer never sees the head of a record without its body.
  bool write_record(const T* head, uint32_t head_count, const T* body, uint32_t body_count) {
    uint32_t write = write_.load(std::memory_order_relaxed);
    uint32_t free = Capacity - (write - read_.load(std::memory_order_acquire));
    if (uint64_t{head_count} + body_count > free) return false;
    copy_in(write, head, head_count);
    copy_in(write + head_count, body, body_count);
    write_.store(write + head_count + body_count, std::memory_order_release);
    return true;
  }

  // Producer: asks the consumer to drop every item written up to now.
  void request_skip() {
    skip_.store(kSkipPending | write_.load(std::memory_order_relaxed),
                std::memory_order_release);
  }

  // Consumer: copies up to `count` of the oldest items out and releases their
  // slots; returns how many were copied.
  uint32_t read(T* items, uint32_t count) {
    uint32_t read = read_.load(std::memory_order_relaxed);
    uint32_t fill = write_.load(std::memory_order_acquire) - read;
    uint32_t n = count < fill ? count : fill;
    uint32_t at = read & (Capacity - 1);
    uint32_t first = Capacity - at < n ? Capacity - at : n;
    std::memcpy(items, items_ + at, sizeof(T) * first);
    std::memcpy(items + first, items_, sizeof(T) * (n - first));
    read_.store(read + n, std::memory_order_release);
    return n;
  }

  // Consumer: the oldest item, left in place, or null when there is none.
  // For a consumer that decides by an item whether to take it yet.
  const T* front() const {
    uint32_t read = read_.load(std::memory_order_relaxed);
    if (write_.load(std::memory_order_acquire) == read) return nullptr;
    return &items_[read & (Capacity - 1)];
  }

  // Consumer: releases the oldest item's slot; only after front() gave one.
  void pop() { read_.store(read_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  // Consumer: carries out a pending skip request; returns the items dropped.
  uint32_t serve_skip() {
    uint64_t request = skip_.exchange(0, std::memory_order_acquire);
    if (!(request & kSkipPending)) return 0;
    uint32_t to = static_cast<uint32_t>(request);
    uint32_t read = read_.load(std::memory_order_relaxed);
    uint32_t fill = write_.load(std::memory_order_acquire) - read;
    // The request names a write index the consumer may already have passed.
    uint32_t ahead = to - read;
    if (ahead == 0 || ahead > fill) return 0;
    read_.store(to, std::memory_order_release);
    return ahead;
  }

 private:
  static constexpr uint64_t kSkipPending = uint64_t{1} << 32;

  // Copies n items to the slots of free-running index `index` onwards.
  void copy_in(uint32_t index, const T* items, uint32_t n) {
    uint32_t at = index & (Capacity - 1);
    uint32_t first = Capacity - at < n ? Capacity - at : n;
    std::memcpy(items_ + at, items, sizeof(T) * first);
    std::memcpy(items_, items + first, sizeof(T) * (n - first));
  }

  alignas(64) std::atomic<uint32_t> read_{0};
  alignas(64) std::atomic<uint32_t> write_{0};
  alignas(64) T items_[Capacity]{};
  alignas(64) std::atomic<uint64_t> skip_{0};
};

}  // namespace platform
