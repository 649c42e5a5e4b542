/* Simulates a power cut during an add. Loaded with LD_PRELOAD into a process
 * that works on the files of one folder:
 *   POWERCUT_DIR    the folder watched (a full path, no trailing slash)
 *   POWERCUT_AT     the flush (fsync or fdatasync of a file or of the folder)
 *                   before which the power goes: 1 = before the first;
 *                   "end": when the process has done all it does
 *   POWERCUT_OUT    a folder that receives what the disk would hold then
 *   POWERCUT_NAMES  "synced" (default): the folder's names as of its last
 *                   flush; "current": as they are (the renames and removals
 *                   happened to reach the disk)
 *   POWERCUT_LANDED files whose name holds this text keep their content as
 *                   it is at the cut (all their writes happened to reach the
 *                   disk); "*": every file (a kill rather than a power cut)
 *   POWERCUT_COUNT  a file that receives, when the process exits, how many
 *                   flushes it made (of any file or folder)
 *   POWERCUT_SIZES  "synced" (default): each file as long as it was flushed;
 *                   "current": as long as it is now, the bytes past what was
 *                   flushed reading as zeros (a file system that lets an
 *                   append's size reach the disk before its data: XFS, NTFS,
 *                   ext4 with data=writeback)
 * The disk is taken to hold, for each file, only what was flushed: its
 * content as of its last fsync/fdatasync, or nothing (an empty file) when it
 * was never flushed since it was created. At the cut the process writes that
 * picture to POWERCUT_OUT and ends with exit code 77.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMax = 64 };

struct Durable {  // what was flushed of one file (by inode)
  ino_t ino;
  char* data;
  size_t size;
};
struct Name {
  char name[NAME_MAX + 1];
  ino_t ino;
};

static struct Durable durable[kMax];
static int durable_count;
static struct Name names[kMax];
static int name_count;
static int started;
static int barriers;  // flushes in the folder
static int flushes;   // all flushes

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static const char* watched(void) { return getenv("POWERCUT_DIR"); }

static struct Durable* durable_of(ino_t ino) {
  for (int i = 0; i < durable_count; ++i)
    if (durable[i].ino == ino) return &durable[i];
  if (durable_count == kMax) return NULL;
  durable[durable_count].ino = ino;
  return &durable[durable_count++];
}

// Records the file's current content as flushed.
static void keep(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  struct Durable* d = durable_of(st.st_ino);
  if (d == NULL) return;
  free(d->data);
  d->size = (size_t)st.st_size;
  d->data = malloc(d->size + 1);
  size_t done = 0;
  while (done < d->size) {
    ssize_t n = pread(fd, d->data + done, d->size - done, (off_t)done);
    if (n <= 0) break;
    done += (size_t)n;
  }
  d->size = done;
}

// Reads the folder's names as they are now into `into`.
static int list_names(struct Name* into, int with_content) {
  DIR* dir = opendir(watched());
  int count = 0;
  if (dir == NULL) return 0;
  for (struct dirent* e; (e = readdir(dir)) != NULL && count < kMax;) {
    if (e->d_name[0] == '.' && (e->d_name[1] == '\0' || (e->d_name[1] == '.' && e->d_name[2] == '\0'))) continue;
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", watched(), e->d_name);
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    snprintf(into[count].name, sizeof into[count].name, "%s", e->d_name);
    into[count++].ino = st.st_ino;
    if (with_content) {
      int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        keep(fd);
        NEXT(close)(fd);
      }
    }
  }
  closedir(dir);
  return count;
}

// What is there when the process starts is on the disk.
__attribute__((constructor)) static void start(void) {
  if (started || watched() == NULL) return;
  started = 1;
  name_count = list_names(names, 1);
}

// The path of fd, when it lies in the watched folder (or is that folder).
static int in_watched(int fd, int* is_folder) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0 || watched() == NULL) return 0;
  path[n] = '\0';
  size_t len = strlen(watched());
  *is_folder = strcmp(path, watched()) == 0;
  return *is_folder || (strncmp(path, watched(), len) == 0 && path[len] == '/' && strchr(path + len + 1, '/') == NULL);
}

// The size of the file with inode `ino` that a name in the watched folder
// has now; -1 when none has.
static off_t current_size(ino_t ino) {
  DIR* dir = opendir(watched());
  off_t size = -1;
  if (dir == NULL) return -1;
  for (struct dirent* e; (e = readdir(dir)) != NULL;) {
    char path[PATH_MAX];
    struct stat st;
    snprintf(path, sizeof path, "%s/%s", watched(), e->d_name);
    if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == ino) size = st.st_size;
  }
  closedir(dir);
  return size;
}

static void cut(void) {
  const char* sizes = getenv("POWERCUT_SIZES");
  const int sizes_first = sizes != NULL && strcmp(sizes, "current") == 0;
  const char* out = getenv("POWERCUT_OUT");
  const char* mode = getenv("POWERCUT_NAMES");
  struct Name now[kMax];
  int count = name_count;
  struct Name* list = names;
  if (mode != NULL && strcmp(mode, "current") == 0) {
    count = list_names(now, 0);
    list = now;
  }
  for (int i = 0; i < count; ++i) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/%s", out, list[i].name);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    struct Durable* d = NULL;
    for (int k = 0; k < durable_count; ++k)
      if (durable[k].ino == list[i].ino) d = &durable[k];
    const char* landed = getenv("POWERCUT_LANDED");
    if (landed != NULL && *landed != '\0' && (strcmp(landed, "*") == 0 || strstr(list[i].name, landed) != NULL) &&
        (d != NULL || (d = durable_of(list[i].ino)) != NULL)) {
      // Its writes reached the disk: its content now, where its name still
      // leads to the same file.
      char live[PATH_MAX];
      struct stat st;
      snprintf(live, sizeof live, "%s/%s", watched(), list[i].name);
      int from = open(live, O_RDONLY | O_CLOEXEC);
      if (from >= 0 && fstat(from, &st) == 0 && st.st_ino == d->ino) keep(from);
      if (from >= 0) NEXT(close)(from);
    }
    if (d != NULL && d->size > 0 && write(fd, d->data, d->size) != (ssize_t)d->size) _exit(78);
    const off_t now = sizes_first ? current_size(list[i].ino) : -1;
    if (now > (off_t)(d != NULL ? d->size : 0) && ftruncate(fd, now) != 0) _exit(78);
    NEXT(close)(fd);
  }
  _exit(77);
}

// A flush of fd: the power may go before it; then it takes effect.
static void barrier(int fd) {
  int is_folder = 0;
  start();
  ++flushes;
  if (!in_watched(fd, &is_folder)) return;
  const char* at = getenv("POWERCUT_AT");
  ++barriers;
  if (at != NULL && barriers == atoi(at)) cut();
  if (is_folder) {
    name_count = list_names(names, 0);
  } else {
    keep(fd);
  }
}

__attribute__((destructor)) static void at_end(void) {
  const char* count = getenv("POWERCUT_COUNT");
  if (started && count != NULL) {
    FILE* out = fopen(count, "w");
    if (out != NULL) {
      fprintf(out, "%d\n", flushes);
      fclose(out);
    }
  }
  const char* at = getenv("POWERCUT_AT");
  if (started && at != NULL && strcmp(at, "end") == 0) cut();
}

int fsync(int fd) {
  barrier(fd);
  return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
  barrier(fd);
  return NEXT(fdatasync)(fd);
}
