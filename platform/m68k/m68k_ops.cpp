// The 68000 instruction handlers and the 65536-entry decode table.
//
// Handlers are templates over operand size (1, 2, 4 bytes) and effective
// address mode, so the address arithmetic and the cycle count of each
// opcode are resolved at compile time. Mode numbers:
//   0 Dn, 1 An, 2 (An), 3 (An)+, 4 -(An), 5 d16(An), 6 d8(An,Xn),
//   7 abs.W, 8 abs.L, 9 d16(PC), 10 d8(PC,Xn), 11 #imm.
// Every bus access goes through the m68k_read/write_memory callbacks (or, for
// instruction words, the system's side-effect-free fetch pages) and nothing
// fetched is kept across instructions, so code may modify itself.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "platform/m68k/m68k_state.h"

namespace m68k {

Handler handlers[65536];

namespace {

// Addresses are 24 bits wide on the bus. Every address handed to a callback or used to index a
// page table is masked with this. Registers and the PC keep all 32 bits, so (A0)+ can pass
// 0xFFFFFF and carry on at 0x1000000 while the bus sees 0.
constexpr uint32_t kAddressMask = 0xFFFFFF;

// Operand mask by size in bytes: S=1 gives 0xFF, S=2 gives 0xFFFF, S=4 gives all 32 bits.
// msb_shift gives the sign bit's index (7, 15 or 31), which the V formulas shift down to bit 0.
template <int S> constexpr uint32_t mask_of() { return S == 1 ? 0xFFu : S == 2 ? 0xFFFFu : 0xFFFFFFFFu; }
template <int S> constexpr int msb_shift() { return S * 8 - 1; }

// Every handler pays its cycles here. It draws on the same counter that memory callbacks lower to
// steal cycles, so both kinds of spending come out of one budget.
inline void charge(int cycles) { m68k_remaining_cycles -= cycles; }

// sext16 turns 0x8000 into 0xFFFF8000 and leaves 0x7FFF as it is. sext8 does the same at bit 7,
// for example 0xFE becomes 0xFFFFFFFE (-2).
inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t sext8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }

// The PC advances only after the read, and the read uses the masked PC. Callers that need the
// extension word's own address (PC-relative modes, Bcc.W, DBcc) must read cpu.pc before calling.
[[gnu::always_inline]] inline uint32_t fetch16() {
  uint32_t w = read_program_word(cpu.pc & kAddressMask);
  cpu.pc += 2;
  return w;
}

// A long in the instruction stream one word at a time: across a page end or
// through the callback. Out of line, so the common path below saves no
// registers for it.
[[gnu::noinline]] uint32_t fetch32_by_words() {
  // The high word comes first. The first fetch16 moves the PC, and that is what points the second
  // read at the low word.
  uint32_t high = fetch16();
  return (high << 16) | fetch16();
}

// Both words from one page lookup when they share a page, as nearly all do.
inline uint32_t fetch32() {
  const uint32_t a = cpu.pc & kAddressMask;
  // offset_mask + 1 is the page size. With a mask of 0xFFF, an offset of 0xFFC still takes the
  // fast path (0xFFC + 4 = 0x1000). 0xFFE would straddle the page end, so it goes word by word, as
  // does any page left null.
  const unsigned short* page = fetch_pages.words_at[a >> fetch_pages.page_shift];
  const uint32_t in_page = a & fetch_pages.offset_mask;
  if (page && in_page + 4 <= fetch_pages.offset_mask + 1) [[likely]] {
    cpu.pc += 4;
    return load_long(page, in_page);
  }
  return fetch32_by_words();
}

// A faulting operand access stacks a PC one word behind the fetch position
// (the 68000's prefetch has run ahead by then).
//
// Cycles already spent in the instruction when an operand access faults:
// every extension word fetched so far costs 4, plus what the caller adds
// (idle cycles of the address calculation, earlier operand accesses).
inline int spent(int extra) { return static_cast<int>(2 * (cpu.pc - cpu.ipc - 2)) + extra; }

// A byte access never checks alignment. Word and long accesses with bit 0 set raise an address
// error as a data read, not an instruction fetch. The stacked PC is one word behind the fetch
// position, and spent() supplies the cycles already used.
template <int S> inline uint32_t rd(uint32_t a, int extra) {
  if constexpr (S == 1) {
    return read_data_8(a & kAddressMask);
  } else {
    if (a & 1) [[unlikely]]
      address_error(a, false, false, cpu.pc - 2, spent(extra));
    if constexpr (S == 2) return read_data_16(a & kAddressMask);
    else return read_data_32(a & kAddressMask);
  }
}

// The same alignment rule as rd, flagged as a write. The value is masked to the operand size
// before the store, so callers may pass unmasked results.
template <int S> inline void wr(uint32_t a, uint32_t v, int extra) {
  if constexpr (S == 1) {
    write_data_8(a & kAddressMask, v & 0xFF);
  } else {
    if (a & 1) [[unlikely]]
      address_error(a, true, false, cpu.pc - 2, spent(extra));
    if constexpr (S == 2) write_data_16(a & kAddressMask, v & 0xFFFF);
    else write_data_32(a & kAddressMask, v);
  }
}

// Idle cycles of the address calculation before the operand access.
template <int M> constexpr int idle_of() { return (M == 4 || M == 6 || M == 10) ? 2 : 0; }

// Effective address calculation time (operand access included).
template <int S, int M> constexpr int ea_time() {
  // Indexed by the mode numbers listed at the top of the file. For example, a word at d16(An)
  // costs 8 and a long at abs.L costs 16. Dn and An cost nothing, and #imm costs its extension
  // words: 4 for a word, 8 for a long.
  constexpr int bw[12] = {0, 0, 4, 4, 6, 8, 10, 8, 12, 8, 10, 4};
  constexpr int l[12] = {0, 0, 8, 8, 10, 12, 14, 12, 16, 12, 14, 8};
  return S == 4 ? l[M] : bw[M];
}

// Address calculation time of the control modes (no operand access).
template <int M> constexpr int ctrl_time() {
  // Used by LEA/PEA-like paths and MOVEM, where only the address is formed. Modes without
  // extension words cost 0 here.
  constexpr int t[12] = {0, 0, 0, 0, 0, 4, 6, 4, 8, 4, 6, 0};
  return t[M];
}

// The brief extension word's index and displacement added to `base`.
inline uint32_t indexed(uint32_t base, uint32_t ext) {
  // Bits 15-12 of the brief word index cpu.r directly: 0-7 are D0-D7 and 8-15 are A0-A7. Bit 11
  // clear means only the low word of the index, sign-extended. Example: ext 0x1004 with D1 =
  // 0x0001FFFE gives index -2 and displacement 4, so the result is base + 2.
  uint32_t idx = cpu.r[ext >> 12];
  if (!(ext & 0x800)) idx = sext16(idx);
  return base + sext8(ext) + idx;
}

[[gnu::noinline]] uint32_t index_ea_by_callback(uint32_t base) { return indexed(base, fetch16()); }

// The extension word straight from its page where there is one; the
// callback's path is out of line, so this one saves no registers.
inline uint32_t index_ea(uint32_t base) {
  const uint32_t a = cpu.pc & kAddressMask;
  const unsigned short* page = fetch_pages.words_at[a >> fetch_pages.page_shift];
  if (!page) [[unlikely]] return index_ea_by_callback(base);
  cpu.pc += 2;
  return indexed(base, load_word(page, a & fetch_pages.offset_mask));
}

template <int S> inline uint32_t step_of(uint32_t reg) { return (S == 1 && reg == 7) ? 2 : S; }

// Returns the operand address for the memory modes. (An)+ returns the old value and leaves An
// stepped; -(An) steps first and returns the new value. Modes 9 and 10 take the PC before the
// extension word is fetched, which is the extension word's own address. Modes 0, 1 and 11 have no
// address and give 0.
template <int S, int M> inline uint32_t ea_addr(uint32_t reg) {
  if constexpr (M == 2) {
    return cpu.r[8 + reg];
  } else if constexpr (M == 3) {
    uint32_t a = cpu.r[8 + reg];
    cpu.r[8 + reg] = a + step_of<S>(reg);
    return a;
  } else if constexpr (M == 4) {
    cpu.r[8 + reg] -= step_of<S>(reg);
    return cpu.r[8 + reg];
  } else if constexpr (M == 5) {
    uint32_t base = cpu.r[8 + reg];
    return base + sext16(fetch16());
  } else if constexpr (M == 6) {
    return index_ea(cpu.r[8 + reg]);
  } else if constexpr (M == 7) {
    return sext16(fetch16());
  } else if constexpr (M == 8) {
    return fetch32();
  } else if constexpr (M == 9) {
    uint32_t base = cpu.pc;
    return base + sext16(fetch16());
  } else if constexpr (M == 10) {
    uint32_t base = cpu.pc;
    return index_ea(base);
  } else {
    return 0;
  }
}

// A byte immediate still takes a whole extension word; only its low byte is kept.
template <int S> inline uint32_t fetch_imm() {
  if constexpr (S == 4) return fetch32();
  else return fetch16() & mask_of<S>();
}

// Registers are read masked to the operand size. Immediates come from the instruction stream.
// Every memory mode forms its address and then reads, with the mode's idle cycles counted toward a
// possible fault's time.
template <int S, int M> inline uint32_t read_ea(uint32_t reg) {
  if constexpr (M == 0) {
    return cpu.r[reg] & mask_of<S>();
  } else if constexpr (M == 1) {
    return cpu.r[8 + reg] & mask_of<S>();
  } else if constexpr (M == 11) {
    return fetch_imm<S>();
  } else {
    uint32_t a = ea_addr<S, M>(reg);
    return rd<S>(a, idle_of<M>());
  }
}

// Byte and word results replace only the low part of a data register, so MOVE.B into D0 =
// 0x12345678 keeps 0x123456xx. A long replaces the whole register.
template <int S> inline void set_dn(uint32_t reg, uint32_t v) {
  if constexpr (S == 4) cpu.r[reg] = v;
  else cpu.r[reg] = (cpu.r[reg] & ~mask_of<S>()) | (v & mask_of<S>());
}

// Read-modify-write operands: a data register or a memory location.
template <int S, int M> inline uint32_t rmw_read(uint32_t reg, uint32_t& addr) {
  if constexpr (M == 0) {
    return cpu.r[reg] & mask_of<S>();
  } else {
    addr = ea_addr<S, M>(reg);
    return rd<S>(addr, idle_of<M>());
  }
}

template <int S, int M> inline void rmw_write(uint32_t reg, uint32_t addr, uint32_t v) {
  if constexpr (M == 0) set_dn<S>(reg, v);
  else wr<S>(addr, v, 0);
}

// The result's sign bit moved up to bit 31, where N is kept.
template <int S> inline uint32_t sign_word_of(uint32_t r) {
  // For a byte, 0x80 shifted left by 24 gives 0x80000000, so the flag code can always test bit 31
  // whatever the size.
  if constexpr (S == 4) return r;
  else return r << (32 - 8 * S);
}

// The shifted result serves both: its top bit is N, and it is 0 exactly when
// the operand-size result is.
template <int S> inline void set_nz(uint32_t r) {
  // add_flags and sub_flags set only sign_word and leave zero_test to their callers. That lets
  // ADDX, SUBX, NEGX and the BCD helpers OR into zero_test, so Z can be cleared but never set by
  // them.
  cpu.sign_word = cpu.zero_test = sign_word_of<S>(r);
}

template <int S> inline void logic_flags(uint32_t r) {
  set_nz<S>(r);
  cpu.v = 0;
  cpu.c = 0;
}

template <int S> inline uint32_t add_flags(uint32_t d, uint32_t s, uint32_t xin) {
  // The 64-bit sum keeps the carry at bit S*8. V is set when the result's sign differs from both
  // operands' signs. Example, byte 0x7F + 0x01 with X = 0: r = 0x80, (0x7F^0x80)&(0x01^0x80) =
  // 0x81, bit 7 is set, so V = 1 and C = 0.
  uint64_t wide = static_cast<uint64_t>(d & mask_of<S>()) + (s & mask_of<S>()) + xin;
  uint32_t r = static_cast<uint32_t>(wide) & mask_of<S>();
  cpu.c = cpu.x = static_cast<uint32_t>(wide >> (S * 8)) & 1;
  cpu.v = (((d ^ r) & (s ^ r)) >> msb_shift<S>()) & 1;
  cpu.sign_word = sign_word_of<S>(r);
  return r;
}

template <int S> inline uint32_t sub_flags(uint32_t d, uint32_t s, uint32_t xin) {
  // A borrow wraps the 64-bit difference, setting bit S*8 and above, so that bit is C. Example,
  // byte 0x00 - 0x01: r = 0xFF and C = 1. V = ((0^1)&(0^0xFF)) bit 7 = 0. X is left for the
  // caller.
  uint64_t wide = static_cast<uint64_t>(d & mask_of<S>()) - (s & mask_of<S>()) - xin;
  uint32_t r = static_cast<uint32_t>(wide) & mask_of<S>();
  cpu.c = static_cast<uint32_t>(wide >> (S * 8)) & 1;
  cpu.v = (((d ^ s) & (d ^ r)) >> msb_shift<S>()) & 1;
  cpu.sign_word = sign_word_of<S>(r);
  return r;
}

// The operand-size integers: a sum or difference of two of them carries
// (unsigned) or overflows (signed) exactly when the 68000 sets C or V.
template <int S> using Unsigned = std::conditional_t<S == 1, uint8_t, std::conditional_t<S == 2, uint16_t, uint32_t>>;
template <int S> using Signed = std::make_signed_t<Unsigned<S>>;

// Without an extend bit in, the host's overflow tests give C and V with
// the result (the forms above, with X in, stay for ADDX, SUBX and NEGX).
template <int S> inline uint32_t add_flags(uint32_t d, uint32_t s) {
  Unsigned<S> r;
  Signed<S> ignored;
  // The compiler builtins return whether the operand-size arithmetic wrapped: unsigned wrap is the
  // carry, signed wrap is the overflow. The signed result is discarded because the unsigned one
  // has the same bits.
  cpu.c = cpu.x = __builtin_add_overflow(Unsigned<S>(d), Unsigned<S>(s), &r);
  cpu.v = __builtin_add_overflow(Signed<S>(d), Signed<S>(s), &ignored);
  cpu.sign_word = sign_word_of<S>(r);
  return r;
}

template <int S> inline uint32_t sub_flags(uint32_t d, uint32_t s) {
  Unsigned<S> r;
  Signed<S> ignored;
  cpu.c = __builtin_sub_overflow(Unsigned<S>(d), Unsigned<S>(s), &r);
  cpu.v = __builtin_sub_overflow(Signed<S>(d), Signed<S>(s), &ignored);
  cpu.sign_word = sign_word_of<S>(r);
  return r;
}

// These values are also the first index of the decoder's ALU tables. That is why alu_to_reg has an
// empty slot at kEor, and alu_addr has empty slots at the logic operations.
enum Alu { kAdd, kSub, kAnd, kOr, kEor, kCmp };

// CMP sets N, Z, V and C but never X. ADD sets X inside add_flags. SUB copies C into X here. The
// logic operations clear V and C and leave X alone.
template <int Op, int S> inline uint32_t alu(uint32_t d, uint32_t s) {
  if constexpr (Op == kAdd) {
    uint32_t r = add_flags<S>(d, s);
    cpu.zero_test = r;
    return r;
  } else if constexpr (Op == kSub || Op == kCmp) {
    uint32_t r = sub_flags<S>(d, s);
    if constexpr (Op == kSub) cpu.x = cpu.c;
    cpu.zero_test = r;
    return r;
  } else {
    uint32_t r = Op == kAnd ? (d & s) : Op == kOr ? (d | s) : (d ^ s);
    r &= mask_of<S>();
    logic_flags<S>(r);
    return r;
  }
}

// The condition numbers are the 68000's 4-bit condition field in order: T, F, HI, LS, CC, CS, NE,
// EQ, VC, VS, PL, MI, GE, LT, GT, LE. As template parameters, each Bcc and DBcc handler compiles
// to a single test.
template <uint32_t CC> inline bool cond() {
  if constexpr (CC == 0) return true;
  else if constexpr (CC == 1) return false;
  else if constexpr (CC == 2) return !cpu.c && !flag_z();
  else if constexpr (CC == 3) return cpu.c || flag_z();
  else if constexpr (CC == 4) return !cpu.c;
  else if constexpr (CC == 5) return cpu.c;
  else if constexpr (CC == 6) return !flag_z();
  else if constexpr (CC == 7) return flag_z();
  else if constexpr (CC == 8) return !cpu.v;
  else if constexpr (CC == 9) return cpu.v;
  else if constexpr (CC == 10) return !flag_n();
  else if constexpr (CC == 11) return flag_n();
  else if constexpr (CC == 12) return flag_n() == cpu.v;
  else if constexpr (CC == 13) return flag_n() != cpu.v;
  else if constexpr (CC == 14) return !flag_z() && flag_n() == cpu.v;
  else return flag_z() || flag_n() != cpu.v;
}

inline bool cond_rt(uint32_t cc) {
  // Scc's handlers are templated on the mode only, so the condition is picked at run time. Masking
  // with 15 lets callers pass op >> 8 unmasked.
  switch (cc & 15) {
    case 0: return cond<0>();
    case 1: return cond<1>();
    case 2: return cond<2>();
    case 3: return cond<3>();
    case 4: return cond<4>();
    case 5: return cond<5>();
    case 6: return cond<6>();
    case 7: return cond<7>();
    case 8: return cond<8>();
    case 9: return cond<9>();
    case 10: return cond<10>();
    case 11: return cond<11>();
    case 12: return cond<12>();
    case 13: return cond<13>();
    case 14: return cond<14>();
    default: return cond<15>();
  }
}

// Program flow to a new address: an odd target faults on the fetch there.
// Inline: every taken branch comes here, and the fault is a cold call.
[[gnu::always_inline]] inline void jump(uint32_t target, int cycles_before) {
  // An odd target raises an address error as a program fetch, with target - 4 stacked and the
  // cycles spent so far passed in. The PC is left unchanged until the target has passed this test.
  if (target & 1) [[unlikely]]
    address_error(target, false, true, target - 4, cycles_before);
  cpu.pc = target;
}

// A long pushed on the stack: the low word is written first, then the high
// word, each through the callback unless the pair lies in one plain page.
inline void push_words(uint32_t a, uint32_t v) {
  // The single-page path stores both words at once. Otherwise the low word at a + 2 is written
  // before the high word at a, so a device watching the two addresses sees the stack's write
  // order.
  unsigned short* page = data_pages.writes[(a & kAddressMask) >> data_pages.page_shift];
  const uint32_t in_page = a & data_pages.offset_mask;
  if (page && in_page + 4 <= data_pages.offset_mask + 1) {
    store_long(page, in_page, v);
    return;
  }
  m68k_write_memory_16((a + 2) & kAddressMask, v & 0xFFFF);
  m68k_write_memory_16(a & kAddressMask, v >> 16);
}

inline void push32(uint32_t v, int extra) {
  // A7 is lowered only after the alignment test, so an odd stack pointer faults with A7 unchanged.
  uint32_t a = cpu.r[15] - 4;
  if (a & 1) [[unlikely]]
    address_error(a, true, false, cpu.pc - 2, spent(extra));
  cpu.r[15] = a;
  push_words(a, v);
}

inline uint32_t pop32(int extra) {
  // A7 advances only after the read, so a faulting pop leaves A7 unchanged.
  uint32_t a = cpu.r[15];
  uint32_t v = rd<4>(a, extra);
  cpu.r[15] = a + 4;
  return v;
}

// ---------------------------------------------------------------------------
// Exceptions raised by instructions

// The instruction itself is at fault: 34 cycles, its own address stacked,
// and no trace exception after it.
inline void instruction_exception(uint32_t vector) {
  // Unlike TRAP, TRAPV, CHK and divide-by-zero, which stack the next instruction's address, these
  // exceptions stack cpu.ipc, the faulting opcode's own address.
  cpu.trace_after = false;
  charge(34);
  exception(vector, cpu.ipc);
}

// The opcode is ignored. The decoder points every invalid pattern, every line-A opcode and every
// line-F opcode at these three.
void illegal(uint32_t) { instruction_exception(kVecIllegal); }
void line_a(uint32_t) { instruction_exception(kVecLineA); }
void line_f(uint32_t) { instruction_exception(kVecLineF); }
inline void privilege_violation() { instruction_exception(kVecPrivilege); }

// ---------------------------------------------------------------------------
// Data movement

template <int S, int Src, int Dst> void op_move(uint32_t op) {
  // The source is read, and its extension words fetched, before the destination address is formed.
  // This matches the instruction-stream order, where source extension words come first.
  uint32_t v = read_ea<S, Src>(op & 7);
  uint32_t dreg = (op >> 9) & 7;
  if constexpr (Dst == 1) {
    // Destination mode 1 is MOVEA. It sets no flags and writes all 32 bits, with a word source
    // sign-extended, so MOVEA.W #0x8000 gives 0xFFFF8000. The decoder never builds a byte MOVEA.
    cpu.r[8 + dreg] = S == 2 ? sext16(v) : v;
  } else {
    set_nz<S>(v);
    cpu.v = 0;
    cpu.c = 0;
    if constexpr (Dst == 0) {
      set_dn<S>(dreg, v);
    } else {
      uint32_t a = ea_addr<S, Dst>(dreg);
      // Cycles of the source's memory access (4 for a byte or word, 8 for a long), used only to
      // time a destination fault. For MOVE.W (A0),-(A1), before = 0 + 4 + 2 = 6.
      constexpr int src_access = (Src >= 2 && Src <= 10) ? (S == 4 ? 8 : 4) : 0;
      constexpr int before = idle_of<Src>() + src_access + idle_of<Dst>();
      if constexpr (S != 1) {
        if (a & 1) [[unlikely]] {
          // What the 68000 leaves behind when the write faults: (An)+ has not
          // moved yet; -(An).L has moved by one word and faults on the low
          // word; -(An) prefetches before writing, so the stacked PC and the
          // time are one word further; abs.L still holds its second address
          // word in the prefetch queue, so they are one word short.
          if constexpr (Dst == 3) cpu.r[8 + dreg] -= S;
          if constexpr (Dst == 4 && S == 4) cpu.r[8 + dreg] += 2;
          constexpr int words_short = Dst == 8 ? 1 : Dst == 4 ? -1 : 0;
          constexpr int idle_replaced = Dst == 4 ? 2 : 0;
          address_error(Dst == 4 && S == 4 ? a + 2 : a, true, false, cpu.pc - 2 - 2 * words_short,
                        spent(before) - 4 * words_short - idle_replaced);
        }
      }
      wr<S>(a, v, before);
    }
  }
  // The destination's cost, indexed by destination mode 0-8. MOVE.L d16(A0),abs.L costs 4 + 12 +
  // 16 = 32, and MOVE.W D0,D1 costs 4.
  constexpr int dst_bw[9] = {0, 0, 4, 4, 4, 8, 10, 8, 12};
  constexpr int dst_l[9] = {0, 0, 8, 8, 8, 12, 14, 12, 16};
  charge(4 + ea_time<S, Src>() + (S == 4 ? dst_l[Dst] : dst_bw[Dst]));
}

void op_moveq(uint32_t op) {
  // The opcode's low byte is sign-extended to a long, so MOVEQ #-1 (byte 0xFF) writes 0xFFFFFFFF.
  // The flags are those of the long result.
  uint32_t v = sext8(op);
  cpu.r[(op >> 9) & 7] = v;
  logic_flags<4>(v);
  charge(4);
}

template <int M> void op_lea(uint32_t op) {
  // The address itself is the result and no memory is read. The timing table is indexed by the
  // control modes; for example, d8(An,Xn) costs 12.
  cpu.r[8 + ((op >> 9) & 7)] = ea_addr<4, M>(op & 7);
  constexpr int t[12] = {0, 0, 4, 0, 0, 8, 12, 8, 12, 8, 12, 0};
  charge(t[M]);
}

template <int M> void op_pea(uint32_t op) {
  uint32_t a = ea_addr<4, M>(op & 7);
  // The effective address is pushed as a long. The mode's idle cycles are passed in case the push
  // faults on an odd A7.
  push32(a, idle_of<M>());
  constexpr int t[12] = {0, 0, 12, 0, 0, 16, 20, 16, 20, 16, 20, 0};
  charge(t[M]);
}

void op_exg(uint32_t op) {
  uint32_t rx = (op >> 9) & 7, ry = op & 7;
  // Bits 7-3 of the opcode pick the pairing: 0x08 swaps two data registers, 0x09 two address
  // registers, and any other value (the decoder passes only 0x11) swaps Dx with Ay.
  uint32_t mode = (op >> 3) & 0x1F;
  uint32_t ix, iy;
  if (mode == 0x08) { ix = rx; iy = ry; }
  else if (mode == 0x09) { ix = 8 + rx; iy = 8 + ry; }
  else { ix = rx; iy = 8 + ry; }
  uint32_t t = cpu.r[ix];
  cpu.r[ix] = cpu.r[iy];
  cpu.r[iy] = t;
  charge(6);
}

void op_swap(uint32_t op) {
  uint32_t& d = cpu.r[op & 7];
  d = (d >> 16) | (d << 16);
  logic_flags<4>(d);
  charge(4);
}

void op_ext_w(uint32_t op) {
  uint32_t& d = cpu.r[op & 7];
  uint32_t v = sext8(d) & 0xFFFF;
  d = (d & 0xFFFF0000u) | v;
  logic_flags<2>(v);
  charge(4);
}

void op_ext_l(uint32_t op) {
  uint32_t& d = cpu.r[op & 7];
  d = sext16(d);
  logic_flags<4>(d);
  charge(4);
}

void op_link(uint32_t op) {
  uint32_t reg = 8 + (op & 7);
  uint32_t disp = sext16(fetch16());
  // The pushed value is the register before the push (A7 pushes its old value - 4).
  uint32_t a = cpu.r[15] - 4;
  if (a & 1) [[unlikely]]
    address_error(a, true, false, cpu.pc - 2, spent(0));
  cpu.r[15] = a;
  uint32_t v = cpu.r[reg];
  push_words(a, v);
  cpu.r[reg] = cpu.r[15];
  cpu.r[15] += disp;
  charge(16);
}

void op_unlk(uint32_t op) {
  uint32_t reg = 8 + (op & 7);
  // The long is read at An, A7 is set to An + 4, and then An takes the popped value. For UNLK A7
  // the popped value is what ends up in A7.
  uint32_t a = cpu.r[reg];
  uint32_t v = rd<4>(a, 0);
  cpu.r[15] = a + 4;
  cpu.r[reg] = v;
  charge(12);
}

template <int S, int M> void op_movem_to_mem(uint32_t op) {
  // The register mask is the first extension word, fetched before any address extension words.
  uint32_t mask = fetch16();
  uint32_t reg = op & 7;
  int count = 0;
  // In predecrement form the mask is reversed: bit 0 is A7 (cpu.r[15 - i]) and bit 15 is D0.
  // Stores go from A7 down to D0 at falling addresses. An is written back only at the end, so if
  // An is in the list its original value is stored.
  if constexpr (M == 4) {
    uint32_t a = cpu.r[8 + reg];
    for (int i = 0; i < 16; ++i) {
      if (mask & (1u << i)) {
        a -= S;
        // For a long at an odd address, the fault names a + 2, the word the long store begins
        // with.
        if (S == 4 && (a & 1)) [[unlikely]]
          address_error(a + 2, true, false, cpu.pc - 2, spent(0));
        wr<S>(a, cpu.r[15 - i], 0);
        ++count;
      }
    }
    cpu.r[8 + reg] = a;
  } else {
    uint32_t a = ea_addr<S, M>(reg);
    for (int i = 0; i < 16; ++i) {
      if (mask & (1u << i)) {
        wr<S>(a, cpu.r[i], idle_of<M>());
        a += S;
        ++count;
      }
    }
  }
  // Example: MOVEM.L D0-D3,-(A7) costs 8 + 0 + 4 × 8 = 40.
  charge(8 + ctrl_time<M>() + count * (S == 4 ? 8 : 4));
}

template <int S, int M> void op_movem_to_reg(uint32_t op) {
  uint32_t mask = fetch16();
  uint32_t reg = op & 7;
  // (An)+ takes An directly rather than through ea_addr, so the register is stepped once at the
  // end by the whole transfer, not once for the address.
  uint32_t a = M == 3 ? cpu.r[8 + reg] : ea_addr<S, M>(reg);
  int count = 0;
  if constexpr (M == 3) {
    // An odd (An)+ faults only when at least one register is listed, and An is left two bytes
    // ahead.
    if ((a & 1) && mask) [[unlikely]] {
      cpu.r[8 + reg] = a + 2;
      address_error(a, false, false, cpu.pc - 2, spent(0));
    }
  }
  for (int i = 0; i < 16; ++i) {
    if (mask & (1u << i)) {
      uint32_t v = rd<S>(a, idle_of<M>());
      // A word load is sign-extended into the full 32 bits, data registers included. MOVEM.W
      // (A0),D0 with 0x8001 in memory gives D0 = 0xFFFF8001.
      cpu.r[i] = S == 2 ? sext16(v) : v;
      a += S;
      ++count;
    }
  }
  // The 68000 reads one word past the last register; a device sees it.
  rd<2>(a, idle_of<M>() + count * (S == 4 ? 8 : 4));
  // This writeback runs after the loads, so if An itself was in the list, the final address wins
  // over the loaded value. The extra read past the last register does not move a.
  if constexpr (M == 3) cpu.r[8 + reg] = a;
  charge(12 + ctrl_time<M>() + count * (S == 4 ? 8 : 4));
}

template <int S> void op_movep_to_reg(uint32_t op) {
  uint32_t a = cpu.r[8 + (op & 7)] + sext16(fetch16());
  uint32_t v = 0;
  // The bytes sit at every other address, most significant first. MOVEP.L from 0x100 reads 0x100,
  // 0x102, 0x104 and 0x106. Each byte goes straight to the byte callback, bypassing the data pages
  // and the alignment check.
  for (int i = 0; i < S; ++i) v = (v << 8) | m68k_read_memory_8((a + 2 * i) & kAddressMask);
  set_dn<S>((op >> 9) & 7, v);
  charge(S == 4 ? 24 : 16);
}

template <int S> void op_movep_to_mem(uint32_t op) {
  uint32_t a = cpu.r[8 + (op & 7)] + sext16(fetch16());
  uint32_t v = cpu.r[(op >> 9) & 7];
  for (int i = 0; i < S; ++i)
    m68k_write_memory_8((a + 2 * i) & kAddressMask, (v >> (8 * (S - 1 - i))) & 0xFF);
  charge(S == 4 ? 24 : 16);
}

// ---------------------------------------------------------------------------
// Arithmetic and logic

template <int Op, int S, int M> void op_alu_to_reg(uint32_t op) {
  // The effective address is the source and Dn the destination. The register is masked to the
  // operand size before the ALU, and CMP leaves it unchanged.
  uint32_t s = read_ea<S, M>(op & 7);
  uint32_t reg = (op >> 9) & 7;
  uint32_t r = alu<Op, S>(cpu.r[reg] & mask_of<S>(), s);
  if constexpr (Op != kCmp) set_dn<S>(reg, r);
  if constexpr (S == 4) {
    // A long ADD, SUB, AND or OR costs 8 plus the EA time when the source is a register or
    // immediate, and 6 otherwise. CMP.L always takes the 6-cycle base.
    constexpr bool fast = Op == kCmp || !(M == 0 || M == 1 || M == 11);
    charge((fast ? 6 : 8) + ea_time<S, M>());
  } else {
    charge(4 + ea_time<S, M>());
  }
}

template <int Op, int S, int M> void op_alu_to_ea(uint32_t op) {
  // Dn is the source and the effective address the destination. The decoder reaches M == 0 only
  // for EOR Dn,Dn, which then writes the data register.
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  uint32_t d = rmw_read<S, M>(reg, addr);
  uint32_t r = alu<Op, S>(d, cpu.r[(op >> 9) & 7] & mask_of<S>());
  rmw_write<S, M>(reg, addr, r);
  if constexpr (M == 0) charge(S == 4 ? 8 : 4);
  else charge((S == 4 ? 12 : 8) + ea_time<S, M>());
}

template <int Op, int S, int M> void op_alu_addr(uint32_t op) {
  // ADDA and SUBA change no flags and always work on all 32 bits of An. The word source is
  // sign-extended first, so SUBA.W #1 and SUBA.L #1 give the same result.
  uint32_t s = read_ea<S, M>(op & 7);
  if constexpr (S == 2) s = sext16(s);
  uint32_t& a = cpu.r[8 + ((op >> 9) & 7)];
  if constexpr (Op == kAdd) {
    a += s;
  } else if constexpr (Op == kSub) {
    a -= s;
  } else {
    // CMPA compares the full 32 bits even for a word source. X is unchanged because only sub_flags
    // runs.
    uint32_t r = sub_flags<4>(a, s);
    cpu.zero_test = r;
  }
  if constexpr (Op == kCmp) {
    charge(6 + ea_time<S, M>());
  } else if constexpr (S == 2) {
    charge(8 + ea_time<S, M>());
  } else {
    charge(((M == 0 || M == 1 || M == 11) ? 8 : 6) + ea_time<S, M>());
  }
}

template <int Op, int S, int M> void op_alu_imm(uint32_t op) {
  // The immediate comes before the destination's extension words in the instruction stream, so it
  // is fetched first.
  uint32_t imm = fetch_imm<S>();
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  uint32_t d = rmw_read<S, M>(reg, addr);
  uint32_t r = alu<Op, S>(d, imm);
  if constexpr (Op != kCmp) rmw_write<S, M>(reg, addr, r);
  if constexpr (M == 0) {
    charge(S == 4 ? (Op == kCmp ? 14 : 16) : 8);
  } else if constexpr (Op == kCmp) {
    charge((S == 4 ? 12 : 8) + ea_time<S, M>());
  } else {
    charge((S == 4 ? 20 : 12) + ea_time<S, M>());
  }
}

template <int Op, int S, int M> void op_addq(uint32_t op) {
  // The 3-bit data field holds 1-7, and 0 stands for 8.
  uint32_t data = ((op >> 9) & 7) ? ((op >> 9) & 7) : 8;
  uint32_t reg = op & 7;
  // On an address register, ADDQ and SUBQ change no flags and act on all 32 bits, even for word
  // size. The decoder rejects the byte size here.
  if constexpr (M == 1) {
    if constexpr (Op == kAdd) cpu.r[8 + reg] += data;
    else cpu.r[8 + reg] -= data;
    charge(S == 4 ? 6 : 8);
  } else {
    uint32_t addr = 0;
    uint32_t d = rmw_read<S, M>(reg, addr);
    uint32_t r = alu<Op, S>(d, data);
    rmw_write<S, M>(reg, addr, r);
    if constexpr (M == 0) charge(S == 4 ? 8 : 4);
    else charge((S == 4 ? 12 : 8) + ea_time<S, M>());
  }
}

template <int Op, int S> void op_addx_reg(uint32_t op) {
  uint32_t rx = (op >> 9) & 7;
  uint32_t d = cpu.r[rx] & mask_of<S>();
  uint32_t s = cpu.r[op & 7] & mask_of<S>();
  // The X flag is added to (or subtracted from) the sum, so chained ADDX instructions carry across
  // a multi-precision number.
  uint32_t r = Op == kAdd ? add_flags<S>(d, s, cpu.x) : sub_flags<S>(d, s, cpu.x);
  if constexpr (Op == kSub) cpu.x = cpu.c;
  // The OR means a zero result keeps Z as it was and a nonzero result clears it. After a chain, Z
  // tells whether the whole multi-word value is zero, provided Z was set beforehand.
  cpu.zero_test |= r;
  set_dn<S>(rx, r);
  charge(S == 4 ? 8 : 4);
}

template <int Op, int S> void op_addx_mem(uint32_t op) {
  uint32_t ry = op & 7, rx = (op >> 9) & 7;
  if constexpr (S == 4) {
    // The long operands are read low word first, each step moving the
    // register by two, so a fault leaves it two below.
    if (cpu.r[8 + ry] & 1) [[unlikely]] {
      cpu.r[8 + ry] -= 2;
      address_error(cpu.r[8 + ry], false, false, cpu.pc - 2, spent(2));
    }
  }
  // The source -(Ay) is read first, then the destination -(Ax). The 2 is the predecrement's idle
  // time; the destination read also counts the source access.
  uint32_t s = rd<S>(ea_addr<S, 4>(ry), 2);
  if constexpr (S == 4) {
    if (cpu.r[8 + rx] & 1) [[unlikely]] {
      cpu.r[8 + rx] -= 2;
      address_error(cpu.r[8 + rx], false, false, cpu.pc - 2, spent(2 + 8));
    }
  }
  uint32_t da = ea_addr<S, 4>(rx);
  uint32_t d = rd<S>(da, 2 + (S == 4 ? 8 : 4));
  uint32_t r = Op == kAdd ? add_flags<S>(d, s, cpu.x) : sub_flags<S>(d, s, cpu.x);
  if constexpr (Op == kSub) cpu.x = cpu.c;
  cpu.zero_test |= r;
  wr<S>(da, r, 0);
  charge(S == 4 ? 30 : 18);
}

template <int S> void op_cmpm(uint32_t op) {
  // The source (Ay)+ is read before the destination (Ax)+, and both registers are
  // post-incremented. With Ay = Ax the register steps twice and the two reads hit adjacent
  // operands.
  uint32_t s = rd<S>(ea_addr<S, 3>(op & 7), 0);
  uint32_t d = rd<S>(ea_addr<S, 3>((op >> 9) & 7), S == 4 ? 8 : 4);
  alu<kCmp, S>(d, s);
  charge(S == 4 ? 20 : 12);
}

// Values follow the operation field of the NEGX/CLR/NEG/NOT encodings, which the decoder uses as
// the first index of the unary table.
enum Unary { kNegx, kClr, kNeg, kNot };

template <int Op, int S, int M> void op_unary(uint32_t op) {
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  // Even CLR reads its operand first, so a memory operand sees a read before the write.
  uint32_t d = rmw_read<S, M>(reg, addr);
  uint32_t r;
  if constexpr (Op == kNegx) {
    // NEGX computes 0 - d - X, and Z is only ever cleared, as with SUBX. NEG is the same without X
    // in, and sets Z from the result.
    r = sub_flags<S>(0, d, cpu.x);
    cpu.x = cpu.c;
    cpu.zero_test |= r;
  } else if constexpr (Op == kNeg) {
    r = sub_flags<S>(0, d);
    cpu.x = cpu.c;
    cpu.zero_test = r;
  } else if constexpr (Op == kClr) {
    r = 0;
    logic_flags<S>(0);
  } else {
    r = ~d & mask_of<S>();
    logic_flags<S>(r);
  }
  rmw_write<S, M>(reg, addr, r);
  if constexpr (M == 0) charge(S == 4 ? 6 : 4);
  else charge((S == 4 ? 12 : 8) + ea_time<S, M>());
}

template <int S, int M> void op_tst(uint32_t op) {
  logic_flags<S>(read_ea<S, M>(op & 7));
  charge(4 + ea_time<S, M>());
}

template <int M> void op_tas(uint32_t op) {
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  // N and Z come from the byte before bit 7 is set. The read and the write are separate callback
  // accesses.
  uint32_t d = rmw_read<1, M>(reg, addr);
  logic_flags<1>(d);
  rmw_write<1, M>(reg, addr, d | 0x80);
  if constexpr (M == 0) charge(4);
  else charge(10 + ea_time<1, M>());
}

template <int M> void op_scc(uint32_t op) {
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  // The condition sits in bits 11-8; cond_rt masks it to 4 bits.
  bool t = cond_rt(op >> 8);
  if constexpr (M == 0) {
    // On a data register only the low byte changes: 0xFF if the condition holds, else 0. A true
    // condition costs 6 cycles, a false one 4.
    set_dn<1>(reg, t ? 0xFF : 0);
    charge(t ? 6 : 4);
  } else {
    // The memory form reads the byte and discards it before writing.
    rmw_read<1, M>(reg, addr);
    rmw_write<1, M>(reg, addr, t ? 0xFF : 0);
    charge(8 + ea_time<1, M>());
  }
}

template <bool Signed, int M> void op_mul(uint32_t op) {
  uint32_t s = read_ea<2, M>(op & 7);
  uint32_t& d = cpu.r[(op >> 9) & 7];
  uint32_t r;
  int bits;
  if constexpr (Signed) {
    // The product is the full 32 bits and replaces the whole register, with V and C cleared.
    r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(s)) *
                              static_cast<int32_t>(static_cast<int16_t>(d)));
    // MULS time counts bit changes in the source with a zero appended below it. For s = 0x00FF,
    // (0x1FE ^ 0x0FF) & 0xFFFF = 0x0101 has 2 ones, giving 38 + 4 cycles. MULU counts the source's
    // ones instead: 0x00FF gives 8, so 54.
    bits = std::popcount(((s << 1) ^ s) & 0xFFFFu);
  } else {
    r = (s & 0xFFFF) * (d & 0xFFFF);
    bits = std::popcount(s & 0xFFFFu);
  }
  d = r;
  logic_flags<4>(r);
  charge(38 + 2 * bits + ea_time<2, M>());
}

