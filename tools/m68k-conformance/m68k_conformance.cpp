// Runs the 68000 single-instruction cases through our core and reports, per
// group, how many end in the expected state and take the expected cycles.
//
//   m68k-conformance [--cycles] FILE_OR_DIR...
//
// Each case loads registers and memory into a flat 16 MiB test memory, runs
// one instruction (m68k_execute with a 1-cycle budget) and compares
// registers, SR, PC and every listed memory byte. The exit status is 0 only
// when every case matches (with --cycles, in cycle count too).
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "json_value.h"
#include "platform/m68k/m68k.h"
#include "tests/support/m68k_flat_memory.h"

namespace {

using conformance::JsonValue;
using m68k_flat_memory::memory;

// Every byte a case wrote, its own set-up included: cleared before the next
// case, so no case sees another's memory.
std::vector<uint32_t> touched;

// Write hook installed in main. It records every byte address written, masked to the test memory,
// so run_case can zero exactly those bytes. A 4-byte write adds four entries, and repeats are
// kept.
void note_write(void*, uint32_t address, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) touched.push_back((address + i) & (m68k_flat_memory::kSize - 1));
}

// Appends the decompressed file to out. gzread returns 0 at the end and -1 on error, so only a
// clean end counts as success. gzopen also reads files that are not compressed.
bool read_gzip(const std::string& path, std::string& out) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[1 << 16];
  int n;
  while ((n = gzread(f, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  bool ok = n == 0;
  gzclose(f);
  return ok;
}

struct RegName {
  const char* name;
  m68k_register reg;
};

// Nineteen registers under the case files' names. There is no a7 entry; the stack pointers come as
// usp and ssp.
constexpr RegName kRegs[] = {
    {"d0", M68K_REG_D0}, {"d1", M68K_REG_D1}, {"d2", M68K_REG_D2}, {"d3", M68K_REG_D3},
    {"d4", M68K_REG_D4}, {"d5", M68K_REG_D5}, {"d6", M68K_REG_D6}, {"d7", M68K_REG_D7},
    {"a0", M68K_REG_A0}, {"a1", M68K_REG_A1}, {"a2", M68K_REG_A2}, {"a3", M68K_REG_A3},
    {"a4", M68K_REG_A4}, {"a5", M68K_REG_A5}, {"a6", M68K_REG_A6}, {"usp", M68K_REG_USP},
    {"ssp", M68K_REG_SSP}, {"sr", M68K_REG_SR}, {"pc", M68K_REG_PC}};

// A member the state lacks reads as 0, and the number is cut to 32 bits.
uint32_t number_of(const JsonValue& state, const char* name) {
  const JsonValue* v = state.find(name);
  return v ? static_cast<uint32_t>(v->number) : 0;
}

struct Outcome {
  bool state_ok = true;
  bool cycles_ok = true;
  std::string differences;
};

Outcome run_case(const JsonValue& c) {
  Outcome out;
  const JsonValue* initial = c.find("initial");
  const JsonValue* final_state = c.find("final");
  if (!initial || !final_state) {
    out.state_ok = false;
    out.differences = "case without initial or final state";
    return out;
  }
  for (uint32_t a : touched) memory[a] = 0;
  touched.clear();
  if (const JsonValue* ram = initial->find("ram"))
    for (const JsonValue& pair : ram->items)
      if (pair.items.size() == 2)
        m68k_write_memory_8(static_cast<uint32_t>(pair.items[0].number), static_cast<uint32_t>(pair.items[1].number));
  uint32_t pc = number_of(*initial, "pc");
  // Up to two prefetch words are written, at pc and pc + 2; further items are ignored.
  if (const JsonValue* prefetch = initial->find("prefetch"))
    for (size_t i = 0; i < prefetch->items.size() && i < 2; ++i)
      m68k_write_memory_16(pc + 2 * static_cast<uint32_t>(i), static_cast<uint32_t>(prefetch->items[i].number));

  // SR goes in first because its supervisor bit decides which stack pointer A7 stands for. Setting
  // usp and ssp afterwards puts each in its place, whatever mode SR selects.
  m68k_set_reg(M68K_REG_SR, number_of(*initial, "sr"));
  for (const RegName& r : kRegs)
    if (r.reg != M68K_REG_SR) m68k_set_reg(r.reg, number_of(*initial, r.name));
  // The cycle count returned here is what is compared with the case's length below.
  int cycles = m68k_execute(1);

  char line[160];
  // Every register in kRegs is compared, and a register missing from the final state is expected
  // to be 0.
  for (const RegName& r : kRegs) {
    uint32_t want = number_of(*final_state, r.name);
    uint32_t got = m68k_get_reg(r.reg);
    if (want != got) {
      std::snprintf(line, sizeof line, " %s=%08X (want %08X)", r.name, got, want);
      out.differences += line;
      out.state_ok = false;
    }
  }
  if (const JsonValue* ram = final_state->find("ram")) {
    int shown = 0;
    for (const JsonValue& pair : ram->items) {
      if (pair.items.size() != 2) continue;
      uint32_t a = static_cast<uint32_t>(pair.items[0].number);
      uint32_t want = static_cast<uint32_t>(pair.items[1].number);
      uint32_t got = m68k_read_memory_8(a);
      if (want != got) {
        // Only the first four differing bytes are described, but each one marks the state as
        // failed.
        if (shown++ < 4) {
          std::snprintf(line, sizeof line, " [%06X]=%02X (want %02X)", a, got, want);
          out.differences += line;
        }
        out.state_ok = false;
      }
    }
  }
  // The expected cycle count is the top-level length member, not part of final.
  uint32_t want_cycles = number_of(c, "length");
  if (static_cast<uint32_t>(cycles) != want_cycles) {
    out.cycles_ok = false;
    std::snprintf(line, sizeof line, " cycles=%d (want %u)", cycles, want_cycles);
    out.differences += line;
  }
  return out;
}

// Per-file counters. both_passed is the total used when --cycles is given, and state_passed
// otherwise.
struct GroupResult {
  std::string name;
  int total = 0;
  int state_passed = 0;
  int cycles_passed = 0;
  int both_passed = 0;
  std::vector<std::string> failures;
};

constexpr int kFailuresShown = 3;

// Returns false only when the file cannot be read or is not a JSON array. A case without states
// still counts, as a failure.
bool run_file(const std::string& path, bool check_cycles, GroupResult& group) {
  std::string text;
  if (!read_gzip(path, text)) {
    std::fprintf(stderr, "Cannot read %s.\n", path.c_str());
    return false;
  }
  JsonValue root;
  std::string error;
  if (!conformance::parse_json(text, root, error) || root.kind != JsonValue::Kind::kArray) {
    std::fprintf(stderr, "Cannot use %s: %s.\n", path.c_str(), error.empty() ? "not a list of cases" : error.c_str());
    return false;
  }
  std::string name = std::filesystem::path(path).filename().string();
  // Strips the longer suffix first, so "x.json.gz" becomes "x"; a name that is only the suffix is
  // kept whole.
  for (const char* suffix : {".json.gz", ".gz"})
    if (name.size() > std::strlen(suffix) && name.ends_with(suffix)) {
      name.resize(name.size() - std::strlen(suffix));
      break;
    }
  group.name = name;
  for (const JsonValue& c : root.items) {
    Outcome o = run_case(c);
    ++group.total;
    if (o.state_ok) ++group.state_passed;
    if (o.cycles_ok) ++group.cycles_passed;
    if (o.state_ok && o.cycles_ok) ++group.both_passed;
    // Without --cycles, a cycle mismatch alone is not listed, though a listed failure's text still
    // includes any cycle difference.
    bool failed = !o.state_ok || (check_cycles && !o.cycles_ok);
    if (failed && static_cast<int>(group.failures.size()) < kFailuresShown) {
      const JsonValue* n = c.find("name");
      group.failures.push_back((n ? n->text : std::string("?")) + ":" + o.differences);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool check_cycles = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--cycles") {
      check_cycles = true;
      continue;
    }
    std::error_code ec;
    // A directory contributes its .json.gz files in sorted order. Any other argument is taken as a
    // file, whatever its name, and so is one whose check fails.
    if (std::filesystem::is_directory(arg, ec)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
        if (entry.path().string().ends_with(".json.gz")) found.push_back(entry.path().string());
      std::sort(found.begin(), found.end());
      files.insert(files.end(), found.begin(), found.end());
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: m68k-conformance [--cycles] FILE_OR_DIR...\n");
    return 2;
  }

  // The hook and the 68000 core are set up once, before any case runs.
  m68k_flat_memory::set_write_hook(&note_write, nullptr);
  m68k_init();
  m68k_set_cpu_type(M68K_CPU_TYPE_68000);
  std::vector<GroupResult> groups;
  bool read_ok = true;
  for (const std::string& f : files) {
    GroupResult g;
    // An unusable file marks the run failed, but the other files still run.
    if (!run_file(f, check_cycles, g)) {
      read_ok = false;
      continue;
    }
    std::printf("%s: %d/%d state, %d/%d cycles\n", g.name.c_str(), g.state_passed, g.total, g.cycles_passed, g.total);
    groups.push_back(std::move(g));
  }
  int passed = 0, failed = 0;
  // All failure lines come after all per-file summaries.
  for (const GroupResult& g : groups) {
    for (const std::string& f : g.failures) std::printf("FAIL %s %s\n", g.name.c_str(), f.c_str());
  }
  for (const GroupResult& g : groups) {
    int ok = check_cycles ? g.both_passed : g.state_passed;
    passed += ok;
    failed += g.total - ok;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  // Exit 0 needs every file readable and no failing case; status 2 was already taken above for a
  // call with no files.
  return (read_ok && failed == 0) ? 0 : 1;
}
