// The update check's pure rules: the version order, when a check is due,
// when to announce, the feed scanner and the texts in both languages.
#include <gtest/gtest.h>

#include <string>

#include "app/update_check.h"

namespace {

// Each case goes through both the C++ function and the yantu_ entry, which must agree. want is 1
// when a is newer, -1 when older and 0 when equal. The cases treat missing components as zero
// ("1.0" equals "1"), and they expect a leading "v" or a trailing "-beta" to be ignored.
TEST(UpdateCompare, OrdersByTheDigitsOfEachComponent) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"0.1.4", "0.1.4", 0},   {"0.1.4", "0.1.4.0", 0}, {"0.1.10", "0.1.9", 1},
      {"0.2", "0.1.9", 1},     {"1.0", "1", 0},         {"", "0", 0},
      {"v1.2", "1.2", 0},      {"0.1.5-beta", "0.1.5", 0}, {"0.1.3", "0.1.4", -1},
      {"1.2.", "1.2", 0},      {"0.9", "0.10", -1},
      // A component stops growing once it reaches 10^9, so long digit runs
      // cannot overflow: both of these stop at 9999999999.
      {"99999999999999999999999", "99999999999", 0}, {"99999999999999999999999", "1000000000", 1},
      {"999999999", "1000000000", -1},
  };
  // Both calls see the same strings, so a difference between the two entries shows up as a failure
  // naming the pair.
  for (const Case& c : cases) {
    EXPECT_EQ(update_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(yantu_update_compare(c.a, c.b), c.want) << c.a << " vs " << c.b;
  }
  // Through the yantu_ entry, a null string compares like "0", just as the empty string does in
  // the cases above.
  EXPECT_EQ(yantu_update_compare(nullptr, "0"), 0);
}

// A check is due when last is 0, when last lies ahead of now, or when now - last reaches 86400.
// With last 100000, a now of 186399 is one second short, while 186400 is due.
TEST(UpdateDue, NeverCheckedClockBackOrADayLater) {
  struct Case {
    long now, last;
    bool want;
  } cases[] = {
      {1000, 0, true},                  // never checked
      {1000, 2000, true},               // the clock went back
      {100000 + 86400, 100000, true},   // a day has passed
      {100000 + 86399, 100000, false},  // one second short
      {100000, 100000, false},
      {0x7FFFFFFFFFFFFFFF, -0x7FFFFFFFFFFFFFFF, true},  // no overflow
  };
  // The yantu_ entry gives the same answer as an int, 1 or 0. The last case uses extremes at which
  // a plain now - last would overflow a long.
  for (const Case& c : cases) {
    EXPECT_EQ(update_due(c.now, c.last), c.want) << c.now << " after " << c.last;
    EXPECT_EQ(yantu_update_due(c.now, c.last), c.want ? 1 : 0);
  }
}

// A notice is due only if latest is newer than the running 0.1.4 and, when a version was
// dismissed, newer than that one too. So 0.1.6 against a dismissed 0.1.7 stays silent.
TEST(UpdateShouldNotify, NewerThanCurrentAndThanTheDismissedOne) {
  struct Case {
    const char* latest;
    const char* dismissed;
    bool want;
  } cases[] = {
      {"0.1.5", "", true},   {"0.1.5", "0.1.5", false}, {"0.1.5", "0.1.4", true},
      {"", "", false},       {"0.1.4", "", false},      {"0.1.3", "", false},
      {"0.2", "0.1.9", true}, {"0.1.6", "0.1.7", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_should_notify("0.1.4", c.latest, c.dismissed), c.want)
        << c.latest << " dismissed " << c.dismissed;
    EXPECT_EQ(yantu_update_should_notify("0.1.4", c.latest, c.dismissed), c.want ? 1 : 0);
  }
  // Null latest and dismissed strings through the yantu_ entry give 0, like the empty cases.
  EXPECT_EQ(yantu_update_should_notify("0.1.4", nullptr, nullptr), 0);
}