// Cycle counts of the 68000's division microcode, which depend on the
// quotient bits as they are produced.
int divu_cycles(uint32_t dividend, uint32_t divisor) {
  // An overflowing quotient (high word of the dividend ≥ divisor) is found at once and costs 10.
  // The loop then produces 15 quotient bits, adding microcycles where no subtraction was forced.
  // The result is in clock cycles, twice the microcycles.
  if ((dividend >> 16) >= divisor) return 10;
  int mcycles = 38;
  uint32_t hdivisor = divisor << 16;
  for (int i = 0; i < 15; ++i) {
    uint32_t before = dividend;
    dividend <<= 1;
    if (static_cast<int32_t>(before) < 0) {
      dividend -= hdivisor;
    } else {
      mcycles += 2;
      if (dividend >= hdivisor) {
        dividend -= hdivisor;
        mcycles -= 1;
      }
    }
  }
  return mcycles * 2;
}

int divs_cycles(int32_t dividend, int16_t divisor) {
  int mcycles = 6;
  if (dividend < 0) mcycles += 1;
  uint32_t adividend = dividend < 0 ? 0u - static_cast<uint32_t>(dividend) : static_cast<uint32_t>(dividend);
  uint32_t adivisor = divisor < 0 ? static_cast<uint32_t>(-divisor) : static_cast<uint32_t>(divisor);
  uint32_t aquot = adividend / adivisor;
  // A quotient of the same sign may reach 0x7FFF; of opposite signs, 0x8000 (-32768). Overflow
  // returns early, before the long loop.
  bool fits = (dividend < 0) == (divisor < 0) ? aquot <= 0x7FFF : aquot <= 0x8000;
  if ((adividend >> 16) >= adivisor || !fits) return (mcycles + 2) * 2;
  mcycles += 55;
  if (divisor >= 0) {
    if (dividend >= 0) mcycles -= 1;
    else mcycles += 1;
  }
  // Each zero among bits 15-1 of the absolute quotient costs one more microcycle.
  for (int i = 0; i < 15; ++i) {
    if (!(aquot & 0x8000)) mcycles += 1;
    aquot <<= 1;
  }
  return mcycles * 2;
}

