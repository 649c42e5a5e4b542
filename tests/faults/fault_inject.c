/* Fails chosen system calls of a process, for testing what an add (and the
 * install run around it) does when the disk says no. Loaded with LD_PRELOAD:
 *   FAULTS       a comma-separated list of CALL:N, e.g. "pwrite:2,ftruncate:1":
 *                the N-th call of that kind fails (1 = the first). CALL is one
 *                of pwrite, fdatasync, fsync, ftruncate, rename,
 *                copy_file_range, flock, close.
 *   FAULT_ERRNO  the error they fail with (default 28, no space left)
 *   FAULT_PATH   when set, only calls on files whose path holds this text
 *                are counted and failed (for rename: either name)
 *   SWAP_AT      CALL:TEXT:N, e.g. "fdatasync:.dzundo:1": just before the N-th
 *                pwrite or fdatasync on a file whose path holds TEXT, the
 *   SWAP_CMD     shell command is run once, and the call then goes on: another
 *                program's move at an exact moment of the add.
 *   KILL_AT      N: the process kills itself (SIGKILL) just before its N-th
 *                step, a call that changes a file or a name (pwrite,
 *                fdatasync, fsync, ftruncate, rename, copy_file_range,
 *                unlink), counted on the files FAULT_PATH selects: a crash
 *                at an exact point of the add, whatever the machine's speed.
 *   STEPS_TO     a file that receives, when the process exits, how many
 *                steps it made: the range to choose KILL_AT from.
 * All other calls go through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum { kPwrite, kFdatasync, kFsync, kFtruncate, kRename, kCopyFileRange, kFlock, kClose, kKinds };
static const char* const kCalls[kKinds] = {"pwrite", "fdatasync", "fsync", "ftruncate",
                                           "rename", "copy_file_range", "flock", "close"};

static int path_matches(const char* path) {
  const char* want = getenv("FAULT_PATH");
  return want == NULL || (path != NULL && strstr(path, want) != NULL);
}

static int fd_matches(int fd) {
  if (getenv("FAULT_PATH") == NULL) return 1;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return path_matches(path);
}

static int should_fail(int kind, int matches) {
  static int counts[kKinds];
  if (!matches) return 0;
  int saved = errno;
  int count = ++counts[kind];
  const char* faults = getenv("FAULTS");
  size_t len = strlen(kCalls[kind]);
  for (const char* p = faults; p != NULL && *p != '\0'; p = strchr(p, ','), p = p ? p + 1 : NULL) {
    if (strncmp(p, kCalls[kind], len) == 0 && p[len] == ':' && atoi(p + len + 1) == count) {
      const char* err = getenv("FAULT_ERRNO");
      errno = err ? atoi(err) : ENOSPC;
      return 1;
    }
  }
  errno = saved;
  return 0;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int steps;

// Counts a step; kills the process before the one KILL_AT names.
static void step(int matches) {
  if (!matches) return;
  const char* at = getenv("KILL_AT");
  if (++steps == (at ? atoi(at) : 0)) kill(getpid(), SIGKILL);
}

__attribute__((destructor)) static void report_steps(void) {
  const char* path = getenv("STEPS_TO");
  if (path == NULL) return;
  int saved = errno;
  FILE* out = fopen(path, "w");
  if (out != NULL) {
    fprintf(out, "%d\n", steps);
    fclose(out);
  }
  errno = saved;
}

static void maybe_swap(const char* call, int fd) {
  static int count, done;
  const char* at = getenv("SWAP_AT");
  const char* cmd = getenv("SWAP_CMD");
  size_t len = strlen(call);
  if (done || at == NULL || cmd == NULL || strncmp(at, call, len) != 0 || at[len] != ':') return;
  const char* text = at + len + 1;
  const char* colon = strrchr(text, ':');
  char want[256];
  if (colon == NULL || (size_t)(colon - text) >= sizeof want) return;
  memcpy(want, text, (size_t)(colon - text));
  want[colon - text] = '\0';
  int saved = errno;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n >= 0) {
    path[n] = '\0';
    if (strstr(path, want) != NULL && ++count == atoi(colon + 1)) {
      done = 1;
      if (system(cmd) != 0) fprintf(stderr, "fault_inject: the swap command failed\n");
    }
  }
  errno = saved;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  maybe_swap("pwrite", fd);
  step(fd_matches(fd));
  if (should_fail(kPwrite, fd_matches(fd))) return -1;
  return NEXT(pwrite)(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) {
  maybe_swap("pwrite", fd);
  step(fd_matches(fd));
  if (should_fail(kPwrite, fd_matches(fd))) return -1;
  return NEXT(pwrite64)(fd, buf, n, off);
}

int fdatasync(int fd) {
  maybe_swap("fdatasync", fd);
  step(fd_matches(fd));
  if (should_fail(kFdatasync, fd_matches(fd))) return -1;
  return NEXT(fdatasync)(fd);
}

int fsync(int fd) {
  step(fd_matches(fd));
  if (should_fail(kFsync, fd_matches(fd))) return -1;
  return NEXT(fsync)(fd);
}

int ftruncate(int fd, off_t len) {
  step(fd_matches(fd));
  if (should_fail(kFtruncate, fd_matches(fd))) return -1;
  return NEXT(ftruncate)(fd, len);
}

int ftruncate64(int fd, off_t len) {
  step(fd_matches(fd));
  if (should_fail(kFtruncate, fd_matches(fd))) return -1;
  return NEXT(ftruncate64)(fd, len);
}

int rename(const char* from, const char* to) {
  step(path_matches(from) || path_matches(to));
  if (should_fail(kRename, path_matches(from) || path_matches(to))) return -1;
  return NEXT(rename)(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  step(path_matches(from) || path_matches(to));
  if (should_fail(kRename, path_matches(from) || path_matches(to))) return -1;
  return NEXT(renameat)(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  step(path_matches(from) || path_matches(to));
  if (should_fail(kRename, path_matches(from) || path_matches(to))) return -1;
  return NEXT(renameat2)(fromfd, from, tofd, to, flags);
}

ssize_t copy_file_range(int in, off_t* in_off, int out, off_t* out_off, size_t n, unsigned flags) {
  step(fd_matches(out));
  if (should_fail(kCopyFileRange, fd_matches(out))) return -1;
  return NEXT(copy_file_range)(in, in_off, out, out_off, n, flags);
}

int unlink(const char* path) {
  step(path_matches(path));
  return NEXT(unlink)(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
  step(path_matches(path));
  return NEXT(unlinkat)(dirfd, path, flags);
}

int flock(int fd, int op) {
  if (should_fail(kFlock, fd_matches(fd))) return -1;
  return NEXT(flock)(fd, op);
}

/* A failed close still releases the descriptor, as on Linux. */
int close(int fd) {
  int fail = should_fail(kClose, fd_matches(fd));
  int saved = errno;
  int rc = NEXT(close)(fd);
  if (fail) {
    errno = saved;
    return -1;
  }
  return rc;
}
