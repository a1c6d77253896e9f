// The sample player: its tables, the sample stream through loops of every
// kind (held against a stream stepped sample by sample from the rules), the
// envelope and its countdown, and the register writes that set a voice up.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/rcc_harness.h"
#include "synth/cm64/pcm/lp.h"
#include "synth/cm64/pcm/lp_decode.h"
#include "synth/cm64/pcm/lp_tables.h"

namespace {

using cm64sim::pcm::Lp;

// Wraps into the 12-bit signed range -2048..2047: 2048 becomes -2048 and 4101 becomes 5.
int wrap12Ref(int v) { return ((v + 2048) & 4095) - 2048; }
namespace tab = cm64sim::pcm::lp_tab;

TEST(LpTables, KnownEntries) {
  // {wave byte, delta}: exponent and mantissa either side of zero.
  const int32_t deltas[][2] = {{0x00, 0},   {0x01, 1},   {0x0F, 15},   {0x10, 16},    {0x11, 17},
                               {0x20, 32},  {0x2F, 62},  {0x7F, 1984}, {0x80, -2048}, {0x8F, -1088},
                               {0xEF, -17}, {0xF0, -16}, {0xFF, -1}};
  // Each wave byte indexes its delta directly.
  for (const auto& d : deltas) EXPECT_EQ(tab::kDelta[size_t(d[0])], d[1]) << "delta of " << std::hex << d[0];
  EXPECT_EQ(tab::kLevel[0], 0);
  EXPECT_EQ(tab::kLevel[47], 0);
  EXPECT_EQ(tab::kLevel[48], 8192);
  EXPECT_EQ(tab::kLevel[63], 8192);  // 15872 with its low 13 bits cleared
  EXPECT_EQ(tab::kLevel[255], 0x3E00000);
  EXPECT_EQ(tab::kIncrement[0], 0);
  EXPECT_EQ(tab::kIncrement[1], 72);
  EXPECT_EQ(tab::kIncrement[127], 3932160);
  EXPECT_EQ(tab::kIncrement[128], 262144);
  EXPECT_EQ(tab::kIncrement[247], 9);
  EXPECT_EQ(tab::kIncrement[248], 8);
  EXPECT_EQ(tab::kIncrement[254], 2);
  EXPECT_EQ(tab::kIncrement[255], 0);
}

TEST(LpTables, InterpolationWeights) {
  // The rows the hardware gives, every 16th phase.
  const int32_t rows[9][4] = {{0, 3385, 710, 0},     {16, 3614, 990, 6},     {32, 3787, 1314, 20},
                              {48, 3912, 1671, 49},  {64, 3995, 2048, 100},  {80, 4047, 2425, 184},
                              {96, 4077, 2783, 310}, {112, 4091, 3108, 484}, {127, 4095, 3370, 694}};
  for (const auto& r : rows) {
    // Each row holds three cumulative taps and a fourth column that is always 0.
    const auto& t = tab::kTaps[size_t(r[0])];
    EXPECT_EQ(t[0], r[1]) << "phase " << r[0];
    EXPECT_EQ(t[1], r[2]) << "phase " << r[0];
    EXPECT_EQ(t[2], r[3]) << "phase " << r[0];
  }
  // Turns a row into four weights, 4096 - t0, t0 - t1, t1 - t2 and t2, which sum to 4096 for any
  // row. Phase 64 gives 101, 1947, 1948 and 100.
  auto kernel = [](int p) {
    const auto& t = tab::kTaps[size_t(p)];
    return std::array<int32_t, 4>{4096 - t[0], t[0] - t[1], t[1] - t[2], t[2]};
  };
  for (int p = 0; p < 128; ++p) {
    EXPECT_EQ(tab::kTaps[size_t(p)][3], 0);
    if (p > 0) {
      // Each tap column rises or stays level as the phase rises.
      for (int c = 0; c < 3; ++c) EXPECT_LE(tab::kTaps[size_t(p - 1)][size_t(c)], tab::kTaps[size_t(p)][size_t(c)]);
    }
    const auto k = kernel(p);
    EXPECT_EQ(k[0] + k[1] + k[2] + k[3], 4096);
    // Non-negative weights need t0 <= 4096 and t0 >= t1 >= t2 within each row.
    for (int32_t w : k) EXPECT_GE(w, 0) << "phase " << p;
  }
  // The kernel of phase p mirrored is that of phase 128 - p, within 2.
  for (int p : {1, 2, 5, 16, 31, 47, 63, 64, 65, 90, 113, 126, 127}) {
    const auto a = kernel(p);
    const auto b = kernel(128 - p);
    // Weight i of phase p is held against weight 3 - i of phase 128 - p.
    for (int i = 0; i < 4; ++i) EXPECT_LE(std::abs(a[size_t(i)] - b[size_t(3 - i)]), 2) << "phase " << p;
  }
  // The second pass covers every phase and stops at the first mismatch.
  for (int p = 1; p < 128; ++p) {
    const auto a = kernel(p);
    const auto b = kernel(128 - p);
    for (int i = 0; i < 4; ++i) ASSERT_LE(std::abs(a[size_t(i)] - b[size_t(3 - i)]), 2) << "phase " << p;
  }
}

TEST(LpDecode, VectorFormEqualsTheScalarLoop) {
  // Every byte value in every position of a vector step, runs of every
  // length around the step's width, running values from all of the 12-bit
  // range (and beyond it: only the low 12 bits count).
  rcc_harness::Random random(211);
  std::vector<uint8_t> bytes(4096);
  // 17 is odd, so k * 17 takes every byte value once over the first 256 bytes; the rest of the
  // bytes are random.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = k < 256 ? uint8_t(k * 17) : uint8_t(random.next());
  for (int trial = 0; trial < 3000; ++trial) {
    // The first 100 trials take run lengths 0 to 99 in turn; the others take random lengths below
    // 200.
    const int count = trial < 100 ? trial : int(random.below(200));
    const size_t from = random.below(uint32_t(bytes.size() - size_t(count)));
    // Every seventh trial starts from a full 32-bit value.
    const int32_t value = trial % 7 == 0 ? int32_t(random.next()) : int32_t(random.below(4096)) - 2048;
    // One entry past the run is filled with 7 in every output buffer, to catch writes beyond the
    // run.
    std::vector<int16_t> d(size_t(count) + 1, 7), s(size_t(count) + 1, 7), dw(d), sw(s);
    // Room for whole vector steps, or only for the run.
    const int room = trial % 2 ? int(bytes.size() - from) : count;
    const int32_t after =
        cm64sim::pcm::lp_decode::forward(bytes.data() + from, count, room, value, d.data(), s.data(), false);
    const int32_t afterWide =
        cm64sim::pcm::lp_decode::forward(bytes.data() + from, count, room, value, dw.data(), sw.data(), true);
    ASSERT_EQ(afterWide, after) << "trial " << trial;
    ASSERT_EQ(dw, d) << "trial " << trial;
    ASSERT_EQ(sw, s) << "trial " << trial;
    // The scalar loop from the rules: table deltas and a 12-bit register.
    int32_t v = wrap12Ref(value);
    for (int k = 0; k < count; ++k) {
      // Each delta is the table's, and each sample is the running value before its delta is added.
      ASSERT_EQ(d[size_t(k)], tab::kDelta[bytes[from + size_t(k)]]);
      ASSERT_EQ(s[size_t(k)], v) << "trial " << trial << " sample " << k;
      v = wrap12Ref(v + d[size_t(k)]);
    }
    ASSERT_EQ(after, v) << "trial " << trial;
    ASSERT_EQ(d[size_t(count)], 7) << "nothing past the run";
  }
}

// ---- A voice stepped from the rules ------------------------------------------

struct Stream {
  // The sample address, in 18 bits.
  uint32_t a;
  // Set to 1 by a ping-pong turn at the end, and back to 0 by the turn at the start.
  int r;
};

struct Reference {
  const std::vector<uint8_t>* wave;
  uint8_t mode = 0;
  uint16_t endWord = 0, loopWord = 0;