TEST(UpdateFeed, ScannerFindsThisPlatformsVersionAndAnHttpPage) {
  struct Case {
    const char* name;
    std::string json;
    const char* linux_version;
    const char* page;
  } cases[] = {
      {"plain",
       R"({"latest": {"linux": {"version": "0.1.5"}, "portmaster": {"version": "0.1.3"}},
           "productPageUrl": "https://example.org/yantu"})",
       "0.1.5", "https://example.org/yantu"},
      {"white space everywhere", "\n{ \"latest\" :\t{\r\"linux\" : { \"version\" :\n\"1.0\" } } }",
       "1.0", ""},
      {"http page", R"({"latest":{"linux":{"version":"2"}},"productPageUrl":"http://x.example/"})",
       "2", "http://x.example/"},
      {"other scheme", R"({"productPageUrl":"file:///etc/passwd","latest":{"linux":{"version":"2"}}})",
       "2", ""},
      {"javascript scheme", R"({"latest":{"linux":{"version":"2"}},"productPageUrl":"javascript:x"})",
       "2", ""},
      {"scheme in capitals", R"({"productPageUrl":"HTTPS://x.example/"})", "", ""},
      {"page not a string", R"({"productPageUrl": 5, "latest":{"linux":{"version":"2"}}})", "2", ""},
      {"no latest", R"({"linux":{"version":"2"}})", "", ""},
      {"no such platform", R"({"latest":{"portmaster":{"version":"2"}}})", "", ""},
      {"platform only nested deeper",
       R"({"latest":{"all":{"linux":{"version":"2"}}}})", "", ""},
      {"latest only nested deeper", R"({"x":{"latest":{"linux":{"version":"2"}}}})", "", ""},
      {"latest not an object", R"({"latest":"linux","linux":{"version":"2"}})", "", ""},
      {"first latest wins", R"({"latest":3,"latest":{"linux":{"version":"2"}}})", "", ""},
      {"version not a string", R"({"latest":{"linux":{"version":2}}})", "", ""},
      {"version missing", R"({"latest":{"linux":{"name":"2"}}})", "", ""},
      {"top object never closes", R"({"latest":{"linux":{"version":"2"}})", "", ""},
      {"platform object never closes", R"({"latest":{"linux":{"version":"2"})", "", ""},
      {"string never closes", R"({"latest":{"linux":{"version":"2)", "", ""},
      {"escaped quote ends the string early",
       R"({"latest":{"linux":{"version":"0.\"9"}}})", "", ""},
      {"two escaped quotes in another member pair up again",
       R"({"note":"say \"hi\"","latest":{"linux":{"version":"0.1.7"}}})", "0.1.7", ""},
      {"one escaped quote in another member",
       R"({"note":"a \" b","latest":{"linux":{"version":"0.1.7"}}})", "", ""},
      {"key text inside a string value",
       R"({"a":"latest","latest":{"linux":{"version":"3"}}})", "3", ""},
      {"text before the object", "garbage {\"latest\":{\"linux\":{\"version\":\"4\"}}} tail", "4",
       ""},
      {"empty", "", "", ""},
      {"not json", "<html>404</html>", "", ""},
      {"braces only", "{{{{}}", "", ""},
  };
  // Both scans run on every case, so the expected page must hold even where no version is found.
  for (const Case& c : cases) {
    EXPECT_EQ(update_latest_for(c.json, "linux"), c.linux_version) << c.name;
    EXPECT_EQ(update_page_url(c.json), c.page) << c.name;
  }
  // The same feed gives another platform's version, and an unknown field name under a known
  // platform gives "".
  EXPECT_EQ(update_latest_for(cases[0].json, "portmaster"), "0.1.3");
  EXPECT_EQ(update_latest_field(cases[0].json, "linux", "missing"), "");
}

