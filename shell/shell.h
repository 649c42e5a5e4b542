// The window shell: the application object and its one main window, behind
// a narrow interface so that the install run does not depend on a toolkit.
// Each toolkit is one implementation in its own file (shell_headless.cpp
// and shell_fltk.cpp); OpenShell picks the one that can run here.
//
// The shell is also the zip component's host: its message windows, busy
// cursor and message handling go through the same object.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "form_definition.h"
#include "zip_host.h"

namespace shell {

class Shell : public TZipHost {
 public:
  // Builds the main window from its definition, hidden. Called once, before
  // Run.
  virtual void CreateMainWindow(const FormDefinition& definition) = 0;

  // Shows the main window and handles its messages until it is closed.
  // on_first_activate runs when the window is first activated, and never
  // again; it must not throw. Returns when the window is gone.
  virtual void Run(const std::function<void()>& on_first_activate) = 0;

  // Moves the main window's top edge / left edge to a screen position.
  virtual void SetWindowTop(int top) = 0;
  virtual void SetWindowLeft(int left) = 0;

  // Asks the main window to close; the message loop ends once the handler
  // that asked has returned.
  virtual void CloseMainWindow() = 0;

  // A modal error box captioned with the application title, with a stop
  // icon and one OK button; returns when it has been dismissed.
  virtual void ShowErrorBox(const std::string& text) = 0;

  // How much of the run's work is done: done of total units (bytes of the
  // script), the line being handled reaching to line_end (done when no line
  // is); the add of that line moves the progress on towards line_end
  // (ShowAddProgress). Only records it; the window shows it the next time
  // it handles its messages, and standard error, when it is a terminal, as
  // a progress line. total 0 means unknown.
  virtual void ShowProgress(std::uint64_t done, std::uint64_t line_end, std::uint64_t total) = 0;
};

// The shell for this session, labelled with the application title: a
// desktop shell when a display can be opened, the headless one otherwise.
std::unique_ptr<Shell> OpenShell(const std::string& title);

// The shell without a display: the run starts at once, the window steps do
// nothing, and every box or message is one line "<title>: <text>" on
// standard error, never waiting for input.
std::unique_ptr<Shell> OpenHeadlessShell(const std::string& title);

}  // namespace shell