  // Word registers count four samples each, so end word 0x100 is address 0x400.
  uint32_t end() const { return uint32_t(endWord) * 4; }
  // Backward steps add 0x3FFFF, which is -1 modulo the 18-bit address space.
  uint32_t dir() const { return mode & 0x10 ? 0x3FFFF : 1; }
  // The loop starts one step past the loop address in the running direction. When the loop word
  // equals the end word, the loop is the end sample alone. Loop word 0xFD running forward gives
  // 0x3F5.
  uint32_t start() const { return loopWord * 4u == end() ? end() : (loopWord * 4u + dir()) & 0x3FFFF; }
  bool pingPong() const { return mode & 0x20; }

  // Mode bits 0 to 3 pick a bank of 0x40000 samples; 16 banks fill the 4194304-byte wave.
  int delta(uint32_t a) const { return tab::kDelta[(*wave)[size_t(mode & 15) * 0x40000 + a]]; }
  Stream step(Stream s) const {
    if (s.r == 0) {
      // At the end, a ping-pong loop turns round on the end sample, so that sample is read twice;
      // otherwise the stream jumps to the loop start. Only equality counts, so an address already
      // past the end runs on and wraps at 18 bits.
      if (s.a == end()) return pingPong() ? Stream{s.a, 1} : Stream{start(), 0};
      return {(s.a + dir()) & 0x3FFFF, 0};
    }
    // Running back in a ping-pong loop, the stream turns forward at the start, which is also read
    // twice.
    if (pingPong()) return s.a == start() ? Stream{s.a, 0} : Stream{(s.a - dir()) & 0x3FFFF, 1};
    // With ping-pong off while running back, as after a mode change, the stream takes one more
    // step back (none at the start) and then runs ahead.
    return {s.a == start() ? s.a : (s.a - dir()) & 0x3FFFF, 0};
  }
};

// The state the reference keeps of a voice, and one chunk of it.
struct RefVoice {
  Reference ref;
  // The sample address sits above a 14-bit phase.
  uint32_t position = 0;
  int reverse = 0;
  // The running value entering the sample at the position.
  int accumulator = 0;
  // Envelope level, target and per-frame increment, in the units of kLevel and kIncrement.
  int32_t level = 0, target = 0, increment = 0;
  // The rate code: 255 jumps to the target and 0 holds the level.
  int rate = 1;

