// file_holder hold PATH SECONDS   opens PATH for writing, sharing nothing,
//                                 says "holding" and keeps it for SECONDS
// file_holder readonly PATH       sets the read-only attribute
// file_holder writable PATH       clears it
// Helps the Windows smoke test make what another program would do to a
// package.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "hold") == 0) {
    HANDLE h = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "cannot open %s: %lu\n", argv[2], static_cast<unsigned long>(GetLastError()));
      return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atoi(argv[3])) * 1000u);
    CloseHandle(h);
    return 0;
  }
  if (argc == 3 && (std::strcmp(argv[1], "readonly") == 0 || std::strcmp(argv[1], "writable") == 0)) {
    DWORD a = GetFileAttributesA(argv[2]);
    if (a == INVALID_FILE_ATTRIBUTES) return 1;
    a = argv[1][0] == 'r' ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return SetFileAttributesA(argv[2], a) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: file_holder hold PATH SECONDS | readonly PATH | writable PATH\n");
  return 2;
}
