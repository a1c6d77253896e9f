// Commands from any thread to the emulator thread: each one a function object
// that runs at the start of the next emulated frame, in posting order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace mac {

class CommandQueue {
 public:
  using Command = std::function<void()>;

  // Any thread. Never waits on the emulator thread: the lock is held only to
  // append, or to swap the whole array out.
  void post(Command command);

  // Emulator thread (or the stopping main thread once the emulator thread is
  // gone): runs every command posted so far, in order, outside the lock. A
  // command posted meanwhile waits for the next drain. Returns how many ran.
  uint32_t drain();

  uint32_t posted() const { return posted_.load(std::memory_order_acquire); }
  uint32_t done() const { return done_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::vector<Command> queue_;
  // The drained array, kept so its storage is reused instead of reallocated.
  std::vector<Command> running_;
  std::atomic<uint32_t> posted_{0};
  std::atomic<uint32_t> done_{0};
};

}  // namespace mac