  static int wrap12(int v) { return ((v + 2048) & 4095) - 2048; }

  // Returns whether audible; fills out[32 t] when it is.
  bool chunk(int n, int pitch, std::vector<int>& out) {
    // Rate 255 puts the level at the target before the chunk and then leaves it there; rate 0
    // moves nothing.
    const int32_t c = rate == 255 ? target : level;
    const int32_t o = rate == 255 || rate == 0 ? 0 : increment;
    const int32_t I = c < target ? o : c > target ? -o : 0;
    const int32_t lo = std::min(target - c, 0), hi = std::max(target - c, 0);
    // `ramp` clamps each change between 0 and the gap, so the level stops at the target. Level 0,
    // target 1000 and increment 300 reach 900 after three frames and 1000 after four.
    auto ramp = [&](int64_t v) { return int32_t(std::clamp<int64_t>(v, lo, hi)); };
    const int32_t K = c + ramp(int64_t(n) * I);
    const uint32_t phi = position & 0x3FFF;
    const uint32_t M = phi + uint32_t(n * pitch);
    // N is the whole samples advanced; pitch 0x4000 over 32 frames gives N = 32.
    const int N = int(M >> 14);
    // The chunk is audible when the level after its first frame or after its last is above 1023.
    const bool audible = c + ramp(I) > 1023 || K > 1023;
    // Enough samples for every frame's four points.
    const int count = N + 3 + int(uint32_t(n) * uint32_t(pitch) >> 14) + 2;
    std::vector<int> D, S;
    Stream s{position >> 14, reverse};
    Stream atN = s;
    int value = wrap12(accumulator);
    // Builds values and deltas from the stream state, keeping the state reached at sample N, where
    // the next chunk begins.
    for (int k = 0; k < count; ++k) {
      if (k == N) atN = s;
      S.push_back(value);
      D.push_back(ref.delta(s.a));
      value = wrap12(value + D.back());
      s = ref.step(s);
    }
    if (audible) {
      for (int t = 0; t < n; ++t) {
        const uint32_t p = phi + uint32_t(t * pitch);
        const size_t i = p >> 14;
        const auto& w = tab::kTaps[(p >> 7) & 0x7F];
        // Each weighted delta is shifted down by 12 on its own before the sum, so the player must
        // round term by term to match.
        const int x = S[i] + ((w[0] * D[i]) >> 12) + ((w[1] * D[i + 1]) >> 12) + ((w[2] * D[i + 2]) >> 12);
        // Each frame is scaled by the level after that frame, cut to its top bits by >> 10 before
        // the product.
        const int32_t L = c + ramp(int64_t(t + 1) * I);
        // Frame t goes to out[32 t]; play reads the player's output at the same stride.
        out[size_t(32 * t)] = (x * (L >> 10)) >> 10;
      }
    }
    // The stream state moves on even when the chunk is silent.
    accumulator = S[size_t(N)];
    position = atN.a << 14 | (M & 0x3FFF);
    reverse = atN.r;
    level = K;
    return audible;
  }
};

// Pitch counts 1/16384 samples per frame, and levelHigh is the level's high word.
struct VoiceSetup {
  const char* name;
  uint8_t mode;
  uint16_t endWord, loopWord;
  uint32_t startAddress;
  int pitch;
  int targetCode, rateCode;
  uint16_t levelHigh;
};

class LpStream : public ::testing::Test {
 protected:
  // One random 4194304-byte wave is built for the whole suite and freed after it.
  static void SetUpTestSuite() {
    wave_ = new std::vector<uint8_t>(4194304);
    rcc_harness::Random random(103);
    for (uint8_t& b : *wave_) b = uint8_t(random.next());
  }
  static void TearDownTestSuite() { delete wave_; }
  static std::vector<uint8_t>* wave_;
  bool wide_ = true;  // the vector form where the machine has one, else the scalar loop

