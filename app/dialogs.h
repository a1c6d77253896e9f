// The open-file dialog and the hand-off of its answer to the main thread.
#pragma once

// Once per main-loop pass, after the frame is drawn.
void dialogs_run();
