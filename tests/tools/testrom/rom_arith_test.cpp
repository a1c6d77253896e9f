// The test ROM runtime's multiply and divide, compiled for the host with the
// two 16-bit primitives in plain C, checked against the host's arithmetic.

#include "tools/testrom/rom_arith.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

// Values where carries, sign changes and the 16/32-bit split points sit.
std::vector<uint32_t> edge_values32() {
    std::vector<uint32_t> values = {0,          1,          2,          3,          7,          10,
                                    0x7F,       0x80,       0xFF,       0x100,      0x7FFF,     0x8000,
                                    0xFFFF,     0x10000,    0x10001,    0x1FFFF,    0x12345,    0xFFFFF,
                                    0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0xDEADBEEF,
                                    123456789,  987654321,  0xFFFF0000, 0x0000FFFF};
    size_t count = values.size();
    // Appends each value's two's-complement negation, doubling the list: 1 becomes 0xFFFFFFFF, and
    // 0 only repeats itself.
    for (size_t i = 0; i < count; ++i) values.push_back(0u - values[i]);
    return values;
}

// Each 32-bit edge value is placed in the low word, in the high word, in the high word over an
// all-ones low word, and shifted to the middle. The three 64-bit extremes are added after that.
std::vector<uint64_t> edge_values64() {
    std::vector<uint64_t> values;
    for (uint32_t v : edge_values32()) {
        values.push_back(v);
        values.push_back(uint64_t(v) << 32);
        values.push_back(uint64_t(v) << 32 | 0xFFFFFFFFu);
        values.push_back(uint64_t(v) << 16);
    }
    values.push_back(0x7FFFFFFFFFFFFFFFull);
    values.push_back(0x8000000000000000ull);
    values.push_back(0xFFFFFFFFFFFFFFFFull);
    return values;
}

TEST(RomArith, Multiply32MatchesTheHost) {
    for (uint32_t a : edge_values32()) {
        for (uint32_t b : edge_values32()) {
            // The host product is wrapped to 32 bits for rom_mul32, while rom_mul32x32 must return
            // the full 64-bit product.
            ASSERT_EQ(rom_mul32(a, b), uint32_t(a * b)) << a << " * " << b;
            ASSERT_EQ(rom_mul32x32(a, b), uint64_t(a) * b) << a << " * " << b << " (64-bit product)";
        }
    }
}

TEST(RomArith, Divide32MatchesTheHost) {
    for (uint32_t n : edge_values32()) {
        for (uint32_t d : edge_values32()) {
            // Division by zero is left to the fixed-result test at the end.
            if (d == 0) continue;
            uint32_t rest = 0;
            ASSERT_EQ(rom_udivmod32(n, d, &rest), n / d) << n << " / " << d;
            ASSERT_EQ(rest, n % d) << n << " % " << d;

            // The same bits are reread as signed, so the edge list also covers negative dividends
            // and divisors.
            int32_t sn = int32_t(n), sd = int32_t(d), srest = 0;
            // The most negative value divided by -1 overflows on the host, so it is compared only
            // in the fixed-result test.
            if (sn == std::numeric_limits<int32_t>::min() && sd == -1) continue;
            ASSERT_EQ(rom_divmod32(sn, sd, &srest), sn / sd) << sn << " / " << sd;
            // The host truncates toward zero, so the remainder takes the dividend's sign: -7 / 2
            // gives -3 with remainder -1, and the ROM must agree.
            ASSERT_EQ(srest, sn % sd) << sn << " % " << sd;
        }
    }
}

TEST(RomArith, Multiply64MatchesTheHost) {
    for (uint64_t a : edge_values64()) {
        for (uint64_t b : edge_values64()) {
            ASSERT_EQ(rom_mul64(a, b), a * b) << a << " * " << b;
        }
    }
}

TEST(RomArith, Divide64MatchesTheHost) {
    for (uint64_t n : edge_values64()) {
        for (uint64_t d : edge_values64()) {
            if (d == 0) continue;
            uint64_t rest = 0;
            ASSERT_EQ(rom_udivmod64(n, d, &rest), n / d) << n << " / " << d;
            ASSERT_EQ(rest, n % d) << n << " % " << d;

            int64_t sn = int64_t(n), sd = int64_t(d), srest = 0;
            // As in the 32-bit test, the most negative value over -1 is left to the fixed-result
            // test.
            if (sn == std::numeric_limits<int64_t>::min() && sd == -1) continue;
            ASSERT_EQ(rom_divmod64(sn, sd, &srest), sn / sd) << sn << " / " << sd;
            ASSERT_EQ(srest, sn % sd) << sn << " % " << sd;
        }
    }
}

TEST(RomArith, RandomOperandsMatchTheHost) {
    // Random operands of random widths reach quotient and remainder patterns
    // the edge lists do not.
    std::mt19937_64 random(68000);
    for (int i = 0; i < 200000; ++i) {
        // Shifting right by 0 to 63 bits spreads the operand widths: a shift of 63 leaves only 0
        // or 1, and a shift of 0 leaves all 64 bits.
        uint64_t a = random() >> (random() % 64);
        uint64_t b = random() >> (random() % 64);
        // A zero divisor becomes 1. The low 32 bits of b can still be zero, for example when b =
        // 0x100000000, hence the second check for b32.
        if (b == 0) b = 1;
        uint32_t a32 = uint32_t(a), b32 = uint32_t(b) ? uint32_t(b) : 1;
        uint32_t rest32 = 0;
        uint64_t rest64 = 0;
        ASSERT_EQ(rom_mul32(a32, b32), uint32_t(a32 * b32)) << a32 << " * " << b32;
        ASSERT_EQ(rom_udivmod32(a32, b32, &rest32), a32 / b32) << a32 << " / " << b32;
        ASSERT_EQ(rest32, a32 % b32) << a32 << " % " << b32;
        ASSERT_EQ(rom_mul64(a, b), a * b) << a << " * " << b;
        ASSERT_EQ(rom_udivmod64(a, b, &rest64), a / b) << a << " / " << b;
        ASSERT_EQ(rest64, a % b) << a << " % " << b;
    }
}

TEST(RomArith, CasesCOverflowsOrLeavesUndefinedHaveFixedResults) {
    // A 68000 program that divides by zero gets these instead of a trap, and
    // the most negative value divided by -1 wraps as the hardware's would.
    uint32_t rest32 = 0;
    // Unsigned division by zero yields an all-ones quotient and leaves the dividend as the
    // remainder.
    EXPECT_EQ(rom_udivmod32(1234, 0, &rest32), 0xFFFFFFFFu);
    EXPECT_EQ(rest32, 1234u);
    int32_t srest32 = 0;
    // Signed division by zero yields -1, with the dividend as the remainder.
    EXPECT_EQ(rom_divmod32(-1234, 0, &srest32), -1);
    EXPECT_EQ(srest32, -1234);
    // INT32_MIN / -1 gives INT32_MIN with remainder 0.
    EXPECT_EQ(rom_divmod32(std::numeric_limits<int32_t>::min(), -1, &srest32), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(srest32, 0);

    uint64_t rest64 = 0;
    EXPECT_EQ(rom_udivmod64(99, 0, &rest64), ~uint64_t(0));
    EXPECT_EQ(rest64, 99u);
    int64_t srest64 = 0;
    EXPECT_EQ(rom_divmod64(std::numeric_limits<int64_t>::min(), -1, &srest64), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(srest64, 0);
}

}  // namespace