template <bool Signed, int M> void op_div(uint32_t op) {
  uint32_t s = read_ea<2, M>(op & 7);
  uint32_t& d = cpu.r[(op >> 9) & 7];
  // A zero divisor charges 38 plus the EA time, clears C and raises the exception with the next
  // instruction's address stacked. Dn is unchanged.
  if (s == 0) {
    cpu.c = 0;
    charge(38 + ea_time<2, M>());
    exception(kVecZeroDivide, cpu.pc);
    return;
  }
  if constexpr (Signed) {
    int32_t dividend = static_cast<int32_t>(d);
    int32_t divisor = static_cast<int16_t>(s);
    charge(divs_cycles(dividend, static_cast<int16_t>(divisor)) + ea_time<2, M>());
    int64_t q = static_cast<int64_t>(dividend) / divisor;
    int64_t rem = static_cast<int64_t>(dividend) % divisor;
    // On overflow V is set and C cleared. Dn, N and Z are left as they were, though the cycles are
    // already charged.
    if (q < -32768 || q > 32767) {
      cpu.v = 1;
      cpu.c = 0;
      return;
    }
    // The remainder goes in the high word and the quotient in the low word. C++ division truncates
    // toward zero, so the remainder takes the dividend's sign: -7 / 2 gives quotient -3 and
    // remainder -1.
    d = (static_cast<uint32_t>(rem) << 16) | (static_cast<uint32_t>(q) & 0xFFFF);
    logic_flags<2>(static_cast<uint32_t>(q));
  } else {
    charge(divu_cycles(d, s) + ea_time<2, M>());
    uint32_t q = d / s;
    uint32_t rem = d % s;
    if (q > 0xFFFF) {
      cpu.v = 1;
      cpu.c = 0;
      return;
    }
    // Example DIVU: D0 = 100, divisor 7 gives quotient 14 and remainder 2, so D0 = 0x0002000E.
    d = (rem << 16) | q;
    logic_flags<2>(q);
  }
}

