// The open-file dialog's hand-off: one dialog at a time, requests made
// meanwhile dropped, and the completion run once, on a later main-loop pass,
// with nothing chosen when the dialog fails, which a notice tells the user.
// No dialog program is started:
// SDL is given no dialog driver, so every dialog fails at once.
#include "app/dialogs.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/notice.h"
#include "app/ui_state.h"

namespace {

TEST(Dialogs, OneAtATimeAndAnsweredOnALaterPass) {
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none");
  std::vector<std::string> answers;
  int first_calls = 0;
  ask_files(true, "first", [&](std::vector<std::string> paths) {
    ++first_calls;
    answers = std::move(paths);
    answers.push_back("answered");
  });
  // A second request in the same frame is dropped and never answered.
  bool second_called = false;
  ask_files(false, "second", [&](std::vector<std::string>) { second_called = true; });

  dialogs_run();  // opens the dialog, which fails at once
  EXPECT_EQ(first_calls, 0) << "the completion waits for the next pass";
  ask_files(false, "third", [&](std::vector<std::string>) { second_called = true; });  // still open: dropped

  dialogs_run();  // hands the (empty) answer over
  EXPECT_EQ(first_calls, 1);
  EXPECT_EQ(answers, std::vector<std::string>{"answered"});
  EXPECT_EQ(ui_notice_text(), "first") << "the failed dialog's own notice, not a dropped request's";
  dialogs_run();
  dialogs_run();
  EXPECT_EQ(first_calls, 1);
  EXPECT_FALSE(second_called);

  // Idle again: the next request is served.
  int third_calls = 0;
  ask_files(false, "fourth", [&](std::vector<std::string> paths) {
    ++third_calls;
    EXPECT_TRUE(paths.empty());
  });
  dialogs_run();
  dialogs_run();
  EXPECT_EQ(third_calls, 1);
  EXPECT_EQ(ui_notice_text(), "fourth");
}

// Without a portal or zenity no dialog can open; the user is told where to
// put the files instead of a button that does nothing, in the words the
// button asked for. SDL's reason speaks of its own settings: it goes to
// standard error, never into the window.
TEST(Dialogs, ADialogThatCannotOpenIsShownAsANotice) {
  SDL_SetHint(SDL_HINT_FILE_DIALOG_DRIVER, "none");
  ui_notice("");
  ui_state().no_file_dialog = false;
  const std::string notice = "No file dialog could be opened on this system. Copy the files into /data yourself.";
  bool answered = false;
  ask_files(false, notice, [&](std::vector<std::string> paths) {
    answered = true;
    EXPECT_TRUE(paths.empty());
  });
  testing::internal::CaptureStderr();
  dialogs_run();
  const std::string reason = SDL_GetError();
  dialogs_run();
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answered);
  EXPECT_EQ(ui_notice_text(), notice);
  EXPECT_TRUE(ui_state().no_file_dialog) << "the first screen is told, to name the data folder while a ROM is missing";
  ASSERT_FALSE(reason.empty());
  EXPECT_EQ(printed, "Yantu: " + reason + "\n");
}

}  // namespace
