/*
 * Opens extra tabs for one QuickSupport session, one for each display other than the one its own
 * tab shows. The entry point checks the session, settles which display the main tab keeps, and
 * then adds a tab for each remaining index whose key is not yet in the controller. Each added tab
 * gets a new session id attached to the existing peer connection, and its callbacks hold only weak
 * pointers to the page and controller.
 */
#include "features/remote_desktop/view/quick_support_monitors.h"

#include <QPointer>
#include <QUuid>

#include "core/bridge/velmoran_impl.h"
#include "core/window_context.h"
#include "features/remote_desktop/log.h"
#include "features/remote_desktop/model/toolbar_model.h"
#include "features/remote_desktop/view/audit_note_dialog.h"
#include "features/remote_desktop/view/remote_page.h"
#include "kit/tab_controller.h"
#include "session/cached_peer_data.h"
#include "session/ffi_model.h"
#include "session/model.h"
#include "session/peer_info.h"

namespace app::desktop {

// The display number is added as a query parameter, so a key that already has a query is extended
// with "&": "123" and display 1 give "123?glimmerstead-monitor=1". The key must come out the same
// for the same display, as it is how an existing tab is found.
QString quickSupportMonitorTabKey(const QString& peerText, int display) {
  const QChar joiner = peerText.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
  return peerText + joiner + QStringLiteral("glimmerstead-monitor=") + QString::number(display);
}

namespace {

void addMonitorTab(models::FFI& session, DesktopTabController& tabs, int windowId, const QString& key,
                   int display) {
  WindowContext& ctx = session.context();
  const QUuid sessionId = QUuid::createUuid();
  const QString error = ctx.bind().sessionAddExistedSync(session.id, sessionId, QList<int>{display}, false);
  // On failure no tab is added, so the key stays free and a later run tries this display again.
  if (!error.isEmpty()) {
    qCWarning(lcRemoteDesktop).noquote()
        << QStringLiteral("[Remote Page] Could not open display %1 of %2: %3").arg(display).arg(key, error);
    return;
  }
  // The state is stored under the tab's key, which the page is also built with; the peer's real id
  // travels separately in nativePeerId.
  models::ConnectionTypeState::init(ctx.container(), key);
  RemotePageOptions o;
  o.nativePeerId = session.id;
  o.sessionId = sessionId;
  o.attachedSession = true;
  o.quickSupport = true;
  o.tabWindowId = windowId;
  o.display = display;
  o.displays = QList<int>{display};
  o.initialPeerData = session.ffiModel->cachedPeerData();
  auto* page = new RemotePage(ctx, key, std::make_unique<models::ToolbarState>(ctx), std::move(o), &tabs);
  auto tab = std::make_shared<TabInfo>();
  tab->key = key;
  tab->label = key;
  tab->selectedIcon = QStringLiteral("desktop_windows");
  tab->unselectedIcon = QStringLiteral("desktop_windows");
  tab->closable = true;
  tab->page = page;
  QPointer<RemotePage> weak(page);
  QPointer<DesktopTabController> controller(&tabs);
  // The page may already be deleted when the tab is released, hence the weak pointer.
  tab->onRelease = [weak] {
    if (!weak) return;
    weak->releaseUnopenedSession();
    weak->dispose();
  };
  // The current display is filled in only once the page has started; before that only the display
  // the tab was created for is known.
  tab->shownDisplay = [weak, display]() -> ShownDisplay {
    ShownDisplay shown;
    shown.created = display;
    if (weak && weak->started()) shown.current = weak->currentDisplay();
    return shown;
  };
  tab->onTabCloseButton = [&ctx, controller, key] {
    ctx.scope().start(
        [controller, key]() -> QCoro::Task<void> {
          if (!controller) co_return;
          const bool cancelled =
              co_await widgets::desktopTryShowTabAuditDialogCloseCancelled(key, *controller);
          // The controller is tested again because it may have been destroyed while the dialog was
          // awaited.
          if (!cancelled && controller) controller->closeBy(key);
        },
        "Remote Page", "closing a display tab");
  };
  tabs.add(tab, false);
}

}  // namespace

void addQuickSupportMonitorTabs(models::FFI& session, DesktopTabController& tabs, int windowId) {
  models::FfiModel& model = *session.ffiModel;
  const models::PeerInfo& info = *model.peerInfo;
  const QList<models::Display> displays = info.displays.value();
  const QString peerText = session.id;
  if (session.closed || !model.quickSupport || !info.supportsMultiUiSession || tabs.indexOf(peerText) < 0 ||
      displays.size() < 2)
    return;
  // An index outside the list, such as -1, falls back to display 0. With three displays and
  // current -1, the main tab is switched to display 0 and tabs are added for 1 and 2.
  const int current = info.currentDisplay;
  const int primary = current >= 0 && current < displays.size() ? current : 0;
  if (primary != current)
    session.scope().start([&model, primary] { return model.openMonitorInTheSameTab(primary, true, false); },
                          "Remote Page", "showing the primary display");
  for (int i = 0; i < displays.size(); ++i) {
    if (i == primary) continue;
    const QString key = quickSupportMonitorTabKey(peerText, i);
    if (tabs.indexOf(key) >= 0) continue;
    addMonitorTab(session, tabs, windowId, key, i);
  }
  tabs.jumpToByKey(peerText);
}

}  // namespace app::desktop
