/* Test ROM main: runs the programs and leaves their results in the mailbox. */
#include "m68k_programs.h"

int main(void) {
  volatile uint32_t* mailbox = (volatile uint32_t*)M68K_PROGRAMS_MAILBOX;
  static uint32_t results[M68K_PROGRAMS_MAX_RESULTS];
  uint32_t count = m68k_programs_run(results);
  for (uint32_t i = 0; i < count && i < M68K_PROGRAMS_MAX_RESULTS; ++i) mailbox[2 + i] = results[i];
  mailbox[1] = count;
  mailbox[0] = M68K_PROGRAMS_DONE;
  return 0;
}
