// libFuzzer target: the update check's reading of the feed, which comes from
// the network and is untrusted, and its version order.
//
// The whole input is the feed. Besides running clean under the sanitizers,
// the scanner must keep its promises: a version is the text between two
// quotes, a product page is an http or https address, the C entry agrees
// with the C++ function, and the version order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/http_curl.h"
#include "app/settings.h"
#include "app/ui.h"
#include "app/update_check.h"

// The rest of the front end that the check's module reaches; the scanner
// never calls them.
bool platform_http_get(const std::string&, std::string&) { return false; }
bool platform_japanese() { return false; }
void ui_notice(const std::string&) {}
bool ui_save_settings() { return true; }

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string feed(reinterpret_cast<const char*>(data), size);
  for (const char* platform : {"linux", "portmaster", ""}) {
    const std::string version = update_latest_for(feed, platform);
    check(version.find('"') == std::string::npos);
    char dst[64];
    const int n = yantu_update_latest_for(feed.c_str(), platform, dst, sizeof dst);
    // The C entry sees the text only up to its first zero byte.
    if (feed.find('\0') == std::string::npos) {
      check(n == (version.size() < sizeof dst ? static_cast<int>(version.size()) : 0));
      if (n > 0) check(version == dst);
    }
    check(update_compare(version, version) == 0);
    check(update_compare(version, kYantuVersion) == -update_compare(kYantuVersion, version));
  }
  const std::string page = update_page_url(feed);
  check(page.empty() || page.rfind("https://", 0) == 0 || page.rfind("http://", 0) == 0);
  const size_t half = size / 2;
  const std::string a = feed.substr(0, half), b = feed.substr(half);
  check(update_compare(a, b) == -update_compare(b, a));
  return 0;
}
