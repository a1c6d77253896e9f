/*
 * Builds the Failure that fail throws, copying at most 159 characters into a buffer that is always
 * terminated.
 */
#include "synth/sc55/failure.h"

#include <cstring>

namespace sc55 {

Failure::Failure(const char* message) {
  const size_t length = message ? strnlen(message, kMessageLength) : 0;
  if (length) std::memcpy(m_message, message, length);
  m_message[length] = '\0';
}

void fail(const char* message) { throw Failure(message); }

}  // namespace sc55
