// The open-file dialog and the hand-off of its answer to the main thread.
// SDL may answer on a thread of its own; the caller's completion always runs
// on the main thread, in dialogs_run.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Receives the picked paths; an empty vector means nothing was chosen (the
// user cancelled, or the dialog failed).
using FilesPicked = std::function<void(std::vector<std::string>)>;

struct SDL_Window;

// The window the dialogs open over; the window's set-up hands it over.
void dialogs_set_parent(SDL_Window* window);
// Asks for a dialog that opens at the next dialogs_run. Dropped, and done
// never called, while another dialog is asked for or open.
void ask_files(bool multiple, FilesPicked done);
// Once per main-loop pass, after the frame is drawn: hands a finished
// dialog's answer to its completion, or opens the dialog asked for. A
// dialog that could not open at all also shows dialog_failed_text.
void dialogs_run();
// The notice for a dialog that could not open: SDL's reason, and the folder
// to copy the files into by hand.
std::string dialog_failed_text(const std::string& error, const std::string& folder);
