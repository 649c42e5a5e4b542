// The Windows shell driven the way the installer drives it, looking at its
// own windows from inside with the Win32 API: a fake run on the first
// activation moves the window, shows a progress, a message window of each
// kind and the error box, and closes. Each message window is read and
// dismissed by a second thread, as a user would press its button.
//
// Usage: shell_demo REPORT
//
// REPORT receives one "key value" line per fact seen; shell_check.py reads
// it and compares. Halfway through the run the program writes "screenshot"
// and waits (handling its messages) until REPORT.go exists, so that the
// checker can photograph the window. The form is the program's own
// (form1.h), given no banner or icon bytes: what shows must come from the
// program's resources.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "form1.h"
#include "shell.h"

namespace {

const std::string kTitle = "QUILLMARSH APPLICATION";
// How long the demo waits for a box or for the checker: a ceiling only a
// hang reaches, however busy the machine.
constexpr auto kCeiling = std::chrono::minutes(10);

std::string report_path;
std::FILE* report = nullptr;

void Fact(const std::string& key, const std::string& value) {
  std::fprintf(report, "%s %s\n", key.c_str(), value.c_str());
  std::fflush(report);
}
void Fact(const std::string& key, long long a) { Fact(key, std::to_string(a)); }
void Fact(const std::string& key, long long a, long long b) {
  Fact(key, std::to_string(a) + " " + std::to_string(b));
}

std::string Text(HWND window) {
  char text[4096] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// Line ends made visible, so that a fact stays on one line.
std::string OneLine(std::string text) {
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos;) text.replace(at, 2, "|");
  return text;
}

// Writes the window's big icon as drawn on white, 32 by 32, as a PPM file.
void SaveIcon(HWND window, const std::string& path) {
  auto icon = reinterpret_cast<HICON>(SendMessageA(window, WM_GETICON, ICON_BIG, 0));
  Fact("icon_present", icon != nullptr ? 1 : 0);
  if (icon == nullptr) return;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 32, 32);
  ReleaseDC(nullptr, screen);
  HGDIOBJ previous = SelectObject(dc, bitmap);
  const RECT all{0, 0, 32, 32};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
  std::ofstream out(path, std::ios::binary);
  out << "P6\n32 32\n255\n";
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      out.put(static_cast<char>(GetRValue(c))).put(static_cast<char>(GetGValue(c))).put(static_cast<char>(GetBValue(c)));
    }
  }
  SelectObject(dc, previous);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void WindowFacts(const std::string& prefix, HWND window) {
  RECT frame{}, client{};
  GetWindowRect(window, &frame);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  Fact(prefix + "_frame", frame.left, frame.top);
  Fact(prefix + "_client_size", client.right, client.bottom);
  Fact(prefix + "_client_origin", origin.x, origin.y);
}

// What a message window of ours or the system's showed, read by a thread
// of its own while the shell waits in the window's loop; then its OK
// button is pressed.
class BoxReader {
 public:
  explicit BoxReader(std::string name) : name_(std::move(name)), thread_([this] { Read(); }) {}
  ~BoxReader() {
    thread_.join();
    for (const auto& [key, value] : facts_) Fact(name_ + "_" + key, value);
  }
  BoxReader(const BoxReader&) = delete;
  BoxReader& operator=(const BoxReader&) = delete;

