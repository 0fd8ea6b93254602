/*
 * Runs a session sub-window whose tabs hold placeholder pages. The constructor shares one tab
 * controller with the context's container, puts the tab frame over it, registers the window calls
 * and finally opens the start arguments as the first tab. A later request arrives through the
 * method named by newSessionMethod and takes the same path, openFromJson. The call handlers and
 * the close button work on that one controller, so their answers follow the tabs as they stand.
 */
#include "shell/screens/desktop_session_screen.h"

#include <window_port/window_port.h>
#include <QJsonDocument>
#include <QPointer>
#include <QVBoxLayout>

#include "core/option_helpers.h"
#include "core/window_context.h"
#include "kit/widgets/refresh_wrapper.h"
#include "session/multi_window_manager.h"
#include "session/tabbar_widget.h"
#include "session/window_positions.h"
#include "shell/session_placeholder_page.h"

namespace app::desktop {

namespace {

// Remote desktop has no case of its own: it and any type not listed fall to the default.
// newSessionMethod below falls back the same way, so a new window type needs a case in both.
DesktopTabType tabTypeOf(WindowType type) {
  switch (type) {
    case WindowType::FileTransfer:
      return DesktopTabType::fileTransfer;
    case WindowType::ViewCamera:
      return DesktopTabType::viewCamera;
    case WindowType::PortForward:
      return DesktopTabType::portForward;
    case WindowType::Terminal:
      return DesktopTabType::terminal;
    default:
      return DesktopTabType::remoteScreen;
  }
}

}  // namespace

QString newSessionMethod(WindowType type) {
  switch (type) {
    case WindowType::FileTransfer:
      return QStringLiteral("new_file_transfer");
    case WindowType::ViewCamera:
      return QStringLiteral("new_view_camera");
    case WindowType::PortForward:
      return QStringLiteral("new_port_forward");
    case WindowType::Terminal:
      return QStringLiteral("new_terminal");
    default:
      return QStringLiteral("new_remote_desktop");
  }
}

DesktopSessionScreen::DesktopSessionScreen(WindowContext& ctx, WindowType type, const QJsonObject& arguments,
                                           QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_type(type),
      m_controller(std::make_shared<DesktopTabController>(tabTypeOf(type))) {
  ctx.container().put(m_controller);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DesktopTabOptions options;
  options.tabAction = addButton(ctx);
  options.selectedBorderColor = QColor(0xFF0071FFu);
  options.labelGetter = [&ctx](QString peerId) { return common::tabLabelOf(ctx, peerId); };
  // The answer is false only when the user declines, and then the tabs are untouched, because
  // clear() runs after the question. One tab closes without a question; two tabs ask if the option
  // is on; five tunnels of a port-forward window do not ask.
  options.onWindowCloseButton = [this] {
    return m_scope.run([this]() -> QCoro::Task<bool> {
      // Closing several sessions at once is asked about, unless turned off; the
      // port-forward window closes its tunnels without asking.
      if (m_type != WindowType::PortForward && m_controller->length() >= 2 &&
          common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("enable-confirm-closing-tabs"))) {
        const bool confirmed = co_await models::cancellable(closeConfirmDialog(m_ctx));
        if (!confirmed) co_return false;
      }
      m_controller->clear();
      co_return true;
    });
  };
  column->addWidget(new DesktopTab(ctx, *m_controller, options));

  utils::VelmoranMultiWindowManager& windows = ctx.winManager();
  // The argument is JSON text. Text that does not parse becomes an empty object, which
  // openFromJson ignores for want of an id; the caller gets the same empty reply either way.
  windows.setMethod(newSessionMethod(type), [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
    openFromJson(QJsonDocument::fromJson(arg.toString().toUtf8()).object());
    co_return QVariant();
  });
  // The reply tells the caller whether this window has a tab for the peer. Without one, the window
  // is neither shown nor focused.
  windows.setMethod(QStringLiteral("active_session"),
                    [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
                      const bool shown = m_controller->jumpToByKey(arg.toString());
                      if (shown) {
                        if (runner::WindowPort* port = m_ctx.host()) {
                          (void)port->show(port->windowId());
                          (void)port->focus(port->windowId());
                        }
                      }
                      co_return shown;
                    });
  windows.setMethod(QStringLiteral("active_display_session"),
                    [](QVariant, int) -> QCoro::Task<runner::Reply> { co_return false; });
  // Tab keys are peer ids, so two tabs answer "111,222" and a window without tabs answers an empty
  // string.
  windows.setMethod(QStringLiteral("get_remote_list"), [this](QVariant, int) -> QCoro::Task<runner::Reply> {
    co_return m_controller->keys().join(QLatin1Char(','));
  });
  windows.setMethod(QStringLiteral("remote_window_coords"),
                    [](QVariant, int) -> QCoro::Task<runner::Reply> { co_return QVariant(); });
  windows.setMethod(QStringLiteral("set_fullscreen"),
                    [this](QVariant arg, int) -> QCoro::Task<runner::Reply> {
                      // Text other than "true" leaves full screen, an empty argument included.
                      m_ctx.stateGlobal().setFullscreen(arg.toString() == QLatin1String("true"));
                      co_return QVariant();
                    });
  windows.setMethod(QStringLiteral("rebuild"), [this](QVariant, int) -> QCoro::Task<runner::Reply> {
    if (auto* wrapper = common::RefreshWrapper::current(m_ctx)) wrapper->rebuild();
    co_return QVariant();
  });
  // Comes last so that the tab frame and the handlers exist before the first tab is added.
  openFromJson(arguments);
}

void DesktopSessionScreen::openFromJson(const QJsonObject& request) {
  const QString peerId = request.value(QStringLiteral("id")).toString();
  if (peerId.isEmpty()) return;
  // Must be read before add(): afterwards the length is no longer 0 and the first tab could not be
  // told from later ones.
  const bool firstTab = m_controller->length() == 0;
  auto tab = std::make_shared<TabInfo>();
  // The peer id serves as the key, which is what "active_session" looks up and "get_remote_list"
  // returns.
  tab->key = tab->label = peerId;
  tab->page = sessionPlaceholderPage(m_ctx, m_type, peerId);
  m_controller->add(tab);
  if (runner::WindowPort* port = m_ctx.host()) {
    const int self = port->windowId();
    (void)port->setTitle(self, common::getWindowNameWithId(m_ctx, peerId, m_type));
    // A remote-desktop window shows itself; the main window shows the others.
    if (m_type == WindowType::RemoteDesktop && !firstTab) {
      (void)port->show(self);
      (void)port->focus(self);
    }
  }
}

}  // namespace app::desktop
