// Yantu, an emulator of the Sharp X68000.
#include "app/shell.h"

int main(int argc, char** argv) { return app_main(argc, argv); }
