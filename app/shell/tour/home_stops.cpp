// The main window's home page in the tour: the base face with this device's ID
// and the connection page, the menu of connection kinds, an installation that
// only makes outgoing connections, and the set-password dialog.
#include <dlfcn.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/window_context.h"
#include "features/home/model/all_peers_loader.h"
#include "features/home/view/connection_page.h"
#include "features/home/view/desktop_home_page.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/home/view/id_suggestions.h"
#include "features/home/view/install_page.h"
#include "features/home/view/set_password_dialog.h"
#include "kit/widgets/id_field.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

constexpr QSize kHomeSize{1100, 700};

template <class Pred>
void waitFor(Pred done) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The stand-in core's test control, when the core in this process has it: the
// tour shows kinds of installation the default fixture is not.
void answer(const char* json) {
  using Configure = bool (*)(const char*);
  if (auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure"))) configure(json);
}

void resetAnswers(QObject* owner) {
  QObject::connect(owner, &QObject::destroyed, [] {
    using Reset = void (*)();
    if (auto reset = reinterpret_cast<Reset>(dlsym(RTLD_DEFAULT, "standin_reset"))) reset();
  });
}

desktop::DesktopHomePage* homePage(TourStop& stop) {
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tabs = new desktop::DesktopTabPage(stop.ctx);
  layout->addWidget(tabs);
  auto* home = tabs->findChild<desktop::DesktopHomePage*>();
  // The first polls fill the ID and the one-time password.
  waitFor([home] { return home && home->idField() && !home->idField()->text().isEmpty(); });
  return home;
}

}  // namespace

void addHomeStops(Tour& tour) {
  const QString w = QStringLiteral("home");
  tour.add(w, QStringLiteral("base"), kHomeSize, [](TourStop& stop) {
    desktop::DesktopHomePage* home = homePage(stop);
    if (auto* page = home->connectionPage()) {
      page->field()->setFocus();
      page->field()->setText(QStringLiteral("123 456 789"));
    }
  });
  tour.add(w, QStringLiteral("suggestions"), kHomeSize, [](TourStop& stop) {
    desktop::DesktopHomePage* home = homePage(stop);
    desktop::ConnectionPage* page = home->connectionPage();
    if (!page) return;
    page->field()->clear();
    // The list shows while the field has the focus, which only an active window gives.
    page->window()->activateWindow();
    QApplication::setActiveWindow(page->window());
    page->field()->setFocus();
    // The recent and discovered peers arrive from the core after the focus asks for them.
    waitFor([page] { return !page->peersLoader().peers().empty(); });
    page->field()->setText(QStringLiteral("1"));
    waitFor([page] { return !page->suggestionList()->tiles().isEmpty(); });
  });
  tour.add(w, QStringLiteral("connection-kinds"), kHomeSize, [](TourStop& stop) {
    desktop::DesktopHomePage* home = homePage(stop);
    if (auto* page = home->connectionPage()) {
      page->inlineMenus = true;
      page->kindsButton()->click();
    }
  });
  tour.add(w, QStringLiteral("outgoing-only"), kHomeSize, [](TourStop& stop) {
    answer(R"({"answers":{"is_outgoing_only":{"value":true}}})");
    resetAnswers(stop.content);
    homePage(stop);
  });
  tour.add(w, QStringLiteral("set-password"), kHomeSize, [](TourStop& stop) {
    homePage(stop);
    desktop::widgets::setPasswordDialog(stop.ctx);
    QLineEdit* field = nullptr;
    waitFor([&] {
      auto* password = stop.content->findChild<QWidget*>(QStringLiteral("password"));
      field = password ? password->findChild<QLineEdit*>() : nullptr;
      return field != nullptr;
    });
    if (field) field->setText(QStringLiteral("glimmer7"));
  });
  tour.add(w, QStringLiteral("card-update"), kHomeSize, [](TourStop& stop) {
    answer(
        R"({"answers":{"main_uri_prefix_sync":{"value":"velmoran://"},"main_get_new_version":{"value":"1.4.2"}}})");
    resetAnswers(stop.content);
    stop.ctx.stateGlobal().updateUrl = QStringLiteral("https://downloads.invalid/1.4.2");
    homePage(stop);
  });
  tour.add(w, QStringLiteral("card-permission"), kHomeSize, [](TourStop& stop) {
    answer(R"({"answers":{"main_is_can_screen_recording":{"value":false}}})");
    resetAnswers(stop.content);
    homePage(stop);
  });
  tour.add(w, QStringLiteral("incoming-only"), QSize(420, 560), [](TourStop& stop) {
    answer(R"({"answers":{"is_incoming_only":{"value":true},"main_is_installed_daemon":{"value":true}}})");
    resetAnswers(stop.content);
    homePage(stop);
  });
  tour.add(QStringLiteral("install"), QStringLiteral("page"), QSize(800, 600), [](TourStop& stop) {
    auto* layout = new QVBoxLayout(stop.content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new desktop::InstallPage(stop.ctx));
  });
}

}  // namespace app::tour
