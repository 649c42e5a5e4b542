// The shell on Windows, written against the Win32 API. Strings are bytes in
// the system's ANSI code page, as the run hands them over, so only the A
// functions are used.
//
// The application is a hidden owner window captioned with the application
// title: it is never given a size, but it is shown, so it holds the
// program's only taskbar button, and activating it through the taskbar
// passes the activation on to the main window. The main window is a tool
// window owned by it (small caption, close button only, fixed size), which
// paints the banner and the progress line itself. The banner and the icon
// come from the program's resources (res/tarnwick.rc); the banner is
// decoded by the system's own picture loader.
//
// The run starts at the main window's first activation. Activation happens
// inside ShowWindow, before the message loop, so the activation only posts
// a message and the run starts when the loop takes it, with the banner
// already painted.
//
// Window positions are those of the outer frame, as everywhere on Windows.
// The steps go to the trace of step_trace.h.

#include <windows.h>

#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "message_line.h"
#include "message_window.h"
#include "pacing.h"
#include "shell.h"
#include "step_trace.h"

namespace shell {
namespace {

// Resource names of res/tarnwick.rc (the banners' are in the window's definition).
constexpr char kIconResource[] = "MAINICON";

constexpr char kApplicationClass[] = "TarnwickApplication";
constexpr char kFormClass[] = "TarnwickForm";

// Posted by the first activation; starts the run from the message loop.
constexpr UINT kStartMessage = WM_APP + 1;

constexpr int kProgressLineHeight = 2;
constexpr COLORREF kProgressColour = RGB(0x9b, 0xe0, 0x8c);

// Id of the text in a message window, the one the system's message box
// gives its text.
constexpr int kMessageTextId = 0xFFFF;

int SystemColorIndex(SystemColor color) {
  switch (color) {
    case SystemColor::k3DLight:
      return COLOR_3DLIGHT;
    case SystemColor::kWindowText:
      return COLOR_WINDOWTEXT;
  }
  return COLOR_3DFACE;
}

// Writes the message to standard error when the program has one: a
// program of the Windows subsystem started from Explorer has none.
void EchoMessage(const std::string& title, const std::string& text) {
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  WriteMessageLine(title, text);
}

// True when this process's window station can show windows to a user (not
// so in a service's session): a window there would wait for ever for an
// activation.
bool WindowStationVisible() {
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr || !GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) {
    return true;  // nothing known against it
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The bytes of an RCDATA resource of this program; empty when it has none.
std::span<const unsigned char> ResourceBytes(const char* name) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(module, name, MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return {static_cast<const unsigned char*>(data), SizeofResource(module, found)};
}

// The picture in jpeg drawn at its own size into a bitmap of width by
// height, black where it does not reach; null when the system cannot
// decode it.
HBITMAP DecodePicture(std::span<const unsigned char> jpeg, int width, int height) {
  if (jpeg.empty() || width <= 0 || height <= 0) return nullptr;
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, jpeg.size());
  if (memory == nullptr) return nullptr;
  void* copy = GlobalLock(memory);
  if (copy == nullptr) {
    GlobalFree(memory);
    return nullptr;
  }
  std::copy(jpeg.begin(), jpeg.end(), static_cast<unsigned char*>(copy));
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return nullptr;
  }
  IPicture* picture = nullptr;
  const HRESULT loaded = OleLoadPicture(stream, static_cast<LONG>(jpeg.size()), FALSE, IID_IPicture,
                                        reinterpret_cast<void**>(&picture));
  stream->Release();
  if (FAILED(loaded) || picture == nullptr) return nullptr;

