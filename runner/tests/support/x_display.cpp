/*
 * Starts a private Xvfb, points the environment and Qt's xcb platform at it, and then plays the
 * user through a separate X connection. The display number is process-wide state: SetUp() fills it
 * once, and DISPLAY carries it to both QApplication and XInput, so SetUp() must run before either
 * is made. Input calls queue requests and end with XSync, which returns when the server has
 * processed them; the widgets react later, when the test turns Qt's event loop.
 */
#include "x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <test_timing/slowdown.h>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "qt_app.h"

// Last: Xlib's macros (Bool, Status) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace runner_test {

namespace {

int displayNumber = -1;

// Xvfb writes the number it chose to `fd` once it listens.
int startServer() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("no pipe for Xvfb");
  // Taken before the fork, so that the child can tell whether its parent is still the same.
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("cannot start Xvfb");
  if (pid == 0) {
    // The server goes with the test program, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, no signal would come any more; a changed
    // parent id reveals that.
    if (getppid() != parent) _exit(1);
    close(fds[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    // The pipe's write end stays open across exec under the same number, so passing that number as
    // text is enough.
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  // With this copy closed, a server that dies ends the pipe and read returns 0, instead of the
  // loop waiting out the deadline.
  close(fds[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + glim::testing::scaled(std::chrono::seconds(20));
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    // The remaining time is checked first because poll takes a negative timeout as endless.
    if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
    char chunk[16];
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, std::size_t(n));
  }
  close(fds[0]);
  if (text.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  // Stops at the newline: "99\n" gives 99.
  return std::stoi(text);
}

}  // namespace

void XDisplayEnvironment::SetUp() {
  if (displayNumber >= 0) return;
  displayNumber = startServer();
  const std::string name = ":" + std::to_string(displayNumber);
  ::setenv("DISPLAY", name.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // Has to precede ensureApp(), which reads the platform once, when it creates the application.
  usePlatform("xcb");
  ensureApp();
}

int xDisplayNumber() {
  return displayNumber;
}

// Hides Xlib's type of the same name inside XInput, hence the :: on the member; the header thus
// needs no Xlib include.
struct XInput::Display {
  ::Display* x = nullptr;
};

XInput::XInput() : m_display(std::make_unique<Display>()) {
  m_display->x = XOpenDisplay(nullptr);
  if (!m_display->x) throw std::runtime_error("no X display for input");
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(m_display->x, &event, &error, &major, &minor))
    throw std::runtime_error("the X server has no XTest");
}

XInput::~XInput() {
  if (m_display->x) XCloseDisplay(m_display->x);
}

void XInput::moveTo(QPoint global) {
  // Screen -1 means the one the pointer is on.
  XTestFakeMotionEvent(m_display->x, -1, global.x(), global.y(), CurrentTime);
  XSync(m_display->x, False);
}

void XInput::press(int button) {
  XTestFakeButtonEvent(m_display->x, unsigned(button), True, CurrentTime);
  XSync(m_display->x, False);
}

void XInput::release(int button) {
  XTestFakeButtonEvent(m_display->x, unsigned(button), False, CurrentTime);
  XSync(m_display->x, False);
}

void XInput::click(QPoint global, int button) {
  moveTo(global);
  press(button);
  release(button);
}

void XInput::click(const QWidget* widget, int button) {
  click(widget->mapToGlobal(widget->rect().center()), button);
}

void XInput::key(const std::string& name, std::initializer_list<std::string> modifiers) {
  auto code = [this](const std::string& keyName) {
    const KeySym sym = XStringToKeysym(keyName.c_str());
    const KeyCode c = sym == NoSymbol ? 0 : XKeysymToKeycode(m_display->x, sym);
    if (!c) throw std::invalid_argument("no key " + keyName);
    return c;
  };
  // All names are resolved before anything is pressed, so an unknown one throws without leaving a
  // modifier held down. Modifiers are released in reverse: Control, Shift down, then Shift,
  // Control up.
  std::vector<KeyCode> held;
  for (const std::string& m : modifiers) held.push_back(code(m));
  const KeyCode k = code(name);
  for (KeyCode c : held) XTestFakeKeyEvent(m_display->x, c, True, CurrentTime);
  XTestFakeKeyEvent(m_display->x, k, True, CurrentTime);
  XTestFakeKeyEvent(m_display->x, k, False, CurrentTime);
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    XTestFakeKeyEvent(m_display->x, *it, False, CurrentTime);
  XSync(m_display->x, False);
}

void XInput::type(const std::string& text) {
  // Works where a character is its own key symbol name, as "a" or "7"; a space is not and throws.
  for (char c : text) key(std::string(1, c));
}

void XInput::askToClose(const QWidget* window) {
  ::Display* x = m_display->x;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // The request belongs to the top-level window, so a child widget is resolved to it first. With
  // an empty event mask the server sends the event to the client that created that window, here
  // Qt.
  event.xclient.window = Window(window->window()->winId());
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, event.xclient.window, False, NoEventMask, &event);
  XSync(x, False);
}

}  // namespace runner_test