template <int M> void op_chk(uint32_t op) {
  // Both the bound and the register are signed words. Z, V and C are cleared whether or not it
  // traps, and N is written only when trapping.
  int32_t bound = static_cast<int16_t>(read_ea<2, M>(op & 7));
  int32_t v = static_cast<int16_t>(cpu.r[(op >> 9) & 7]);
  set_flag_z(0);
  cpu.v = 0;
  cpu.c = 0;
  // The upper bound is compared first; the sign check costs two more cycles.
  if (v > bound || v < 0) {
    // With bound 10: Dn = 11 traps with N = 0 after 38 cycles, and Dn = -1 traps with N = 1 after
    // 40.
    set_flag_n(v < 0);
    charge((v > bound ? 38 : 40) + ea_time<2, M>());
    exception(kVecChk, cpu.pc);
    return;
  }
  charge(10 + ea_time<2, M>());
}

// Binary-coded decimal. V follows the 68000's decimal adjust: set when the
// correction turned bit 7 on (add) or off (subtract).
inline uint32_t bcd_add(uint32_t d, uint32_t s) {
  uint32_t x = cpu.x;
  // Example: 0x45 + 0x38 with X = 0. binary = 0x7D and the low digits sum to 13 > 9, so r = 0x83
  // (decimal 83) and C = 0. Example: 0x99 + 0x01 gives binary 0x9A, adjusted to 0x100, so r = 0x00
  // with C and X set.
  uint32_t binary = d + s + x;
  uint32_t low = (d & 0x0F) + (s & 0x0F) + x;
  uint32_t r = binary;
  if (low > 9) r += 6;
  if (binary > 0x99) {
    r += 0x60;
    cpu.c = cpu.x = 1;
  } else {
    cpu.c = cpu.x = 0;
  }
  cpu.v = ((~binary & r) >> 7) & 1;
  r &= 0xFF;
  cpu.zero_test |= r;
  cpu.sign_word = r << 24;
  return r;
}

