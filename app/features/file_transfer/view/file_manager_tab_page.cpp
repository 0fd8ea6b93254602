/*
 * Keeps the tabs of one file-transfer window in step with the window itself. Tabs arrive from the
 * start parameters or from a call by another window, and both ways go through addTab, which keeps
 * one tab per id. The controller is the shared state: its callbacks set the window title on
 * selection and close the window after the last removal. Closing by a tab's button or the window's
 * button first passes through questions that the user can cancel, while "onDestroy" clears the
 * tabs without asking.
 */
#include "features/file_transfer/view/file_manager_tab_page.h"

#include <window_port/window_port.h>
#include <QPointer>
#include <QVBoxLayout>

#include "core/consts.h"
#include "core/dependency_container.h"
#include "core/option_helpers.h"
#include "core/window_context.h"
#include "features/file_transfer/log.h"
#include "features/file_transfer/view/page_rules.h"
#include "kit/msgbox.h"
#include "kit/tab_controller.h"
#include "kit/theme.h"
#include "session/model.h"
#include "session/multi_window_manager.h"
#include "session/session_hooks.h"
#include "session/tabbar_widget.h"
#include "session/window_positions.h"

namespace app::views {

namespace {

using desktop::DesktopTabController;

// Lets code that knows only the container close a tab by peer id. The weak pointer means this
// object doesn't keep the controller alive, and a request that comes after the controller is gone
// does nothing.
class FileTabCloser : public common::ConnectionCloser {
 public:
  explicit FileTabCloser(std::weak_ptr<DesktopTabController> controller)
      : m_controller(std::move(controller)) {}
  void closeConnection(const std::optional<QString>& peerId) override {
    if (auto c = m_controller.lock()) c->closeBy(peerId);
  }

