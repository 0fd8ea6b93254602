// TerminalTabPage: the terminal window's tabs, one per terminal (several per
// peer, sharing the peer's session). It numbers new terminals, restores those
// the peer kept, decides whether closing a tab also closes the remote
// terminal, offers the keys and the tab menu, answers the other windows' calls
// and owns the clipboard notice.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_scope.h"
#include "features/terminal/model/terminal_clipboard.h"
#include "features/terminal/model/terminal_connection_manager.h"

namespace app {
class WindowContext;
}
namespace app::common {
class MenuEntryBase;
class NotificationOverlay;
}  // namespace app::common

namespace app::desktop {

class DesktopTabController;
class TerminalPage;

struct TerminalTabKey {
  QString peerId;
  int terminalId = 0;
};

class TerminalTabPage : public QWidget {
  Q_OBJECT
 public:
  TerminalTabPage(WindowContext& ctx, const QJsonObject& params, QWidget* parent = nullptr);
  ~TerminalTabPage() override;

  DesktopTabController& controller() const { return *m_controller; }
  common::NotificationOverlay& notifications() const { return *m_notifications; }
  models::TerminalClipboardNoticeCoordinator& noticeCoordinator() { return m_coordinator; }
  int windowId() const;
  int nextTerminalId() const { return m_nextTerminalId; }
  TerminalPage* pageOf(const QString& tabKey) const;

  static std::optional<TerminalTabKey> parseTabKey(const QString& key);
  void addNewTerminal(const QString& peerId, std::optional<int> terminalId = std::nullopt);
  void addNewTerminalForCurrentPeer();
  QCoro::Task<void> closeTab(QString tabKey);
  QCoro::Task<void> closeAllTabs();
  QCoro::Task<bool> handleWindowCloseButton();
  QCoro::Task<void> restoreSessions(QString json);
  // A write that waits for the user's consent, from the tab of `source`.
  void handleClipboardWriteBlocked(const models::TerminalClipboardSource& source, const QString& text);
  // The tab menu of a peer's tab, as the frame shows it.
  std::vector<std::shared_ptr<common::MenuEntryBase>> menuOf(const QString& peerId);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addTab(const QString& peerId, int terminalId, const models::TerminalConnectionOptions& connection);
  // The end-of-connection note of the tab's session; true when the user
  // cancelled the close.
  QCoro::Task<bool> closeCancelledByNote(QString tabKey);
  QCoro::Task<void> closeTerminalSessionIfNeeded(QString tabKey, std::optional<int> peerTabCount,
                                                 bool persistAll = false);
  QCoro::Task<void> closeWindowFromConnection();
  void onRemoveId();
  bool handleKey(QKeyEvent* event);
  void installMethods();
  int tabsOfPeer(const QString& peerId) const;

  // Clipboard consent.
  bool canConfigureClipboardPermission() const;
  bool canHandleClipboardWriteRequest() const;
  bool canWriteClipboard(const models::TerminalClipboardSource& source) const;
  void handleClipboardWriteSucceeded(const models::TerminalClipboardSource& source);
  void showClipboardNotice(const models::TerminalClipboardNoticeRequest& request);
  void positiveAction();
  void negativeAction();
  void closeClipboardNotice();
  void closeClipboardNoticeForTab(const QString& tabKey);
  QString clipboardOption() const;

  WindowContext& m_ctx;
  std::shared_ptr<DesktopTabController> m_controller;
  common::NotificationOverlay* m_notifications = nullptr;
  int m_nextTerminalId = 1;
  QSet<QString> m_closingKeys;
  bool m_closingAll = false;
  std::function<void()> m_noticeHandle;
  models::TerminalClipboardNoticeCoordinator m_coordinator;
  models::CallScope m_scope;
};

}  // namespace app::desktop