  // The picture's own size in pixels, from its size in 0.01 mm at the
  // screen's resolution.
  HDC screen = GetDC(nullptr);
  OLE_XSIZE_HIMETRIC himetric_w = 0;
  OLE_YSIZE_HIMETRIC himetric_h = 0;
  picture->get_Width(&himetric_w);
  picture->get_Height(&himetric_h);
  const int picture_w = MulDiv(himetric_w, GetDeviceCaps(screen, LOGPIXELSX), 2540);
  const int picture_h = MulDiv(himetric_h, GetDeviceCaps(screen, LOGPIXELSY), 2540);

  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  if (dc != nullptr && bitmap != nullptr) {
    HGDIOBJ previous = SelectObject(dc, bitmap);
    const RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // Source rectangles count upwards from the picture's bottom edge.
    picture->Render(dc, 0, 0, picture_w, picture_h, 0, himetric_h, himetric_w, -himetric_h, nullptr);
    SelectObject(dc, previous);
  }
  if (dc != nullptr) DeleteDC(dc);
  picture->Release();
  return bitmap;
}

// Disables the main window while a modal box of ours is up, as a modal
// window does to every other window of its application.
class ModalScope {
 public:
  explicit ModalScope(HWND window) : window_(window) {
    if (window_ != nullptr && IsWindowEnabled(window_)) {
      EnableWindow(window_, FALSE);
      disabled_ = true;
    }
  }
  ~ModalScope() {
    if (disabled_) EnableWindow(window_, TRUE);
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  HWND window_;
  bool disabled_ = false;
};

// The zip component's message window, laid out as message_window.h says:
// built at run time as a dialog without controls, which are added once the
// text has been measured.
struct MessageWindow {
  const std::string& title;
  const std::string& text;
  MessageIcon icon;
  HFONT font = nullptr;

  static INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) {
      auto* self = reinterpret_cast<MessageWindow*>(lparam);
      SetWindowLongPtrA(dialog, DWLP_USER, lparam);
      self->Build(dialog);
      return FALSE;  // focus set by Build
    }
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (message == WM_COMMAND && (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL)) {
      EndDialog(dialog, LOWORD(wparam));
      return TRUE;
    }
    if (message == WM_DESTROY && self != nullptr && self->font != nullptr) {
      DeleteObject(self->font);
      self->font = nullptr;
    }
    return FALSE;
  }

  static HWND Control(HWND dialog, const char* window_class, const char* text, DWORD style, const Area& area,
                      INT_PTR id) {
    return CreateWindowExA(0, window_class, text, WS_CHILD | WS_VISIBLE | style, area.left, area.top, area.width,
                           area.height, dialog, reinterpret_cast<HMENU>(id), GetModuleHandleA(nullptr), nullptr);
  }

  void Build(HWND dialog) {
    SetWindowTextA(dialog, title.c_str());
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
      font = CreateFontIndirectA(&metrics.lfMessageFont);
    }
    HFONT shown_font = font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));

    // The text measured in its font, cut only between the characters of
    // the ANSI code page (one or two bytes).
    HDC dc = GetDC(dialog);
    HGDIOBJ previous = SelectObject(dc, shown_font);
    const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
    const TextMeasure measure{
        .width =
            [dc](const std::string& s) {
              SIZE size{};
              GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &size);
              return static_cast<int>(size.cx);
            },
        .splits_character =
            [](const std::string& word, size_t cut) {
              const char* p = word.c_str();
              while (static_cast<size_t>(p - word.c_str()) < cut) p = CharNextA(p);
              return static_cast<size_t>(p - word.c_str()) != cut;
            },
        .block =
            [dc](const std::string& s, int* width, int* height) {
              RECT measured{0, 0, 0, 0};
              DrawTextA(dc, s.c_str(), static_cast<int>(s.size()), &measured, DT_CALCRECT | DT_NOPREFIX);
              *width = measured.right;
              *height = measured.bottom;
            },
        .line_end = "\r\n",
    };
    const MessageLayout layout = LayOutMessage(text, screen_w, measure);
    SelectObject(dc, previous);
    ReleaseDC(dialog, dc);

    HWND shown_icon = Control(dialog, "STATIC", nullptr, SS_ICON, layout.icon, 0);
    SendMessageA(shown_icon, STM_SETICON,
                 reinterpret_cast<WPARAM>(LoadIconA(nullptr, icon == MessageIcon::kStop ? IDI_HAND : IDI_ASTERISK)), 0);
    HWND label = Control(dialog, "STATIC", layout.text.c_str(), SS_LEFT | SS_NOPREFIX, layout.label, kMessageTextId);
    HWND ok = Control(dialog, "BUTTON", kMessageButton, WS_TABSTOP | BS_DEFPUSHBUTTON, layout.button, IDOK);
    for (HWND control : {label, ok}) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(shown_font), FALSE);

    // The frame around that client area, centred on the screen.
    RECT frame{0, 0, layout.width, layout.height};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
    const int frame_w = frame.right - frame.left, frame_h = frame.bottom - frame.top;
    SetWindowPos(dialog, nullptr, Centred(screen_w, frame_w), Centred(screen_h, frame_h), frame_w, frame_h,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SetFocus(ok);
  }

  // Shows the window owned by owner; returns when it has been dismissed.
  void Show(HWND owner) {
    // A dialog template without controls, menu, class or caption.
    struct alignas(DWORD) Template {
      DLGTEMPLATE dialog;
      WORD menu, window_class, caption;
    } blank{};
    blank.dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    MessageBeep(icon == MessageIcon::kStop ? MB_ICONHAND : MB_ICONASTERISK);
    DialogBoxIndirectParamA(GetModuleHandleA(nullptr), &blank.dialog, owner, &MessageWindow::Procedure,
                            reinterpret_cast<LPARAM>(this));
  }
};

