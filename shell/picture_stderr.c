/* Linked into the window module of the release build only (see
 * CMakeLists.txt): the copies of the static JPEG and PNG libraries it takes
 * print their messages to this stream, the C library's stderr, which a
 * shared object cannot reach the way their code was built to. */
#include <stdio.h>

__attribute__((visibility("hidden"))) FILE* tarnwick_picture_stderr;

__attribute__((constructor)) static void TakeStderr(void) { tarnwick_picture_stderr = stderr; }
