// Which route a block of the effect DSP may take. The programs the CM-32P
// loads follow fixed register patterns; once a program is known to follow
// one, and the voices and registers in play are proved not to disturb the
// registers the pattern keeps at zero, a block may leave the reference
// interpreter. Every failed condition sends the block back to it.
#include <algorithm>
#include <cstdlib>

#include "synth/cm64/pcm/rcc.h"
#include "synth/cm64/pcm/rcc_tables.h"

namespace cm64sim::pcm {

namespace {

// Registers the shapes keep at zero whenever a block leaves the reference
// interpreter.
constexpr uint32_t kFixedZero = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 17 | 1u << 19 | 1u << 20 | 1u << 21 |
                                1u << 22 | 1u << 23;

// Steps whose coefficients a sparse program leaves at zero; such a program
// may use the shorter plan.
constexpr int kSparseSteps[] = {11, 15, 20, 26, 31, 35, 40, 44, 79, 82, 84, 93, 95, 98, 107, 123, 138, 141, 148, 152};

// Returns the position 0-3 of reg in rcc::kAccumulators, or -1 when reg is none of them.
// validateVoices uses the position as the column of its slot tables, and uses -1 to mark a leg
// generic.
int accumulatorColumn(int reg) {
  for (int c = 0; c < 4; ++c)
    if (rcc::kAccumulators[size_t(c)] == reg) return c;
  return -1;
}

// A program fits a shape only if every step passes every constraint its ShapeStep sets, and the
// first failing step ends the test. A negative reg or shift in the ShapeStep leaves that field
// free.
bool matches(const rcc::Shape& shape, const Rcc& dsp) {
  for (int k = 0; k < Rcc::kSteps; ++k) {
    const rcc::ShapeStep& s = shape.steps[size_t(k)];
    const int32_t c = dsp.coef[size_t(k)];
    const int32_t sh = dsp.shift[size_t(k)];
    if (s.reg >= 0 && dsp.sel[size_t(k)] != s.reg) return false;
    if (s.zeroCoef && c != 0) return false;
    // Negate accepts only the exact pair coef -128 with shift 4, and Unit only coef 8 with shift
    // 0.
    if (s.gain == rcc::Gain::Negate && (c != -128 || sh != 4)) return false;
    if (s.gain == rcc::Gain::Unit && (c != 8 || sh != 0)) return false;
    // The shift is compared only when the coefficient is nonzero, so a zero-coefficient step fits
    // whatever its shift.
    if (s.shift >= 0 && c != 0 && sh != s.shift) return false;
  }
  return true;
}

}  // namespace

// Only sets flags; the work happens later. structureDirty makes validate re-match the shape and
// recheck every voice. dirtyVoices names single voices to recheck. tapsDirty empties the
// stageLimit cache. kFieldUse is read at p, 256 + p, 512 + p and 768 + p.
void Rcc::markParameter(int p, uint32_t oldWord, uint32_t newWord) {
  const uint32_t changed = oldWord ^ newWord;
  // Set only when the low byte crosses zero. For example, 0x12300 to 0x12305 sets it, but 0x12303
  // to 0x12305 does not.
  const bool zeroness = ((oldWord & 0xFF) == 0) != ((newWord & 0xFF) == 0);
  auto markVoice = [this](uint8_t voice) {
    // Voice numbers of 32 or more are ignored, since 1u << voice is only defined below 32.
    if (voice < 32) dirtyVoices |= 1u << voice;
  };
  // When the entry at 256 + p is 1, a change in the kFixedBits bits or a zero crossing dirties the
  // whole structure. Otherwise only a zero crossing dirties the single voice listed at 768 + p.
  if (rcc::kFieldUse[size_t(256 + p)] == 1) {
    if ((changed & rcc::kFixedBits[size_t(p)]) || zeroness) structureDirty = true;
  } else if (zeroness) {
    markVoice(rcc::kFieldUse[size_t(768 + p)]);
  }
  // A change in bits 9-13 dirties the structure when the entry at p is 1, and otherwise dirties
  // the voice listed at 512 + p.
  if (changed & (0x1Fu << 9)) {
    if (rcc::kFieldUse[size_t(p)] == 1) structureDirty = true;
    else markVoice(rcc::kFieldUse[size_t(512 + p)]);
  }
  // A change in bits 14-17 only invalidates the cached stage limits.
  if (changed & (0xFu << 14)) tapsDirty = true;
}

// Pending values take precedence over regs. The sel[1] test comes first, so a register equal to
// both sel[1] and pendingReg reads pendingB.
int32_t Rcc::effectiveRegister(int r) const {
  if (r == sel[1]) return pendingB;
  if (r == pendingReg) return pendingA;
  return regs[size_t(r)];
}

// A structural change, or a dirty voice after a failed proof, re-matches the shape (the first
// fitting entry of kShapes) and marks all 32 voices dirty. Dirty voices are then reclassified. The
// proofs are rerun only if a class mask changed or every voice was checked. A failed base proof
// leaves shape at -1, so decide returns 0 until the next re-match.
void Rcc::validate() {
  if (structureDirty || (dirtyVoices && proofFailed)) {
    structureDirty = false;
    proofFailed = false;
    dirtyVoices = ~0u;
    shape = -1;
    for (int v = 0; v < rcc::kMatchedShapes && shape < 0; ++v)
      if (matches(rcc::kShapes[size_t(v)], *this)) shape = v;
    // The shorter plan is allowed only when every step listed in kSparseSteps has a zero
    // coefficient.
    sparseProgram = std::all_of(std::begin(kSparseSteps), std::end(kSparseSteps),
                                [this](int k) { return coef[size_t(k)] == 0; });
  }
  // With no shape, the interpreter is the only route. With nothing dirty, the masks and proofs
  // still hold.
  if (shape < 0 || dirtyVoices == 0) return;
  // Snapshot of the four class masks, so that a recheck which leaves them unchanged can skip the
  // proofs.
  const uint32_t before[4] = {brokenVoices, genericVoices, mutedVoices, reg56Voices};
  const bool everyVoice = dirtyVoices == ~0u;
  if (shape == 0) validateVoices<0>(dirtyVoices);
  else if (shape == 1) validateVoices<1>(dirtyVoices);
  else validateVoices<2>(dirtyVoices);
  dirtyVoices = 0;
  const uint32_t after[4] = {brokenVoices, genericVoices, mutedVoices, reg56Voices};
  // After a full recheck the proofs always run, because a re-match may have changed the program
  // even when the masks come out the same.
  if (!everyVoice && std::equal(std::begin(before), std::end(before), std::begin(after))) return;

  const bool flag = rcc::kShapes[size_t(shape)].flag;
  const uint32_t baseRegs = kFixedZero | (flag ? 1u << 4 : 0u);
  const uint32_t voice28 = 1u << 28;
  // decide sends a block to the interpreter when any active voice is generic, and it drops muted
  // voices, so the proofs may treat both as producing nothing. A flagged shape likewise rejects an
  // active voice 28, so voice 28 is added here for flagged shapes.
  const uint32_t silent = genericVoices | mutedVoices;
  // On failure, proofFailed ensures that the next dirty voice forces a full re-match rather than a
  // partial recheck.
  if (!inductive(baseRegs, silent | (flag ? voice28 : 0u), false)) {
    proofFailed = true;
    dirtyVoices = 0;
    shape = -1;
    return;
  }
  const uint32_t reg56 = 1u << 5 | 1u << 6;
  // proofs[0] assumes register 4 and voice 28 are quiet whatever the flag. proofs[2] assumes
  // registers 5 and 6 are zero, reg56 voices are silent and delay memory is zero. proofs[1]
  // combines both sets of assumptions.
  proofs[0] = inductive(kFixedZero | 1u << 4, silent | voice28, false);
  proofs[2] = inductive(kFixedZero | reg56, silent | reg56Voices, true);
  proofs[1] = inductive(kFixedZero | 1u << 4 | reg56, silent | reg56Voices | voice28, true);
}

template <int V>
void Rcc::validateVoices(uint32_t voices) {
  const rcc::SlotTable& fastSlots = rcc::kTables[size_t(V)];
  const rcc::SlotTable& stageSlots = rcc::kStageTables[size_t(V)];
  for (int v = 0; v < 32; ++v) {
    if (!((voices >> v) & 1)) continue;
    const uint32_t bit = 1u << v;
    brokenVoices &= ~bit;
    genericVoices &= ~bit;
    mutedVoices &= ~bit;
    reg56Voices &= ~bit;
    if (v == 28) continue;
    if (v == 31) {
      // Voice 31 is broken when steps 254 and 255 select other registers than steps 0 and 1.
      // inductive tests a254 and a255 against the registers chosen by sel[0] and sel[1].
      if (sel[254] != sel[0] || sel[255] != sel[1]) brokenVoices |= bit;
      if (coef[254] == 0 && coef[255] == 0) {
        mutedVoices |= bit;
        continue;
      }
      const bool accumulators = accumulatorColumn(sel[254]) >= 0 && accumulatorColumn(sel[255]) >= 0;
      // Voice 31 is generic when both steps read the same register, or when either reads a
      // register outside the four accumulators.
      if (sel[254] == sel[255] || !accumulators) genericVoices |= bit;
      auto feeds56 = [this](int k) { return coef[size_t(k)] != 0 && (sel[size_t(k)] == 5 || sel[size_t(k)] == 6); };
      if (feeds56(254) || feeds56(255)) reg56Voices |= bit;
      continue;
    }
    // Bit 1 marks a leg with a fast slot that reads a register other than 16 or 18; bit 2 marks
    // one that reads 16 or 18. The value is reset here so bits from an earlier program do not
    // survive.
    voiceKind[size_t(v)] = 0;
    bool anyNonzero = false;
    for (int l = 0; l < 2; ++l) {
      const rcc::Leg& leg = rcc::kLegs[size_t(v)][size_t(l)];
      const int legIndex = 2 * v + l;
      // Reset to -1 so that a leg with a zero coefficient, or one reading a non-accumulator
      // register, keeps no slot from an earlier check.
      legSlot[size_t(v)][size_t(l)] = -1;
      legStage[size_t(v)][size_t(l)] = -1;
      const int j = sel[leg.read];
      // A leg is broken when its write step selects a different register than its read step, or
      // when bit j is set in the shape's forbidden mask for this leg. This test runs even for a
      // zero-coefficient leg.
      if (sel[leg.write] != j || ((fastSlots.forbidden[size_t(legIndex)] >> j) & 1)) brokenVoices |= bit;
      if (coef[leg.coef] == 0) continue;
      anyNonzero = true;
      const int column = accumulatorColumn(j);
      if (column >= 0) {
        // A negative fast slot sets no voiceKind bit, but the stage slot is still recorded.
        const int8_t fast = fastSlots.slot[size_t(legIndex)][size_t(column)];
        legSlot[size_t(v)][size_t(l)] = fast;
        legStage[size_t(v)][size_t(l)] = stageSlots.slot[size_t(legIndex)][size_t(column)];
        if (fast >= 0) voiceKind[size_t(v)] |= (j == 16 || j == 18) ? 2 : 1;
      } else {
        genericVoices |= bit;
      }
      if (j == 5 || j == 6) reg56Voices |= bit;
    }
    // A voice whose legs all have zero coefficients is muted, and decide strips it from the active
    // set.
    if (!anyNonzero) {
      mutedVoices |= bit;
      continue;
    }
    const rcc::Leg& a = rcc::kLegs[size_t(v)][0];
    const rcc::Leg& b = rcc::kLegs[size_t(v)][1];
    // Legs whose [start, end) ranges overlap and that read the same register make the voice
    // generic. For example, [10,20) and [15,25) overlap, but [10,15) and [15,20) do not, because
    // 15 < 15 fails.
    if (a.start < b.end && b.start < a.end && sel[a.read] == sel[b.read]) genericVoices |= bit;
  }
}

// The template is defined only in this file, so the three shapes that validate dispatches to are
// instantiated here.
template void Rcc::validateVoices<0>(uint32_t);
template void Rcc::validateVoices<1>(uint32_t);
template void Rcc::validateVoices<2>(uint32_t);

// The frame program on may-be-nonzero flags, in the reference order of
// register and delay-memory traffic. A product with a step coefficient is
// flagged only when the coefficient is nonzero; anything else is flagged
// when one of its operands is.
bool Rcc::inductive(uint32_t zeroRegs, uint32_t silentVoices, bool memoryIsZero) const {
  // Each flag means "may be nonzero". Registers in zeroRegs and voices in silentVoices start
  // false, and everything else starts true. The function returns true only if, after one frame,
  // every assumed-zero register, the step-2 latch and (when assumed) memory are still zero, so the
  // assumption carries from frame to frame.
  bool reg[32], voice[32];
  for (int r = 0; r < 32; ++r) reg[r] = !((zeroRegs >> r) & 1);
  for (int v = 0; v < 32; ++v) voice[v] = !((silentVoices >> v) & 1);
  bool mem = !memoryIsZero;

  // R reads the flag of the register that step k selects, and S sets it. q is a product that is
  // nonzero only when step k's coefficient is nonzero and its operand may be nonzero. W
  // accumulates into one flag for all of delay memory, so any possibly nonzero write taints every
  // later read. leg ORs a register read with voice j's input scaled by step k.
  auto R = [&](int k) { return reg[sel[size_t(k)]]; };
  auto S = [&](int k, bool f) { reg[sel[size_t(k)]] = f; };
  auto q = [&](int k, bool f) { return coef[size_t(k)] != 0 && f; };
  auto W = [&](bool f) { mem = mem || f; };
  auto leg = [&](int r, int k, int j) { return R(r) || q(k, voice[j]); };

  // Reads before the first write of the frame; the step-2 latch starts at
  // zero and the value step 2 multiplies may be anything.
  const bool m0 = mem;
  const bool a1 = q(1, m0);
  const bool a2 = R(2) || coef[2] != 0;
  S(3, a1);
  const bool a3 = q(3, m0);
  S(6, leg(4, 4, 0));
  S(7, leg(5, 5, 0));
  const bool a7 = a2 || q(7, m0);
  const bool r8 = R(8);
  S(10, a2 || q(8, a2));
  S(11, a2 || q(9, r8));
  const bool a11 = a7 || q(11, m0);
  const bool a12 = leg(12, 12, 1);
  const bool r13 = R(13);
  const bool a13 = r13 || q(13, voice[1]);
  S(14, a12);
  S(15, a13);
  const bool a15 = a11 || q(15, m0);
  const bool a16 = a2 || q(16, r13);
  const bool r16 = R(16), r17 = R(17);
  const bool a17 = r17 || q(17, r16);
  S(18, a16);
  S(19, a17);
  const bool a18 = a2 || q(18, a15);
  const bool a19 = a3 || q(19, r17);
  const bool a20 = a18 || q(20, m0);
  const bool a21 = leg(21, 21, 2), a22 = leg(22, 22, 2);
  S(23, a21);
  S(24, a22);
  const bool a24 = a2 || q(24, a19);
  const bool a25 = a2 || q(25, a2);
  const bool a26 = a20 || q(26, m0);
  S(27, a25);
  S(31, R(29) || q(29, a24));
  for (int v : {3, 4, 5}) {
    const rcc::Leg* l = rcc::kLegs[size_t(v)].data();
    const bool x = leg(l[0].read, l[0].coef, v), y = leg(l[1].read, l[1].coef, v);
    S(l[0].write, x);
    S(l[1].write, y);
  }
  const bool r46 = R(46);
  const bool a46 = r46 || q(46, a26);
  const bool a47 = a2 || q(47, r46);
  const bool r48 = R(48);
  const bool a49 = a46 || q(49, r48);
  S(49, a47);
  const bool r50 = R(50);
  const bool a50 = a2 || q(50, r48);
  S(51, a49);
  {
    const bool x = leg(52, 52, 6), y = leg(53, 53, 6);
    S(54, x);
    S(55, y);
  }
  const bool r56 = R(56);
  const bool a57 = a50 || q(57, r56);

  // The delay network of taps 13-39: no register traffic.
  W(a2 || m0 || r50);  // tap 13
  W(a57);              // tap 15
  // Memory reads take the flag as it stands at that point in the frame; since mem only grows, a
  // read placed after a tainting write sees the taint.
  const bool m16 = mem;
  const bool a63 = a2 || q(63, m0);
  const bool a65 = a63 || q(65, m0);
  W(a65 || q(67, a57));  // tap 17
  const bool m18 = mem, m19 = mem;
  const bool a79 = m16 || q(79, m18);
  W(a79);  // tap 20
  const bool a84 = m18 || q(82, a79) || q(84, m19);
  W(a84);  // tap 21
  const bool m22 = mem;
  const bool a95 = m19 || q(93, a84) || q(95, m22);
  W(a95);  // tap 24
  const bool m25 = mem, m26 = mem, m27 = mem;
  const bool a112 = a2 || q(112, m26);
  W(a112);  // tap 28
  const bool a115 = a2 || q(105, a2) || q(107, m25) || q(115, a112);
  W(a115);  // tap 29
  const bool a98 = m22 || q(98, a95);
  const bool a120 = a115 || q(117, a98) || q(120, m27);
  W(a120);                   // tap 30
  W(m27 || q(123, a120));    // tap 31
  const bool m32 = mem, m33 = mem, m34 = mem, m35 = mem;
  const bool a138 = m33 || q(138, m32);
  W(m32 || q(141, a138));  // tap 36
  const bool a148 = m35 || q(148, m34);
  W(a148);                  // tap 37
  W(m34 || q(152, a148));   // tap 38
  W(a2 || q(155, a138));    // tap 39

  const bool a35 = a2 || q(27, m0) || q(31, m0) || q(35, m0);
  const bool a44 = a2 || q(38, a35) || q(40, m0) || q(44, m0);
  const bool a58 = a2 || q(56, a44) || q(58, r56);
  S(61, a2 || q(59, R(58)));
  const bool a62 = leg(62, 62, 7);
  const bool a64 = R(63) || q(64, voice[7]);
  S(64, a62);
  const bool r65 = R(65);
  const bool a66 = r65 || q(66, r65);
  S(66, a64);
  {
    const bool x = leg(68, 68, 8), y = leg(69, 69, 8);
    S(70, x);
    S(71, y);
  }
  const bool a73 = a66 || q(73, R(72));
  const bool a74 = a58 || q(74, R(73));
  const bool r74 = R(74), r75 = R(75);
  const bool a76 = r75 || q(76, voice[9]);
  S(76, a74);
  const bool t77 = a73 || q(75, r74) || R(77);
  const bool a77 = t77 || q(77, r75);
  S(78, a76);
  S(79, a77);
  S(82, leg(80, 80, 9));
  {
    const bool x = leg(85, 85, 10), y = leg(86, 86, 10);
    S(87, x);
    S(88, y);
  }
  S(91, a2 || q(89, a2));
  const bool a94 = leg(94, 94, 11);
  const bool a96 = R(95) || q(96, voice[11]);
  S(96, a94);
  S(98, a96);
  {
    const bool x = leg(100, 100, 12), y = leg(101, 101, 12);
    S(102, x);
    S(103, y);
  }
  const bool a104 = a2 || q(104, a2);
  const bool a106 = a2 || q(106, R(105));
  S(106, a104);
  S(108, a106);
  const bool a111 = R(109) || q(109, a106) || q(111, R(110));
  const bool a113 = R(112) || q(113, voice[13]);
  S(113, a111);
  const bool a114 = leg(114, 114, 13);
  S(115, a113);
  S(116, a114);
  const bool a118 = leg(118, 118, 14);
  const bool r119 = R(119);
  const bool a119 = r119 || q(119, voice[14]);
  const bool a121 = a2 || q(121, r119);
  S(120, a118);
  S(121, a119);
  S(123, a121);
  {
    const bool x = leg(125, 125, 15), y = leg(126, 126, 15);
    S(127, x);
    S(128, y);
  }
  const bool r129 = R(129);
  const bool a130 = R(130) || q(130, r129);
  const bool r131 = R(131);
  const bool a133 = leg(133, 133, 16);
  const bool t134 = a130 || q(132, r131) || R(134);
  const bool a134 = t134 || q(134, a130);
  S(135, a133);
  S(136, a134);
  const bool a137 = leg(137, 137, 16);
  const bool a139 = a2 || q(139, R(138));
  S(139, a137);
  const bool a140 = leg(140, 140, 17);
  S(141, a139);
  S(142, a140);
  const bool a143 = leg(143, 143, 17);
  const bool r144 = R(144);
  S(145, a143);
  const bool a146 = R(146) || q(146, r144);
  const bool a147 = leg(147, 147, 18);
  S(148, a146);
  S(149, a147);
  S(152, leg(150, 150, 18));
  S(155, a2 || q(153, a2));
  {
    const bool x = leg(157, 157, 19), y = leg(158, 158, 19);
    S(159, x);
    S(160, y);
  }
  const bool r161 = R(161);
  const bool a162 = R(162) || q(162, r161);
  const bool a164 = R(163) || q(164, voice[20]);
  S(164, a162);
  // ip162 captures memory before the tap 43 write; a193 reads it later through q(193).
  const bool ip162 = mem;
  const bool m40 = mem;
  S(166, a164);
  const bool a167 = leg(167, 167, 20);
  const bool r168 = R(168);
  W(a2 || m40 || r168);  // tap 43
  S(169, a167);
  {
    const bool x = leg(171, 171, 21), y = leg(172, 172, 21);
    S(173, x);
    S(174, y);
  }
  W(R(176) || q(176, a2));  // tap 44
  const bool a178 = a2 || q(178, R(177));
  {
    const bool x = leg(179, 179, 22), y = leg(180, 180, 22);
    S(181, x);
    S(182, y);
  }
  const bool a184 = a178 || q(184, R(183));
  const bool a186 = a184 || q(186, R(185));
  S(186, a184);
  const bool ip186 = mem;
  S(189, a2 || q(187, a2));
  for (int v : {23, 24}) {
    const rcc::Leg* l = rcc::kLegs[size_t(v)].data();
    const bool x = leg(l[0].read, l[0].coef, v), y = leg(l[1].read, l[1].coef, v);
    S(l[0].write, x);
    S(l[1].write, y);
  }
  const bool a198 = a186 || q(198, a186);
  const bool a193 = a2 || q(193, ip162);
  const bool r199 = R(199);
  const bool a200 = a193 || q(200, r199);
  S(200, a198);
  const bool a201 = a2 || q(201, r199);
  S(204, a200 || q(202, R(201)));
  {
    const bool x = leg(205, 205, 25), y = leg(206, 206, 25);
    S(207, x);
    S(208, y);
  }
  const bool a203 = a2 || q(203, ip186);
  const bool a209 = a201 || q(209, a2);
  const bool a210 = a203 || q(210, R(209));
  const bool r210 = R(210);
  W(a201 || q(211, r210));  // tap 53
  const bool a212 = a210 || q(212, r210);
  S(211, a209);
  S(214, a212);
  {
    const bool x = leg(215, 215, 26), y = leg(216, 216, 26);
    S(217, x);
    S(218, y);
  }
  S(221, a2 || q(219, a2));
  const bool a223 = leg(223, 223, 27);
  const bool r224 = R(224);
  const bool a224 = r224 || q(224, voice[27]);
  S(225, a223);
  S(226, a224);
  const bool r227 = R(227);
  const bool a227 = r227 || q(227, r224);
  const bool r228 = R(228);
  const bool a228 = r228 || q(228, r227);
  const bool a229 = R(229) || q(229, r228);
  const bool a230 = a227 || q(230, voice[28]);
  S(231, a229);
  const bool r232 = R(232);
  const bool a232 = a230 || q(232, a2);
  const bool a233 = R(233) || q(233, r232);
  S(234, a232);
  const bool a235 = R(235) || q(235, a228);
  const bool a236 = R(236) || q(236, a233);
  S(237, a235);
  S(238, a236);
  {
    const bool x = leg(239, 239, 29), y = leg(240, 240, 29);
    S(241, x);
    S(242, y);
  }
  const bool a245 = leg(245, 245, 30);
  const bool r246 = R(246);
  const bool a246 = r246 || q(246, voice[30]);
  const bool a249 = a2 || q(249, r246);
  S(247, a245);
  S(248, a246);
  S(251, a249);
  const bool a254 = leg(254, 254, 31);
  const bool a255 = R(255) || q(255, voice[31]);

  if (a2) return false;  // the next step-2 latch
  // Each register assumed zero must still be flagged zero. For example, with zeroRegs =
  // kFixedZero, if sel[19] is 17 and a17 is true, S(19, a17) flags register 17 and the proof
  // fails.
  for (int r = 0; r < 32; ++r)
    if (((zeroRegs >> r) & 1) && reg[r]) return false;
  if (memoryIsZero && mem) return false;
  // The values of steps 254 and 255 are checked against the registers selected by steps 0 and 1.
  // validateVoices marks voice 31 broken unless those selections agree.
  if (((zeroRegs >> sel[0]) & 1) && a254) return false;
  if (((zeroRegs >> sel[1]) & 1) && a255) return false;
  return true;
}

// Cached per row until tapsDirty is set; the reset gives -1 to two rows. The result is the
// smallest absolute tap distance, below 32, at which two accesses of the plan (at least one of
// them a write) run in a different order staged than sequentially. It is 32 when no pair
// conflicts, and 0 when a drop condition applies.
int Rcc::stageLimit(int row) {
  if (tapsDirty) {
    tapsDirty = false;
    stageLimitCache = {-1, -1};
  }
  if (stageLimitCache[size_t(row)] >= 0) return stageLimitCache[size_t(row)];
  const rcc::Plan& plan = rcc::kPlans[row];
  int c = 32;
  for (int i = 0; i < plan.accessCount; ++i) {
    for (int j = i + 1; j < plan.accessCount; ++j) {
      const rcc::Access& a = plan.accesses[i];
      const rcc::Access& b = plan.accesses[j];
      if (!a.write && !b.write) continue;
      // Tap distance is taken modulo 0x4000 and mapped into -0x1FFF..0x2000. For example, taps
      // 0x3FFE then 0x0002 give 4, while 0x0002 then 0x3FFE give 0x3FFC, which becomes -4.
      int delta = (taps[b.tap] - taps[a.tap]) & 0x3FFF;
      if (delta > 0x2000) delta -= 0x4000;
      // c only shrinks, so a pair at least c apart cannot lower it.
      if (std::abs(delta) >= c) continue;
      // b follows a in the reference order when it is on a later tap, or on the same tap at a
      // later position.
      const bool sequential = delta > 0 || (delta == 0 && a.position < b.position);
      bool staged;
      // The staged order puts the lower group first. Within a group, inOrder accesses keep the
      // reference order and so never conflict; the others go by position.
      if (a.group != b.group) staged = a.group < b.group;
      else if (a.inOrder) staged = sequential;
      else staged = a.position < b.position;
      if (sequential != staged) c = std::abs(delta);
    }
  }
  const uint16_t tap53 = taps[53] & 0x3FFF;
  for (int d = 0; d < plan.dropCount; ++d) {
    const rcc::Drop& drop = plan.drops[d];
    // A drop whose tap differs from tap 53 (mod 0x4000) forces 0. So does any read after the
    // drop's position, at position 250 or earlier, that lands on tap 53.
    if ((taps[drop.tap] & 0x3FFF) != tap53) c = 0;
    for (int i = 0; i < plan.accessCount; ++i) {
      const rcc::Access& a = plan.accesses[i];
      if (!a.write && a.position > drop.position && a.position <= 250 && (taps[a.tap] & 0x3FFF) == tap53) c = 0;
    }
  }
  stageLimitCache[size_t(row)] = c;
  return c;
}

// 0 sends the block to the reference interpreter. 2 is returned only when every kFixedZero
// register reads zero through effectiveRegister; if any is nonzero, the result is 1.
int Rcc::decide(unsigned active) const {
  if (shape < 0 || brokenVoices) return 0;
  // Muted voices are removed before the generic test, so they never force the interpreter.
  active &= ~mutedVoices;
  if (active & genericVoices) return 0;
  // These are the same assumptions validate gave inductive for flagged shapes: voice 28 inactive
  // and register 4 zero.
  if (rcc::kShapes[size_t(shape)].flag && (((active >> 28) & 1) || effectiveRegister(4) != 0)) return 0;
  // inductive proved the latch stays zero only from a zero start, so a nonzero latch voids the
  // proof.
  if (step2Latch != 0) return 0;
  for (int r = 0; r < 32; ++r)
    if (((kFixedZero >> r) & 1) && effectiveRegister(r) != 0) return 1;
  return 2;
}

}  // namespace cm64sim::pcm
