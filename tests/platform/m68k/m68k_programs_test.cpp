// C programs built for the 68000 (CRC-32, sorting, 64-bit multiply and
// divide, integer to text) give in our core the results the same source
// gives on the host, at -O0 and at -O2.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/m68k/m68k.h"
#include "support/m68k_flat_memory.h"
#include "support/m68k_programs.h"

namespace {

using m68k_flat_memory::load_ipl_rom;

uint32_t mailbox(uint32_t index) { return m68k_read_memory_32(M68K_PROGRAMS_MAILBOX + 4 * index); }

// Runs the ROM until it reports; empty when it never does.
std::vector<uint32_t> run_on_68000(const char* rom, uint64_t& cycles) {
  std::vector<uint32_t> results;
  if (!load_ipl_rom(rom)) {
    ADD_FAILURE() << "Cannot read " << rom;
    return results;
  }
  m68k_init();
  m68k_set_cpu_type(M68K_CPU_TYPE_68000);
  m68k_pulse_reset();
  cycles = 0;
  while (mailbox(0) != M68K_PROGRAMS_DONE && cycles < 2'000'000'000u) cycles += m68k_execute(1'000'000);
  if (mailbox(0) != M68K_PROGRAMS_DONE) {
    ADD_FAILURE() << rom << " did not finish; pc " << std::hex << m68k_get_reg(M68K_REG_PC);
    return results;
  }
  for (uint32_t i = 0; i < mailbox(1) && i < M68K_PROGRAMS_MAX_RESULTS; ++i) results.push_back(mailbox(2 + i));
  return results;
}

std::vector<uint32_t> run_on_host() {
  std::vector<uint32_t> results(M68K_PROGRAMS_MAX_RESULTS);
  results.resize(m68k_programs_run(results.data()));
  return results;
}

TEST(M68kPrograms, SameResultsAsTheHost) {
  const std::vector<uint32_t> expected = run_on_host();
  ASSERT_GT(expected.size(), 100u);
  ASSERT_LE(expected.size(), static_cast<size_t>(M68K_PROGRAMS_MAX_RESULTS));
  EXPECT_EQ(expected[0], 0xCBF43926u) << "CRC-32 check value on the host";
  for (const char* rom : {M68K_PROGRAMS_O0_IPLROM, M68K_PROGRAMS_O2_IPLROM}) {
    uint64_t cycles = 0;
    std::vector<uint32_t> got = run_on_68000(rom, cycles);
    ASSERT_EQ(got.size(), expected.size()) << rom;
    for (size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], expected[i]) << rom << ": result word " << i;
    std::printf("%s: %llu cycles\n", rom, static_cast<unsigned long long>(cycles));
  }
}

}  // namespace