 private:
  void Read() {
    HWND box = nullptr;
    const auto end = std::chrono::steady_clock::now() + kCeiling;
    while ((box = FindWindowA("#32770", kTitle.c_str())) == nullptr || !IsWindowVisible(box)) {
      if (std::chrono::steady_clock::now() > end) {
        facts_.emplace_back("found", "0");
        return;
      }
      Sleep(20);
    }
    facts_.emplace_back("found", "1");
    facts_.emplace_back("caption", Text(box));
    facts_.emplace_back("text", OneLine(Text(GetDlgItem(box, 0xFFFF))));
    HWND ok = GetDlgItem(box, IDOK);
    facts_.emplace_back("button", Text(ok));
    HWND owner = GetWindow(box, GW_OWNER);
    facts_.emplace_back("owner", Text(owner));
    facts_.emplace_back("form_enabled", IsWindowEnabled(FindWindowA(nullptr, "Quillmarsh")) ? "1" : "0");
    // The icon: the one static control that shows an icon.
    std::string icon = "none";
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      auto shown = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
      if (shown == nullptr) continue;
      icon = shown == LoadIconA(nullptr, IDI_HAND) ? "stop" : shown == LoadIconA(nullptr, IDI_ASTERISK) ? "information"
                                                                                                      : "other";
    }
    facts_.emplace_back("icon", icon);
    RECT frame{};
    GetWindowRect(box, &frame);
    facts_.emplace_back("frame", std::to_string(frame.left) + " " + std::to_string(frame.top) + " " +
                                     std::to_string(frame.right - frame.left) + " " +
                                     std::to_string(frame.bottom - frame.top));
    facts_.emplace_back("screen",
                        std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " " + std::to_string(GetSystemMetrics(SM_CYSCREEN)));
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  }

  std::string name_;
  std::vector<std::pair<std::string, std::string>> facts_;
  std::thread thread_;
};

// Counts the messages dispatched to it.
int pings = 0;
LRESULT CALLBACK PingProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    ++pings;
    return 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

