// Internal state and helpers of the 68000 core, shared by its source files.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/m68k/m68k.h"

namespace m68k {

// Thrown to abandon the instruction that caused an address error; the
// exception frame is already written when it flies.
struct AddressErrorTaken {};

struct Cpu {
  uint32_t r[16];      // D0-D7 then A0-A7; A7 is the active stack pointer
  uint32_t pc;         // next word to fetch
  uint32_t ipc;        // address of the instruction being executed
  uint32_t usp, ssp;   // the inactive one is current; the active one is r[15]
  // Condition codes. C, V and X are 0 or 1. Z and N are kept as the words
  // they are tested from, so an instruction stores its result rather than
  // deriving the two flags: Z is set while zero_test is 0, N is bit 31 of
  // sign_word (the result shifted up to it). flag_z() and flag_n() read them.
  uint32_t c, v, x;
  uint32_t zero_test, sign_word;
  uint32_t s;          // supervisor bit
  uint32_t int_mask;
  uint32_t ir;
  uint32_t irq_level;
  // What sends the slice loop off its quick path, read as one word after
  // every instruction: while all four are clear an instruction needs no
  // check but the cycle budget.
  union {
    struct {
      bool irq_pending;  // an interrupt is to be taken at the next boundary
      bool stopped;
      bool end_slice;
      uint8_t t;         // trace bit
    };
    uint32_t attention;
  };
  bool nmi_pending;
  bool halted;         // double bus fault: only a reset restarts the CPU
  bool trace_after;    // T was set when the current instruction began
  bool initialised;
  int initial_cycles;
};

extern Cpu cpu;

// Native words and longs in a page of native 16-bit words, at an even byte
// offset: a byte offset spares the shift a word index costs, and a long (its
// high word first, as the 68000 orders it) is one host access.
[[gnu::always_inline]] inline uint32_t load_word(const unsigned short* page, uint32_t offset) {
  unsigned short w;
  std::memcpy(&w, reinterpret_cast<const uint8_t*>(page) + offset, sizeof w);
  return w;
}

[[gnu::always_inline]] inline uint32_t load_long(const unsigned short* page, uint32_t offset) {
  uint32_t both;
  std::memcpy(&both, reinterpret_cast<const uint8_t*>(page) + offset, sizeof both);
  return std::endian::native == std::endian::little ? std::rotl(both, 16) : both;
}

[[gnu::always_inline]] inline void store_word(unsigned short* page, uint32_t offset, uint32_t value) {
  const auto w = static_cast<unsigned short>(value);
  std::memcpy(reinterpret_cast<uint8_t*>(page) + offset, &w, sizeof w);
}

[[gnu::always_inline]] inline void store_long(unsigned short* page, uint32_t offset, uint32_t value) {
  const uint32_t both = std::endian::native == std::endian::little ? std::rotl(value, 16) : value;
  std::memcpy(reinterpret_cast<uint8_t*>(page) + offset, &both, sizeof both);
}

// The instruction-stream pages the system set with m68k_set_fetch_pages.
// Never null: without the system's table it is a one-entry table of no page
// (a shift of 24 maps every 24-bit address to entry 0), so a fetch needs no
// test of the table itself.
struct FetchPages {
  const unsigned short* const* words_at;
  unsigned page_shift;
  uint32_t offset_mask;  // (1 << page_shift) - 1
};
extern FetchPages fetch_pages;

// An instruction word at `address` (24 bits, even, as the program counter
// always is): straight from host memory where the system allows, else
// through the callback.
[[gnu::always_inline]] inline uint32_t read_program_word(uint32_t address) {
  const unsigned short* page = fetch_pages.words_at[address >> fetch_pages.page_shift];
  if (page) return load_word(page, address & fetch_pages.offset_mask);
  return m68k_read_memory_16(address);
}

// The operand pages the system set with m68k_set_data_pages; never null,
// like the fetch pages.
struct DataPages {
  const unsigned short* const* reads;
  unsigned short* const* writes;
  unsigned page_shift;
  uint32_t offset_mask;  // (1 << page_shift) - 1
};
extern DataPages data_pages;

// Where the 68000's byte at `offset` (even = the high half of its word) lies
// in a page of native 16-bit words: a byte access is then one load or store,
// not a read-modify-write of the word.
constexpr uint32_t byte_in_word(uint32_t offset) {
  return std::endian::native == std::endian::little ? offset ^ 1 : offset;
}

// Operand reads and writes at a 24-bit address: straight from host memory
// where the system allows and the access stays inside one page, else through
// the callbacks. Word and long addresses are even here.
[[gnu::always_inline]] inline uint32_t read_data_8(uint32_t address) {
  const unsigned short* page = data_pages.reads[address >> data_pages.page_shift];
  if (page) {
    return reinterpret_cast<const uint8_t*>(page)[byte_in_word(address & data_pages.offset_mask)];
  }
  return m68k_read_memory_8(address);
}

[[gnu::always_inline]] inline uint32_t read_data_16(uint32_t address) {
  const unsigned short* page = data_pages.reads[address >> data_pages.page_shift];
  if (page) return load_word(page, address & data_pages.offset_mask);
  return m68k_read_memory_16(address);
}

[[gnu::always_inline]] inline uint32_t read_data_32(uint32_t address) {
  const unsigned short* page = data_pages.reads[address >> data_pages.page_shift];
  const uint32_t in_page = address & data_pages.offset_mask;
  if (page && in_page + 4 <= data_pages.offset_mask + 1) {
    return load_long(page, in_page);
  }
  return m68k_read_memory_32(address);
}

[[gnu::always_inline]] inline void write_data_8(uint32_t address, uint32_t value) {
  unsigned short* page = data_pages.writes[address >> data_pages.page_shift];
  if (page) {
    reinterpret_cast<uint8_t*>(page)[byte_in_word(address & data_pages.offset_mask)] =
        static_cast<uint8_t>(value);
    return;
  }
  m68k_write_memory_8(address, value);
}

[[gnu::always_inline]] inline void write_data_16(uint32_t address, uint32_t value) {
  unsigned short* page = data_pages.writes[address >> data_pages.page_shift];
  if (page) {
    store_word(page, address & data_pages.offset_mask, value);
    return;
  }
  m68k_write_memory_16(address, value);
}

[[gnu::always_inline]] inline void write_data_32(uint32_t address, uint32_t value) {
  unsigned short* page = data_pages.writes[address >> data_pages.page_shift];
  const uint32_t in_page = address & data_pages.offset_mask;
  if (page && in_page + 4 <= data_pages.offset_mask + 1) {
    store_long(page, in_page, value);
    return;
  }
  m68k_write_memory_32(address, value);
}

using Handler = void (*)(uint32_t opcode);
extern Handler handlers[65536];
void build_table();

// Exception vectors used by the core.
enum Vector : uint32_t {
  kVecAddressError = 3,
  kVecIllegal = 4,
  kVecZeroDivide = 5,
  kVecChk = 6,
  kVecTrapv = 7,
  kVecPrivilege = 8,
  kVecTrace = 9,
  kVecLineA = 10,
  kVecLineF = 11,
  kVecTrap0 = 32,
};

inline uint32_t flag_z() { return cpu.zero_test == 0; }
inline uint32_t flag_n() { return cpu.sign_word >> 31; }
inline void set_flag_z(uint32_t z) { cpu.zero_test = z ^ 1; }
inline void set_flag_n(uint32_t n) { cpu.sign_word = n << 31; }

inline uint32_t get_sr() {
  return (cpu.t << 15) | (cpu.s << 13) | (cpu.int_mask << 8) | (cpu.x << 4) | (flag_n() << 3) |
         (flag_z() << 2) | (cpu.v << 1) | cpu.c;
}

inline void update_irq() {
  cpu.irq_pending = cpu.nmi_pending || (cpu.irq_level > cpu.int_mask && cpu.irq_level < 7);
}

inline void set_ccr(uint32_t v) {
  cpu.c = v & 1;
  cpu.v = (v >> 1) & 1;
  set_flag_z((v >> 2) & 1);
  set_flag_n((v >> 3) & 1);
  cpu.x = (v >> 4) & 1;
}

inline void set_supervisor(uint32_t s) {
  if (s == cpu.s) return;
  if (s) {
    cpu.usp = cpu.r[15];
    cpu.r[15] = cpu.ssp;
  } else {
    cpu.ssp = cpu.r[15];
    cpu.r[15] = cpu.usp;
  }
  cpu.s = s;
}

inline void set_sr(uint32_t v) {
  set_ccr(v);
  cpu.t = (v >> 15) & 1;
  cpu.int_mask = (v >> 8) & 7;
  set_supervisor((v >> 13) & 1);
  update_irq();
}

// Takes a group 1 or 2 exception: stacks pc and SR, enters supervisor mode
// and jumps through the vector. Cycles are charged by the caller.
void exception(uint32_t vector, uint32_t pushed_pc);
// Writes the 14-byte group 0 frame and abandons the instruction.
[[noreturn]] void address_error(uint32_t address, bool write, bool program, uint32_t pushed_pc,
                                int cycles_before);

}  // namespace m68k