class Win32Shell : public Shell {
 public:
  explicit Win32Shell(std::string title) : title_(std::move(title)) {}

  ~Win32Shell() override {
    if (form_ != nullptr) DestroyWindow(form_);
    if (application_ != nullptr) DestroyWindow(application_);
    if (banner_ != nullptr) DeleteObject(banner_);
    if (font_ != nullptr) DeleteObject(font_);
    if (icon_ != nullptr) DestroyIcon(icon_);
    if (small_icon_ != nullptr) DestroyIcon(small_icon_);
    if (com_initialized_) CoUninitialize();
  }
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // Creates the application window; false when this session cannot show
  // windows.
  bool Open() {
    com_initialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    HINSTANCE instance = GetModuleHandleA(nullptr);
    icon_ = LoadIconImage(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    small_icon_ = LoadIconImage(GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON));
    if (!Register(kApplicationClass, &Win32Shell::ApplicationProcedure, nullptr) ||
        !Register(kFormClass, &Win32Shell::FormProcedure, LoadCursorA(nullptr, IDC_ARROW))) {
      return false;
    }
    application_ = CreateWindowExA(0, kApplicationClass, title_.c_str(),
                                   WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                                   GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                                   nullptr, nullptr, instance, this);
    if (application_ == nullptr) return false;
    SetIcons(application_);
    return true;
  }

  void CreateMainWindow(const FormDefinition& definition) override {
    definition_ = definition;
    color_index_ = SystemColorIndex(definition.color);
    // The font's height is given for 96 pixels per inch.
    HDC screen = GetDC(nullptr);
    const int font_height = MulDiv(definition.font.height, GetDeviceCaps(screen, LOGPIXELSY), 96);
    ReleaseDC(nullptr, screen);
    const std::string font_name(definition.font.name);
    font_ = CreateFontA(font_height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, font_name.c_str());

    std::span<const unsigned char> jpeg = ResourceBytes(std::string(definition.image.resource).c_str());
    if (jpeg.empty()) jpeg = definition.image.jpeg;
    banner_ = DecodePicture(jpeg, definition.image.width, definition.image.height);

    constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
    constexpr DWORD kExStyle = WS_EX_TOOLWINDOW;
    RECT frame{0, 0, definition.client_width, definition.client_height};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const std::string caption(definition.caption);
    form_ = CreateWindowExA(kExStyle, kFormClass, caption.c_str(), kStyle, definition.left, definition.top,
                            frame.right - frame.left, frame.bottom - frame.top, application_, nullptr,
                            GetModuleHandleA(nullptr), this);
    if (form_ != nullptr) SetIcons(form_);
  }

