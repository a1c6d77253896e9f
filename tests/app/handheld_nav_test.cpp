// The list navigator of the handheld menu, over a small tree of its own.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/handheld_nav.h"

namespace {

// Root: "A", "SUB" (opens a list of three), "C"; the sub-list's rows are
// labelled "S0" to "S2". The root can be shrunk to test a cursor left beyond.
struct Tree {
  std::vector<std::vector<int>> activated_paths;
  std::vector<int> activated_rows;
  size_t root_size = 3;
  HandheldNav nav{
      [this](const std::vector<int>& path) {
        std::vector<Row> rows;
        if (path.empty()) {
          const char* labels[] = {"A", "SUB", "C"};
          for (size_t i = 0; i < root_size; ++i) rows.push_back(Row{labels[i], "", i == 1, ""});
        } else if (path == std::vector<int>{1}) {
          for (int i = 0; i < 3; ++i) rows.push_back(Row{"S" + std::to_string(i), "", false, ""});
        }
        return rows;
      },
      [this](const std::vector<int>& path, int index) {
        activated_paths.push_back(path);
        activated_rows.push_back(index);
      }};
};

TEST(HandheldNav, StartsClosedAndIgnoresKeysUntilOpened) {
  Tree t;
  EXPECT_TRUE(t.nav.closable);
  EXPECT_FALSE(t.nav.open);
  t.nav.press(NavKey::down);
  t.nav.press(NavKey::accept);
  EXPECT_EQ(t.nav.cursor, 0);
  EXPECT_TRUE(t.activated_rows.empty());
}

TEST(HandheldNav, UpAndDownWrapAround) {
  Tree t;
  t.nav.set_open(true);
  t.nav.press(NavKey::up);
  EXPECT_EQ(t.nav.cursor, 2);
  t.nav.press(NavKey::down);
  EXPECT_EQ(t.nav.cursor, 0);
}

TEST(HandheldNav, CursorBeyondAShrunkListComesBackIntoRange) {
  Tree t;
  t.nav.set_open(true);
  t.nav.press(NavKey::up);  // on "C", row 2
  t.root_size = 2;
  t.nav.press(NavKey::down);
  EXPECT_EQ(t.nav.cursor, 1);
}

TEST(HandheldNav, EmptyListTakesNoKeys) {
  Tree t;
  t.root_size = 0;
  t.nav.set_open(true);
  t.nav.press(NavKey::up);
  t.nav.press(NavKey::down);
  t.nav.press(NavKey::accept);
  EXPECT_EQ(t.nav.cursor, 0);
  EXPECT_TRUE(t.activated_rows.empty());
}

TEST(HandheldNav, AcceptEntersASubmenuAndBackReturnsToItsRow) {
  Tree t;
  t.nav.set_open(true);
  t.nav.press(NavKey::down);
  t.nav.press(NavKey::accept);
  EXPECT_EQ(t.nav.path, std::vector<int>{1});
  EXPECT_EQ(t.nav.cursor, 0);
  t.nav.press(NavKey::down);
  t.nav.press(NavKey::accept);
  ASSERT_EQ(t.activated_rows.size(), 1u);
  EXPECT_EQ(t.activated_paths[0], std::vector<int>{1});
  EXPECT_EQ(t.activated_rows[0], 1);
  t.nav.press(NavKey::back);
  EXPECT_TRUE(t.nav.path.empty());
  EXPECT_EQ(t.nav.cursor, 1);
  EXPECT_TRUE(t.nav.open);
}

TEST(HandheldNav, BackAtTheRootClosesOnlyWhenClosable) {
  Tree t;
  t.nav.closable = false;
  t.nav.set_open(true);
  t.nav.press(NavKey::back);
  EXPECT_TRUE(t.nav.open);
  t.nav.closable = true;
  t.nav.press(NavKey::down);
  t.nav.press(NavKey::back);
  EXPECT_FALSE(t.nav.open);
  EXPECT_EQ(t.nav.cursor, 1);  // left as it was; the next opening resets it
  t.nav.set_open(true);
  EXPECT_EQ(t.nav.cursor, 0);
}

}  // namespace
