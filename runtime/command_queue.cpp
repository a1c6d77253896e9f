/*
 * post appends under the mutex; drain swaps the whole pending array out, runs it unlocked in
 * posting order, then adds the count to done_.
 */
#include "runtime/command_queue.h"

#include <utility>

namespace mac {

void CommandQueue::post(Command command) {
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(command));
  posted_.fetch_add(1, std::memory_order_release);
}

uint32_t CommandQueue::drain() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.swap(queue_);
  }
  for (Command& command : running_) command();
  uint32_t ran = static_cast<uint32_t>(running_.size());
  // Added only after the commands ran, so when done() equals posted() no posted command is still
  // waiting.
  done_.fetch_add(ran, std::memory_order_release);
  running_.clear();
  return ran;
}

}  // namespace mac