  void Run(const std::function<void()>& on_first_activate) override {
    if (form_ == nullptr) {  // nothing to show: run as without a display
      on_first_activate();
      return;
    }
    on_first_activate_ = &on_first_activate;
    ShowWindow(application_, SW_SHOWNOACTIVATE);
    ShowWindow(form_, SW_SHOWNORMAL);
    RECT frame{};
    GetWindowRect(form_, &frame);
    trace_.Step("shown", frame.left, frame.top);
    UpdateWindow(form_);
    MSG message{};
    while (!closed_ && GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    on_first_activate_ = nullptr;
  }

  void SetWindowTop(int top) override {
    RECT frame{};
    if (form_ != nullptr) GetWindowRect(form_, &frame);
    MoveFrame(frame.left, top);
  }
  void SetWindowLeft(int left) override {
    RECT frame{};
    if (form_ != nullptr) GetWindowRect(form_, &frame);
    MoveFrame(left, frame.top);
  }

  // Hides both windows; the message loop ends when the handler that asked
  // returns. Nothing is posted that a later message window's own loop
  // could take for its end.
  void CloseMainWindow() override {
    if (closed_) return;
    closed_ = true;
    if (form_ != nullptr) ShowWindow(form_, SW_HIDE);
    if (application_ != nullptr) ShowWindow(application_, SW_HIDE);
    trace_.Step("closed");
  }

  void ShowErrorBox(const std::string& text) override {
    EchoMessage(title_, text);
    ModalScope modal(form_);
    MessageBoxA(application_, text.c_str(), title_.c_str(), MB_ICONSTOP | MB_OK);
  }

  void ShowProgress(std::uint64_t done, std::uint64_t line_end, std::uint64_t total) override {
    progress_.Script(done, line_end, total);
    UpdateProgress();
  }

  void ShowAddProgress(std::uint64_t done, std::uint64_t total) override {
    progress_.Add(done, total);
    UpdateProgress();
  }

  void ShowZipMessage(TZipMessageKind kind, const std::string& text) override {
    EchoMessage(title_, text);
    ModalScope modal(form_);
    MessageWindow window{title_, text, IconFor(kind)};
    window.Show(application_);
  }

  void SetBusyCursor(bool busy) override {
    busy_ = busy;
    if (closed_ || form_ == nullptr) return;
    POINT at{};
    if (GetCursorPos(&at) && WindowFromPoint(at) == form_) SetCursor(Cursor());
  }

  // Paced: see EventPacer.
  void ProcessMessages() override {
    if (!pacer_.Due()) return;
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {  // for the loop that waits for it
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }

 private:
  static bool Register(const char* name, WNDPROC procedure, HCURSOR cursor) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.hCursor = cursor;
    window_class.lpszClassName = name;
    return RegisterClassExA(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }

  // The program's icon at a size, from its resources; the system's
  // application icon when it has none.
  static HICON LoadIconImage(int width, int height) {
    HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), kIconResource, IMAGE_ICON, width, height, 0);
    if (icon == nullptr) icon = CopyImage(LoadIconA(nullptr, IDI_APPLICATION), IMAGE_ICON, width, height, 0);
    return static_cast<HICON>(icon);
  }

  void SetIcons(HWND window) {
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  }

