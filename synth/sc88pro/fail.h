// The engine's failure exit. Bad ROM data met anywhere below the front ends
// here; the front catches what it throws, so a failure during creation comes
// back as `sc88::create`'s error text and one after creation silences the
// engine instead of unwinding through a half-run frame.
#pragma once

#include <string_view>

namespace gs88 {

// Carries the message, at most 159 characters and always terminated. Only
// the front catches it; it is not a std::exception so that nothing on the
// way mistakes it for a library error.
class EngineFailure {
 public:
  static constexpr size_t kMessageCapacity = 160;

  explicit EngineFailure(std::string_view message);
  const char* message() const { return m_message; }

 private:
  char m_message[kMessageCapacity];
};

[[noreturn]] void fail(std::string_view message);

}  // namespace gs88
