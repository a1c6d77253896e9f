// The sample player's stream decoder for a straight forward run of wave
// bytes: each byte's delta, and the running 12-bit value before it is
// added. The players' readers spend most of their time here.
#pragma once

#include <cstdint>

namespace cm64sim::pcm::lp_decode {

// Decodes `count` bytes from `bytes`: d[k] the delta of bytes[k], s[k] the
// running value wrapped to 12 bits (`value` before the first delta). Returns
// the running value after the last delta, wrapped to 12 bits. `room` (at
// least `count`) is how many bytes may be read from `bytes`: a vector form
// reads whole steps of bytes where it can, though it writes nothing past
// d[count - 1] and s[count - 1]. `wide` picks the machine's vector form where
// it has one; the scalar loop (false) is the reference, and both give the
// same results.
int32_t forward(const uint8_t* bytes, int count, int room, int32_t value, int16_t* d, int16_t* s, bool wide = true);

}  // namespace cm64sim::pcm::lp_decode
