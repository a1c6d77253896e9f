// The one notice of the interface: a short text shown near the bottom of the
// window for 2.5 s. Anything may post one; the interface draws it. Main
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace ui_model {

constexpr uint64_t kNoticeMs = 2500;

// One notice at a time; a newer one replaces the text and restarts the time.
class Notice {
 public:
  void show(std::string text, uint64_t now_ms) {
    text_ = std::move(text);
    until_ms_ = now_ms + kNoticeMs;
  }
  bool visible(uint64_t now_ms) const { return !text_.empty() && now_ms < until_ms_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  uint64_t until_ms_ = 0;
};

}  // namespace ui_model

// Shows text for 2.5 s from now, replacing any notice.
void ui_notice(const std::string& text);
// The text of the latest notice, shown or gone; "" before the first.
const std::string& ui_notice_text();
// The notice as it stands, for its drawing.
const ui_model::Notice& ui_current_notice();
// Milliseconds on the steady clock, the notice's time base.
uint64_t ui_now_ms();
