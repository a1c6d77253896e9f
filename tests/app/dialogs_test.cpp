// The open-file dialog's hand-off: one dialog at a time, requests made
// meanwhile dropped, and the completion run once, on a later main-loop pass,
// with nothing chosen when the dialog fails, which a notice tells the user.
// No dialog program is started:
// SDL is given no dialog driver, so every dialog fails at once.
#include "app/dialogs.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/notice.h"
#include "support/temp_dir.h"

namespace {

// The failure notice names the data folder, which is made on first use: a
// temporary one, never the user's.
void use_temporary_data_folder() {
  static test_support::TempDir folder;
  setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
}

TEST(Dialogs, OneAtATimeAndAnsweredOnALaterPass) {
  use_temporary_data_folder();
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none");
  std::vector<std::string> answers;
  int first_calls = 0;
  ask_files(true, [&](std::vector<std::string> paths) {
    ++first_calls;
    answers = std::move(paths);
    answers.push_back("answered");
  });
  // A second request in the same frame is dropped and never answered.
  bool second_called = false;
  ask_files(false, [&](std::vector<std::string>) { second_called = true; });

  dialogs_run();  // opens the dialog, which fails at once
  EXPECT_EQ(first_calls, 0) << "the completion waits for the next pass";
  ask_files(false, [&](std::vector<std::string>) { second_called = true; });  // still open: dropped

  dialogs_run();  // hands the (empty) answer over
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(answers, std::vector<std::string>{"answered"});
  dialogs_run();
  dialogs_run();
  EXPECT_EQ(first_calls, 1);
  EXPECT_FALSE(second_called);

  // Idle again: the next request is served.
  int third_calls = 0;
  ask_files(false, [&](std::vector<std::string> paths) {
    ++third_calls;
    EXPECT_TRUE(paths.empty());
  });
  dialogs_run();
  dialogs_run();
  EXPECT_EQ(third_calls, 1);
}

// Without a portal or zenity no dialog can open; the user is told why and
// where to put the files instead of a button that does nothing.
TEST(Dialogs, ADialogThatCannotOpenIsShownAsANotice) {
  use_temporary_data_folder();
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none");
  ui_notice("");
  bool answered = false;
  ask_files(false, [&](std::vector<std::string> paths) {
    answered = true;
    EXPECT_TRUE(paths.empty());
  });
  dialogs_run();
  dialogs_run();
  EXPECT_TRUE(answered);
  const std::string& shown = ui_notice_text();
  EXPECT_EQ(shown.rfind("Cannot open a file dialog: ", 0), 0u) << shown;
  EXPECT_NE(shown.find("Copy the files into " + data_dir() + " by hand."), std::string::npos) << shown;
  EXPECT_GT(shown.size(), std::string("Cannot open a file dialog: . Copy the files into " + data_dir() +
                                      " by hand.").size())
      << "SDL's reason is named";
}

}  // namespace
