// A session window's tab frame: three peers, more tabs than fit, and the
// question before several sessions close; until the session pages exist.
#include <QJsonObject>

#include "desktop/screen/desktop_session_screen.h"
#include "desktop/widgets/tabbar_widget.h"
#include "models/detached_task.h"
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
  // Too many tabs for the bar: the drop-down lists the ones out of view.
  tour.add(QStringLiteral("session-window"), QStringLiteral("hidden-tabs"), {760, 420}, [](TourStop& stop) {
    auto* screen = new desktop::DesktopSessionScreen(stop.ctx, WindowType::FileTransfer,
                                                     QJsonObject{{"id", "100200300"}}, stop.content);
    for (const char* id : {"123456789", "987654321", "555000111", "444555666", "777888999"})
      screen->openFromJson(QJsonObject{{"id", id}});
    screen->controller().jumpTo(2);
    screen->resize(stop.content->size());
    screen->show();
  });
  tour.add(QStringLiteral("session-window"), QStringLiteral("close-confirm"), {900, 560}, [](TourStop& stop) {
    auto* screen = new desktop::DesktopSessionScreen(stop.ctx, WindowType::RemoteDesktop,
                                                     QJsonObject{{"id", "123456789"}}, stop.content);
    screen->openFromJson(QJsonObject{{"id", "987654321"}});
    screen->resize(stop.content->size());
    screen->show();
    models::detachLogged(
        [](WindowContext& ctx) -> QCoro::Task<void> { co_await desktop::closeConfirmDialog(ctx); }(stop.ctx),
        "Tour", "close confirmation");
  });
}

}  // namespace app::tour
