// box_probe: looks at another program's windows from outside, as a user
// would, for test_installer.py (run under Wine in the same prefix).
//
//   box_probe run FILE [TIMEOUT_MS]
//       starts the program on the command line held in FILE, byte for byte
//       (CreateProcessA, our standard handles inherited), waits for it and
//       prints "exit N" ("timeout" and exit 3 if it outlives TIMEOUT_MS)
//   box_probe box CAPTION TIMEOUT_MS [BUTTON]
//       waits for a dialog window captioned CAPTION and prints its caption,
//       its owner's caption, each text ("text ..."), each button
//       ("button ...") and its icon ("icon stop|information|warning|
//       question|other|none"); then presses BUTTON (its text, & ignored)
//       and waits until the dialog is gone ("pressed ..."); each wait (the
//       dialog, its icon drawn, the press) lasts up to TIMEOUT_MS
//   box_probe window CAPTION TIMEOUT_MS
//       waits for a window captioned CAPTION that is not a dialog and prints
//       whether it is visible and enabled, and its frame
//   box_probe close CAPTION
//       sends WM_CLOSE to that window, as its close button does
//   box_probe hold
//       keeps a hidden window of its own on the desktop until it is ended,
//       printing "holding" once the window exists ("no desktop" and exit 1
//       when none can be made). Wine's desktop process ends a little after
//       the last program on its desktop, and a program that starts it anew
//       waits for it only 10 s: on a busy machine it then finds no desktop
//       and runs without a window. Held, the desktop stays up between the
//       programs a test starts.
//
// Exit code 0 when done, 1 when no such window came, 2 when the button was
// not there or the dialog stayed, 3 on a run's timeout, 4 on bad usage.
//
// The icon is read off the screen: another process's icon handle cannot be
// drawn here, so the pixels of its icon control are compared with the
// system's standard icons drawn by this process.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPoll = 20;
constexpr char kDialogClass[] = "#32770";

std::string Text(HWND window) {
  char text[4096] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassName(HWND window) {
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Line ends made visible, so that one text stays on one output line.
std::string OneLine(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? '|' : c;
  }
  return out;
}

std::string WithoutAmpersands(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '&') out += c;
  }
  return out;
}

struct Search {
  const char* caption;
  bool dialog;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<Search*>(lparam);
  if (!IsWindowVisible(window) || Text(window) != search->caption) return TRUE;
  if ((ClassName(window) == kDialogClass) != search->dialog) return TRUE;
  search->found = window;
  return FALSE;
}

// The visible top-level window captioned caption, a dialog or not; null
// when none came within timeout_ms.
HWND WaitForWindow(const char* caption, bool dialog, DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    Search search{caption, dialog};
    EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (GetTickCount() - start > timeout_ms) return nullptr;
    Sleep(kPoll);
  }
}

// width by height pixels as 0x00RRGGBB, top row first.
using Pixels = std::vector<std::uint32_t>;

// A 32-bit bitmap of width by height selected into a memory DC.
class Canvas {
 public:
  Canvas(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    dc_ = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    previous_ = SelectObject(dc_, bitmap_);
    size_ = static_cast<size_t>(width) * static_cast<size_t>(height);
  }
  ~Canvas() {
    SelectObject(dc_, previous_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  HDC dc() const { return dc_; }
  Pixels pixels() const {
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits_);
    Pixels out(p, p + size_);
    for (auto& v : out) v &= 0xFFFFFFu;
    return out;
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  void* bits_ = nullptr;
  size_t size_ = 0;
};

// What the screen shows in the client area of window.
Pixels Capture(HWND window, int width, int height) {
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Canvas canvas(width, height);
  HDC screen = GetDC(nullptr);
  BitBlt(canvas.dc(), 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  ReleaseDC(nullptr, screen);
  return canvas.pixels();
}

Pixels DrawIcon(HICON icon, int width, int height, COLORREF background) {
  Canvas canvas(width, height);
  HBRUSH brush = CreateSolidBrush(background);
  const RECT all{0, 0, width, height};
  FillRect(canvas.dc(), &all, brush);
  DeleteObject(brush);
  DrawIconEx(canvas.dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
  return canvas.pixels();
}

bool Near(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int x = static_cast<int>((a >> shift) & 0xFF), y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > 16) return false;
  }
  return true;
}

// Which standard icon the icon control shows: the one whose opaque pixels
// (those that come out the same on black and on white) match the screen.
std::string IconShown(HWND control) {
  RECT client{};
  GetClientRect(control, &client);
  const int width = client.right, height = client.bottom;
  if (width <= 0 || height <= 0) return "none";
  const Pixels shown = Capture(control, width, height);
  struct Candidate {
    const char* name;
    LPCSTR id;
  };
  const Candidate candidates[] = {{"stop", IDI_HAND},
                                  {"information", IDI_ASTERISK},
                                  {"warning", IDI_EXCLAMATION},
                                  {"question", IDI_QUESTION}};
  std::string best = "other";
  double best_score = 0.9;  // below this it is none of them
  for (const auto& candidate : candidates) {
    HICON icon = LoadIconA(nullptr, candidate.id);
    const Pixels on_black = DrawIcon(icon, width, height, RGB(0, 0, 0));
    const Pixels on_white = DrawIcon(icon, width, height, RGB(255, 255, 255));
    size_t opaque = 0, matching = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (on_black[i] != on_white[i]) continue;
      ++opaque;
      if (Near(on_black[i], shown[i])) ++matching;
    }
    const double score = opaque > 0 ? static_cast<double>(matching) / static_cast<double>(opaque) : 0.0;
    if (score > best_score) {
      best_score = score;
      best = candidate.name;
    }
  }
  if (best == "other") {
    bool plain = true;
    for (auto v : shown) plain = plain && v == shown[0];
    if (plain) return "none";
  }
  return best;
}

// A static control for an icon, and whether it holds one (a handle of
// another process, only tested for being there).
bool IsIconControl(HWND child) {
  const auto style = static_cast<DWORD>(GetWindowLongPtrA(child, GWL_STYLE));
  return ClassName(child) == "Static" && (style & SS_TYPEMASK) == SS_ICON;
}

bool ShowsIcon(HWND child, DWORD timeout_ms) {
  DWORD_PTR icon = 0;
  return SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &icon) != 0 && icon != 0;
}

