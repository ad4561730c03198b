/* Processes left behind: every capture forks a process that sleeps for minutes, and with
 * no active document the capture itself never returns. Each process's id goes, one a line
 * ("case ID" for the capture's own, "fork ID" for the one it forked), into the file that
 * MIRELDA_VALIDATE_TEST_PIDS names, for the test to look for afterwards. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void plain_note(const char *what, long pid) {
  const char *name = getenv("MIRELDA_VALIDATE_TEST_PIDS");
  char line[64];
  int fd;
  if (name == NULL) return;
  fd = open(name, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  snprintf(line, sizeof(line), "%s %ld\n", what, pid);
  if (write(fd, line, strlen(line)) < 0) {
  }
  close(fd);
}

static void plain_fork(void) {
  const pid_t child = fork();
  if (child == 0) {
    plain_note("fork", (long)getpid());
    sleep(600);
    _exit(0);
  }
  plain_note("case", (long)getpid());
}

#define PLAIN_ON_CAPTURE() plain_fork()
#define PLAIN_WAIT_FOR_DOCUMENT 1
#include "plain_module.h"