  // Plays `chunks` chunks of the setup in the player and in the reference,
  // switching the mode to `later` (if not 0xFF) after `switchAt` chunks.
  void play(const VoiceSetup& s, int chunks, uint8_t later = 0xFF, int switchAt = 0) {
    Lp lp(wave_->data());
    lp.reset();
    lp.wideForms = wide_;
    const int v = 5;
    lp.setEnd(v, s.endWord);
    lp.setLoop(v, s.loopWord);
    // The mode goes above bit 10 of the register, and the level's high bits go below it.
    lp.setModeLevelHigh(v, uint16_t(s.mode << 10 | s.levelHigh));
    lp.setPitch(v, uint16_t(s.pitch));
    // The start address is split: its low two bits land in bits 14 and 15 of the low word and the
    // rest in the high word, so the 32-bit position is startAddress << 14.
    lp.setPositionLow(v, uint16_t(s.startAddress << 14));
    lp.setPositionHigh(v, uint16_t(s.startAddress >> 2));
    // Mask 0xFF enables voices 0 to 7 of group 0, voice 5 among them.
    lp.enableGroup(0, 0xFF);
    lp.setEnvelope(v, uint8_t(s.targetCode), uint8_t(s.rateCode));

    // The reference starts from the same position, level high word and table entries as the
    // player.
    RefVoice r{Reference{wave_, s.mode, s.endWord, s.loopWord}};
    r.position = s.startAddress << 14;
    r.level = int32_t(s.levelHigh) << 16;
    r.target = tab::kLevel[size_t(s.targetCode)];
    r.increment = tab::kIncrement[size_t(s.rateCode)];
    r.rate = s.rateCode;

    for (int k = 0; k < chunks; ++k) {
      if (later != 0xFF && k == switchAt) {
        // The switch keeps the level's present high bits and changes only the mode, in both the
        // player and the reference.
        lp.setModeLevelHigh(v, uint16_t(later << 10 | (lp.level[v] >> 16)));
        r.ref.mode = later;
      }
      // Both buffers are filled with 12345. The player writes from offset 3, so its frame t is
      // compared at 32 t + 3.
      std::vector<int> expected(32 * 32, 12345), actual(32 * 32, 12345);
      unsigned done = 0;
      const bool audible = lp.chunk(v, 0, 32, actual.data() + 3, done);
      const bool expectedAudible = r.chunk(32, s.pitch, expected);
      ASSERT_EQ(audible, expectedAudible) << s.name << " chunk " << k;
      for (int t = 0; t < 32; ++t) {
        ASSERT_EQ(actual[size_t(32 * t + 3)], expected[size_t(32 * t)]) << s.name << " chunk " << k << " frame " << t;
      }
      // Position, reverse flag, accumulator and level must agree after every chunk, not only the
      // output.
      ASSERT_EQ(lp.position[v], r.position) << s.name << " chunk " << k;
      ASSERT_EQ(lp.reverse[v], r.reverse) << s.name << " chunk " << k;
      ASSERT_EQ(lp.accumulator[v], r.accumulator) << s.name << " chunk " << k;
      ASSERT_EQ(lp.level[v], r.level) << s.name << " chunk " << k;
    }
  }
};

std::vector<uint8_t>* LpStream::wave_ = nullptr;

TEST_F(LpStream, EqualsTheStreamSteppedFromTheRules) {
  // mode: bank in bits 0-3, bit 4 backwards, bit 5 ping-pong.
  const VoiceSetup setups[] = {
      {"forward, long loop", 0x03, 0x1000, 0x0F00, 0x3E00, 0x5555, 200, 60, 0x200},
      {"forward, short loop", 0x01, 0x0400, 0x03F8, 0x0FF0, 0x9000, 220, 100, 0x100},
      {"one-sample loop", 0x00, 0x0200, 0x0200, 0x07F0, 0x4000, 230, 0, 0x300},
      {"backward", 0x12, 0x0100, 0x0180, 0x0700, 0x6000, 210, 120, 0x80},
      {"ping-pong, short", 0x24, 0x0800, 0x07FC, 0x1FE0, 0x7777, 240, 255, 0x10},
      {"ping-pong, long", 0x25, 0x0800, 0x0700, 0x1C10, 0xC000, 200, 140, 0x200},
      {"backward ping-pong", 0x36, 0x0300, 0x0310, 0x0C30, 0x3000, 180, 130, 0x180},
      {"past the end: 18-bit wrap", 0x07, 0x0010, 0x0008, 0x3FF00, 0xFFFF, 255, 1, 0x3FF},
      {"pitch 0", 0x08, 0x1000, 0x0800, 0x1234, 0, 150, 200, 0x40},
      {"fast ping-pong, one word", 0x29, 0x0100, 0x00FF, 0x03F9, 0xFFFF, 220, 90, 0x200},
      {"silent: level below 1024", 0x00, 0x1000, 0x0100, 0x0000, 0x4000, 0, 0, 0x0},
  };
  // Every setup runs 120 chunks in the wide forms and again in the scalar loop.
  for (bool wide : {true, false}) {
    wide_ = wide;
    SCOPED_TRACE(wide ? "wide forms" : "scalar loop");
    for (const VoiceSetup& s : setups) play(s, 120);
  }
}

TEST_F(LpStream, EveryReadPathEqualsTheNaiveStream) {
  // Random stream states, loops short and long, forward, backward and
  // ping-pong: the loop cache, the direct bank reads and the general reader
  // each give the naive stream's deltas, values and state at the index
  // whenever they take the read.
  rcc_harness::Random random(47);
  Lp lp(wave_->data());
  lp.reset();
  int direct = 0, cached = 0;
  for (int trial = 0; trial < 60000; ++trial) {
    const uint8_t mode = uint8_t(random.below(64));
    const uint16_t endWord = uint16_t(random.next());
    // Most loop words lie up to 20 words below the end word, or up to 20 above it in backward
    // modes, so loops are short as well as long; one in four is random.
    const uint16_t loopWord =
        random.below(4) == 0 ? uint16_t(random.next()) : uint16_t(endWord - random.below(20) + (mode & 0x10 ? 20 : 0));
    lp.setEnd(0, endWord);
    lp.setLoop(0, loopWord);
    lp.setModeLevelHigh(0, uint16_t(mode << 10));
    Reference ref{wave_, mode, endWord, loopWord};
    // The start lies near the end or the loop start, where the wrap and turn rules act; one start
    // in five is anywhere.
    const uint32_t anchorAddress = random.below(2) ? ref.end() : ref.start();
    const uint32_t a =
        random.below(5) == 0 ? uint32_t(random.next()) & 0x3FFFF : (anchorAddress + random.below(200) - 100) & 0x3FFFF;
    const int r = int(random.below(2));
    const int count = 1 + int(random.below(131));
    const int index = int(random.below(uint32_t(count)));
    const int acc = int(random.below(4096)) - 2048;

    // The naive stream: the deltas, the value entering each sample plus the value after the last,
    // and the state at `index`.
    std::vector<int16_t> d(count), sv(count + 1);
    Stream st{a, r}, atIndex = st;
    int value = acc;
    for (int k = 0; k < count; ++k) {
      if (k == index) atIndex = st;
      sv[size_t(k)] = int16_t(value);
      d[size_t(k)] = int16_t(ref.delta(st.a));
      value = RefVoice::wrap12(value + d[size_t(k)]);
      st = ref.step(st);
    }
    sv[size_t(count)] = int16_t(value);

    auto check = [&](const char* path, bool taken, const std::array<int16_t, 264>& dd,
                     const std::array<int16_t, 264>& ss, uint32_t aN, int rN) {
      // A path that declines the read is not checked.
      if (!taken) return;
      for (int k = 0; k < count; ++k) {
        ASSERT_EQ(dd[size_t(k)], d[size_t(k)]) << path << " trial " << trial << " sample " << k;
        ASSERT_EQ(ss[size_t(k)], sv[size_t(k)]) << path << " trial " << trial << " sample " << k;
      }
      ASSERT_EQ(ss[size_t(count)], sv[size_t(count)]) << path << " trial " << trial;
      ASSERT_EQ(aN, atIndex.a) << path << " trial " << trial;
      ASSERT_EQ(rN, atIndex.r) << path << " trial " << trial;
    };
    std::array<int16_t, 264> dd{}, ss{};
    uint32_t aN = 0;
    int rN = 0;
    // gather must take every read; readDirect and readCache report whether they took it.
    lp.gather(0, a, r, count, index, acc, dd.data(), ss.data(), aN, rN);
    check("gather", true, dd, ss, aN, rN);
    const bool tookDirect = lp.readDirect(0, a, r, count, index, acc, dd.data(), ss.data(), aN, rN);
    check("direct", tookDirect, dd, ss, aN, rN);
    const bool tookCache = lp.readCache(0, a, r, count, index, acc, dd.data(), ss.data(), aN, rN);
    check("cache", tookCache, dd, ss, aN, rN);
    direct += tookDirect;
    cached += tookCache;
  }
  // Each of the two special paths must have taken more than 1000 reads.
  EXPECT_GT(direct, 1000);
  EXPECT_GT(cached, 1000);
}

TEST_F(LpStream, ModeChangeDuringABackwardRun) {
  // A ping-pong loop that loses its ping-pong bit while running backwards
  // steps once more backwards and then runs forward.
  const VoiceSetup s{"ping-pong to forward", 0x20, 0x0100, 0x00F0, 0x03C8, 0x6000, 220, 0, 0x100};
  // The switch comes after 1, 2, 3, 4 or 6 chunks.
  for (int at : {1, 2, 3, 4, 6}) play(s, 20, 0x00, at);
  // And the other way round, and a change of direction.
  play(VoiceSetup{"forward to ping-pong", 0x00, 0x0100, 0x00F0, 0x03C8, 0x6000, 220, 0, 0x100}, 20, 0x20, 2);
  // Mode 0x11 keeps bank 1 and sets the backward bit.
  play(VoiceSetup{"forward to backward", 0x01, 0x0100, 0x00F0, 0x03C8, 0x6000, 220, 0, 0x100}, 20, 0x11, 3);
}

TEST(Lp, PitchMovesThePosition) {
  // Every byte is 0x01, so every delta is 1.
  std::vector<uint8_t> wave(4194304, 0x01);
  struct Case {
    uint16_t pitch;
    uint32_t samples;
  };
  // Pitch 0x4000 is one sample per frame, or 32 per chunk; 0x2000 is half that; 0 holds the
  // position.
  for (Case c : {Case{0x4000, 32}, Case{0x2000, 16}, Case{0, 0}}) {
    Lp lp(wave.data());
    lp.reset();
    lp.setEnd(0, 0x8000);
    lp.setLoop(0, 0x7000);
    lp.setPitch(0, c.pitch);
    lp.setPositionHigh(0, 0x0004);  // address 10h
    lp.enableGroup(0, 1);
    unsigned done = 0;
    int out[32 * 32];
    lp.chunk(0, 0, 32, out, done);
    // The accumulator starts from 0, so it equals the number of samples passed.
    EXPECT_EQ(lp.playAddress(0), 0x10 + c.samples) << "pitch " << c.pitch;
    EXPECT_EQ(lp.accumulator[0], int16_t(c.samples)) << "pitch " << c.pitch << ": every delta is 1";
  }
}

TEST(Lp, AudibleFromLevel1024) {
  std::vector<uint8_t> wave(4194304, 0x00);
  wave[0x20] = 0x40;  // delta 128
  wave[0x21] = 0x50;  // delta 256
  for (int32_t level : {1023, 1024, 0x20000}) {
    Lp lp(wave.data());
    lp.reset();
    lp.setEnd(0, 0x100);
    lp.setLoop(0, 0x80);
    lp.setPositionHigh(0, 0x0008);  // address 20h, phase 0
    lp.enableGroup(0, 1);
    lp.setEnvelope(0, 0, 0);  // rate 0: the level stays
    // The level is set in two parts: its low 16 bits, then its high bits with mode 0.
    lp.setLevelLow(0, uint16_t(level));
    lp.setModeLevelHigh(0, uint16_t(level >> 16));
    std::vector<int> out(32 * 32, 77);
    unsigned done = 0;
    const bool audible = lp.chunk(0, 0, 32, out.data(), done);
    // The level holds, so 1023 is silent and 1024 is the first audible level, both in the return
    // value and in the voice's bit of `sounding`.
    EXPECT_EQ(audible, level >= 1024) << level;
    EXPECT_EQ((lp.sounding & 1) != 0, level >= 1024) << level;
    // At phase 0 the terms are (3385 · 128) >> 12 = 105 and (710 · 256) >> 12 = 44, so x = 149.
    // Level 0x20000 gives (149 · 128) >> 10 = 18, level 1024 gives 0, and a silent chunk leaves
    // the 77.
    const int x = 0 + ((3385 * 128) >> 12) + ((710 * 256) >> 12);
    EXPECT_EQ(out[0], level >= 1024 ? (x * (level >> 10)) >> 10 : 77) << level;
  }
}

TEST(Lp, EnvelopeRatesAndCountdown) {
  std::vector<uint8_t> wave(4194304, 0x00);
  // Rate 255 jumps to the target at once, rate 0 never moves.
  {
    Lp lp(wave.data());
    lp.reset();
    lp.enableGroup(0, 0x03);
    lp.setEnvelope(0, 200, 255);
    lp.setEnvelope(1, 200, 0);
    // Neither of these two rates has a countdown.
    EXPECT_EQ(lp.countdown[0], Lp::kNever);
    EXPECT_EQ(lp.countdown[1], Lp::kNever);
    unsigned done = 0;
    int out[32 * 32];
    lp.chunk(0, 0, 32, out, done);
    lp.chunk(1, 0, 32, out + 1, done);
    EXPECT_EQ(lp.level[0], tab::kLevel[200]);
    EXPECT_EQ(lp.level[1], 0);
    // done counts the countdowns that ran out in the chunk, and none did here.
    EXPECT_EQ(done, 0u);
  }
  // A countdown of exactly 32 runs out in this chunk, 33 in the next.
  for (int32_t frames : {32, 33}) {
    Lp lp(wave.data());
    lp.reset();
    lp.enableGroup(0, 1);
    const int rate = 64;                    // increment (8 + 0) << 11 = 16384
    const int32_t goal = tab::kLevel[160];  // 16 << 16
    // Starting the level exactly `frames` increments below the goal makes the countdown that many
    // frames.
    const int32_t level = goal - 16384 * frames;
    lp.setEnvelope(0, 160, uint8_t(rate));
    lp.setLevelLow(0, uint16_t(level));
    lp.setModeLevelHigh(0, uint16_t(level >> 16));
    ASSERT_EQ(lp.countdown[0], frames);
    unsigned done = 0;
    int out[32 * 32];
    lp.chunk(0, 0, 32, out, done);
    // A countdown of 32 ends within the 32-frame chunk, is counted in done and goes back to
    // kNever; a countdown of 33 has one frame left.
    EXPECT_EQ(done, frames == 32 ? 1u : 0u) << frames;
    EXPECT_EQ(lp.countdown[0], frames == 32 ? Lp::kNever : 1) << frames;
  }
}

TEST(Lp, EnablingStartsAVoiceAfresh) {
  std::vector<uint8_t> wave(4194304, 0x00);
  Lp lp(wave.data());
  lp.reset();
  for (int v : {8, 9}) {
    lp.accumulator[size_t(v)] = 99;
    lp.reverse[size_t(v)] = 1;
    lp.position[size_t(v)] = 0x12345678;
    lp.setEnvelope(v, 100, 20);
  }
  // The group is based at voice 8, so mask bit 0 is voice 8 and bit 1 is voice 9.
  lp.enableGroup(8, 0x02);  // voice 9
  lp.accumulator[9] = 55;
  lp.enableGroup(8, 0x03);  // voice 8 starts; 9 was already on
  EXPECT_EQ(lp.active, 0x300u);
  EXPECT_EQ(lp.accumulator[8], 0);
  EXPECT_EQ(lp.reverse[8], 0);
  EXPECT_EQ(lp.moving[8], 1);
  EXPECT_EQ(lp.position[8], 0x12345678u) << "the position stays";
  EXPECT_EQ(lp.accumulator[9], 55);
  const int32_t gap = tab::kLevel[100];
  // The countdown is the gap, kLevel[100] here, divided by the increment and rounded up.
  EXPECT_EQ(lp.countdown[8], (gap + tab::kIncrement[20] - 1) / tab::kIncrement[20]);
  // An empty mask turns both voices off.
  lp.enableGroup(8, 0x00);
  EXPECT_EQ(lp.active, 0u);
}

TEST(Lp, LoopCacheReadsAsTheStream) {
  std::vector<uint8_t> wave(4194304);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = uint8_t(i * 7 + (i >> 8));
  Lp lp(wave.data());
  lp.reset();
  // Ping-pong, forward: loop start 3F4h + 1 .. end 400h, then back.
  lp.setEnd(0, 0x100);
  lp.setLoop(0, 0xFD);
  lp.setModeLevelHigh(0, uint16_t(0x22 << 10));
  // Mode 0x22 is ping-pong on bank 2.
  const uint32_t bank = 2 * 0x40000;
  // Loop word 0xFD is address 0x3F4, and the loop starts one past it; the span of 11 runs to the
  // end at 0x400.
  EXPECT_EQ(lp.loopStart[0], 0x3F5);
  EXPECT_EQ(lp.loopSpan[0], 11);
  // The cache holds a whole ping-pong round: the 12 samples 0x3F5 to 0x400 going ahead, then 12
  // going back from 0x400 to 0x3F5, with each end read twice.
  ASSERT_EQ(lp.cacheLength[0], 24);
  for (int i = 0; i < 24; ++i) {
    const uint32_t a = i <= 11 ? 0x3F5 + uint32_t(i) : 0x400 - uint32_t(i - 12);
    EXPECT_EQ(lp.loopCache[0][size_t(i)], tab::kDelta[wave[bank + a]]) << i;
  }
  // A loop of more than 64 samples is not cached.
  lp.setLoop(0, 0x80);
  // Loop word 0x80 starts the loop at 0x201, a span of 0x1FF samples.
  EXPECT_EQ(lp.cacheLength[0], 0);
  // A one-sample loop on the end sample.
  lp.setLoop(0, 0x100);
  lp.setModeLevelHigh(0, uint16_t(0x02 << 10));
  EXPECT_EQ(lp.loopStart[0], 0x400);
  EXPECT_EQ(lp.loopSpan[0], 0);
  // A loop word equal to the end word gives a span of 0 and a cache of the one end sample.
  EXPECT_EQ(lp.cacheLength[0], 1);
}

}  // namespace
