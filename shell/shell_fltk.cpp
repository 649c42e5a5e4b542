// The shell on an X11 desktop, drawn with FLTK 1.3: the banner window that
// stays up while the install runs, the error box and the zip component's
// message windows.
//
// Two things FLTK does not do for us are done with Xlib. The window asks
// the window manager for a small utility window (close button only, fixed
// size) before the manager first sees it, and the run starts at the first
// activation, which is taken from the raw focus and map events: a server
// without a window manager never focuses anything, so there the first map
// counts as the activation.
//
// Window positions are those of the outer frame, title bar included, as the
// window was designed: the window asks for north-west gravity, so a
// manager places and moves the frame's corner where asked, and positions
// read back are the client's minus the frame extents the manager reports.
//
// The window's steps go to the trace of step_trace.h.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_JPEG_Image.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "message_line.h"
#include "message_window.h"
#include "pacing.h"
#include "shell.h"
#include "step_trace.h"
#include "window_module.h"

namespace shell {
namespace {

Atom Intern(const char* name) { return XInternAtom(fl_display, name, False); }

// Frame widths a window manager reports for w: left, right, top, bottom.
// Zeros without a manager.
std::array<long, 4> FrameExtents(Window w) {
  std::array<long, 4> extents{};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(fl_display, w, Intern("_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 4) {
      const auto* values = reinterpret_cast<const long*>(data);
      std::copy(values, values + 4, extents.begin());
    }
    XFree(data);
  }
  return extents;
}

// True when some client redirects the root window's map requests, which is
// what makes it the window manager.
bool WindowManagerRunning() {
  XWindowAttributes root{};
  if (XGetWindowAttributes(fl_display, XDefaultRootWindow(fl_display), &root) == 0) return false;
  return (root.all_event_masks & SubstructureRedirectMask) != 0;
}

// Asks the window manager, before it maps w, for a tool window that can be
// moved and closed and nothing else, placed by its frame's corner. Its kind
// comes first: a manager takes the first one it knows of the list. A
// toolbar (a palette torn off its application) keeps its title bar and
// close button, and no manager offers to minimise one; Openbox, which
// leaves the Motif hints' minimise and maximise aside, offers it for a
// utility window. The size hints (minimum and maximum alike) take away
// resizing, and with it maximising.
void AskForUtilityWindow(Window w) {
  std::array<Atom, 2> kinds = {Intern("_NET_WM_WINDOW_TYPE_TOOLBAR"), Intern("_NET_WM_WINDOW_TYPE_UTILITY")};
  XChangeProperty(fl_display, w, Intern("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(kinds.data()), static_cast<int>(kinds.size()));

  // Motif hints: which functions and decorations, move and close only.
  constexpr long kFunctions = 1, kDecorations = 2;
  constexpr long kFuncMove = 4, kFuncClose = 32;
  constexpr long kDecorBorder = 2, kDecorTitle = 8, kDecorMenu = 16;
  std::array<long, 5> motif = {kFunctions | kDecorations, kFuncMove | kFuncClose,
                               kDecorBorder | kDecorTitle | kDecorMenu, 0, 0};
  Atom motif_atom = Intern("_MOTIF_WM_HINTS");
  XChangeProperty(fl_display, w, motif_atom, motif_atom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(motif.data()), 5);

  XSizeHints* hints = XAllocSizeHints();
  long supplied = 0;
  XGetWMNormalHints(fl_display, w, hints, &supplied);
  hints->win_gravity = NorthWestGravity;
  hints->flags |= PWinGravity;
  XSetWMNormalHints(fl_display, w, hints);
  XFree(hints);
}

// The banner picture with the progress line along its bottom edge.
class Banner : public Fl_Box {
 public:
  Banner(const ImageDefinition& definition)
      : Fl_Box(definition.left, definition.top, definition.width, definition.height),
        picture_("Image1", definition.jpeg.data()) {
    box(FL_NO_BOX);
  }

  // The pixels of the line that may be drawn.
  int ProgressSpan() const { return window()->w() - x(); }
  // Sets the part of the line that is drawn; redraws only when it grows or
  // shrinks by a pixel. Each width drawn goes to trace as "drawn W".
  void Progress(int width, StepTrace* trace) {
    trace_ = trace;
    if (width != progress_width_) {
      progress_width_ = width;
      redraw();
    }
  }

 protected:
  void draw() override {
    if (picture_.w() > 0) {
      picture_.draw(x(), y());
    } else {
      fl_rectf(x(), y(), w(), h(), FL_BLACK);
    }
    if (progress_width_ > 0) {
      fl_rectf(x(), y() + h() - kLineHeight, progress_width_, kLineHeight, fl_rgb_color(0x9b, 0xe0, 0x8c));
    }
    if (trace_ != nullptr && progress_width_ != drawn_width_) trace_->Step("drawn", progress_width_);
    drawn_width_ = progress_width_;
  }

 private:
  static constexpr int kLineHeight = 2;
  Fl_JPEG_Image picture_;
  int progress_width_ = 0;
  int drawn_width_ = 0;
  StepTrace* trace_ = nullptr;
};

// The icon of a message window: a red disc with a white cross, or a blue
// disc with a white "i".
class IconView : public Fl_Widget {
 public:
  IconView(const Area& area, MessageIcon icon) : Fl_Widget(area.left, area.top, area.width, area.height), icon_(icon) {}

 protected:
  void draw() override {
    const bool stop = icon_ == MessageIcon::kStop;
    fl_color(stop ? fl_rgb_color(0xd0, 0x20, 0x20) : fl_rgb_color(0x20, 0x50, 0xc0));
    fl_pie(x(), y(), w(), h(), 0, 360);
    fl_color(FL_WHITE);
    if (stop) {
      fl_line_style(FL_SOLID | FL_CAP_ROUND, 4);
      fl_line(x() + 10, y() + 10, x() + 22, y() + 22);
      fl_line(x() + 22, y() + 10, x() + 10, y() + 22);
      fl_line_style(0);
    } else {
      fl_rectf(x() + 14, y() + 7, 4, 4);
      fl_rectf(x() + 14, y() + 13, 4, 13);
    }
  }

 private:
  MessageIcon icon_;
};

// Message text drawn as it is, lines broken where it has line ends: no
// label symbols, no shortcut marks.
class MessageText : public Fl_Widget {
 public:
  MessageText(const Area& area, const std::string& text)
      : Fl_Widget(area.left, area.top, area.width, area.height), text_(text) {}

  static constexpr Fl_Font kFont = FL_HELVETICA;
  static constexpr Fl_Fontsize kSize = 12;

 protected:
  void draw() override {
    fl_font(kFont, kSize);
    fl_color(FL_FOREGROUND_COLOR);
    fl_draw(text_.c_str(), x(), y(), w(), h(), FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
  }

 private:
  std::string text_;
};

// A modal window captioned with the title, laid out as message_window.h
// says.
class MessageBox : public Fl_Double_Window {
 public:
  MessageBox(const std::string& title, MessageIcon icon, const std::string& text, const char* button)
      : MessageBox(title, icon, Measured(text), button) {}

 private:
  // The text measured in its font, never cut inside a UTF-8 sequence.
  static MessageLayout Measured(const std::string& text) {
    fl_font(MessageText::kFont, MessageText::kSize);
    const TextMeasure measure{
        .width = [](const std::string& s) { return fl_width(s.c_str(), static_cast<int>(s.size())); },
        .splits_character = [](const std::string& word,
                               size_t cut) { return (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80; },
        .block = [](const std::string& s, int* width, int* height) { fl_measure(s.c_str(), *width, *height, 0); },
        .line_end = "\n",
    };
    return LayOutMessage(text, Fl::w(), measure);
  }

  MessageBox(const std::string& title, MessageIcon icon, const MessageLayout& l, const char* button)
      : Fl_Double_Window(Centred(Fl::w(), l.width), Centred(Fl::h(), l.height), l.width, l.height),
        title_(title),
        icon_(l.icon, icon),
        text_(l.label, l.text),
        ok_(l.button.left, l.button.top, l.button.width, l.button.height, button) {
    end();
    label(title_.c_str(), title_.c_str());
    xclass("tarnwick");
    ok_.callback([](Fl_Widget* w, void*) { w->window()->hide(); });
    set_modal();
  }

  // Members are destroyed before the group, which then has no children
  // left to delete.
  std::string title_;
  IconView icon_;
  MessageText text_;
  Fl_Return_Button ok_;
};

class FltkShell : public Shell {
 public:
  explicit FltkShell(std::string title) : title_(std::move(title)) {}

  ~FltkShell() override {
    Fl::remove_system_handler(&FltkShell::OnXEvent);
    if (window_ && window_->shown()) window_->hide();
  }
  FltkShell(const FltkShell&) = delete;
  FltkShell& operator=(const FltkShell&) = delete;

  void CreateMainWindow(const FormDefinition& definition) override {
    caption_ = definition.caption;
    frame_x_ = definition.left;
    frame_y_ = definition.top;
    window_ = std::make_unique<Fl_Double_Window>(definition.left, definition.top, definition.client_width,
                                                 definition.client_height);
    window_->label(caption_.c_str(), title_.c_str());
    window_->xclass("tarnwick");
    window_->color(FL_LIGHT2);
    banner_ = new Banner(definition.image);  // owned by the window
    window_->end();
    window_->size_range(definition.client_width, definition.client_height, definition.client_width,
                        definition.client_height);
    icon_ = std::make_unique<Fl_PNG_Image>("icon", definition.icon_png.data(),
                                           static_cast<int>(definition.icon_png.size()));
    if (icon_->w() > 0) window_->icon(icon_.get());
    window_->callback([](Fl_Widget*, void* self) { static_cast<FltkShell*>(self)->CloseMainWindow(); }, this);
  }

  void Run(const std::function<void()>& on_first_activate) override {
    Fl::add_system_handler(&FltkShell::OnXEvent, this);
    wait_for_focus_ = WindowManagerRunning();
    // The manager must see the window's kind before it handles the map.
    XGrabServer(fl_display);
    window_->show();
    AskForUtilityWindow(fl_xid(window_.get()));
    XUngrabServer(fl_display);
    XFlush(fl_display);
    while (!closed_) {
      Fl::wait();
      if (activated_ && !started_) {
        started_ = true;
        trace_.Step("activated");
        Fl::flush();  // the banner, before the run keeps the window busy
        on_first_activate();
      }
    }
  }

  void SetWindowTop(int top) override { MoveFrame(frame_x_, top); }
  void SetWindowLeft(int left) override { MoveFrame(left, frame_y_); }

  void CloseMainWindow() override {
    if (closed_) return;
    closed_ = true;
    window_->hide();
    XFlush(fl_display);
    trace_.Step("closed");
  }

  void ShowErrorBox(const std::string& text) override {
    ShowMessage(MessageIcon::kStop, text, "OK");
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
    ShowMessage(IconFor(kind), text, kMessageButton);
  }

  void SetBusyCursor(bool busy) override {
    if (closed_ || !window_->shown()) return;
    window_->cursor(busy ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
    XFlush(fl_display);
  }

  // Paced: see EventPacer.
  void ProcessMessages() override {
    if (!pacer_.Due()) return;
    Fl::check();
  }

 private:
  static int OnXEvent(void* event, void* data) {
    static_cast<FltkShell*>(data)->Watch(*static_cast<XEvent*>(event));
    return 0;  // FLTK handles it as well
  }

  // The first map and the first activation of the main window.
  void Watch(const XEvent& event) {
    if (!window_ || !window_->shown() || event.xany.window != fl_xid(window_.get())) return;
    if (event.type == MapNotify) {
      if (!mapped_) {
        mapped_ = true;
        ReadFramePosition();
        trace_.Step("shown", frame_x_, frame_y_);
      }
      if (!wait_for_focus_) activated_ = true;
    } else if (event.type == FocusIn && event.xfocus.detail != NotifyPointer) {
      activated_ = true;
    }
  }

  // Where the frame's corner is now: the client's position on the root
  // window less the frame the manager drew around it.
  void ReadFramePosition() {
    const Window w = fl_xid(window_.get());
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(fl_display, w, XDefaultRootWindow(fl_display), 0, 0, &x, &y, &child)) return;
    const auto extents = FrameExtents(w);
    frame_x_ = x - static_cast<int>(extents[0]);
    frame_y_ = y - static_cast<int>(extents[2]);
  }

  void MoveFrame(int x, int y) {
    frame_x_ = x;
    frame_y_ = y;
    if (!closed_ && window_->shown()) {
      XMoveWindow(fl_display, fl_xid(window_.get()), x, y);
      XFlush(fl_display);
    }
    trace_.Step("moved", x, y);
  }

  void UpdateProgress() {
    if (banner_ != nullptr) banner_->Progress(progress_.Scaled(banner_->ProgressSpan()), &trace_);
    WriteProgressLine(title_, progress_.Scaled(100));
  }

  // Shows a message box and returns when it has been dismissed.
  void ShowMessage(MessageIcon icon, const std::string& text, const char* button) {
    WriteMessageLine(title_, text);
    MessageBox box(title_, icon, text, button);
    fl_beep(icon == MessageIcon::kStop ? FL_BEEP_ERROR : FL_BEEP_MESSAGE);
    box.show();
    while (box.shown()) Fl::wait();
  }

  std::string title_;
  std::string caption_;
  std::unique_ptr<Fl_Double_Window> window_;
  Banner* banner_ = nullptr;
  RunProgress progress_;
  std::unique_ptr<Fl_PNG_Image> icon_;
  StepTrace trace_;
  int frame_x_ = 0, frame_y_ = 0;  // the frame's corner, as last placed
  bool wait_for_focus_ = false;    // a window manager decides activation
  bool mapped_ = false;
  bool activated_ = false;
  bool started_ = false;
  bool closed_ = false;
  EventPacer pacer_;
};

}  // namespace
}  // namespace shell

bool tarnwick_open_window(const char* version, const char* title, shell::Shell** opened) {
  if (std::string_view(version) != shell::kWindowModuleVersion) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) fl_open_display(display);
  *opened = display == nullptr ? nullptr : new shell::FltkShell(title);
  return true;
}
