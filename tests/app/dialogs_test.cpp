// The open-file dialog's hand-off: one dialog at a time, requests made
// meanwhile dropped, and the completion run once, on a later main-loop pass,
// with nothing chosen when the dialog fails. No dialog program is started:
// SDL is given no dialog driver, so every dialog fails at once.
#include "app/dialogs.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Dialogs, OneAtATimeAndAnsweredOnALaterPass) {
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

}  // namespace
