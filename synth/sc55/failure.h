// How the engine build gives up. Everything that runs while the front builds
// an engine (the sound-data import and decoding, the SoundFont substitution,
// the engine's constructor) leaves through `sc55::fail`; the front catches
// the failure in `create`, `set_waves` and the build, so no exception ever
// crosses the front, and unwinding releases whatever was built so far.
#pragma once

#include <exception>

namespace sc55 {

class Failure : public std::exception {
 public:
  static constexpr int kMessageLength = 159;

  explicit Failure(const char* message);
  const char* what() const noexcept override { return m_message; }

 private:
  char m_message[kMessageLength + 1];
};

// Throws a Failure with the first 159 characters of the message.
[[noreturn]] void fail(const char* message);

}  // namespace sc55
