/*
 * Runs the check for a newer version and reads its JSON feed. begin hands a shared Fetch to a
 * detached worker thread, which fills it in under the mutex. update_check_poll, called repeatedly
 * on the main thread, takes the result once done is set, lets go of the pointer, and fills the
 * notice state (text, newer, page_url, showing) that the drawing reads through the getters.
 * update_check_now does nothing until update_check_start has recorded the platform name. The feed
 * is read by a small brace and quote scanner, not a full JSON parser, and the extern "C" wrappers
 * expose the pure functions to C tests.
 */
#include "app/update_check.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/http_curl.h"
#include "app/notice.h"
#include "app/update_server.h"

namespace {

// Paths on the update server; the feed and the product page live on it.
constexpr const char* kFeedPath = "/products/yantu/latest.json";
constexpr const char* kDefaultPagePath = "/products/yantu/";

constexpr long kSecondsPerDay = 86400;

// Shared by the main thread and one worker; the shared pointer keeps it alive
// for whichever finishes last.
struct Fetch {
  std::mutex mutex;
  std::condition_variable cond;
  // done is set last, under the mutex; ok and body are read only once it is true.
  bool done = false;
  bool ok = false;
  std::string body;
};

// A manual result is shown even when no newer version exists, and it ignores the dismissed
// version.
bool manual = false;
bool showing = false;
bool newer = false;
// Saved as update_checked_at only when a version was read, so a failed check is tried again at the
// next start.
long started_at = 0;
std::shared_ptr<Fetch> fetch;
std::string platform_name;
std::string latest;
std::string page_url;
std::string text;

void begin(long now, bool is_manual) {
  started_at = now;
  manual = is_manual;
  // Each check gets a new Fetch; the worker holds its own copy of the pointer, so resetting fetch
  // in the poll never frees it under the worker.
  fetch = std::make_shared<Fetch>();
  try {
    // The worker owns everything it reads: it may outlive this module's
    // statics when the program ends during a check.
    std::thread([f = fetch, url = std::string(update_server()) + kFeedPath]() mutable {
      std::string body;
      const bool ok = platform_http_get(url, body);
      {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->ok = ok;
        f->body = std::move(body);
        f->done = true;
      }
      f->cond.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the check fails at once, as curl failing would.
    fetch->done = true;
  }
}

// An empty server string means the build has no update server.
bool has_server() { return *update_server() != 0; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(const std::string& s, size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// The index just past the object that opens at s[open] (a "{"), braces
// counted outside strings; npos when it never closes. Strings have no
// escapes: each runs to the next double quote.
size_t object_end(const std::string& s, size_t open) {
  // Example: for {"a":{}} with open 0, the quotes at 1 and 3 are skipped, depth goes 1, 2, 1, 0 at
  // indices 0, 5, 6, 7, and the result is 8.
  long depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      const size_t close = s.find('"', i + 1);
      if (close == std::string::npos) return std::string::npos;
      i = close;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string::npos;
}

// The object value of the member `key` directly inside the object text
// begins with; empty when the first such member is not an object.
std::string member_object(const std::string& s, const std::string& key) {
  // Braces are counted outside strings, so only keys directly inside the outer object sit at depth
  // 1; a quoted string counts as a key only when a colon follows it.
  long depth = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == '"') {
      const size_t close = s.find('"', i + 1);
      if (close == std::string::npos) return "";
      const size_t after = skip_space(s, close + 1);
      if (depth == 1 && after < s.size() && s[after] == ':' &&
          s.compare(i + 1, close - i - 1, key) == 0) {
        const size_t value = skip_space(s, after + 1);
        if (value >= s.size() || s[value] != '{') return "";
        const size_t end = object_end(s, value);
        if (end == std::string::npos) return "";
        return s.substr(value, end - value);
      }
      i = close;
    }
  }
  return "";
}

// The string value after the first "key" at or after pos, at any depth; pos
// moves past the value's closing quote.
std::string value_after(const std::string& s, size_t& pos, const std::string& key) {
  // Example: in {"version": "0.2.0"} the key is found at 1, the colon at 10 and the quotes at 12
  // and 18, so the result is 0.2.0 and pos becomes 19.
  const std::string quoted = "\"" + key + "\"";
  const size_t found = s.find(quoted, pos);
  if (found == std::string::npos) return "";
  const size_t colon = s.find(':', found + quoted.size());
  if (colon == std::string::npos) return "";
  const size_t open = skip_space(s, colon + 1);
  if (open >= s.size() || s[open] != '"') return "";
  const size_t close = s.find('"', open + 1);
  if (close == std::string::npos) return "";
  pos = close + 1;
  return s.substr(open + 1, close - open - 1);
}

// One dotted component from s[i], its decimal digits only; i moves past its
// dot. The value stops growing at 10^9 so no version string can overflow it.
uint64_t component(const std::string& s, size_t& i) {
  // Characters other than digits are skipped, so "10a" reads as 10; a component with no digits
  // reads as 0.
  uint64_t value = 0;
  for (; i < s.size() && s[i] != '.'; ++i) {
    if (s[i] >= '0' && s[i] <= '9' && value < 1000000000u) value = value * 10 + (s[i] - '0');
  }
  if (i < s.size()) ++i;
  return value;
}

std::string str(const char* s) { return s ? s : ""; }

int copy_out(const std::string& result, char* dst, int dst_len) {
  // The size check leaves room for the terminating zero. An empty result also returns 0, the same
  // as one that does not fit.
  if (result.empty() || !dst || dst_len <= 0 || result.size() >= static_cast<size_t>(dst_len)) {
    return 0;
  }
  std::memcpy(dst, result.c_str(), result.size() + 1);
  return static_cast<int>(result.size());
}

}  // namespace

// Once a string runs out, its components read as 0, so "1.2" equals "1.2.0". Example: "0.1.10"
// against "0.1.9" compares 10 with 9 in the third component and returns 1.
int update_compare(const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() || j < b.size()) {
    const uint64_t x = component(a, i);
    const uint64_t y = component(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string update_latest_field(const std::string& json, const std::string& platform,
                                const std::string& field) {
  // Text before the first brace is ignored; the search for "latest" is limited to that first
  // object.
  const size_t open = json.find('{');
  if (open == std::string::npos) return "";
  const size_t end = object_end(json, open);
  if (end == std::string::npos) return "";
  const std::string l = member_object(json.substr(open, end - open), "latest");
  if (l.empty()) return "";
  const std::string p = member_object(l, platform);
  if (p.empty()) return "";
  size_t pos = 0;
  return value_after(p, pos, field);
}

std::string update_latest_for(const std::string& json, const std::string& platform) {
  return update_latest_field(json, platform, "version");
}

std::string update_page_url(const std::string& json) {
  size_t pos = 0;
  // Searches the whole body at any depth. The poll falls back to the default page when this is
  // empty.
  std::string u = value_after(json, pos, "productPageUrl");
  if (u.rfind("https://", 0) == 0 || u.rfind("http://", 0) == 0) return u;
  return "";
}

bool update_should_notify(const std::string& current, const std::string& latest_version,
                          const std::string& dismissed) {
  // A dismissed version silences only versions up to it; a version newer than the dismissed one is
  // announced again.
  return !latest_version.empty() && update_compare(latest_version, current) > 0 &&
         (dismissed.empty() || update_compare(latest_version, dismissed) > 0);
}

bool update_due(long now, long last) {
  // last 0 means never checked, and now < last means the clock went back; both count as due.
  if (last == 0 || now < last) return true;
  // Unsigned, so a stored time far in the past cannot overflow the difference.
  return static_cast<unsigned long>(now) - static_cast<unsigned long>(last) >=
         static_cast<unsigned long>(kSecondsPerDay);
}

std::string update_message(const std::string& current, const std::string& latest_version,
                           bool japanese) {
  if (japanese) return "新しい版 " + latest_version + " があります(今は " + current + ")。";
  return "A new version " + latest_version + " is available (you have " + current + ").";
}

std::string update_result_message(const std::string& current, const std::string& latest_version,
                                  bool japanese, const std::string& error) {
  if (!latest_version.empty()) {
    // The same as a compare result greater than 0.
    if (update_compare(latest_version, current) >= 1) {
      return update_message(current, latest_version, japanese);
    }
    if (japanese) return "最新の版です(" + current + ")。";
    return "You have the latest version (" + current + ").";
  }
  if (error.empty()) return japanese ? "確認できませんでした。" : "Could not check for updates.";
  if (japanese) return "確認できませんでした(" + error + ")。";
  return "Could not check for updates (" + error + ").";
}

const char* update_checking_text(bool japanese) {
  return japanese ? "新しい版を確認しています…" : "Checking for updates…";
}

const char* update_open_page_text(bool japanese) {
  return japanese ? "ダウンロードのページを開く" : "Open the download page";
}

const char* update_close_text(bool japanese) { return japanese ? "閉じる" : "Close"; }

const char* update_menu_label(bool handheld) {
  if (!has_server()) return kNoUpdateServerText;
  return handheld ? "CHECK FOR UPDATES" : "CHECK FOR UPDATES…";
}

void update_check_start(Settings& s, const char* platform, long now) {
  // Recorded even when no check starts, so a check the user asks for later can still run.
  platform_name = str(platform);
  // A fetch already in flight is not started again.
  if (fetch || !has_server()) return;
  if (update_due(now, static_cast<long>(s.update_checked_at))) begin(now, false);
}

void update_check_now(long now) {
  if (platform_name.empty()) return;
  if (!has_server()) {
    ui_notice(kNoUpdateServerText);
    return;
  }
  if (fetch) {
    // A request during an automatic check turns that check into a manual one, so its result is
    // shown without starting a second worker.
    manual = true;
    return;
  }
  // Hides an earlier notice while the new check runs.
  showing = false;
  ui_notice(update_checking_text(platform_japanese()));
  begin(now, true);
}

void update_check_poll(Settings& s) {
  if (!fetch) return;
  bool ok = false;
  std::string body;
  {
    std::lock_guard<std::mutex> lock(fetch->mutex);
    // A check that is still running leaves everything as it is and the poll returns at once.
    if (!fetch->done) return;
    ok = fetch->ok;
    body = std::move(fetch->body);
  }
  // Clearing fetch lets a later check start and makes update_check_in_flight false.
  fetch.reset();
  const std::string v = ok ? update_latest_for(body, platform_name) : "";
  const bool j = platform_japanese();
  if (!v.empty()) {
    s.update_checked_at = started_at;
    ui_save_settings();
    // A manual check ignores the dismissed version, so the user is shown the newer version again.
    const std::string dismissed = manual ? "" : s.update_dismissed;
    newer = update_should_notify(kYantuVersion, v, dismissed);
    // An automatic check that finds nothing new shows no notice.
    if (!newer && !manual) return;
    latest = v;
    text = update_result_message(kYantuVersion, v, j, "");
    page_url = update_page_url(body);
    if (page_url.empty()) page_url = std::string(update_server()) + kDefaultPagePath;
    showing = true;
    return;
  }
  // An automatic check that fails stays silent; the feed's error is never passed, so the plain
  // failure text is shown.
  if (!manual) return;
  newer = false;
  text = update_result_message(kYantuVersion, "", j, "");
  showing = true;
}

void update_check_close(Settings& s) {
  if (!showing) return;
  showing = false;
  // Only a notice about a newer version records it as dismissed; the latest-version and failure
  // notices change no setting.
  if (newer) {
    s.update_dismissed = latest;
    ui_save_settings();
  }
}

bool update_notice_open() { return showing; }

void update_check_shutdown() {
  if (!fetch) return;
  const std::shared_ptr<Fetch> f = fetch;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  std::unique_lock<std::mutex> lock(f->mutex);
  // Returns when done is set or the second runs out; the detached worker keeps its own pointer, so
  // the Fetch outlives this wait.
  f->cond.wait_until(lock, deadline, [&f] { return f->done; });
}

const std::string& update_notice_text() { return text; }
bool update_notice_newer() { return newer; }
const std::string& update_notice_page_url() { return page_url; }
bool update_check_in_flight() { return fetch != nullptr; }

extern "C" {

int yantu_update_should_notify(const char* current, const char* latest_version,
                               const char* dismissed) {
  // str turns a null pointer into an empty string, so every C wrapper accepts nulls.
  return update_should_notify(str(current), str(latest_version), str(dismissed)) ? 1 : 0;
}

int yantu_update_due(long now, long last) { return update_due(now, last) ? 1 : 0; }

int yantu_update_compare(const char* a, const char* b) { return update_compare(str(a), str(b)); }

int yantu_update_result_message(const char* current, const char* latest_version, int japanese,
                                const char* error, char* dst, int dst_len) {
  return copy_out(update_result_message(str(current), str(latest_version), japanese != 0, str(error)),
                  dst, dst_len);
}

int yantu_update_latest_for(const char* json, const char* platform, char* dst, int dst_len) {
  return copy_out(update_latest_for(str(json), str(platform)), dst, dst_len);
}

}