inline uint32_t bcd_sub(uint32_t d, uint32_t s) {
  uint32_t x = cpu.x;
  // A borrow out of the low digit shows in bit 4 of the wrapped difference. Example: 0x10 - 0x01
  // gives binary 0x0F, and the low digit borrows, so r = 0x09 with C = 0.
  uint32_t binary = d - s - x;
  uint32_t low = (d & 0x0F) - (s & 0x0F) - x;
  uint32_t r = binary;
  if (low & 0x10) r -= 6;
  if (binary & 0x100) r -= 0x60;
  // The borrow comes from either the binary subtraction or the low-digit correction.
  cpu.c = cpu.x = ((binary & 0x100) || (r & 0x100)) ? 1 : 0;
  cpu.v = ((binary & ~r) >> 7) & 1;
  r &= 0xFF;
  cpu.zero_test |= r;
  cpu.sign_word = r << 24;
  return r;
}

template <bool Add> void op_bcd_reg(uint32_t op) {
  uint32_t rx = (op >> 9) & 7;
  uint32_t s = cpu.r[op & 7] & 0xFF, d = cpu.r[rx] & 0xFF;
  // Only the low byte of each register is used, and only the destination's low byte is replaced.
  set_dn<1>(rx, Add ? bcd_add(d, s) : bcd_sub(d, s));
  charge(6);
}

template <bool Add> void op_bcd_mem(uint32_t op) {
  // The memory form is -(Ay),-(Ax), always byte-sized. Both registers step by one, or by two for
  // A7.
  uint32_t s = rd<1>(ea_addr<1, 4>(op & 7), 0);
  uint32_t da = ea_addr<1, 4>((op >> 9) & 7);
  uint32_t d = rd<1>(da, 0);
  wr<1>(da, Add ? bcd_add(d, s) : bcd_sub(d, s), 0);
  charge(18);
}

template <int M> void op_nbcd(uint32_t op) {
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  uint32_t d = rmw_read<1, M>(reg, addr);
  // NBCD is 0 - d - X in decimal, so with X clear 0x25 becomes 0x75 with a borrow (C = X = 1).
  rmw_write<1, M>(reg, addr, bcd_sub(0, d));
  if constexpr (M == 0) charge(6);
  else charge(8 + ea_time<1, M>());
}

// ---------------------------------------------------------------------------
// Shifts and rotates

enum Shift { kAs, kLs, kRox, kRo };

template <int Kind, bool Left, int S> inline uint32_t shift(uint32_t d, uint32_t count) {
  constexpr uint32_t w = S * 8;
  constexpr uint32_t m = mask_of<S>();
  // The count has been reduced by the callers: 1-8 from the opcode, or the register's value modulo
  // 64.
  d &= m;
  uint32_t r = d;
  // A zero count leaves the operand and X alone and clears V. C is cleared, except for ROXL/ROXR,
  // where C takes X.
  if (count == 0) {
    cpu.v = 0;
    cpu.c = Kind == kRox ? cpu.x : 0;
    set_nz<S>(r);
    return r;
  }
  cpu.v = 0;
  if constexpr (Kind == kAs || Kind == kLs) {
    if constexpr (Left) {
      if (count < w) {
        r = static_cast<uint32_t>(static_cast<uint64_t>(d) << count) & m;
        cpu.c = (d >> (w - count)) & 1;
      } else {
        r = 0;
        cpu.c = count == w ? (d & 1) : 0;
      }
      if constexpr (Kind == kAs) {
        if (count >= w) {
          cpu.v = d != 0;
        } else {
          // top covers the operand's highest count + 1 bits, every bit that passes through the
          // sign. V is set when they are not all equal. Byte ASL by 2: top = 0xE0; d = 0x40 gives
          // bits 0x40, so V = 1.
          uint32_t top = m & ~static_cast<uint32_t>(uint64_t{m} >> (count + 1));
          uint32_t bits = d & top;
          cpu.v = bits != 0 && bits != top;
        }
      }
    } else if constexpr (Kind == kLs) {
      if (count < w) {
        r = d >> count;
        cpu.c = (d >> (count - 1)) & 1;
      } else {
        r = 0;
        cpu.c = count == w ? (d >> (w - 1)) & 1 : 0;
      }
    } else {
      // d is sign-extended to 64 bits by moving its top bit to bit 63 and shifting back
      // arithmetically. Right shifts then bring in copies of the sign.
      int64_t sd = static_cast<int64_t>(static_cast<uint64_t>(d) << (64 - w)) >> (64 - w);
      if (count >= w) {
        r = sd < 0 ? m : 0;
        // Past the width the 68000 reports no carry, even for negative values.
        cpu.c = count == w ? (sd < 0) : 0;
      } else {
        r = static_cast<uint32_t>(sd >> count) & m;
        cpu.c = static_cast<uint32_t>(sd >> (count - 1)) & 1;
      }
    }
    // In the arithmetic and logical shifts X follows C when the count is nonzero.
    cpu.x = cpu.c;
  } else if constexpr (Kind == kRo) {
    // Rotates without X repeat every width bits. ROL.B by 8 leaves the byte unchanged, with C from
    // bit 0. X is never touched.
    uint32_t k = count & (w - 1);
    if constexpr (Left) {
      r = k ? ((d << k) | (d >> (w - k))) & m : d;
      cpu.c = r & 1;
    } else {
      r = k ? ((d >> k) | (d << (w - k))) & m : d;
      cpu.c = (r >> (w - 1)) & 1;
    }
  } else {
    // ROXL and ROXR rotate a (w + 1)-bit value with X above the operand, so the count repeats
    // every w + 1. ROXL.B by 9 changes nothing and gives C = X.
    uint32_t k = count % (w + 1);
    uint64_t v = (static_cast<uint64_t>(cpu.x) << w) | d;
    uint64_t wm = (uint64_t{1} << (w + 1)) - 1;
    if (k) {
      if constexpr (Left) v = ((v << k) | (v >> (w + 1 - k))) & wm;
      else v = ((v >> k) | (v << (w + 1 - k))) & wm;
    }
    r = static_cast<uint32_t>(v) & m;
    cpu.c = cpu.x = static_cast<uint32_t>(v >> w) & 1;
  }
  set_nz<S>(r);
  return r;
}

