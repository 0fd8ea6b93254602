/*
 * Builds the port-forward window's content around one shared tab controller, with each tab keyed
 * by the computer's id. A tab comes from the start parameters or from a later "new_port_forward"
 * call; both go through addTab, which makes the page and hands it to the controller. The
 * controller reports back through two callbacks: a selection sets the window title, and a removal
 * closes the window once no tab is left. Those callbacks hold a bare this, so the destructor takes
 * them off before it deletes the pages.
 */
#include "features/port_forward/view/port_forward_tab_page.h"

#include <window_port/window_port.h>
#include <QJsonDocument>
#include <QPointer>
#include <QVBoxLayout>

#include "core/consts.h"
#include "core/dependency_container.h"
#include "core/window_context.h"
#include "features/port_forward/log.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "session/multi_window_manager.h"
#include "session/session_hooks.h"
#include "session/tabbar_widget.h"
#include "session/window_positions.h"

namespace app::views {

namespace {

using desktop::DesktopTabController;

// Closes tabs for callers that know the ConnectionCloser interface alone. The weak pointer keeps
// this object from prolonging the controller's life; once the controller is gone, a call does
// nothing.
class PortForwardTabCloser : public common::ConnectionCloser {
 public:
  explicit PortForwardTabCloser(std::weak_ptr<DesktopTabController> controller)
      : m_controller(std::move(controller)) {}
  void closeConnection(const std::optional<QString>& peerId) override {
    if (auto c = m_controller.lock()) c->closeBy(peerId);
  }

 private:
  std::weak_ptr<DesktopTabController> m_controller;
};

// Absent and mistyped values both become nullopt, while false and an empty text stay real values,
// so the page options can tell "not given" from "given as false".
template <class T>
std::optional<T> member(const QJsonObject& o, const char* key);
template <>
std::optional<QString> member(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? std::optional(v.toString()) : std::nullopt;
}
template <>
std::optional<bool> member(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isBool() ? std::optional(v.toBool()) : std::nullopt;
}

}  // namespace

// The JSON kinds are checked strictly: an isRDP of 1 is refused because it is no boolean. An empty
// id passes here and is dropped later by addTab.
std::optional<QJsonObject> newPortForwardArguments(const QString& json) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const QJsonObject args = doc.object();
  if (!args.value(QStringLiteral("id")).isString() || !args.value(QStringLiteral("isRDP")).isBool())
    return std::nullopt;
  return args;
}

PortForwardTabPage::PortForwardTabPage(WindowContext& ctx, QJsonObject params, PortForwardUiFactory makeUi,
                                       QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_params(std::move(params)),
      m_isRDP(m_params.value(QStringLiteral("isRDP")).toBool(false)),
      m_makeUi(std::move(makeUi)),
      m_controller(std::make_shared<DesktopTabController>(models::DesktopTabType::portForward)) {
  setObjectName(QStringLiteral("portForwardTabPage"));
  ctx.container().put(m_controller);
  ctx.container().put<common::ConnectionCloser>(std::make_shared<PortForwardTabCloser>(m_controller));
  m_controller->onSelected = [this](QString key) {
    if (runner::WindowPort* port = m_ctx.host())
      (void)port->setTitle(windowId(), common::getWindowNameWithId(m_ctx, key, WindowType::PortForward));
  };
  m_controller->onRemoved = [this](int, QString) { onRemoveId(); };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  desktop::DesktopTabOptions options;
  options.tabAction = desktop::addButton(ctx);
  options.selectedBorderColor = ctx.theme().tokens().primary;
  options.labelGetter = [&ctx](QString peerId) { return common::tabLabelOf(ctx, peerId); };
  options.onWindowCloseButton = [this] { return handleWindowCloseButton(); };
  auto* frame = new desktop::DesktopTab(ctx, *m_controller, options);
  frame->setObjectName(QStringLiteral("portForwardFrame"));
  frame->setStyleSheet(QStringLiteral("QWidget#portForwardFrame{border:1px solid %1;}")
                           .arg(ctx.theme().color().border.name(QColor::HexArgb)));
  column->addWidget(frame);

  if (m_params.value(QStringLiteral("id")).isString()) addTab(m_params, m_isRDP);
  installMethods();
  // The zero delay restores the position from the event loop, after the constructor has returned.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    m_scope.start(
        [this]() -> QCoro::Task<void> {
          co_await common::restoreWindowPosition(m_ctx, WindowType::PortForward, windowId());
        },
        "Port Forward", "restoring the window position");
  });
}

