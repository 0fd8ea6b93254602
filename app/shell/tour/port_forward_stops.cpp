// The port-forward window: tunnels with their banner, no tunnels yet, and the
// RDP tunnel with its "New RDP" button.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <stdexcept>

#include "core/window_context.h"
#include "features/port_forward/view/port_forward_page.h"
#include "features/port_forward/view/port_forward_tab_page.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"
#include "shell/screens/desktop_port_forward_screen.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

// The id goes into the window's arguments and into the page lookup, so both must use this one
// value: portForwardWindow() throws when no tab answers to it.
const QString kPeer = QStringLiteral("123456789");

// Polls done() and runs the event loop between polls, so the work being waited for can go on in
// this thread. After 10 seconds it throws with what as the message. done() is asked before the
// clock, so a condition that comes true late in the last round still counts.
void waitFor(const std::function<bool()>& done, const char* what) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 10000) throw std::runtime_error(what);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  // A few more rounds, so that events queued by the change itself can be handled before the caller
  // goes on.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The window with a tab for the computer, once it let the session in.
views::PortForwardPage& portForwardWindow(TourStop& stop, bool rdp) {
  auto* screen = new desktop::DesktopPortForwardScreen(
      stop.ctx, QJsonObject{{"windowId", 1}, {"id", kPeer}, {"password", "glimmer"}, {"isRDP", rdp}},
      stop.content);
  screen->resize(stop.content->size());
  screen->show();
  views::PortForwardPage* page = screen->tabPage().page(kPeer);
  if (!page) throw std::runtime_error("no port-forward tab");
  // ffi() is tested before it is followed, since the page may exist before its session does.
  waitFor([page] { return page->ffi() && page->ffi()->ffiModel->peerInfo->isSet.value(); }, "no session");
  return *page;
}

// The stored rules of the computer go, one removal at a time.
void removeAll(views::PortForwardPage& page) {
  while (!page.rules().empty()) {
    // The loop reads front() again only once the list is shorter. Without that wait, a removal
    // still under way would be asked for a second time.
    const size_t before = page.rules().size();
    page.remove(page.rules().front().localPort);
    waitFor([&] { return page.rules().size() < before; }, "a rule stayed");
  }
}

// A loopback port nothing listens on now.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so sin_port is 0 and bind() lets the system pick an unused port; getsockname() then
  // writes the chosen one back into the same struct.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0;
  ::close(fd);
  // Thrown after the close, so a failed lookup leaves no descriptor open. A failed socket() ends
  // here too, because bind() rejects its -1.
  if (!bound) throw std::runtime_error("no free port");
  // The port is stored in network byte order. On a little-endian machine 8080 (0x1F90) would read
  // as 36895 (0x901F) without ntohs().
  return ntohs(a.sin_port);
}

}  // namespace

void addPortForwardStops(Tour& tour) {
  tour.add(QStringLiteral("port-forward-window"), QStringLiteral("no-rules"), {900, 420},
           [](TourStop& stop) { removeAll(portForwardWindow(stop, false)); });
  tour.add(QStringLiteral("port-forward-window"), QStringLiteral("rules"), {900, 420}, [](TourStop& stop) {
    views::PortForwardPage& page = portForwardWindow(stop, false);
    // Rules stored for this computer earlier would show up as well, so the list starts empty and
    // ends with the two below.
    removeAll(page);
    const struct {
      const char* host;
      const char* port;
    } rules[] = {{"", "22"}, {"127.0.0.1", "3389"}};
    for (const auto& r : rules) {
      const size_t before = page.rules().size();
      page.findChild<QLineEdit*>(QStringLiteral("localPortField"))->setText(QString::number(freePort()));
      page.findChild<QLineEdit*>(QStringLiteral("remoteHostField"))->setText(QString::fromLatin1(r.host));
      page.findChild<QLineEdit*>(QStringLiteral("remotePortField"))->setText(QString::fromLatin1(r.port));
      page.add();
      // The next pass overwrites the same three fields, so it has to wait until this rule is in
      // the list.
      waitFor([&] { return page.rules().size() > before; }, "no rule added");
    }
    // What the user is about to add next.
    page.findChild<QLineEdit*>(QStringLiteral("localPortField"))->setText(QStringLiteral("8080"));
    page.findChild<QLineEdit*>(QStringLiteral("remoteHostField"))->setText(QStringLiteral("intranet.local"));
  });
  tour.add(QStringLiteral("port-forward-window"), QStringLiteral("rdp"), {900, 420},
           [](TourStop& stop) { portForwardWindow(stop, true); });
}

}  // namespace app::tour