template <int Kind, bool Left, int S, bool ByReg> void op_shift_reg(uint32_t op) {
  uint32_t count;
  // A count register gives 0-63, and the immediate field gives 1-8 (0 meaning 8).
  if constexpr (ByReg) count = cpu.r[(op >> 9) & 7] & 63;
  else count = ((op >> 9) & 7) ? ((op >> 9) & 7) : 8;
  uint32_t reg = op & 7;
  set_dn<S>(reg, shift<Kind, Left, S>(cpu.r[reg], count));
  // Each bit shifted costs 2 cycles: LSL.L D1,D0 with D1 = 40 costs 8 + 80 = 88.
  charge((S == 4 ? 8 : 6) + 2 * static_cast<int>(count));
}

template <int Kind, bool Left, int M> void op_shift_mem(uint32_t op) {
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  uint32_t d = rmw_read<2, M>(reg, addr);
  // The memory form always shifts or rotates one word by one bit.
  rmw_write<2, M>(reg, addr, shift<Kind, Left, 2>(d, 1));
  charge(8 + ea_time<2, M>());
}

// ---------------------------------------------------------------------------
// Bit operations

enum BitOp { kBtst, kBchg, kBclr, kBset };

template <int Op, bool Imm, int M> void op_bit(uint32_t op) {
  // The bit number comes from the extension word for the immediate form, or from Dn in bits 11-9.
  uint32_t bit = Imm ? fetch16() : cpu.r[(op >> 9) & 7];
  uint32_t reg = op & 7;
  // A data register is tested as 32 bits (bit number modulo 32), memory as one byte (modulo 8).
  // zero_test holds the old bit itself, so Z is set when the bit was 0. sign_word is left alone,
  // so N does not change.
  if constexpr (M == 0) {
    bit &= 31;
    uint32_t& d = cpu.r[reg];
    cpu.zero_test = (d >> bit) & 1;
    if constexpr (Op == kBchg) d ^= 1u << bit;
    else if constexpr (Op == kBclr) d &= ~(1u << bit);
    else if constexpr (Op == kBset) d |= 1u << bit;
    // BTST costs 6 on a register. BCLR costs 8 or 10, and BCHG/BSET 6 or 8, depending on whether
    // the bit is in the low or high word. The immediate form adds 4 for its extension word.
    int base = Op == kBtst ? 6 : Op == kBclr ? (bit < 16 ? 8 : 10) : (bit < 16 ? 6 : 8);
    charge(base + (Imm ? 4 : 0));
  } else if constexpr (M == 11) {
    // BTST Dn,#imm tests a bit of an immediate byte; the decoder allows this mode only for dynamic
    // BTST.
    uint32_t d = fetch_imm<1>();
    cpu.zero_test = (d >> (bit & 7)) & 1;
    charge(10);
  } else {
    bit &= 7;
    uint32_t addr = ea_addr<1, M>(reg);
    uint32_t d = rd<1>(addr, idle_of<M>());
    cpu.zero_test = (d >> bit) & 1;
    if constexpr (Op == kBtst) {
      charge((Imm ? 8 : 4) + ea_time<1, M>());
    } else {
      if constexpr (Op == kBchg) d ^= 1u << bit;
      else if constexpr (Op == kBclr) d &= ~(1u << bit);
      else d |= 1u << bit;
      wr<1>(addr, d, 0);
      charge((Imm ? 12 : 8) + ea_time<1, M>());
    }
  }
}

// ---------------------------------------------------------------------------
// Program flow

// Bcc with its displacement in the opcode's low byte; a zero byte means a
// 16-bit displacement in the next word, decoded to a handler of its own so
// the short form (most branches) carries no test for it.
template <uint32_t CC> void op_bcc(uint32_t op) {
  // cpu.pc is the opcode's address + 2, so an 8-bit displacement of 0xFE (-2) branches back to the
  // branch itself.
  if (cond<CC>()) {
    jump(cpu.pc + sext8(op), 2);
    charge(10);
  } else {
    charge(8);
  }
}

template <uint32_t CC> void op_bcc_word(uint32_t) {
  uint32_t base = cpu.pc;
  if (cond<CC>()) {
    // The displacement is read without advancing the PC, because a taken branch replaces it
    // anyway. The base is the displacement word's own address.
    jump(base + sext16(read_program_word(cpu.pc & kAddressMask)), 2);
    charge(10);
  } else {
    // A branch not taken skips the displacement word, costing 12 rather than 8.
    cpu.pc += 2;
    charge(12);
  }
}

void op_bsr(uint32_t op) {
  uint32_t base = cpu.pc;
  uint32_t disp = sext8(op);
  uint32_t ret = base;
  if (disp == 0) {
    disp = sext16(fetch16());
    ret = cpu.pc;
  }
  // The return address is pushed before the target is checked, so an odd target faults with the
  // push already done.
  push32(ret, 2);
  jump(base + disp, 10);
  charge(18);
}

template <uint32_t CC> void op_dbcc(uint32_t op) {
  uint32_t base = cpu.pc;
  uint32_t disp = sext16(fetch16());
  // A true condition ends the loop without touching Dn, costing 12.
  if (cond<CC>()) {
    charge(12);
    return;
  }
  uint32_t reg = op & 7;
  // Only the low word counts down, and -1 ends the loop. D0 = 0x00010000 becomes 0x0001FFFF and
  // falls through after 14 cycles. Any other count branches relative to the displacement word's
  // address.
  uint32_t count = (cpu.r[reg] - 1) & 0xFFFF;
  set_dn<2>(reg, count);
  if (count == 0xFFFF) {
    charge(14);
    return;
  }
  jump(base + disp, 2);
  charge(10);
}

template <int M> void op_jmp(uint32_t op) {
  uint32_t a = ea_addr<4, M>(op & 7);
  constexpr int t[12] = {0, 0, 8, 0, 0, 10, 14, 10, 12, 10, 14, 0};
  // The cycles before a fault are the jump's time less the 8 that the fetches at the target would
  // take.
  jump(a, t[M] - 8);
  charge(t[M]);
}

template <int M> void op_jsr(uint32_t op) {
  uint32_t a = ea_addr<4, M>(op & 7);
  constexpr int t[12] = {0, 0, 16, 0, 0, 18, 22, 18, 20, 18, 22, 0};
  // An odd target faults before the return address is stacked.
  constexpr int jmp_t[12] = {0, 0, 8, 0, 0, 10, 14, 10, 12, 10, 14, 0};
  if (a & 1) [[unlikely]]
    address_error(a, false, true, a - 4, jmp_t[M] - 8);
  // The return address is the PC after all of JSR's extension words, that is, the next
  // instruction.
  push32(cpu.pc, idle_of<M>());
  cpu.pc = a;
  charge(t[M]);
}

void op_rts(uint32_t) {
  // The popped long becomes the PC only after jump's odd-address test.
  uint32_t target = pop32(0);
  jump(target, 8);
  charge(16);
}

void op_rtr(uint32_t) {
  uint32_t a = cpu.r[15];
  // The frame is a word (status) at A7 followed by a long return address at A7 + 2. A7 moves 6
  // bytes only after both reads. RTR is unprivileged and changes just the condition codes.
  uint32_t ccr = rd<2>(a, 0);
  uint32_t target = rd<4>(a + 2, 4);
  cpu.r[15] = a + 6;
  set_ccr(ccr);
  jump(target, 12);
  charge(20);
}

void op_rte(uint32_t) {
  // RTE is privileged. The frame is read, and A7 advanced past it, before set_sr runs, so set_sr
  // sees A7 already past the frame.
  if (!cpu.s) return privilege_violation();
  uint32_t a = cpu.r[15];
  uint32_t sr = rd<2>(a, 0);
  uint32_t target = rd<4>(a + 2, 4);
  cpu.r[15] = a + 6;
  set_sr(sr);
  jump(target, 12);
  charge(20);
}

void op_trap(uint32_t op) {
  charge(34);
  // The low 4 bits pick one of 16 consecutive vectors. Unlike an illegal opcode, TRAP stacks the
  // next instruction's address.
  exception(kVecTrap0 + (op & 15), cpu.pc);
}

void op_trapv(uint32_t) {
  if (cpu.v) {
    charge(34);
    exception(kVecTrapv, cpu.pc);
  } else {
    charge(4);
  }
}

void op_nop(uint32_t) { charge(4); }

void op_reset(uint32_t) {
  // RESET costs 132 cycles here and makes no callback.
  if (!cpu.s) return privilege_violation();
  // Only the external reset line pulses; the processor state stays.
  charge(132);
}

void op_stop(uint32_t) {
  if (!cpu.s) return privilege_violation();
  // The new SR comes from the immediate word, and fetching it moves the PC past the STOP
  // instruction before the core is marked stopped.
  uint32_t sr = fetch16();
  set_sr(sr);
  cpu.stopped = true;
  charge(4);
}

// ---------------------------------------------------------------------------
// Status register

template <int M> void op_move_from_sr(uint32_t op) {
  uint32_t addr = 0;
  uint32_t reg = op & 7;
  // MOVE from SR is unprivileged here. Into Dn it replaces only the low word.
  if constexpr (M == 0) {
    set_dn<2>(reg, get_sr());
    charge(6);
  } else {
    // The memory form reads the destination first, as a read-modify-write, and then writes the SR.
    rmw_read<2, M>(reg, addr);
    wr<2>(addr, get_sr(), 0);
    charge(8 + ea_time<2, M>());
  }
}

template <int M> void op_move_to_ccr(uint32_t op) {
  // A word is read from the source and handed to set_ccr.
  uint32_t v = read_ea<2, M>(op & 7);
  set_ccr(v);
  charge(12 + ea_time<2, M>());
}

template <int M> void op_move_to_sr(uint32_t op) {
  if (!cpu.s) return privilege_violation();
  uint32_t v = read_ea<2, M>(op & 7);
  set_sr(v);
  charge(12 + ea_time<2, M>());
}

template <int Op> void op_logic_ccr(uint32_t) {
  // Only the five flag bits take part. ANDI #0,CCR clears X, N, Z, V and C, and the system byte of
  // SR is untouched.
  uint32_t imm = fetch16() & 0x1F;
  uint32_t ccr = get_sr() & 0x1F;
  set_ccr(Op == kAnd ? (ccr & imm) : Op == kOr ? (ccr | imm) : (ccr ^ imm));
  charge(20);
}

template <int Op> void op_logic_sr(uint32_t) {
  if (!cpu.s) return privilege_violation();
  uint32_t imm = fetch16();
  uint32_t sr = get_sr();
  // The mask 0xA71F keeps T (bit 15), S (13), the interrupt mask (10-8) and the five flags, so the
  // undefined SR bits stay zero.
  set_sr((Op == kAnd ? (sr & imm) : Op == kOr ? (sr | imm) : (sr ^ imm)) & 0xA71F);
  charge(20);
}

void op_move_usp(uint32_t op) {
  if (!cpu.s) return privilege_violation();
  uint32_t reg = 8 + (op & 7);
  // Opcode bit 3 gives the direction: set copies USP into An, clear copies An into USP.
  if (op & 8) cpu.r[reg] = cpu.usp;
  else cpu.usp = cpu.r[reg];
  charge(4);
}

