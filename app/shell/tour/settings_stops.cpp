// The Settings tab of the main window in the tour: each page, the shortcuts
// card off and on, the shortcuts page pushed over General, a terminal switch
// fixed by the configuration, the account signed in, and a page blocked while
// a peer controls this computer.
#include <dlfcn.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include "core/bridge/velmoran_impl.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/home/view/desktop_tab_page.h"
#include "features/settings/view/desktop_setting_page.h"
#include "features/settings/view/page_body.h"
#include "features/settings/view/settings_card.h"
#include "kit/tab_controller.h"
#include "session/peer_tab_model.h"
#include "session/user_model.h"
#include "shell/tour/tour.h"

namespace app::tour {

namespace {

using models::SettingsTabKey;

constexpr QSize kSettingsSize{1100, 700};

// Lets the core's answers to the pages' first reads arrive.
void settle() {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The stand-in core's test control, when the core in this process has it.
void configureCore(QObject* owner, const char* json) {
  using Configure = bool (*)(const char*);
  if (auto configure = reinterpret_cast<Configure>(dlsym(RTLD_DEFAULT, "standin_configure"))) configure(json);
  QObject::connect(owner, &QObject::destroyed, [] {
    using Reset = void (*)();
    if (auto reset = reinterpret_cast<Reset>(dlsym(RTLD_DEFAULT, "standin_reset"))) reset();
  });
}

void shortcutsEnabled(WindowContext& ctx, bool on) {
  QCoro::waitFor(ctx.bind().mainSetLocalOption(
      QStringLiteral("keyboard-shortcuts"),
      on ? QStringLiteral(R"({"enabled":true,"pass_through":false,"bindings":[]})")
         : QStringLiteral(R"({"enabled":false,"bindings":[]})")));
}

// The main window with its Settings tab open at `key`.
settings::DesktopSettingPage* settingsAt(TourStop& stop, SettingsTabKey key) {
  auto* layout = new QVBoxLayout(stop.content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tabs = new desktop::DesktopTabPage(stop.ctx);
  layout->addWidget(tabs);
  settings::installSettingsHooks(stop.ctx);
  settings::DesktopSettingPage::switch2page(stop.ctx, key);
  auto* page =
      qobject_cast<settings::DesktopSettingPage*>(tabs->controller().widget(QStringLiteral("Settings")));
  settle();
  return page;
}

}  // namespace

void addSettingsStops(Tour& tour) {
  const QString w = QStringLiteral("settings");
  tour.add(w, QStringLiteral("general"), kSettingsSize, [](TourStop& stop) {
    shortcutsEnabled(stop.ctx, true);
    settingsAt(stop, SettingsTabKey::general);
  });
  tour.add(w, QStringLiteral("general-shortcuts-off"), kSettingsSize, [](TourStop& stop) {
    shortcutsEnabled(stop.ctx, false);
    settingsAt(stop, SettingsTabKey::general);
  });
  tour.add(w, QStringLiteral("shortcuts-page"), kSettingsSize, [](TourStop& stop) {
    shortcutsEnabled(stop.ctx, true);
    settings::DesktopSettingPage* page = settingsAt(stop, SettingsTabKey::general);
    if (!page) return;
    if (auto* row = page->findChild<common::ShortcutsConfigureRow*>()) row->click();
  });
  tour.add(w, QStringLiteral("security"), kSettingsSize,
           [](TourStop& stop) { settingsAt(stop, SettingsTabKey::safety); });
  tour.add(w, QStringLiteral("display"), kSettingsSize,
           [](TourStop& stop) { settingsAt(stop, SettingsTabKey::display); });
  tour.add(w, QStringLiteral("display-fixed-switch"), kSettingsSize, [](TourStop& stop) {
    configureCore(stop.content, R"({"fixed":["allow-terminal-clipboard-write"]})");
    settingsAt(stop, SettingsTabKey::display);
  });
  tour.add(w, QStringLiteral("account"), kSettingsSize,
           [](TourStop& stop) { settingsAt(stop, SettingsTabKey::account); });
  tour.add(w, QStringLiteral("account-signed-in"), kSettingsSize, [](TourStop& stop) {
    models::PeerLists::of(stop.ctx).user.userName = QStringLiteral("ana");
    settingsAt(stop, SettingsTabKey::account);
  });
  tour.add(w, QStringLiteral("blocked"), kSettingsSize, [](TourStop& stop) {
    settings::DesktopSettingPage* page = settingsAt(stop, SettingsTabKey::safety);
    if (auto* blocked = page ? page->blockedPage(SettingsTabKey::safety) : nullptr)
      blocked->block()->blocked = true;
  });
}

}  // namespace app::tour
