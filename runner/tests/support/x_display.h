// A real X display for tests of what only a display shows (pointer enter and
// leave, clicks delivered by the system, focus): an Xvfb of the test program's
// own on a display number it picks, the Qt application on it, and input sent
// through the X server (XTest) as a user's would come.
//
// Use: register XDisplayEnvironment before the tests run (it starts the server
// before the first fixture creates the application), then drive windows with
// XInput at global screen positions and wait on the outcome with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <memory>
#include <string>

class QWidget;

namespace runner_test {

class XDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  // The server stays until the program ends: the application outlives the tests.
};

// The number of the display the tests run on; -1 before the server started.
int xDisplayNumber();

// Pointer and keys through the X server. Each call returns once the server has
// handled it; Qt sees the events on its next turns of the event loop.
class XInput {
 public:
  XInput();
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  void moveTo(QPoint global);
  void press(int button = 1);
  void release(int button = 1);
  // Moves to the point first.
  void click(QPoint global, int button = 1);
  // The centre of a shown widget, in screen coordinates.
  void click(const QWidget* widget, int button = 1);
  // A key by its X key symbol name ("n", "Tab", "Alt_L"), pressed and released
  // while the modifiers (by name too) are held.
  void key(const std::string& name, std::initializer_list<std::string> modifiers = {});
  // Letters and digits, one key each.
  void type(const std::string& text);
  // What a window manager sends when the user closes the window by its frame.
  void askToClose(const QWidget* window);

 private:
  struct Display;
  std::unique_ptr<Display> m_display;
};

}  // namespace runner_test