// ---------------------------------------------------------------------------
// Decode table

#define M12(f, ...)                                                                          \
  {&f<__VA_ARGS__, 0>, &f<__VA_ARGS__, 1>, &f<__VA_ARGS__, 2>,  &f<__VA_ARGS__, 3>,          \
   &f<__VA_ARGS__, 4>, &f<__VA_ARGS__, 5>, &f<__VA_ARGS__, 6>,  &f<__VA_ARGS__, 7>,          \
   &f<__VA_ARGS__, 8>, &f<__VA_ARGS__, 9>, &f<__VA_ARGS__, 10>, &f<__VA_ARGS__, 11>}
// Builds [size][mode] tables with sizes 1, 2 and 4 at indexes 0, 1 and 2, matching size_index.
#define S3M12(f, op) {M12(f, op, 1), M12(f, op, 2), M12(f, op, 4)}
#define CC16(f)                                                                                    \
  {&f<0>, &f<1>, &f<2>, &f<3>, &f<4>, &f<5>, &f<6>, &f<7>, &f<8>, &f<9>, &f<10>, &f<11>, &f<12>, \
   &f<13>, &f<14>, &f<15>}
#define MODE12(f) {&f<0>, &f<1>, &f<2>, &f<3>, &f<4>, &f<5>, &f<6>, &f<7>, &f<8>, &f<9>, &f<10>, &f<11>}
// Destination modes stop at 8, because PC-relative and immediate operands cannot be written.
#define MOVE_DST(S, M) \
  {&op_move<S, M, 0>, &op_move<S, M, 1>, &op_move<S, M, 2>, &op_move<S, M, 3>, &op_move<S, M, 4>, \
   &op_move<S, M, 5>, &op_move<S, M, 6>, &op_move<S, M, 7>, &op_move<S, M, 8>}
#define MOVE_SRC(S)                                                                           \
  {MOVE_DST(S, 0), MOVE_DST(S, 1), MOVE_DST(S, 2), MOVE_DST(S, 3),  MOVE_DST(S, 4),  \
   MOVE_DST(S, 5), MOVE_DST(S, 6), MOVE_DST(S, 7), MOVE_DST(S, 8), MOVE_DST(S, 9), \
   MOVE_DST(S, 10), MOVE_DST(S, 11)}

// Gives both count sources of one shift kind, direction and size, so SHIFT_SIZES can list them as
// a pair indexed by opcode bit 5.
template <int Kind, bool Left, int S> struct ShiftPair {
  static constexpr Handler by_imm = &op_shift_reg<Kind, Left, S, false>;
  static constexpr Handler by_reg = &op_shift_reg<Kind, Left, S, true>;
};

// Effective address mode number of an opcode's mode and register fields, or
// -1 for the unused mode-7 encodings.
int mode_of(uint32_t mode, uint32_t reg) {
  // Mode field 7 uses its register field as a sub-mode: registers 0-4 map to 7-11 (abs.W, abs.L,
  // d16(PC), d8(PC,Xn), #imm), and 5-7 give -1. Mode 7 with register 4 gives 11.
  if (mode < 7) return static_cast<int>(mode);
  return reg <= 4 ? static_cast<int>(7 + reg) : -1;
}

// Every predicate rejects -1, so an unused encoding falls through to &illegal without a separate
// test.
bool is_data_alterable(int m) { return m == 0 || (m >= 2 && m <= 8); }
bool is_memory_alterable(int m) { return m >= 2 && m <= 8; }
bool is_alterable(int m) { return m >= 0 && m <= 8; }
bool is_data(int m) { return m >= 0 && m != 1; }
bool is_control(int m) { return m == 2 || (m >= 5 && m <= 10); }

// Size bits 0, 1 and 2 (byte, word, long) give indexes 0, 1 and 2. The decoder handles size bits
// 3, which mean other instructions, before calling this.
int size_index(uint32_t bits) { return bits == 0 ? 0 : bits == 1 ? 1 : 2; }