std::vector<HWND> Children(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM lparam) {
        reinterpret_cast<std::vector<HWND>*>(lparam)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

int Box(const char* caption, DWORD timeout_ms, const char* button) {
  HWND box = WaitForWindow(caption, true, timeout_ms);
  if (box == nullptr) {
    std::printf("found 0\n");
    return 1;
  }
  std::printf("found 1\ncaption %s\n", Text(box).c_str());
  HWND owner = GetWindow(box, GW_OWNER);
  std::printf("owner %s\n", owner != nullptr ? Text(owner).c_str() : "");
  HWND icon_control = nullptr;
  HWND pressed = nullptr;
  std::string pressed_text;
  for (HWND child : Children(box)) {
    if (!IsWindowVisible(child)) continue;
    const std::string kind = ClassName(child);
    if (IsIconControl(child)) {
      if (ShowsIcon(child, timeout_ms)) icon_control = child;
    } else if (kind == "Static") {
      std::printf("text %s\n", OneLine(Text(child)).c_str());
    } else if (kind == "Button") {
      std::printf("button %s\n", Text(child).c_str());
      if (button != nullptr && WithoutAmpersands(Text(child)) == WithoutAmpersands(button)) {
        pressed = child;
        pressed_text = Text(child);
      }
    }
  }
  // A box is drawn a moment after it shows; look until a known icon shows.
  std::string icon = "none";
  if (icon_control != nullptr) {
    const DWORD start = GetTickCount();
    do {
      icon = IconShown(icon_control);
      if (icon != "other" && icon != "none") break;
      Sleep(50);
    } while (GetTickCount() - start < timeout_ms);
  }
  std::printf("icon %s\n", icon.c_str());
  std::fflush(stdout);
  if (button == nullptr) return 0;
  if (pressed == nullptr) {
    std::printf("no button %s\n", button);
    return 2;
  }
  DWORD_PTR result = 0;
  SendMessageTimeoutA(pressed, BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &result);
  const DWORD start = GetTickCount();
  while (IsWindow(box) && IsWindowVisible(box)) {
    if (GetTickCount() - start > timeout_ms) {
      std::printf("still there after pressing %s\n", button);
      return 2;
    }
    Sleep(kPoll);
  }
  std::printf("pressed %s\n", pressed_text.c_str());
  return 0;
}

int Window(const char* caption, DWORD timeout_ms) {
  HWND window = WaitForWindow(caption, false, timeout_ms);
  if (window == nullptr) {
    std::printf("found 0\n");
    return 1;
  }
  RECT frame{};
  GetWindowRect(window, &frame);
  std::printf("found 1\nvisible %d\nenabled %d\nframe %ld %ld %ld %ld\n", IsWindowVisible(window) ? 1 : 0,
              IsWindowEnabled(window) ? 1 : 0, frame.left, frame.top, frame.right - frame.left,
              frame.bottom - frame.top);
  return 0;
}

int Close(const char* caption) {
  HWND window = WaitForWindow(caption, false, 0);
  if (window == nullptr) {
    std::printf("found 0\n");
    return 1;
  }
  PostMessageA(window, WM_CLOSE, 0, 0);
  std::printf("closed\n");
  return 0;
}

int Hold() {
  HWND window = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, GetModuleHandleA(nullptr),
                                nullptr);
  if (window == nullptr) {
    std::printf("no desktop\n");
    return 1;
  }
  std::printf("holding\n");
  MSG message{};
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}

int Run(const char* file, DWORD timeout_ms) {
  std::FILE* in = std::fopen(file, "rb");
  if (in == nullptr) return 4;
  std::string command_line;
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) command_line.append(chunk, n);
  std::fclose(in);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("cannot start: error %lu\n", GetLastError());
    return 4;
  }
  CloseHandle(process.hThread);
  if (WaitForSingleObject(process.hProcess, timeout_ms) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hProcess);
    std::printf("timeout\n");
    return 3;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  std::printf("exit %lu\n", code);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" stays "\n"
  std::setvbuf(stdout, nullptr, _IONBF, 0);  // all that was seen, should a call hang
  const std::string command = argc > 1 ? argv[1] : "";
  auto timeout = [&](int i, DWORD fallback) {
    return argc > i ? static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10)) : fallback;
  };
  if (command == "run" && (argc == 3 || argc == 4)) return Run(argv[2], timeout(3, 60000));
  if (command == "box" && (argc == 4 || argc == 5)) return Box(argv[2], timeout(3, 0), argc == 5 ? argv[4] : nullptr);
  if (command == "window" && argc == 4) return Window(argv[2], timeout(3, 0));
  if (command == "close" && argc == 3) return Close(argv[2]);
  if (command == "hold" && argc == 2) return Hold();
  std::fprintf(stderr,
               "usage: box_probe run FILE [TIMEOUT_MS] | box CAPTION TIMEOUT_MS [BUTTON] | window CAPTION TIMEOUT_MS"
               " | close CAPTION | hold\n");
  return 4;
}
