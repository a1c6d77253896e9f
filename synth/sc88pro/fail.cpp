/*
 * Copies at most 159 bytes of the message into the failure object, always terminated, and fail
 * throws that object.
 */
#include "synth/sc88pro/fail.h"

#include <algorithm>
#include <cstring>

namespace gs88 {

EngineFailure::EngineFailure(std::string_view message) {
  size_t length = std::min(message.size(), kMessageCapacity - 1);
  std::memcpy(m_message, message.data(), length);
  m_message[length] = '\0';
}

void fail(std::string_view message) { throw EngineFailure(message); }

}  // namespace gs88
