/*
 * Computes SHA-256 incrementally. update gathers input into 64-byte blocks and hands each full
 * block to compress, which mixes it into the eight-word state. finish pads the tail, appends the
 * bit length, writes the state out big-endian and resets, so the same Context can hash another
 * message. digest runs one update and one finish over a whole buffer.
 */
#include "platform/sha256.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_order.h"

namespace sha256 {
namespace {

// First 32 bits of the fractional parts of the cube roots of the first 64 primes.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// First 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr uint32_t INITIAL_STATE[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

// Callers pass only constant shifts from 2 to 25, which keeps both shift amounts below 32.
constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void Context::reset() {
    std::memcpy(state_.data(), INITIAL_STATE, sizeof INITIAL_STATE);
    buffered_ = 0;
    length_bytes_ = 0;
}

void Context::compress(const uint8_t* block) {
    uint32_t w[64];
    // The block's sixteen big-endian words seed the message schedule; the loop below extends it to
    // 64 words.
    for (int t = 0; t < 16; ++t) w[t] = byte_order::load_be32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[t] + w[t];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding each working variable onto the previous state, rather than replacing it, chains every
    // block onto those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Context::update(const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The total is counted before any buffering, so finish sees every byte ever passed in.
    length_bytes_ += size;
    // A partly filled buffer is topped up first; if the input still cannot complete it, nothing is
    // compressed yet.
    if (buffered_ > 0) {
        size_t take = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        size -= take;
        if (buffered_ < buffer_.size()) return;
        compress(buffer_.data());
        buffered_ = 0;
    }
    // Whole blocks are compressed straight from the caller's memory, with no copy.
    for (; size >= 64; p += 64, size -= 64) compress(p);
    if (size > 0) {
        std::memcpy(buffer_.data(), p, size);
        buffered_ = size;
    }
}

Digest Context::finish() {
    // Padding: one 1 bit, zeros up to 56 bytes into a block, then the message
    // length in bits as a big-endian 64-bit number.
    uint64_t length_bits = length_bytes_ * 8;
    buffer_[buffered_++] = 0x80;
    // buffered_ is below 64 on entry, so it is at most 64 here. Example: with 60 bytes buffered,
    // the 0x80 makes 61, which leaves no room for the 8-byte length. That block is zero-filled and
    // compressed, and the length goes into a fresh block.
    if (buffered_ > 56) {
        std::memset(buffer_.data() + buffered_, 0, 64 - buffered_);
        compress(buffer_.data());
        buffered_ = 0;
    }
    // Example: a 3-byte message leaves buffered_ at 4, bytes 4 to 55 are zeroed, and the length 24
    // lands in the last byte.
    std::memset(buffer_.data() + buffered_, 0, 56 - buffered_);
    for (int i = 0; i < 8; ++i) buffer_[56 + i] = uint8_t(length_bits >> (56 - 8 * i));
    compress(buffer_.data());

    Digest out;
    for (int i = 0; i < 8; ++i) byte_order::store_be32(out.data() + 4 * i, state_[i]);
    // Resetting lets the context start a new message right away.
    reset();
    return out;
}

Digest digest(const void* data, size_t size) {
    Context context;
    context.update(data, size);
    return context.finish();
}

}  // namespace sha256
