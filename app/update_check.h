// The check for a newer version of Yantu: once a day in the background, or
// when the user asks, curl fetches a small JSON feed from the update server;
// a scanner takes this platform's newest version and the product page out of
// it, and a notice tells the user. Texts are English or Japanese.
#pragma once

#include <string>

#include "app/settings.h"

// This build's version.
inline constexpr const char* kYantuVersion = "0.1.4";

// platform: "linux" or "portmaster"; now: Unix seconds. Starts a check in the
// background when one is due.
void update_check_start(Settings& s, const char* platform, long now);
// A check the user asked for.
void update_check_now(long now);
// Takes a finished check and decides what the notice shows. Never waits.
void update_check_poll(Settings& s);
// Closes the notice; a newer version shown in it is not announced again by
// automatic checks.
void update_check_close(Settings& s);
// While true the handheld pad belongs to the notice.
bool update_notice_open();
// Waits at most 1 s for a check in flight; its worker is left to finish.
void update_check_shutdown();

// What the notice shows, for its drawing.
const std::string& update_notice_text();
bool update_notice_newer();
const std::string& update_notice_page_url();
// A check has started and its result has not been taken yet.
bool update_check_in_flight();

// Version order by the decimal digits of each dotted component: -1, 0 or 1.
int update_compare(const std::string& a, const std::string& b);
// The string member `field` of the platform's object inside "latest"; empty
// when the feed has none.
std::string update_latest_field(const std::string& json, const std::string& platform,
                                const std::string& field);
std::string update_latest_for(const std::string& json, const std::string& platform);
// The product page, only when it is an http or https address; else empty.
std::string update_page_url(const std::string& json);
bool update_should_notify(const std::string& current, const std::string& latest,
                          const std::string& dismissed);
// Never checked, the clock went back, or a day or more has passed.
bool update_due(long now, long last);
std::string update_message(const std::string& current, const std::string& latest, bool japanese);
std::string update_result_message(const std::string& current, const std::string& latest,
                                  bool japanese, const std::string& error);

// The menu item of the check: the desktop's or the handheld's words, or,
// when the build has no update server, kNoUpdateServerText.
const char* update_menu_label(bool handheld);

// The notice's other texts.
const char* update_checking_text(bool japanese);
const char* update_open_page_text(bool japanese);
const char* update_close_text(bool japanese);

// For tests from C. A null string reads as empty. The two with a buffer copy
// the result and its terminating zero when it fits and return its length;
// otherwise they copy nothing and return 0.
extern "C" {
int yantu_update_should_notify(const char* current, const char* latest, const char* dismissed);
int yantu_update_due(long now, long last);
int yantu_update_compare(const char* a, const char* b);
int yantu_update_result_message(const char* current, const char* latest, int japanese,
                                const char* error, char* dst, int dst_len);
int yantu_update_latest_for(const char* json, const char* platform, char* dst, int dst_len);
}