// The callbacks come off first: with onRemoved still set, a removal during teardown would reach
// onRemoveId and ask the host to close the window.
PortForwardTabPage::~PortForwardTabPage() {
  m_controller->onRemoved = nullptr;
  m_controller->onSelected = nullptr;
  // The pages go with their tabs, before the window's services.
  for (const auto& tab : m_controller->tabs()) delete tab->page.data();
  if (m_ctx.container().find<common::ConnectionCloser>())
    m_ctx.container().remove<common::ConnectionCloser>();
}

int PortForwardTabPage::windowId() const {
  return m_params.value(QStringLiteral("windowId")).toInt(-1);
}

PortForwardPage* PortForwardTabPage::page(const QString& key) const {
  return portForwardPageOf(m_controller->widget(key));
}

// A second request for an open computer changes nothing, even when it asks for the other mode or
// brings a new password. The mode comes from the isRDP parameter; the value inside args is not
// read here.
void PortForwardTabPage::addTab(const QJsonObject& args, bool isRDP) {
  const QString id = args.value(QStringLiteral("id")).toString();
  if (id.isEmpty()) return;
  if (m_controller->indexOf(id) >= 0) {
    qCDebug(lcPortForward).noquote() << "port forward " + id + " exists";
    return;
  }
  PortForwardPageOptions options;
  options.id = id;
  options.password = member<QString>(args, "password");
  options.isSharedPassword = member<bool>(args, "isSharedPassword");
  options.forceRelay = member<bool>(args, "forceRelay");
  options.connToken = member<QString>(args, "connToken");
  options.isRDP = isRDP;
  options.tabController = m_controller.get();
  options.makeUi = m_makeUi;
  auto tab = std::make_shared<desktop::TabInfo>();
  tab->key = id;
  tab->label = id;
  tab->selectedIcon = QStringLiteral("forward");
  tab->unselectedIcon = QStringLiteral("forward");
  tab->closable = true;
  auto* page = new PortForwardPage(m_ctx, std::move(options));
  tab->page = page;
  // The tab entry may outlive the widget, so onRelease holds a QPointer and skips dispose when the
  // page is already deleted.
  QPointer<PortForwardPage> weak(page);
  tab->onRelease = [weak] {
    if (weak) weak->dispose();
  };
  m_controller->add(tab);
}

void PortForwardTabPage::onRemoveId() {
  if (m_controller->length() > 0) return;
  if (runner::WindowPort* port = m_ctx.host()) (void)port->close(windowId());
}

QCoro::Task<bool> PortForwardTabPage::handleWindowCloseButton() {
  m_controller->clear();
  co_return true;
}

// The window manager can hold a handler longer than this page lives. Each handler therefore
// captures a QPointer and checks it at call time, answering kWindowGone when the page is gone.
void PortForwardTabPage::installMethods() {
  utils::VelmoranMultiWindowManager& windows = m_ctx.winManager();
  QPointer<PortForwardTabPage> self(this);
  auto method = [&windows, self](const QString& name,
                                 std::function<void(PortForwardTabPage&, const QVariant&)> work) {
    windows.setMethod(name, [self, name, work](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
      if (!self)
        co_return tl::unexpected(runner::ChannelError{QString::fromLatin1(runner::kWindowGone), name, {}});
      qCDebug(lcPortForward).noquote() << "[Port Forward] call " + name + " with args " + arg.toString() +
                                              " from window " + QString::number(caller);
      // Nothing suspends between the check of self and this call, so the reference is valid. The
      // reply is an empty QVariant whatever the work did; a refused argument shows up in the log
      // alone.
      work(*self, arg);
      co_return QVariant();
    });
  };
  method(QStringLiteral("new_port_forward"), [](PortForwardTabPage& page, const QVariant& arg) {
    const std::optional<QJsonObject> args = newPortForwardArguments(arg.toString());
    if (!args) {
      qCWarning(lcPortForward).noquote()
          << "[Port Forward] new_port_forward: the argument is no JSON object with an id and a boolean isRDP";
      return;
    }
    // Not awaited, so the tab is added without waiting for the window to be raised. The task runs
    // in the page's own scope because it uses page.
    page.m_scope.start([&page] { return page.m_ctx.winManager().windowOnTop(page.windowId()); },
                       "Port Forward", "windowOnTop");
    page.addTab(*args, args->value(QStringLiteral("isRDP")).toBool());
  });
  method(QStringLiteral("onDestroy"),
         [](PortForwardTabPage& page, const QVariant&) { page.m_controller->clear(); });
  method(QStringLiteral("rebuild"),
         [](PortForwardTabPage& page, const QVariant&) { common::reloadCurrentWindow(page.m_ctx); });
}

}  // namespace app::views
