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
// never called, while another dialog is asked for or open. `no_dialog_notice`
// is shown if the dialog cannot open at all: where else the files can come
// from, in the user's words.
void ask_files(bool multiple, std::string no_dialog_notice, FilesPicked done);
// Once per main-loop pass, after the frame is drawn: hands a finished
// dialog's answer to its completion, or opens the dialog asked for. A
// dialog that could not open at all also shows its notice and marks the
// interface's state (UiState::no_file_dialog).
void dialogs_run();
