/* One line per event, appended with a single write to the file that
 * QV_LOADER_AUDIT_LOG names (both libraries and every process share it):
 *   monotonic-ns <TAB> pid <TAB> tid <TAB> thread name <TAB> event <TAB> detail
 * Only system calls and snprintf: the audit library runs in the loader's
 * own namespace, and neither may wait for the loader's lock itself. */
#ifndef QV_AUDIT_LOG_H
#define QV_AUDIT_LOG_H

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int audit_fd = -1;

static void audit_open(void) {
  const char* path = getenv("QV_LOADER_AUDIT_LOG");
  if (audit_fd < 0 && path && *path)
    audit_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

static long long audit_now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void audit_line(const char* event, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

static void audit_line(const char* event, const char* fmt, ...) {
  if (audit_fd < 0) return;
  char name[17] = {0};
  prctl(PR_GET_NAME, name, 0, 0, 0);
  char line[2048];
  int n = snprintf(line, sizeof line, "%lld\t%d\t%ld\t%s\t%s\t", audit_now_ns(), (int)getpid(),
                   (long)syscall(SYS_gettid), name, event);
  if (n < 0 || n >= (int)sizeof line - 2) return;
  va_list ap;
  va_start(ap, fmt);
  int m = vsnprintf(line + n, sizeof line - n - 1, fmt, ap);
  va_end(ap);
  if (m < 0) m = 0;
  n += m;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  ssize_t w = write(audit_fd, line, (size_t)n);
  (void)w;
}

#endif