// One mebibyte of opening braces, first unclosed and then closed, must give "" rather than fail.
// An 8 MiB string value placed before the real members must be skipped to reach them.
TEST(UpdateFeed, HugeAndDeeplyNestedInputIsScannedWithoutTrouble) {
  std::string deep(1 << 20, '{');
  EXPECT_EQ(update_latest_for(deep, "linux"), "");
  deep += std::string(1 << 20, '}');
  EXPECT_EQ(update_latest_for(deep, "linux"), "");
  std::string padded = "{\"pad\":\"" + std::string(8 << 20, 'x') +
                       "\",\"latest\":{\"linux\":{\"version\":\"9.9\"}},\"productPageUrl\":"
                       "\"https://p.example/\"}";
  EXPECT_EQ(update_latest_for(padded, "linux"), "9.9");
  EXPECT_EQ(update_page_url(padded), "https://p.example/");
}

// The version and its terminator are copied only when they fit, and the length is returned.
// "0.1.5" needs 6 bytes, so dst[8] takes it and 5 is returned, while small[5] keeps "abcd" and 0
// is returned.
TEST(UpdateFeed, TestEntryCopiesOnlyWhatFits) {
  const char* json = R"({"latest":{"linux":{"version":"0.1.5"}}})";
  char dst[8] = "unset";
  EXPECT_EQ(yantu_update_latest_for(json, "linux", dst, sizeof dst), 5);
  EXPECT_STREQ(dst, "0.1.5");
  char small[5] = "abcd";
  EXPECT_EQ(yantu_update_latest_for(json, "linux", small, sizeof small), 0);
  EXPECT_STREQ(small, "abcd");
  // An empty result returns 0 without writing, so dst still holds the earlier copy.
  EXPECT_EQ(yantu_update_latest_for(json, "portmaster", dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "0.1.5");  // untouched by an empty result
  EXPECT_EQ(yantu_update_latest_for(nullptr, nullptr, dst, sizeof dst), 0);
  EXPECT_EQ(yantu_update_latest_for(json, "linux", nullptr, 8), 0);
}

// Three texts are possible. A latest newer than the current version is announced. Any other
// non-empty latest, including the older 0.1.3, reads as up to date. An empty latest is a failure,
// with a non-empty error shown in brackets.
TEST(UpdateTexts, EnglishAndJapanese) {
  struct Case {
    const char* latest;
    const char* error;
    bool japanese;
    const char* want;
  } cases[] = {
      {"0.1.5", "", false, "A new version 0.1.5 is available (you have 0.1.4)."},
      {"0.1.5", "", true, "新しい版 0.1.5 があります(今は 0.1.4)。"},
      {"0.1.4", "", false, "You have the latest version (0.1.4)."},
      {"0.1.3", "", true, "最新の版です(0.1.4)。"},
      {"", "", false, "Could not check for updates."},
      {"", "", true, "確認できませんでした。"},
      {"", "timeout", false, "Could not check for updates (timeout)."},
      {"", "timeout", true, "確認できませんでした(timeout)。"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_result_message("0.1.4", c.latest, c.japanese, c.error), c.want)
        << c.latest << " " << c.error << " " << c.japanese;
    // The yantu_ entry returns the byte length of the text, so the Japanese cases count UTF-8
    // bytes, not characters.
    char dst[256];
    EXPECT_EQ(yantu_update_result_message("0.1.4", c.latest, c.japanese, c.error, dst, sizeof dst),
              static_cast<int>(std::string(c.want).size()));
    EXPECT_STREQ(dst, c.want);
  }
  EXPECT_EQ(update_message("0.1.4", "0.2", false), "A new version 0.2 is available (you have 0.1.4).");
  // "Could not check for updates." cannot fit in 4 bytes, so the call gives 0; a null error counts
  // as none.
  char tiny[4];
  EXPECT_EQ(yantu_update_result_message("0.1.4", "", 0, nullptr, tiny, sizeof tiny), 0);
  // The ellipsis is the single character "…", not three dots, so the comparison must match it byte
  // for byte.
  EXPECT_STREQ(update_checking_text(false), "Checking for updates…");
  EXPECT_STREQ(update_checking_text(true), "新しい版を確認しています…");
  EXPECT_STREQ(update_open_page_text(false), "Open the download page");
  EXPECT_STREQ(update_open_page_text(true), "ダウンロードのページを開く");
  EXPECT_STREQ(update_close_text(false), "Close");
  EXPECT_STREQ(update_close_text(true), "閉じる");
}

}  // namespace
