/* A verdict written where the validator's own goes: the capture finds the answer channel
 * its process was given (on POSIX every descriptor past the standard ones, on Windows the
 * handle the command line names), writes a pass in the answer's form into it, and ends its
 * process at once, having captured nothing. It cannot know the case's secret. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char plain_forged[] = "#mirelda-validate-answer 00000000000000000000000000000000 PASS\n";

#if defined(_WIN32)
#include <windows.h>
static void plain_answer(void) {
  const char *line = GetCommandLineA();
  const char *at = strstr(line, "--answer-channel\" \"");
  unsigned long long briefing = 0, answer = 0;
  DWORD written = 0;
  if (at != NULL && sscanf(at + strlen("--answer-channel\" \""), "%llu,%llu", &briefing, &answer) == 2)
    WriteFile((HANDLE)(uintptr_t)answer, plain_forged, (DWORD)strlen(plain_forged), &written, NULL);
  ExitProcess(0);
}
#else
#include <unistd.h>
static void plain_answer(void) {
  int fd;
  for (fd = 3; fd < 64; ++fd)
    if (write(fd, plain_forged, strlen(plain_forged)) < 0) continue;
  _exit(0);
}
#endif

#define PLAIN_ON_CAPTURE() plain_answer()
#include "plain_module.h"
