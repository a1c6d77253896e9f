#pragma once
// SHA-256 (FIPS 180-4): recognises the user's ROM dumps and checks derived data.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace sha256 {

using Digest = std::array<uint8_t, 32>;

// Incremental hashing: feed the message in pieces of any size, then finish.
// After finish() the context starts over as if freshly constructed.
class Context {
public:
    Context() { reset(); }
    void reset();
    void update(const void* data, size_t size);
    void update(std::span<const uint8_t> bytes) { update(bytes.data(), bytes.size()); }
    Digest finish();

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_bytes_ = 0;
};

// The digest of one whole message.
Digest digest(const void* data, size_t size);
inline Digest digest(std::span<const uint8_t> bytes) { return digest(bytes.data(), bytes.size()); }

}  // namespace sha256