void FakeRun(shell::Shell& shell, int& runs) {
  ++runs;
  HWND form = FindWindowA(nullptr, "Quillmarsh");
  Fact("form_found", form != nullptr ? 1 : 0);
  if (form == nullptr) return;  // the headless shell
  HWND application = GetWindow(form, GW_OWNER);
  Fact("form_class_caption", Text(form));
  Fact("owner_caption", Text(application));
  Fact("owner_owner", GetWindow(application, GW_OWNER) != nullptr ? 1 : 0);
  const auto style = static_cast<DWORD>(GetWindowLongPtrA(form, GWL_STYLE));
  const auto ex_style = static_cast<DWORD>(GetWindowLongPtrA(form, GWL_EXSTYLE));
  Fact("form_toolwindow", (ex_style & WS_EX_TOOLWINDOW) != 0 ? 1 : 0);
  Fact("form_sysmenu", (style & WS_SYSMENU) != 0 ? 1 : 0);
  Fact("form_sizing", (style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) != 0 ? 1 : 0);
  Fact("form_active", GetActiveWindow() == form ? 1 : 0);
  const auto app_ex_style = static_cast<DWORD>(GetWindowLongPtrA(application, GWL_EXSTYLE));
  RECT app_frame{};
  GetWindowRect(application, &app_frame);
  Fact("owner_visible", IsWindowVisible(application) ? 1 : 0);
  Fact("owner_toolwindow", (app_ex_style & WS_EX_TOOLWINDOW) != 0 ? 1 : 0);
  Fact("owner_size", app_frame.right - app_frame.left, app_frame.bottom - app_frame.top);
  WindowFacts("first", form);
  SaveIcon(application, report_path + ".icon.ppm");

  shell.SetWindowTop(10);
  WindowFacts("after_top", form);
  shell.SetWindowLeft(10);
  WindowFacts("after_left", form);

  // Handling messages: at once after a pause, then not again within 20 ms.
  WNDCLASSA ping_class{};
  ping_class.lpfnWndProc = PingProcedure;
  ping_class.hInstance = GetModuleHandleA(nullptr);
  ping_class.lpszClassName = "ShellDemoPing";
  RegisterClassA(&ping_class);
  HWND ping = CreateWindowExA(0, "ShellDemoPing", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // Two calls count only when they came within 20 ms of each other, which
  // a busy machine may need a few tries for.
  int after_quick_calls = -1;
  for (int attempt = 0; attempt < 500 && after_quick_calls < 0; ++attempt) {
    // A slow attempt may leave its second ping queued: it is handled here,
    // 20 ms after the last handling, and the attempt starts 20 ms after that.
    Sleep(30);
    shell.ProcessMessages();
    Sleep(30);
    pings = 0;
    const auto start = std::chrono::steady_clock::now();
    PostMessageA(ping, WM_APP, 0, 0);
    shell.ProcessMessages();
    PostMessageA(ping, WM_APP, 0, 0);
    shell.ProcessMessages();
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(15)) after_quick_calls = pings;
  }
  Sleep(30);
  shell.ProcessMessages();
  Fact("pings", after_quick_calls, pings);
  DestroyWindow(ping);

  // The wait cursor over the window while busy.
  POINT centre{57, 30};
  ClientToScreen(form, &centre);
  SetCursorPos(centre.x, centre.y);
  shell.SetBusyCursor(true);
  Sleep(30);
  shell.ProcessMessages();
  Fact("busy_cursor", GetCursor() == LoadCursorA(nullptr, IDC_WAIT) ? 1 : 0);
  shell.SetBusyCursor(false);
  Sleep(30);
  shell.ProcessMessages();
  SetCursorPos(centre.x, centre.y + 1);
  Sleep(30);
  shell.ProcessMessages();
  Fact("idle_cursor", GetCursor() == LoadCursorA(nullptr, IDC_ARROW) ? 1 : 0);
  SetCursorPos(0, 0);

  // Half the work done: the checker photographs the banner.
  shell.ShowProgress(50, 50, 100);
  Fact("screenshot", "");
  const std::string go = report_path + ".go";
  const auto end = std::chrono::steady_clock::now() + kCeiling;
  while (GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES && std::chrono::steady_clock::now() < end) {
    Sleep(10);
    shell.ProcessMessages();
  }

  {
    BoxReader reader("error_message");
    shell.ShowZipMessage(TZipMessageKind::Error, "Failed to load DelZip179.dll");
  }
  Fact("form_enabled_after", IsWindowEnabled(form) ? 1 : 0);
  {
    BoxReader reader("information_message");
    shell.ShowZipMessage(TZipMessageKind::Information, "Warning - Garbage at the end of the zipfile!");
  }
  {
    BoxReader reader("long_message");
    std::string path = "C:\\";
    for (int i = 0; i < 12; ++i) path += "Translations\\Hungarian\\";
    shell.ShowZipMessage(TZipMessageKind::Error, "Cannot write to " + path + "data.pak");
  }
  // Activated again: no second run.
  HWND other = CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 400, 100, 100, nullptr,
                               nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  SetActiveWindow(other);
  Sleep(30);
  shell.ProcessMessages();
  SetForegroundWindow(form);
  SetActiveWindow(form);
  Sleep(30);
  shell.ProcessMessages();
  DestroyWindow(other);

  // The close button during the run: the window goes, the run goes on and
  // can still show its boxes; the run's own close at its end is then a
  // second close that does nothing.
  PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
  Sleep(30);
  shell.ProcessMessages();
  Fact("form_visible_after_close", IsWindowVisible(form) ? 1 : 0);
  {
    BoxReader reader("error_box");
    shell.ShowErrorBox("File not found.");
  }
  shell.CloseMainWindow();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  report_path = argv[1];
  report = std::fopen(report_path.c_str(), "w");
  if (report == nullptr) return 2;

  // The program's own window, without its banner and icon bytes.
  shell::FormDefinition definition = kForm1Definition.form;
  definition.image.jpeg = {};
  definition.icon_png = {};
  auto shell = shell::OpenShell(kTitle);
  Fact("desktop", FindWindowA(nullptr, kTitle.c_str()) != nullptr ? 1 : 0);
  shell->CreateMainWindow(definition);
  int runs = 0;
  shell->Run([&] { FakeRun(*shell, runs); });
  Fact("runs", runs);
  Fact("done", "");
  std::fclose(report);
  return 0;
}