 private:
  std::weak_ptr<DesktopTabController> m_controller;
};

}  // namespace

FileManagerTabPage::FileManagerTabPage(WindowContext& ctx, QJsonObject params, PageDialogsFactory makeDialogs,
                                       QWidget* parent)
    : QWidget(parent),
      m_ctx(ctx),
      m_params(std::move(params)),
      m_makeDialogs(std::move(makeDialogs)),
      m_controller(std::make_shared<DesktopTabController>(models::DesktopTabType::fileTransfer)) {
  setObjectName(QStringLiteral("fileManagerTabPage"));
  ctx.container().put(m_controller);
  ctx.container().put<common::ConnectionCloser>(std::make_shared<FileTabCloser>(m_controller));
  // This callback and the next capture the bare page pointer, while the controller is shared with
  // the container, so the destructor must reset both.
  m_controller->onSelected = [this](QString key) {
    if (runner::WindowPort* port = m_ctx.host())
      (void)port->setTitle(windowId(), common::getWindowNameWithId(m_ctx, key, WindowType::FileTransfer));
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
  frame->setObjectName(QStringLiteral("fileTransferFrame"));
  frame->setStyleSheet(QStringLiteral("QWidget#fileTransferFrame{border:1px solid %1;}")
                           .arg(ctx.theme().color().border.name(QColor::HexArgb)));
  column->addWidget(frame);

  // The selection and removal callbacks are set by now, so they already cover the first tab.
  // Without a string "id" the window starts with no tab.
  if (m_params.value(QStringLiteral("id")).isString()) addTab(m_params);
  installMethods();
  // The zero delay puts the restore off until the event loop runs, after this constructor has
  // returned.
  m_scope.singleShot(std::chrono::milliseconds(0), [this] {
    m_scope.start(
        [this]() -> QCoro::Task<void> {
          co_await common::restoreWindowPosition(m_ctx, WindowType::FileTransfer, windowId());
        },
        "FileTransfer", "restoring the window position");
  });
}

FileManagerTabPage::~FileManagerTabPage() {
  // Cleared before the pages are deleted, so that nothing in the teardown can call back into this
  // object, for example to close the window through onRemoveId.
  m_controller->onRemoved = nullptr;
  m_controller->onSelected = nullptr;
  // The pages go with their tabs, before the window's services.
  for (const auto& tab : m_controller->tabs()) delete tab->page.data();
  if (m_ctx.container().find<common::ConnectionCloser>())
    m_ctx.container().remove<common::ConnectionCloser>();
}

int FileManagerTabPage::windowId() const {
  // A missing or non-numeric "windowId" gives -1.
  return m_params.value(QStringLiteral("windowId")).toInt(-1);
}

FileManagerPage* FileManagerTabPage::page(const QString& key) const {
  return fileManagerPageOf(m_controller->widget(key));
}

void FileManagerTabPage::addTab(const QJsonObject& args) {
  // A missing or non-string id becomes an empty string here, and the call then adds nothing.
  const QString id = args.value(QStringLiteral("id")).toString();
  if (id.isEmpty()) return;
  if (m_controller->indexOf(id) >= 0) {
    // The open tab keeps its session; the call's password and files are not used.
    m_controller->jumpTo(m_controller->indexOf(id));
    return;
  }
  FileManagerPageOptions options = FileManagerPageOptions::fromJson(args);
  options.tabController = m_controller.get();
  options.makeDialogs = m_makeDialogs;
  auto tab = std::make_shared<desktop::TabInfo>();
  tab->key = id;
  tab->label = id;
  tab->selectedIcon = QStringLiteral("file_copy");
  tab->unselectedIcon = QStringLiteral("file_copy");
  tab->closable = true;
  tab->page = new FileManagerPage(m_ctx, std::move(options));
  // The id is captured by value because the question is answered later, when addTab has long
  // returned. The tab is closed by id, not by index, since positions may have shifted meanwhile.
  tab->onTabCloseButton = [this, id] {
    m_scope.start(
        [this, id]() -> QCoro::Task<void> {
          if (!co_await tabCloseCancelled(id)) m_controller->closeBy(id);
        },
        "FileTransfer", "closing a tab");
  };
  m_controller->add(tab);
}

QCoro::Task<bool> FileManagerTabPage::tabCloseCancelled(QString key) {
  return m_scope.run([this, key]() -> QCoro::Task<bool> {
    FileManagerPage* p = page(key);
    if (!p || !p->ffi()) {
      qCWarning(lcFileTransfer).noquote() << "Failed to show audit dialog: no session of tab " + key;
      // With no session there is nobody to ask, and false means "not cancelled", so the close goes
      // ahead.
      co_return false;
    }
    auto ask = p->ffi()->dialogManager().connEndNote(QString(), QString(), QString());
    co_return co_await std::move(ask);
  });
}

void FileManagerTabPage::onRemoveId() {
  // With two tabs open, removing one leaves a length of 1 and the window stays; removing the other
  // gives 0 and closes it.
  if (m_controller->length() > 0) return;
  if (runner::WindowPort* port = m_ctx.host()) (void)port->close(windowId());
}

QCoro::Task<bool> FileManagerTabPage::handleWindowCloseButton() {
  return m_scope.run([this]() -> QCoro::Task<bool> {
    const int count = m_controller->length();
    // The count is tested first, so front() is never reached on an empty list. Cancelling the note
    // keeps both the tab and the window.
    if (count == 1 && co_await tabCloseCancelled(m_controller->tabs().front()->key)) co_return false;
    if (count <= 1) {
      m_controller->clear();
      co_return true;
    }
    // Reached with two or more tabs. If the option is off, confirmed stays true and they close
    // unasked; if it is on and the user declines three open tabs, all three stay and the result is
    // false.
    bool confirmed = true;
    if (common::mainGetLocalBoolOptionSync(m_ctx, QStringLiteral("enable-confirm-closing-tabs")))
      confirmed = co_await desktop::closeConfirmDialog(m_ctx);
    if (confirmed) m_controller->clear();
    co_return confirmed;
  });
}

void FileManagerTabPage::installMethods() {
  utils::VelmoranMultiWindowManager& windows = m_ctx.winManager();
  // The handlers are held by the window manager and may be called after this page is destroyed.
  // The guarded pointer then reads null and the caller gets a "window gone" error.
  QPointer<FileManagerTabPage> self(this);
  auto method = [&windows, self](const QString& name,
                                 std::function<void(FileManagerTabPage&, const QVariant&)> work) {
    windows.setMethod(name, [self, name, work](QVariant arg, int caller) -> QCoro::Task<runner::Reply> {
      if (!self)
        co_return tl::unexpected(runner::ChannelError{QString::fromLatin1(runner::kWindowGone), name, {}});
      qCDebug(lcFileTransfer).noquote() << "[FileTransfer] call " + name + " from window " +
                                               QString::number(caller) + " to " +
                                               QString::number(self->windowId());
      // There is no suspension between the check of self and this call, so the page can't vanish
      // in between. The caller gets an empty success reply even when the work rejected its
      // argument.
      work(*self, arg);
      co_return QVariant();
    });
  };
  method(QStringLiteral("new_file_transfer"), [](FileManagerTabPage& page, const QVariant& arg) {
    const std::optional<QJsonObject> args = newFileTransferArguments(arg.toString());
    if (!args) {
      qCWarning(lcFileTransfer).noquote()
          << "[FileTransfer] new_file_transfer: the argument is no JSON object "
             "with an id";
      return;
    }
    // Raising the window is started in the page's scope and not awaited, so adding the tab doesn't
    // depend on its outcome.
    page.m_scope.start([&page] { return page.m_ctx.winManager().windowOnTop(page.windowId()); },
                       "FileTransfer", "windowOnTop");
    page.addTab(*args);
  });
  method(QStringLiteral("onDestroy"),
         [](FileManagerTabPage& page, const QVariant&) { page.m_controller->clear(); });
  method(QStringLiteral("rebuild"),
         [](FileManagerTabPage& page, const QVariant&) { common::reloadCurrentWindow(page.m_ctx); });
}

}  // namespace app::views
