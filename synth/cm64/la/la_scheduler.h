// The LA part's control-CPU clock and its serial MIDI input. The engine top
// pushes each message as a time-stamped run of bytes into the pacer, which
// later releases them at the 31250-baud line rate; both rings are sized when
// the scheduler is built and never grow.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace cm64sim {

struct LaMidiPacer {
  static constexpr uint64_t kBytes = 65536;
  static constexpr uint64_t kEntries = 32769;

  struct Entry {
    uint64_t time;    // LA sample at which the run may start
    uint32_t length;  // bytes in the run
  };

  // Offers one non-empty run; a run that does not fit whole is refused and
  // counted in `dropped`. Times never decrease from push to push.
  void push(std::span<const uint8_t> run, uint64_t time);
  // Empties the rings and clears the line state; `suppressRunningStatus`
  // keeps its value.
  void reset();

  std::vector<uint8_t> bytes = std::vector<uint8_t>(kBytes);
  std::vector<Entry> entries = std::vector<Entry>(kEntries);
  uint64_t byteHead = 0;
  uint64_t byteCount = 0;
  uint64_t entryHead = 0;
  uint64_t entryCount = 0;
  uint32_t fraction = 0;
  uint64_t lastByteTime = 0;
  uint8_t started = 0;
  int32_t sentInEntry = 0;
  uint8_t lastStatus = 0;
  uint8_t suppressRunningStatus = 1;
  int32_t dropped = 0;
  uint64_t lastPushTime = 0;
};

class LaScheduler {
 public:
  LaScheduler() { reset(); }
  LaScheduler(const LaScheduler&) = delete;
  LaScheduler& operator=(const LaScheduler&) = delete;

  // Power-on of the LA part's input side.
  void reset();
  // Partials the control model may use: 32 to 64.
  void setVoiceLimit(int n);
  int voiceLimit() const { return partialCount_; }

  uint64_t cpuTime = 0;
  uint64_t pacedUntil = 0;
  LaMidiPacer pacer;
  const void* observer = nullptr;

 private:
  int partialCount_ = 32;
};

}  // namespace cm64sim