Handler decode(uint32_t op) {
  // The tables are constexpr function-pointer arrays built at compile time. decode only selects an
  // entry after the opcode's fields have passed the checks of the addressing modes allowed.
  static constexpr Handler alu_to_reg[6][3][12] = {
      S3M12(op_alu_to_reg, kAdd), S3M12(op_alu_to_reg, kSub), S3M12(op_alu_to_reg, kAnd),
      S3M12(op_alu_to_reg, kOr),  {},                         S3M12(op_alu_to_reg, kCmp)};
  static constexpr Handler alu_to_ea[5][3][12] = {S3M12(op_alu_to_ea, kAdd), S3M12(op_alu_to_ea, kSub),
                                                  S3M12(op_alu_to_ea, kAnd), S3M12(op_alu_to_ea, kOr),
                                                  S3M12(op_alu_to_ea, kEor)};
  static constexpr Handler alu_imm[6][3][12] = {
      S3M12(op_alu_imm, kAdd), S3M12(op_alu_imm, kSub), S3M12(op_alu_imm, kAnd),
      S3M12(op_alu_imm, kOr),  S3M12(op_alu_imm, kEor), S3M12(op_alu_imm, kCmp)};
  static constexpr Handler alu_addr[6][2][12] = {
      {M12(op_alu_addr, kAdd, 2), M12(op_alu_addr, kAdd, 4)}, {M12(op_alu_addr, kSub, 2), M12(op_alu_addr, kSub, 4)},
      {}, {}, {}, {M12(op_alu_addr, kCmp, 2), M12(op_alu_addr, kCmp, 4)}};
  static constexpr Handler addq[2][3][12] = {S3M12(op_addq, kAdd), S3M12(op_addq, kSub)};
  static constexpr Handler unary[4][3][12] = {S3M12(op_unary, kNegx), S3M12(op_unary, kClr),
                                              S3M12(op_unary, kNeg), S3M12(op_unary, kNot)};
  static constexpr Handler tst[3][12] = {M12(op_tst, 1), M12(op_tst, 2), M12(op_tst, 4)};
  static constexpr Handler move[3][12][9] = {MOVE_SRC(1), MOVE_SRC(2), MOVE_SRC(4)};
  static constexpr Handler lea[12] = MODE12(op_lea);
  static constexpr Handler pea[12] = MODE12(op_pea);
  static constexpr Handler jmp[12] = MODE12(op_jmp);
  static constexpr Handler jsr[12] = MODE12(op_jsr);
  static constexpr Handler tas[12] = MODE12(op_tas);
  static constexpr Handler scc[12] = MODE12(op_scc);
  static constexpr Handler nbcd[12] = MODE12(op_nbcd);
  static constexpr Handler chk[12] = MODE12(op_chk);
  static constexpr Handler move_from_sr[12] = MODE12(op_move_from_sr);
  static constexpr Handler move_to_ccr[12] = MODE12(op_move_to_ccr);
  static constexpr Handler move_to_sr[12] = MODE12(op_move_to_sr);
  static constexpr Handler mulu[12] = M12(op_mul, false);
  static constexpr Handler muls[12] = M12(op_mul, true);
  static constexpr Handler divu[12] = M12(op_div, false);
  static constexpr Handler divs[12] = M12(op_div, true);
  static constexpr Handler movem_to_mem[2][12] = {M12(op_movem_to_mem, 2), M12(op_movem_to_mem, 4)};
  static constexpr Handler movem_to_reg[2][12] = {M12(op_movem_to_reg, 2), M12(op_movem_to_reg, 4)};
  static constexpr Handler bit_dyn[4][12] = {M12(op_bit, kBtst, false), M12(op_bit, kBchg, false),
                                             M12(op_bit, kBclr, false), M12(op_bit, kBset, false)};
  static constexpr Handler bit_imm[4][12] = {M12(op_bit, kBtst, true), M12(op_bit, kBchg, true),
                                             M12(op_bit, kBclr, true), M12(op_bit, kBset, true)};
  static constexpr Handler bcc[16] = CC16(op_bcc);
  static constexpr Handler bcc_word[16] = CC16(op_bcc_word);
  static constexpr Handler dbcc[16] = CC16(op_dbcc);
  static constexpr Handler shift_mem[4][2][12] = {
      {M12(op_shift_mem, kAs, false), M12(op_shift_mem, kAs, true)},
      {M12(op_shift_mem, kLs, false), M12(op_shift_mem, kLs, true)},
      {M12(op_shift_mem, kRox, false), M12(op_shift_mem, kRox, true)},
      {M12(op_shift_mem, kRo, false), M12(op_shift_mem, kRo, true)}};
#define SHIFT_SIZES(K, L) \
  {{ShiftPair<K, L, 1>::by_imm, ShiftPair<K, L, 1>::by_reg}, \
   {ShiftPair<K, L, 2>::by_imm, ShiftPair<K, L, 2>::by_reg}, \
   {ShiftPair<K, L, 4>::by_imm, ShiftPair<K, L, 4>::by_reg}}
  static constexpr Handler shift_reg[4][2][3][2] = {
      {SHIFT_SIZES(kAs, false), SHIFT_SIZES(kAs, true)},
      {SHIFT_SIZES(kLs, false), SHIFT_SIZES(kLs, true)},
      {SHIFT_SIZES(kRox, false), SHIFT_SIZES(kRox, true)},
      {SHIFT_SIZES(kRo, false), SHIFT_SIZES(kRo, true)}};
#undef SHIFT_SIZES

  const uint32_t line = op >> 12;
  const uint32_t reg9 = (op >> 9) & 7;
  // op8 covers bits 8-6: on several lines it packs direction and size, and 3 or 7 picks word or
  // long address forms.
  const uint32_t op8 = (op >> 6) & 7;  // bits 8-6
  const uint32_t size_bits = (op >> 6) & 3;
  const int m = mode_of((op >> 3) & 7, op & 7);

  switch (line) {
    case 0x0: {
      // These exact opcodes are the #imm forms that act on CCR and SR. Tested first, because the
      // general immediate path below rejects mode 11 as a destination.
      if (op == 0x003C) return &op_logic_ccr<kOr>;
      if (op == 0x007C) return &op_logic_sr<kOr>;
      if (op == 0x023C) return &op_logic_ccr<kAnd>;
      if (op == 0x027C) return &op_logic_sr<kAnd>;
      if (op == 0x0A3C) return &op_logic_ccr<kEor>;
      if (op == 0x0A7C) return &op_logic_sr<kEor>;
      if (op & 0x0100) {
        if (((op >> 3) & 7) == 1) {
          switch (op8) {
            case 4: return &op_movep_to_reg<2>;
            case 5: return &op_movep_to_reg<4>;
            case 6: return &op_movep_to_mem<2>;
            default: return &op_movep_to_mem<4>;
          }
        }
        uint32_t kind = (op >> 6) & 3;
        if (kind == kBtst ? is_data(m) : is_data_alterable(m)) return bit_dyn[kind][m];
        return &illegal;
      }
      if (reg9 == 4) {
        uint32_t kind = (op >> 6) & 3;
        // The static bit operations take their bit number from an extension word. BTST accepts any
        // data mode but #imm; the others need a data-alterable destination.
        if (kind == kBtst ? (is_data(m) && m != 11) : is_data_alterable(m)) return bit_imm[kind][m];
        return &illegal;
      }
      if (size_bits == 3 || !is_data_alterable(m)) return &illegal;
      int s = size_index(size_bits);
      switch (reg9) {
        case 0: return alu_imm[kOr][s][m];
        case 1: return alu_imm[kAnd][s][m];
        case 2: return alu_imm[kSub][s][m];
        case 3: return alu_imm[kAdd][s][m];
        case 5: return alu_imm[kEor][s][m];
        case 6: return alu_imm[kCmp][s][m];
        default: return &illegal;
      }
    }
    case 0x1:
    case 0x2:
    case 0x3: {
      int s = line == 1 ? 0 : line == 3 ? 1 : 2;
      // The destination's register and mode fields are swapped compared with the source's:
      // register in bits 11-9, mode in bits 8-6.
      int dst = mode_of((op >> 6) & 7, reg9);
      if (m < 0 || dst < 0 || dst > 8) return &illegal;
      if (s == 0 && (m == 1 || dst == 1)) return &illegal;
      return move[s][m][dst];
    }
    case 0x4: {
      if (op8 == 6) return is_data(m) ? chk[m] : &illegal;
      if (op8 == 7) return is_control(m) ? lea[m] : &illegal;
      // The rest of the line has bit 8 clear (CHK.L and others are later CPUs').
      if (op & 0x100) return &illegal;
      switch (reg9) {
        case 0:
          if (size_bits == 3) return is_data_alterable(m) ? move_from_sr[m] : &illegal;
          return is_data_alterable(m) ? unary[kNegx][size_index(size_bits)][m] : &illegal;
        case 1:
          if (size_bits == 3) return &illegal;
          return is_data_alterable(m) ? unary[kClr][size_index(size_bits)][m] : &illegal;
        case 2:
          if (size_bits == 3) return is_data(m) ? move_to_ccr[m] : &illegal;
          return is_data_alterable(m) ? unary[kNeg][size_index(size_bits)][m] : &illegal;
        case 3:
          if (size_bits == 3) return is_data(m) ? move_to_sr[m] : &illegal;
          return is_data_alterable(m) ? unary[kNot][size_index(size_bits)][m] : &illegal;
        case 4:
          switch (size_bits) {
            case 0: return is_data_alterable(m) ? nbcd[m] : &illegal;
            case 1:
              if (m == 0) return &op_swap;
              return is_control(m) ? pea[m] : &illegal;
            case 2:
              if (m == 0) return &op_ext_w;
              // MOVEM to memory accepts the control-alterable modes and -(An), not the PC-relative
              // ones.
              return (is_control(m) && m <= 8) || m == 4 ? movem_to_mem[0][m] : &illegal;
            default:
              if (m == 0) return &op_ext_l;
              return (is_control(m) && m <= 8) || m == 4 ? movem_to_mem[1][m] : &illegal;
          }
        case 5:
          // 0x4AFC is the dedicated illegal opcode.
          if (op == 0x4AFC) return &illegal;
          if (size_bits == 3) return is_data_alterable(m) ? tas[m] : &illegal;
          return is_data_alterable(m) ? tst[size_index(size_bits)][m] : &illegal;
        case 6:
          // MOVEM to registers accepts every control mode, PC-relative included, plus (An)+.
          if (size_bits == 2) return is_control(m) || m == 3 ? movem_to_reg[0][m] : &illegal;
          if (size_bits == 3) return is_control(m) || m == 3 ? movem_to_reg[1][m] : &illegal;
          return &illegal;
        default:
          if (size_bits == 2) return is_control(m) ? jsr[m] : &illegal;
          if (size_bits == 3) return is_control(m) ? jmp[m] : &illegal;
          if ((op & 0xFFF0) == 0x4E40) return &op_trap;
          if ((op & 0xFFF8) == 0x4E50) return &op_link;
          if ((op & 0xFFF8) == 0x4E58) return &op_unlk;
          if ((op & 0xFFF0) == 0x4E60) return &op_move_usp;
          switch (op) {
            case 0x4E70: return &op_reset;
            case 0x4E71: return &op_nop;
            case 0x4E72: return &op_stop;
            case 0x4E73: return &op_rte;
            case 0x4E75: return &op_rts;
            case 0x4E76: return &op_trapv;
            case 0x4E77: return &op_rtr;
            default: return &illegal;
          }
      }
    }
    case 0x5: {
      if (size_bits == 3) {
        // Size bits 3 with mode field 1 is DBcc, whose register field names a data register.
        // Otherwise it is Scc.
        if (((op >> 3) & 7) == 1) return dbcc[(op >> 8) & 15];
        return is_data_alterable(m) ? scc[m] : &illegal;
      }
      // ADDQ and SUBQ work on any alterable mode, but not a byte on An. Bit 8 picks add (0) or
      // subtract (1).
      if (!is_alterable(m) || (m == 1 && size_bits == 0)) return &illegal;
      return addq[(op >> 8) & 1][size_index(size_bits)][m];
    }
    case 0x6: {
      uint32_t cc = (op >> 8) & 15;
      if (cc == 1) return &op_bsr;
      return (op & 0xFF) == 0 ? bcc_word[cc] : bcc[cc];
    }
    case 0x7:
      // MOVEQ needs bit 8 clear.
      return (op & 0x100) ? &illegal : &op_moveq;
    case 0x8:
    case 0xC: {
      bool is_or = line == 0x8;
      if (op8 == 3) {
        if (!is_data(m)) return &illegal;
        return is_or ? divu[m] : mulu[m];
      }
      if (op8 == 7) {
        if (!is_data(m)) return &illegal;
        return is_or ? divs[m] : muls[m];
      }
      if (op8 == 4 && ((op >> 3) & 7) <= 1) {
        bool mem = (op >> 3) & 1;
        if (is_or) return mem ? &op_bcd_mem<false> : &op_bcd_reg<false>;
        return mem ? &op_bcd_mem<true> : &op_bcd_reg<true>;
      }
      if (!is_or) {
        uint32_t kind = (op >> 3) & 0x3F;
        // Bits 8-3 of 0x28, 0x29 and 0x31 are the three EXG pairings (Dn,Dn; An,An; Dn,An) within
        // AND's encoding space.
        if (kind == 0x28 || kind == 0x29 || kind == 0x31) return &op_exg;
      }
      int alu_op = is_or ? kOr : kAnd;
      int s = size_index(size_bits);
      // op8 0-2 reads the effective address into Dn, so any data mode is allowed. 4-6 writes to
      // the effective address, which must be memory.
      if (op8 < 3) return is_data(m) ? alu_to_reg[alu_op][s][m] : &illegal;
      return is_memory_alterable(m) ? alu_to_ea[alu_op][s][m] : &illegal;
    }
    case 0x9:
    case 0xD: {
      int alu_op = line == 0xD ? kAdd : kSub;
      // ADDA and SUBA accept any valid mode as source.
      if (op8 == 3) return m >= 0 ? alu_addr[alu_op][0][m] : &illegal;
      if (op8 == 7) return m >= 0 ? alu_addr[alu_op][1][m] : &illegal;
      int s = size_index(size_bits);
      // op8 4-6 with mode field 0 or 1 is ADDX or SUBX, which would otherwise decode as a
      // register-to-memory operation.
      if (op8 >= 4 && ((op >> 3) & 7) <= 1) {
        bool mem = (op >> 3) & 1;
        if (alu_op == kAdd) {
          static constexpr Handler r[3] = {&op_addx_reg<kAdd, 1>, &op_addx_reg<kAdd, 2>, &op_addx_reg<kAdd, 4>};
          static constexpr Handler mm[3] = {&op_addx_mem<kAdd, 1>, &op_addx_mem<kAdd, 2>, &op_addx_mem<kAdd, 4>};
          return mem ? mm[s] : r[s];
        }
        static constexpr Handler r[3] = {&op_addx_reg<kSub, 1>, &op_addx_reg<kSub, 2>, &op_addx_reg<kSub, 4>};
        static constexpr Handler mm[3] = {&op_addx_mem<kSub, 1>, &op_addx_mem<kSub, 2>, &op_addx_mem<kSub, 4>};
        return mem ? mm[s] : r[s];
      }
      if (op8 < 3) {
        // An address register cannot be a byte source, so those encodings are rejected.
        if (m < 0 || (m == 1 && s == 0)) return &illegal;
        return alu_to_reg[alu_op][s][m];
      }
      return is_memory_alterable(m) ? alu_to_ea[alu_op][s][m] : &illegal;
    }
    case 0xA:
      return &line_a;
    case 0xB: {
      if (op8 == 3) return m >= 0 ? alu_addr[kCmp][0][m] : &illegal;
      if (op8 == 7) return m >= 0 ? alu_addr[kCmp][1][m] : &illegal;
      int s = size_index(size_bits);
      if (op8 < 3) {
        if (m < 0 || (m == 1 && s == 0)) return &illegal;
        return alu_to_reg[kCmp][s][m];
      }
      // In line B, op8 4-6 with mode field 1 is CMPM. The rest is EOR Dn,<ea>, which allows Dn as
      // a destination, unlike AND and OR.
      if (((op >> 3) & 7) == 1) {
        static constexpr Handler cmpm[3] = {&op_cmpm<1>, &op_cmpm<2>, &op_cmpm<4>};
        return cmpm[s];
      }
      return is_data_alterable(m) ? alu_to_ea[kEor][s][m] : &illegal;
    }
    case 0xE: {
      if (size_bits == 3) {
        // Memory shifts are word-only by one bit: bits 10-9 pick the kind, bit 8 the direction,
        // and bit 11 must be clear.
        if ((op & 0x0800) || !is_memory_alterable(m)) return &illegal;
        return shift_mem[(op >> 9) & 3][(op >> 8) & 1][m];
      }
      // In the register forms, bits 4-3 pick the kind, bit 8 the direction, bits 7-6 the size, and
      // bit 5 whether the count comes from a register.
      return shift_reg[(op >> 3) & 3][(op >> 8) & 1][size_index(size_bits)][(op >> 5) & 1];
    }
    default:
      // Line F is the only line left here. Every opcode in it raises the line-F exception.
      return &line_f;
  }
}

}  // namespace

void build_table() {
  // Decodes all 65536 opcodes once, so handlers[] must be filled by this before any instruction is
  // dispatched. Every entry gets a handler, with invalid patterns pointing at the
  // illegal-instruction handler.
  for (uint32_t op = 0; op < 65536; ++op) handlers[op] = decode(op);
}

}  // namespace m68k
