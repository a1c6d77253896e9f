/*
 * Runs the effect DSP's frame program and the rendering front end around it. `render` cuts a
 * request into chunks of at most 32 frames, shortened so the quiet-frame counter lands exactly on
 * the auto-clear limit, and zeroes masked-out input words when the mode needs it. `block` scans
 * each chunk's input for activity, skips a provably silent chunk by only moving the write pointer,
 * and otherwise hands it to the reference interpreter `generic` or to the routes picked after
 * `validate` and `decide`. `frame` evaluates one frame against the registers and the mirrored
 * delay memory, leaving what the next frame needs in the pending and latch fields. Parameter
 * writes refresh the decoded step tables and tap offsets that `frame` reads.
 */
#include "synth/cm64/pcm/rcc.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include "platform/cpu_features.h"
#endif

namespace cm64sim::pcm {

namespace {

// The 24-bit signed range that every accumulation saturates to.
constexpr int32_t kMin = -0x800000;
constexpr int32_t kMax = 0x7FFFFF;

inline int32_t sat(int32_t v) { return v < kMin ? kMin : v > kMax ? kMax : v; }
inline int32_t absolute(int32_t v) { return v < 0 ? -v : v; }
// p / 128 rounded to nearest, ties away from zero, for a product of an 8-bit
// factor and a 24-bit value.
inline int32_t rho(int32_t p) { return ((p >> 4) + (p >> 31) + 4) >> 3; }
// The top byte of a 24-bit value as a signed factor.
inline int32_t topByte(int32_t v) { return int32_t(int8_t(uint8_t(v >> 16))); }

}  // namespace

// Both mirrored halves start zero; `writeTap` keeps them equal.
Rcc::Rcc() : memory(2 * kMemoryWords, 0) {}

void Rcc::reset() {
  std::fill(memory.begin(), memory.end(), 0);
  regs.fill(0);
  pendingA = pendingB = step2Latch = step2Input = modTapA = modTapB = 0;
  tap0Latch = readLatch = 0;
  pendingReg = 0;
  quietFrames = 0;
  started = 0;
  mode = 0;
  raw.fill(0);
  coef.fill(0);
  shift.fill(0);
  sel.fill(0);
  taps.fill(0);
  // The write pointer restarts at a fixed value, so every reset gives the same addressing.
  writePointer = kStartPointer;
  // The fill has just zeroed the memory, so the flag can be set without a scan; the dirty flags
  // mark the route data as stale for the next `validate`.
  memoryZero = 1;
  structureDirty = true;
  tapsDirty = true;
}

// Unlike `reset`, keeps the program tables, the write pointer, pendingReg, tap0Latch, readLatch
// and `started`, so the frame program carries on at the same addresses.
void Rcc::clear() {
  std::fill(memory.begin(), memory.end(), 0);
  memoryZero = 1;
  pendingA = pendingB = step2Latch = step2Input = modTapA = modTapB = 0;
  regs.fill(0);
  quietFrames = 0;
}

// Each frame moves the pointer down one word, so d frames subtract d, wrapping at 16 bits; the
// latches then take the values a frame's end would give them, and the modulation addresses are
// zero because a silent frame computes them from zero registers.
void Rcc::skipFrames(uint32_t d) {
  writePointer = uint16_t(writePointer - d);
  pendingReg = sel[0];
  tap0Latch = taps[0] & 0xF000;
  readLatch = uint16_t(writePointer + taps[63]);
  modTapA = modTapB = 0;
  started = 1;
}

void Rcc::setParameter(int k, RccParam p) {
  k &= kSteps - 1;
  // Packs the three fields into an 18-bit step word, e.g. fields 1FFh, 5 and Ah give 1FFh | A00h |
  // 28000h = 28BFFh: coefficient int8(FFh) = -1, shift 4 from bit 8, register field 5, tap nibble
  // Ah.
  const uint32_t w = (p & 0x1FF) | ((p >> 16) & 0x1F) << 9 | ((p >> 24) & 0xF) << 14;
  // Called before `raw` changes, so it sees both the old and the new word.
  markParameter(k, raw[size_t(k)], w);
  raw[size_t(k)] = w;
  coef[size_t(k)] = int32_t(int8_t(uint8_t(w)));
  shift[size_t(k)] = (w & 0x100) ? 4 : 0;
  sel[size_t(k)] = uint8_t((w >> 9) & 31);
  // Tap k/4 is the four nibbles of steps 4(k/4) to 4(k/4)+3, the lowest step's nibble highest:
  // nibbles 1, 2, 3, 4 give 1234h.
  const int g = k & ~3;
  uint16_t tap = 0;
  for (int j = 0; j < 4; ++j) tap = uint16_t(tap << 4 | ((raw[size_t(g + j)] >> 14) & 0xF));
  taps[size_t(k / 4)] = tap;
  // Any program, register or mode change restarts the silence count toward auto-clear.
  quietFrames = 0;
  // Before the first frame the frame-start latches follow the program directly; after it they
  // change only at frame ends, so a write between frames reaches these two a frame later.
  if (!started) {
    pendingReg = sel[0];
    tap0Latch = taps[0] & 0xF000;
  }
}

void Rcc::setRegister(int r, uint32_t value) {
  // Shifting up 8 and arithmetically back sign-extends bit 23 and drops bits 24-31: 800000h
  // becomes -800000h. The register index wraps at 32.
  regs[size_t(r & 31)] = int32_t(value << 8) >> 8;
  quietFrames = 0;
}

void Rcc::setMode(uint8_t value) {
  mode = value;
  quietFrames = 0;
}

void Rcc::writeTap(uint16_t word, uint16_t p, int32_t v) {
  // The offset is added to the pointer in 16 bits and only then masked to the 14-bit memory index.
  const size_t i = uint16_t(p + word) & (kMemoryWords - 1);
  memory[i] = v;
  memory[i + kMemoryWords] = v;
}

// Bits 12 and up of w are a word offset added to base in 16 bits; bits 5-11 are the fraction. E.g.
// w = 1240h gives offset 1 and fraction (92h & 7Fh) = 18, so the result is here - here*18/128 +
// next*18/128.
int32_t Rcc::interpolated(int32_t w, uint16_t base) const {
  const size_t i = uint16_t(base + (w >> 12)) & (kMemoryWords - 1);
  const size_t next = (i + 1) & (kMemoryWords - 1);
  // Bit 7 of the fraction is the word's sign, so a negative word
  // extrapolates away from the next word.
  const int32_t f = int32_t(int8_t(uint8_t(((w >> 16) & 0x80) | ((w >> 5) & 0x7F))));
  const int32_t here = memory[i];
  // Two saturations, one per term, so an intermediate overflow clips before the second term is
  // added.
  return sat(sat(here - rho(f * here)) + rho(f * memory[next]));
}

void Rcc::generic(int n, const int* in, short* out, unsigned mask) {
  for (int f = 0; f < n; ++f) frame(in + 32 * f, out + 8 * f, mask);
  // The frames may have written nonzero words, so `memoryIsZero` must rescan before trusting the
  // memory again.
  memoryZero = 0;
}

// The frame program. Register traffic follows the step numbers: a step reads
// its register (r_k) or stores the result of two steps earlier into it, and
// every read sees exactly the stores of lower steps. Delay-memory traffic
// follows its own fixed order, which the blocks below keep; the code is
// written in an order that respects both.
void Rcc::frame(const int* in, short* out, unsigned mask) {
  // The pointer moves down one word per frame, so a word written through tap t in this frame is
  // found through tap t+d after d frames.
  const uint16_t P = --writePointer;
  const int32_t* c = coef.data();
  const int32_t* s = shift.data();
  // Coefficient times value, shifted down 4 when bit 8 of the step word was set, then divided by
  // 8, rounding to nearest with ties away from zero: coefficient -1, value 4, shift 0 gives p = -4
  // and (-4 - 1 + 4) >> 3 = -1.
  auto q = [c, s](int k, int32_t v) {
    const int32_t p = (c[k] * v) >> s[k];
    return (p + (p >> 31) + 4) >> 3;
  };
  // The register is named by step k's 5-bit field, so several steps may read or store the same
  // register.
  auto R = [this](int k) { return regs[sel[size_t(k)]]; };
  auto S = [this](int k, int32_t v) { regs[sel[size_t(k)]] = v; };
  auto m = [this, P](int j) { return memory[uint16_t(P + taps[size_t(j)]) & (kMemoryWords - 1)]; };
  auto W = [this, P](int j, int32_t v) { writeTap(taps[size_t(j)], P, v); };

  // Frame-start loads: the stores of steps 0 and 1.
  regs[pendingReg & 31] = pendingA;
  // Step 0's register comes from pendingReg, latched at the previous frame's end, while step 1's
  // uses the current field.
  regs[sel[1]] = pendingB;

  const unsigned offset = inputOffset();
  int32_t x[32];
  bool anyInput = false;
  for (int j = 0; j < 32; ++j) {
    const uint32_t w = (mask >> j) & 1 ? uint32_t(in[j]) : 0u;
    // Keeps 18 bits, applies the offset, sign-extends from bit 17 and scales to 24 bits: with
    // offset 20000h, word 20000h gives 0 and word 0 gives -20000h, times 64 = -800000h. A
    // masked-out lane converts word 0, which is zero only when the offset is 0.
    const int32_t v = int32_t(((w & 0x3FFFF) ^ offset) << 14) >> 14;
    x[j] = v * 64;
    anyInput |= v != 0;
  }

  // Delay reads that come before any write in the frame.
  const int32_t ipA = interpolated(modTapA, uint16_t(P + 1));
  const int32_t ipB = interpolated(modTapB, uint16_t(P + 1));
  // Tap 0's top nibble comes from the latch taken at the last frame end; its low 12 bits come from
  // the current program.
  const uint16_t tap0 = uint16_t((taps[0] & 0x0FFF) | tap0Latch);
  const int32_t m0 = memory[uint16_t(P + tap0) & (kMemoryWords - 1)];
  const int32_t m1 = m(1), m2 = m(2), m3 = m(3), m4 = m(4), m5 = m(5), m6 = m(6), m7 = m(7), m8 = m(8), m9 = m(9);
  const int32_t m11 = m(11), m12 = m(12);
  // readLatch is an absolute address, the previous frame's pointer plus tap 63, not re-based on
  // this frame's pointer.
  const int32_t mL = memory[readLatch & (kMemoryWords - 1)];

  int32_t o[8];
  // A voice leg: the register of step r plus the scaled input at step k.
  auto leg = [&](int r, int k, int j) { return sat(R(r) + q(k, x[j])); };

  const int32_t a1 = sat(step2Latch + q(1, ipA));
  const int32_t r2 = R(2);
  // Step 2 adds the value step 255 read from its register in the previous frame, carried in
  // step2Input.
  const int32_t a2 = sat(r2 + q(2, step2Input));
  S(3, a1);
  const int32_t a3 = sat(step2Latch + q(3, ipB));
  const int32_t a4 = leg(4, 4, 0);
  const int32_t a5 = leg(5, 5, 0);
  S(6, a4);
  S(7, a5);
  const int32_t a7 = sat(a2 + q(7, m0));
  const int32_t r8 = R(8);
  const int32_t a8 = sat(a2 + q(8, a2));
  const int32_t a9 = sat(a2 - q(9, r8));
  S(10, a8);
  S(11, a9);
  const int32_t a11 = sat(a7 + q(11, m1));
  const int32_t a12 = leg(12, 12, 1);
  const int32_t r13 = R(13);
  const int32_t a13 = sat(r13 + q(13, x[1]));
  S(14, a12);
  S(15, a13);
  const int32_t a15 = sat(a11 + q(15, m2));
  const int32_t a16 = sat(a2 + q(16, r13));
  const int32_t r16 = R(16);
  const int32_t r17 = R(17);
  const int32_t a17 = sat(r17 + q(17, r16));
  S(18, a16);
  S(19, a17);
  const int32_t a18 = sat(a2 + q(18, a15));
  const int32_t a19 = sat(a3 + q(19, r17));
  const int32_t a20 = sat(a18 + q(20, m3));
  const int32_t a21 = leg(21, 21, 2);
  const int32_t a22 = leg(22, 22, 2);
  S(23, a21);
  S(24, a22);
  const int32_t a24 = sat(a2 - q(24, a19));
  const int32_t a25 = sat(a2 + q(25, a2));
  const int32_t r25 = R(25);
  const int32_t a26 = sat(a20 + q(26, m4));
  S(27, a25);
  o[0] = sat(R(28) + q(28, r25));
  const int32_t a29 = sat(R(29) - q(29, a24));
  S(31, a29);
  const int32_t a32 = leg(32, 32, 3);
  const int32_t a33 = leg(33, 33, 3);
  S(34, a32);
  S(35, a33);
  const int32_t a36 = leg(36, 36, 4);
  const int32_t a37 = leg(37, 37, 4);
  S(38, a36);
  S(39, a37);
  const int32_t a42 = leg(42, 42, 5);
  const int32_t a43 = leg(43, 43, 5);
  S(44, a42);
  S(45, a43);
  const int32_t r46 = R(46);
  const int32_t a46 = sat(r46 + q(46, a26));
  const int32_t a47 = sat(a2 + q(47, r46));
  const int32_t r48 = R(48);
  const int32_t a49 = sat(a46 + q(49, r48));
  S(49, a47);
  const int32_t r50 = R(50);
  const int32_t a50 = sat(a2 + q(50, r48));
  S(51, a49);
  const int32_t a52 = leg(52, 52, 6);
  const int32_t a53 = leg(53, 53, 6);
  S(54, a52);
  S(55, a53);
  const int32_t r56 = R(56);
  const int32_t a57 = sat(a50 + q(57, r56));

  // The delay chains of taps 0-9 and the writes of taps 13-39: they read no
  // register after step 56 and store none.
  {
    // The readLatch word times the signed top byte of r50, over 128: a top byte of 40h = 64 adds
    // half of mL.
    const int32_t d13 = sat(a2 + rho(mL * topByte(r50)));
    W(13, d13);
    W(15, a57);
    // Reads between writes see this frame's writes wherever their offsets coincide, so the read
    // and write order within this block must stay.
    const int32_t m16 = m(16);
    const int32_t a63 = sat(a2 + q(63, m12));
    const int32_t a65 = sat(a63 + q(65, m11));
    const int32_t a67 = sat(a65 + q(67, a57));
    W(17, a67);
    const int32_t m18 = m(18), m19 = m(19);
    const int32_t a79 = sat(m16 + q(79, m18));
    W(20, a79);
    const int32_t a82 = sat(m18 + q(82, a79));
    const int32_t a84 = sat(a82 + q(84, m19));
    W(21, a84);
    const int32_t m22 = m(22);
    const int32_t a93 = sat(m19 + q(93, a84));
    const int32_t a95 = sat(a93 + q(95, m22));
    W(24, a95);
    const int32_t m25 = m(25), m26 = m(26), m27 = m(27);
    const int32_t a112 = sat(a2 + q(112, m26));
    W(28, a112);
    const int32_t a105 = sat(a2 + q(105, a2));
    const int32_t a107 = sat(a105 + q(107, m25));
    const int32_t a115 = sat(a107 + q(115, a112));
    W(29, a115);
    const int32_t a98 = sat(m22 + q(98, a95));
    const int32_t a117 = sat(a115 + q(117, a98));
    const int32_t a120 = sat(a117 + q(120, m27));
    W(30, a120);
    const int32_t a123 = sat(m27 + q(123, a120));
    W(31, a123);
    const int32_t m32 = m(32), m33 = m(33), m34 = m(34), m35 = m(35);
    const int32_t a138 = sat(m33 + q(138, m32));
    const int32_t a141 = sat(m32 + q(141, a138));
    W(36, a141);
    const int32_t a148 = sat(m35 + q(148, m34));
    W(37, a148);
    const int32_t a152 = sat(m34 + q(152, a148));
    W(38, a152);
    const int32_t a155 = sat(a2 - q(155, a138));
    W(39, a155);
  }

  const int32_t a27 = sat(a2 + q(27, m5));
  const int32_t a31 = sat(a27 + q(31, m6));
  const int32_t a35 = sat(a31 + q(35, m7));
  const int32_t a38 = sat(a2 + q(38, a35));
  const int32_t a40 = sat(a38 + q(40, m8));
  const int32_t a44 = sat(a40 + q(44, m9));
  const int32_t a56 = sat(a2 + q(56, a44));
  const int32_t a58 = sat(a56 + q(58, r56));
  const int32_t a59 = sat(a2 + q(59, R(58)));
  o[1] = sat(a2 + q(60, R(59)));
  S(61, a59);
  const int32_t a62 = leg(62, 62, 7);
  const int32_t a64 = sat(R(63) + q(64, x[7]));
  S(64, a62);
  const int32_t r65 = R(65);
  const int32_t a66 = sat(r65 + q(66, r65));
  S(66, a64);
  const int32_t a68 = leg(68, 68, 8);
  const int32_t a69 = leg(69, 69, 8);
  S(70, a68);
  S(71, a69);
  const int32_t a73 = sat(a66 - q(73, R(72)));
  const int32_t a74 = sat(a58 - q(74, R(73)));
  const int32_t r74 = R(74);
  const int32_t r75 = R(75);
  const int32_t a76 = sat(r75 + q(76, x[9]));
  S(76, a74);
  // Step 75 compares instead of accumulating: step 77 starts from a73 when a73 is below the scaled
  // R(74) and from its own register otherwise.
  const int32_t t77 = a73 < q(75, r74) ? a73 : R(77);
  const int32_t a77 = sat(t77 + q(77, r75));
  S(78, a76);
  S(79, a77);
  const int32_t a80 = leg(80, 80, 9);
  S(82, a80);
  const int32_t a85 = leg(85, 85, 10);
  const int32_t a86 = leg(86, 86, 10);
  S(87, a85);
  S(88, a86);
  const int32_t a89 = sat(a2 + q(89, a2));
  const int32_t r90 = R(90);
  S(91, a89);
  o[2] = sat(R(92) + q(92, r90));
  const int32_t a94 = leg(94, 94, 11);
  const int32_t a96 = sat(R(95) + q(96, x[11]));
  S(96, a94);
  S(98, a96);
  const int32_t a100 = leg(100, 100, 12);
  const int32_t a101 = leg(101, 101, 12);
  S(102, a100);
  S(103, a101);
  const int32_t a104 = sat(a2 + q(104, a2));
  const int32_t a106 = sat(a2 - q(106, R(105)));
  S(106, a104);
  S(108, a106);
  const int32_t a109 = sat(R(109) + q(109, a106));
  const int32_t a111 = sat(a109 + q(111, R(110)));
  const int32_t a113 = sat(R(112) + q(113, x[13]));
  S(113, a111);
  const int32_t a114 = leg(114, 114, 13);
  S(115, a113);
  S(116, a114);
  const int32_t a118 = leg(118, 118, 14);
  const int32_t r119 = R(119);
  const int32_t a119 = sat(r119 + q(119, x[14]));
  const int32_t a121 = sat(a2 + q(121, r119));
  S(120, a118);
  S(121, a119);
  const int32_t r122 = R(122);
  S(123, a121);
  o[3] = sat(R(124) + q(124, r122));
  const int32_t a125 = leg(125, 125, 15);
  const int32_t a126 = leg(126, 126, 15);
  S(127, a125);
  S(128, a126);
  const int32_t r129 = R(129);
  const int32_t a130 = sat(R(130) - q(130, r129));
  const int32_t r131 = R(131);
  const int32_t a133 = leg(133, 133, 16);
  const int32_t t134 = a130 < q(132, r131) ? a130 : R(134);
  const int32_t a134 = sat(t134 + q(134, a130));
  S(135, a133);
  S(136, a134);
  const int32_t a137 = leg(137, 137, 16);
  const int32_t a139 = sat(a2 + q(139, R(138)));
  S(139, a137);
  const int32_t a140 = leg(140, 140, 17);
  S(141, a139);
  S(142, a140);
  const int32_t a143 = leg(143, 143, 17);
  const int32_t r144 = R(144);
  S(145, a143);
  const int32_t a146 = sat(R(146) + q(146, r144));
  const int32_t a147 = leg(147, 147, 18);
  S(148, a146);
  S(149, a147);
  const int32_t a150 = leg(150, 150, 18);
  S(152, a150);
  const int32_t a153 = sat(a2 + q(153, a2));
  const int32_t r154 = R(154);
  S(155, a153);
  o[4] = sat(R(156) + q(156, r154));
  const int32_t a157 = leg(157, 157, 19);
  const int32_t a158 = leg(158, 158, 19);
  S(159, a157);
  S(160, a158);
  const int32_t r161 = R(161);
  // The scaled term is rectified before it is added, so step 162 can only raise R(162), up to
  // saturation.
  const int32_t a162 = sat(R(162) + absolute(q(162, r161)));
  const int32_t a164 = sat(R(163) + q(164, x[20]));
  S(164, a162);
  // A register value used as a delay address: bits 12 and up pick the word relative to this
  // frame's pointer.
  const int32_t ip162 = interpolated(a162, P);
  const int32_t m40 = m(40);
  S(166, a164);
  const int32_t a167 = leg(167, 167, 20);
  const int32_t r168 = R(168);
  W(43, sat(a2 + rho(m40 * topByte(r168))));
  S(169, a167);
  const int32_t a171 = leg(171, 171, 21);
  const int32_t a172 = leg(172, 172, 21);
  S(173, a171);
  S(174, a172);
  W(44, sat(R(176) + q(176, a2)));
  const int32_t a178 = sat(a2 + q(178, R(177)));
  const int32_t a179 = leg(179, 179, 22);
  const int32_t a180 = leg(180, 180, 22);
  S(181, a179);
  S(182, a180);
  // Only the lower bound can be crossed, since a178 is already in range and the subtracted
  // magnitude is never negative.
  const int32_t a184 = std::max(a178 - absolute(q(184, R(183))), kMin);
  const int32_t a186 = sat(a184 - q(186, R(185)));
  S(186, a184);
  const int32_t ip186 = interpolated(a186, P);
  const int32_t a187 = sat(a2 + q(187, a2));
  const int32_t r187 = R(187);
  o[5] = sat(R(188) + q(188, r187));
  S(189, a187);
  const int32_t a191 = leg(191, 191, 23);
  const int32_t a192 = leg(192, 192, 23);
  S(193, a191);
  S(194, a192);
  const int32_t a195 = leg(195, 195, 24);
  const int32_t a196 = leg(196, 196, 24);
  S(197, a195);
  S(198, a196);
  const int32_t a198 = sat(a186 + q(198, a186));
  const int32_t a193 = sat(a2 + q(193, ip162));
  const int32_t r199 = R(199);
  const int32_t a200 = sat(a193 + q(200, r199));
  S(200, a198);
  const int32_t a201 = sat(a2 + q(201, r199));
  const int32_t a202 = sat(a200 - q(202, R(201)));
  S(204, a202);
  const int32_t a205 = leg(205, 205, 25);
  const int32_t a206 = leg(206, 206, 25);
  S(207, a205);
  S(208, a206);
  const int32_t a203 = sat(a2 + q(203, ip186));
  const int32_t a209 = sat(a201 + q(209, a2));
  const int32_t a210 = sat(a203 + q(210, R(209)));
  const int32_t r210 = R(210);
  W(53, sat(a201 + q(211, r210)));
  const int32_t a212 = sat(a210 + q(212, r210));
  S(211, a209);
  S(214, a212);
  const int32_t a215 = leg(215, 215, 26);
  const int32_t a216 = leg(216, 216, 26);
  S(217, a215);
  S(218, a216);
  const int32_t a219 = sat(a2 + q(219, a2));
  const int32_t r219 = R(219);
  o[6] = sat(R(220) + q(220, r219));
  S(221, a219);
  const int32_t a223 = leg(223, 223, 27);
  const int32_t r224 = R(224);
  const int32_t a224 = sat(r224 + q(224, x[27]));
  S(225, a223);
  S(226, a224);
  const int32_t r227 = R(227);
  const int32_t a227 = sat(r227 + q(227, r224));
  const int32_t r228 = R(228);
  const int32_t a228 = sat(r228 + absolute(q(228, r227)));
  const int32_t a229 = sat(R(229) + q(229, r228));
  const int32_t a230 = sat(a227 + q(230, x[28]));
  S(231, a229);
  const int32_t r232 = R(232);
  const int32_t a232 = sat(a230 + q(232, a2));
  const int32_t a233 = sat(R(233) - absolute(q(233, r232)));
  S(234, a232);
  const int32_t a235 = sat(R(235) - q(235, a228));
  const int32_t a236 = sat(R(236) - q(236, a233));
  S(237, a235);
  S(238, a236);
  const int32_t a239 = leg(239, 239, 29);
  const int32_t a240 = leg(240, 240, 29);
  S(241, a239);
  S(242, a240);
  const int32_t a245 = leg(245, 245, 30);
  const int32_t r246 = R(246);
  const int32_t a246 = sat(r246 + q(246, x[30]));
  const int32_t a249 = sat(a2 + q(249, r246));
  S(247, a245);
  S(248, a246);
  const int32_t r249 = R(249);
  S(251, a249);
  o[7] = sat(R(252) + q(252, r249));
  const int32_t a254 = leg(254, 254, 31);
  const int32_t r255 = R(255);
  const int32_t a255 = sat(r255 + q(255, x[31]));

  // With mode bit 6 clear the frame still runs and updates its state; only the outputs are zero.
  const bool enabled = (mode & 0x40) != 0;
  bool loud = anyInput;
  for (int k = 0; k < 8; ++k) {
    // The top 16 of 24 bits: 7FFFFFh gives 7FFFh.
    out[k] = enabled ? short(o[k] >> 8) : short(0);
    // A frame counts as quiet only if no input lane was nonzero and every output shifts to -1, 0
    // or 1: -256 >> 8 = -1 but -257 >> 8 = -2, and 511 >> 8 = 1 but 512 >> 8 = 2.
    loud |= o[k] < -256 || o[k] > 511;
  }

  // These carried values feed the next frame's step-1 and step-2 sums, modulated reads and
  // frame-start loads; pendingReg and tap0Latch are latched from the program here.
  step2Latch = a2;
  modTapA = a228;
  modTapB = a236;
  step2Input = r255;
  pendingA = a254;
  pendingB = a255;
  pendingReg = sel[0];
  tap0Latch = taps[0] & 0xF000;
  readLatch = uint16_t(P + taps[63]);
  started = 1;
  quietFrames = loud ? 0 : quietFrames + 1;
}

int Rcc::render(int n, const int* in, short* out, unsigned mask) {
  // A DSP that is off produces no frames and leaves its state untouched.
  if (mode & 1) return 0;
  if (n < 1) return n;
  // A counter already at the limit (a state no frame run leaves behind)
  // clears first rather than asking for an empty chunk forever.
  if (autoClear && quietFrames >= kClearAfter) clear();
  for (int e = 0; e < n;) {
    int d = std::min(n - e, 32);
    // Shortens the chunk so the counter reaches the limit exactly at a chunk end: at 7FF0h quiet
    // frames a chunk is at most 16 frames.
    if (autoClear) d = int(std::min<uint32_t>(uint32_t(d), kClearAfter - quietFrames));
    const int* chunkIn = in + 32 * e;
    // With every lane enabled, or with mode bit 2 set, the mask passes through; otherwise masked
    // lanes are copied in as word 0 and the chunk runs with every lane enabled. A chunk of at most
    // 32 frames fits stagedInput.
    if (mask == ~0u || (mode & 4)) {
      block(d, chunkIn, out + 8 * e, mask);
    } else {
      for (int f = 0; f < d; ++f) {
        for (int j = 0; j < 32; ++j) stagedInput[size_t(32 * f + j)] = (mask >> j) & 1 ? chunkIn[32 * f + j] : 0;
      }
      block(d, stagedInput.data(), out + 8 * e, ~0u);
    }
    if (autoClear && quietFrames >= kClearAfter) clear();
    e += d;
  }
  return n;
}

void Rcc::block(int n, const int* in, short* out, unsigned mask, bool mayIdle) {
  const unsigned c = inputOffset();
  unsigned active = 0;
  // Fewer than 9 lanes are scanned lane by lane, visiting only enabled lanes; more go to
  // `rcc::scanBlock`.
  if (std::popcount(mask) < 9) {
    std::fill_n(activity.begin(), n, 0);
    for (int j = 0; j < 32; ++j) {
      if (!((mask >> j) & 1)) continue;
      for (int f = 0; f < n; ++f) {
        const int32_t t = int32_t((unsigned(in[32 * f + j]) & 0x3FFFF) ^ c);
        activity[size_t(f)] |= t;
        if (t) active |= 1u << j;
      }
    }
  } else {
    active = rcc::scanBlock(in, n, c, activity.data(), mask);
  }
  // Idles only with no active lane, a silent state and the caller's consent; the counter restarts
  // at 0, so an idle stretch never reaches auto-clear.
  if (mayIdle && active == 0 && quiet()) {
    if (n > 0 && !(mode & 1)) skipFrames(uint32_t(n));
    std::fill_n(out, 8 * n, short(0));
    quietFrames = 0;
    return;
  }
  // The test mode bypasses `validate` and every faster route.
  if (pathMode == PathMode::GenericOnly) {
    generic(n, in, out, mask);
    return;
  }
  validate();
  switch (decide(active)) {
    case 0:
      ++routes.genericBlocks;
      generic(n, in, out, mask);
      return;
    case 1:
      // A fixed register is about to be loaded with a nonzero value: run
      // the frame that clears it, then look at the rest afresh.
      ++routes.singleFrames;
      generic(1, in, out, mask);
      // The rest of the chunk may not idle, because it continues one that the reference
      // interpreter runs whole.
      if (n > 1) block(n - 1, in + 32, out + 8, mask, false);
      return;
    default:
      ++routes.dispatched;
      // Muted voices are removed from the active set before the shape's routes see it.
      if (shape == 0) dispatch<0>(n, in, out, active & ~mutedVoices);
      else if (shape == 1) dispatch<1>(n, in, out, active & ~mutedVoices);
      else dispatch<2>(n, in, out, active & ~mutedVoices);
      return;
  }
}

bool Rcc::quiet() const {
  // Requires mode bit 2; then every carried value, all 32 registers and the delay memory must be
  // zero.
  if (!(mode & 4)) return false;
  int32_t any = pendingA | pendingB | step2Latch | step2Input;
  for (int32_t r : regs) any |= r;
  if (any) return false;
  return memoryIsZero();
}

bool Rcc::memoryIsZero() const {
  // The cached flag is cleared by `generic`, so it holds only while no frame has run since the
  // last full scan.
  if (memoryZero) return true;
  // Checks the last nonzero word found first, then scans the rest of the first copy from just
  // after it, remembering the first nonzero word it meets; only a full pass with no nonzero word
  // sets the flag.
  if (memory[lastNonzeroWord & (kMemoryWords - 1)] != 0) return false;
  for (uint32_t k = 1; k < uint32_t(kMemoryWords); ++k) {
    const uint32_t i = (lastNonzeroWord + k) & (kMemoryWords - 1);
    if (memory[i] != 0) {
      lastNonzeroWord = i;
      return false;
    }
  }
  memoryZero = 1;
  return true;
}

namespace rcc {

namespace {

// Masked-out lanes are ANDed to word 0 before the offset is applied.
__attribute__((always_inline)) inline unsigned scanBody(const int* in, int n, unsigned c, int* activity,
                                                        unsigned mask) {
  unsigned lanes[32], laneOr[32];
  for (int j = 0; j < 32; ++j) {
    lanes[j] = (mask >> j) & 1 ? ~0u : 0u;
    laneOr[j] = 0;
  }
  // Only ANDs, XORs and ORs over whole frames, so that the loop vectorises;
  // the lanes' bits are gathered once at the end.
  for (int f = 0; f < n; ++f) {
    unsigned orAll = 0;
    for (int j = 0; j < 32; ++j) {
      const unsigned t = ((unsigned(in[32 * f + j]) & lanes[j]) ^ c) & 0x3FFFF;
      laneOr[j] |= t;
      orAll |= t;
    }
    // Activity is per frame, the OR of every lane's converted 18-bit word; zero means the whole
    // frame converts to zero.
    activity[f] = int(orAll);
  }
  unsigned active = 0;
  // A lane is active if any frame gave it a nonzero word.
  for (int j = 0; j < 32; ++j) active |= unsigned(laneOr[j] != 0) << j;
  return active;
}

unsigned scanPortable(const int* in, int n, unsigned c, int* activity, unsigned mask) {
  return scanBody(in, n, c, activity, mask);
}

#if defined(__x86_64__)
// A frame's 32 words are four AVX2 vectors instead of eight.
__attribute__((target("avx2"))) unsigned scanAvx2(const int* in, int n, unsigned c, int* activity,
                                                  unsigned mask) {
  return scanBody(in, n, c, activity, mask);
}
#endif

}  // namespace

unsigned scanBlock(const int* in, int n, unsigned c, int* activity, unsigned mask) {
#if defined(__x86_64__)
  // The processor is queried once, at the first call, and the answer kept for every later call.
  static const bool wide = cpu_features::avx2();
  if (wide) return scanAvx2(in, n, c, activity, mask);
#endif
  return scanPortable(in, n, c, activity, mask);
}

}  // namespace rcc

}  // namespace cm64sim::pcm
