/*
 * Wraps the system calls in captureless lambdas and keeps them in two tables: a constant one, and
 * a writable copy that Sys() hands out. The entries carry no names, so their order must follow the
 * fields of SystemCalls; neighbours of one type, such as fsync and fdatasync, would swap without a
 * compile error.
 */
#include "system_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace zipcore {
namespace {

// The system's calls, each as a plain function of the table's type (open
// and openat take their mode as a variadic argument).
constexpr SystemCalls kSystem = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); },
    [](int fd, void* buf, size_t n) { return ::read(fd, buf, n); },
    [](int fd, void* buf, size_t n, off_t offset) { return ::pread(fd, buf, n, offset); },
    [](int fd, const void* buf, size_t n, off_t offset) { return ::pwrite(fd, buf, n, offset); },
    [](int in, off_t* in_offset, int out, off_t* out_offset, size_t n, unsigned flags) {
      return ::copy_file_range(in, in_offset, out, out_offset, n, flags);
    },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::fdatasync(fd); },
    [](int fd, off_t size) { return ::ftruncate(fd, size); },
    [](const char* from, const char* to) { return ::rename(from, to); },
    [](int from_dir, const char* from, int to_dir, const char* to) { return ::renameat(from_dir, from, to_dir, to); },
    [](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
      return ::renameat2(from_dir, from, to_dir, to, flags);
    },
    [](const char* path) { return ::unlink(path); },
    [](int dir, const char* path, int flags) { return ::unlinkat(dir, path, flags); },
};

// Filled at compile time, so code that runs before main already finds the calls here.
constinit SystemCalls in_use = kSystem;

}  // namespace

const SystemCalls& Sys() { return in_use; }

const SystemCalls& SystemCallsOfTheSystem() { return kSystem; }

// The same object Sys() returns: a replaced entry stays until it is put back, for example by
// assigning SystemCallsOfTheSystem() to the whole table.
SystemCalls& SystemCallsForTest() { return in_use; }

}  // namespace zipcore