  static Win32Shell* From(HWND window, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* self = static_cast<Win32Shell*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      return self;
    }
    return reinterpret_cast<Win32Shell*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  }

  static LRESULT CALLBACK ApplicationProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Shell* self = From(window, message, lparam);
    if (self != nullptr) {
      switch (message) {
        case WM_ACTIVATE:
          // Activated through its taskbar button: the main window, or the
          // message window above it, takes the activation.
          if (LOWORD(wparam) != WA_INACTIVE && self->form_ != nullptr && IsWindowVisible(self->form_)) {
            HWND popup = GetLastActivePopup(window);
            SetActiveWindow(popup != window ? popup : self->form_);
            return 0;
          }
          break;
        case WM_CLOSE:
          self->CloseMainWindow();
          return 0;
        case WM_SETCURSOR:
          if (self->busy_) {
            SetCursor(self->Cursor());
            return TRUE;
          }
          break;
        default:
          break;
      }
    }
    return DefWindowProcA(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Win32Shell* self = From(window, message, lparam);
    if (self != nullptr) {
      switch (message) {
        case WM_ACTIVATE:
          if (LOWORD(wparam) != WA_INACTIVE && !self->activated_) {
            self->activated_ = true;
            PostMessageA(window, kStartMessage, 0, 0);
          }
          break;
        case kStartMessage:
          self->Start();
          return 0;
        case WM_ERASEBKGND: {
          RECT client{};
          GetClientRect(window, &client);
          FillRect(reinterpret_cast<HDC>(wparam), &client, GetSysColorBrush(self->color_index_));
          return 1;
        }
        case WM_PAINT:
          self->Paint();
          return 0;
        case WM_GETFONT:
          return reinterpret_cast<LRESULT>(self->font_);
        case WM_SETCURSOR:
          if (self->busy_) {
            SetCursor(self->Cursor());
            return TRUE;
          }
          break;
        case WM_CLOSE:
          self->CloseMainWindow();
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcA(window, message, wparam, lparam);
  }

  void Start() {
    if (started_ || on_first_activate_ == nullptr) return;
    started_ = true;
    trace_.Step("activated");
    UpdateWindow(form_);  // the banner, before the run keeps the window busy
    (*on_first_activate_)();
  }

  void Paint() {
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(form_, &paint);
    const ImageDefinition& image = definition_.image;
    if (banner_ != nullptr) {
      HDC source = CreateCompatibleDC(dc);
      HGDIOBJ previous = SelectObject(source, banner_);
      BitBlt(dc, image.left, image.top, image.width, image.height, source, 0, 0, SRCCOPY);
      SelectObject(source, previous);
      DeleteDC(source);
    } else {
      const RECT all{image.left, image.top, image.left + image.width, image.top + image.height};
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    if (progress_width_ > 0) {
      const RECT line = ProgressLine(progress_width_);
      HBRUSH brush = CreateSolidBrush(kProgressColour);
      FillRect(dc, &line, brush);
      DeleteObject(brush);
    }
    if (progress_width_ != drawn_width_) trace_.Step("drawn", progress_width_);
    drawn_width_ = progress_width_;
    EndPaint(form_, &paint);
  }

  // Sets the part of the progress line to draw; repaints only when it grows
  // or shrinks by a pixel, and then at once.
  void UpdateProgress() {
    WriteProgressLine(title_, progress_.Scaled(100));
    if (form_ == nullptr) return;
    const int width = progress_.Scaled(definition_.client_width - definition_.image.left);
    if (width == progress_width_) return;
    RECT line = ProgressLine(std::max(width, progress_width_));
    progress_width_ = width;
    InvalidateRect(form_, &line, FALSE);
    // Painted now, not at the next look at the window's messages (paced):
    // the line moves with the run, at most once per pixel.
    UpdateWindow(form_);
  }

  // The first width pixels of the progress line, along the banner's
  // bottom edge.
  RECT ProgressLine(int width) const {
    const ImageDefinition& image = definition_.image;
    const int bottom = image.top + image.height;
    return RECT{image.left, bottom - kProgressLineHeight, image.left + width, bottom};
  }

  HCURSOR Cursor() const { return LoadCursorA(nullptr, busy_ ? IDC_WAIT : IDC_ARROW); }

  void MoveFrame(int x, int y) {
    if (form_ != nullptr && !closed_) {
      SetWindowPos(form_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    trace_.Step("moved", x, y);
  }

  std::string title_;
  FormDefinition definition_;
  int color_index_ = COLOR_3DLIGHT;
  HWND application_ = nullptr;
  HWND form_ = nullptr;
  HBITMAP banner_ = nullptr;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr, small_icon_ = nullptr;
  bool com_initialized_ = false;
  const std::function<void()>* on_first_activate_ = nullptr;
  StepTrace trace_;
  RunProgress progress_;
  int progress_width_ = 0;
  int drawn_width_ = 0;  // as last painted
  bool activated_ = false;  // the first activation has posted the start
  bool started_ = false;
  bool closed_ = false;
  bool busy_ = false;
  EventPacer pacer_;
};

}  // namespace

// Windows always has a desktop; whether a window there can be shown is the
// window station's to tell.
std::unique_ptr<Shell> OpenDesktopShell(const std::string& title) {
  if (!WindowStationVisible()) return nullptr;
  auto desktop = std::make_unique<Win32Shell>(title);
  if (!desktop->Open()) return nullptr;
  return desktop;
}

}  // namespace shell
