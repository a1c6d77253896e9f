// No dialog is ever asked for yet, so there is nothing to open or hand back.
#include "app/dialogs.h"

void dialogs_run() {}
