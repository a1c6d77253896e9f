// libFuzzer target: the runtime's readers of untrusted text, m3u lists and the
// gamepad mapping text.
//
// Input byte 0 chooses the reader (odd: mapping text, even: m3u list), the
// rest is its text. Besides running clean under the sanitizers, the readers
// must agree with themselves: a mapping survives its own text form, and the
// C wrappers report what the C++ functions return.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/launch.h"
#include "runtime/pad_keys.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void fuzz_m3u(const std::string& text) {
  const std::vector<std::string> entries = mac::parse_m3u(text);
  const std::vector<std::string> roots = {"sd:", "/home/u/games", "", "/"};
  for (const std::string& entry : entries) {
    check(!entry.empty() && entry[0] != '#');
    std::string relative = entry;
    mac::m3u_relative(relative);
    check(relative.find('\\') == std::string::npos);
    std::string out;
    const int index = mac::resolve_in_roots(roots, "/home/u/games/set/list.m3u", entry, out);
    check(index == -1 || (index >= 0 && index < static_cast<int>(roots.size())));
    mac::resolve_in_roots(roots, "sd:set/list.m3u", entry, out);
    mac::disk_kind(entry);
    mac::is_m3u(entry);
  }
  mac::LaunchPlan plan;
  if (mac::launch_plan(entries, &plan)) {
    const int32_t count = static_cast<int32_t>(entries.size());
    for (int32_t i : {plan.fd0, plan.fd1, plan.hd0, plan.scsi0}) check(i >= -1 && i < count);
  }

  // The C wrapper sees the text up to its first NUL.
  const std::string c_text = text.c_str();
  const std::vector<std::string> c_entries = mac::parse_m3u(c_text);
  std::vector<char> out(64);
  const int n = mac_parse_m3u(c_text.c_str(), out.data(), static_cast<int>(out.size()));
  check(n == -1 || n == static_cast<int>(c_entries.size()));
}

void fuzz_mapping(const std::string& text) {
  input::PadMapping m;
  m.parse(text.c_str());
  for (int i = 0; i < input::kPadInputCount; ++i) {
    const input::PadTarget t = m[i];
    check(t.kind <= input::kTargetMouseMove);
    check(t.kind == input::kTargetKey ? t.code >= 1 && t.code <= 0x7F : t.code == 0);
    check(t.kind != input::kTargetMouseMove || i == input::kPadLs || i == input::kPadRs);
  }
  char buffer[2048];
  const int length = m.format(buffer, sizeof buffer);
  check(length > 0 && static_cast<std::size_t>(length) == std::strlen(buffer));
  input::PadMapping back;
  back.parse(buffer);
  check(back == m);
  char small[64];
  check(m.format(small, sizeof small) == -1 && std::strlen(small) == sizeof small - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    fuzz_mapping(text);
  else
    fuzz_m3u(text);
  return 0;
}
