/*
 * Keeps the single notice behind the ui_notice functions and times each new one on the steady
 * clock, in milliseconds.
 */
#include "app/notice.h"

#include <chrono>

namespace {

ui_model::Notice notice;

}  // namespace

uint64_t ui_now_ms() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ui_notice(const std::string& text) { notice.show(text, ui_now_ms()); }
const std::string& ui_notice_text() { return notice.text(); }
const ui_model::Notice& ui_current_notice() { return notice; }
