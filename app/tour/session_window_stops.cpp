// A session window's tab frame with three peers, until the session pages exist.
#include <QJsonObject>

#include "desktop/screen/desktop_session_screen.h"
#include "tour/tour.h"
#include "window_context.h"

namespace app::tour {

void addSessionWindowStops(Tour& tour) {
  tour.add(QStringLiteral("session-window"), QStringLiteral("three-tabs"), {1100, 680}, [](TourStop& stop) {
    auto* screen = new desktop::DesktopSessionScreen(stop.ctx, WindowType::RemoteDesktop,
                                                     QJsonObject{{"id", "123456789"}}, stop.content);
    screen->openFromJson(QJsonObject{{"id", "987654321"}});
    screen->openFromJson(QJsonObject{{"id", "555000111"}});
    screen->controller().jumpTo(1);
    screen->resize(stop.content->size());
    screen->show();
  });
}

}  // namespace app::tour
