// The system calls the file layer (file_posix.cpp, os_posix.cpp) makes to
// open, read, write, flush, cut, rename and remove files, in one table of
// function pointers. Every such call goes through Sys(), so that a test can
// replace an entry and fail exactly the N-th write, flush or rename of an
// add in its own process, sanitizers and all. The program never replaces
// one: the table holds the system's own calls.
#pragma once

#include <sys/types.h>

namespace zipcore {

struct SystemCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t offset);
  ssize_t (*copy_file_range)(int in, off_t* in_offset, int out, off_t* out_offset, size_t n, unsigned flags);
  int (*fsync)(int fd);
  int (*fdatasync)(int fd);
  int (*ftruncate)(int fd, off_t size);
  int (*rename)(const char* from, const char* to);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dir, const char* path, int flags);
};

// The table in use.
const SystemCalls& Sys();

// The system's own calls, whatever the table in use holds.
const SystemCalls& SystemCallsOfTheSystem();

// For tests only: the table in use, to replace entries in while no file
// call runs (a replacement calls SystemCallsOfTheSystem() to go through).
SystemCalls& SystemCallsForTest();

}  // namespace zipcore
