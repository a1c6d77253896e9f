#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string hex(const sha256::Digest& digest) {
    std::string text;
    char pair[3];
    for (uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

struct Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// The example messages of FIPS 180-4 and their published digests. The 448-bit
// message needs a second padding block; one million 'a' is 15625 whole blocks.
const Vector FIPS_VECTORS[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448-bit", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896-bit",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, FipsVectorsOneShot) {
    for (const Vector& v : FIPS_VECTORS) {
        EXPECT_EQ(hex(sha256::digest(v.message.data(), v.message.size())), v.digest) << v.name;
    }
}

TEST(Sha256, FipsVectorsFedInPieces) {
    // Piece sizes that straddle the 64-byte block in different ways.
    for (const Vector& v : FIPS_VECTORS) {
        for (size_t piece : {size_t(1), size_t(3), size_t(63), size_t(64), size_t(65), size_t(1000)}) {
            sha256::Context context;
            for (size_t at = 0; at < v.message.size(); at += piece) {
                context.update(v.message.data() + at, std::min(piece, v.message.size() - at));
            }
            EXPECT_EQ(hex(context.finish()), v.digest) << v.name << " in pieces of " << piece;
        }
    }
}

TEST(Sha256, EverySplitOfAMessageGivesTheSameDigest) {
    // 150 bytes cover two whole blocks plus a tail; every pair of cut points
    // makes three pieces, including empty ones and cuts on block edges.
    std::vector<uint8_t> message(150);
    for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 37 + 11);
    const sha256::Digest whole = sha256::digest(message);
    for (size_t first = 0; first <= message.size(); ++first) {
        for (size_t second = first; second <= message.size(); ++second) {
            sha256::Context context;
            context.update(message.data(), first);
            context.update(message.data() + first, second - first);
            context.update(message.data() + second, message.size() - second);
            ASSERT_EQ(context.finish(), whole) << "cut at " << first << " and " << second;
        }
    }
}

TEST(Sha256, EveryLengthAroundThePaddingEdgeDiffers) {
    // Messages of 0..130 'a' must all hash differently and the same whether
    // fed at once or byte by byte; this walks the length field across the
    // 55/56 and 63/64 byte edges where the padding changes shape.
    std::vector<std::string> seen;
    const std::string text(130, 'a');
    for (size_t length = 0; length <= text.size(); ++length) {
        sha256::Context context;
        for (size_t i = 0; i < length; ++i) context.update(text.data() + i, 1);
        std::string bytewise = hex(context.finish());
        EXPECT_EQ(bytewise, hex(sha256::digest(text.data(), length))) << "length " << length;
        for (const std::string& earlier : seen) ASSERT_NE(earlier, bytewise) << "length " << length;
        seen.push_back(bytewise);
    }
}

TEST(Sha256, FinishStartsOver) {
    sha256::Context context;
    context.update("abc", 3);
    context.finish();
    EXPECT_EQ(hex(context.finish()), FIPS_VECTORS[0].digest);
    context.update("abc", 3);
    EXPECT_EQ(hex(context.finish()), FIPS_VECTORS[1].digest);
}

}  // namespace
