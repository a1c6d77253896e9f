// The machine fixture for IPL ROMs built by the test ROM toolchain
// (tools/testrom): the ROM and the generated font are copied into the test's
// own data folder, so nothing the machine writes lands in the build tree.
// For test targets that link a built ROM; they are given YANTU_TEST_CGROM.
#pragma once

#include <filesystem>
#include <memory>

#include "machine/core_api.h"
#include "tests/support/machine_fixture.h"

namespace machine_host {

class BuiltRomTest : public MachineTest {
 protected:
  // `wrap` may put a table of its own around the test host's.
  void boot_built(const char* iplrom, const x68k_host* (*wrap)(const x68k_host*) = nullptr) {
    host = std::make_unique<Host>();
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(iplrom, dir.file("iplrom.dat"), overwrite);
    std::filesystem::copy_file(YANTU_TEST_CGROM, dir.file("cgrom.dat"), overwrite);
    start(wrap ? wrap(host->table()) : host->table());
  }
};

}  // namespace machine_host
