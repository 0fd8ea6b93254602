// The page of one incoming connection's tab: the header (who, which kind,
// since when), the permission board and the control panel, and at its left
// the side page (the chat, or a file transfer's log) once the window is wide.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/call_scope.h"
#include "core/clock.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class BlockFlag;
}
namespace app::models {
class Client;
class ServerModel;
}  // namespace app::models

namespace app::cm {

// The local option "allow-remote-cm-modification" lets a controlling side work this window.
bool allowRemoteCMModification(WindowContext& ctx);
// Runs `action` at once when remote modification is allowed; otherwise only
// when the controlling side's last click on connection `connId` was more than
// 120 ms before this one (its clicks are dropped).
void checkClickTime(WindowContext& ctx, models::CallScope& scope, qint64 connId,
                    std::function<void()> action);

class CmHeader : public QWidget {
  Q_OBJECT
 public:
  CmHeader(WindowContext& ctx, std::shared_ptr<models::Client> client, QWidget* parent = nullptr);
  void refresh();
  // Accepted and not ended for this many seconds.
  int elapsedSeconds() const { return m_elapsed; }
  QToolButton* sidePageButton() const { return m_side; }
  QString statusText() const;

 private:
  WindowContext& m_ctx;
  std::shared_ptr<models::Client> m_client;
  QLabel* m_status = nullptr;
  QToolButton* m_side = nullptr;
  int m_elapsed = 0;
  models::Timer m_ticker;
  models::CallScope m_scope;
};

class PrivilegeBoard : public QWidget {
  Q_OBJECT
 public:
  // `guard`: the card's scope, in which a guarded tap finishes when the board was rebuilt meanwhile.
  PrivilegeBoard(WindowContext& ctx, std::shared_ptr<models::Client> client, models::CallScope& guard,
                 QWidget* parent = nullptr);
  // A tile by its permission name ("keyboard", ...); none when not shown.
  QToolButton* tile(const QString& name) const;

 private:
  void build();
  WindowContext& m_ctx;
  std::shared_ptr<models::Client> m_client;
  models::CallScope& m_guard;
  QWidget* m_grid = nullptr;
  models::CallScope m_scope;
};

class CmControlPanel : public QWidget {
  Q_OBJECT
 public:
  // `guard` and `owner`: the card's scope and widget, which outlive the panel's rebuilds.
  CmControlPanel(WindowContext& ctx, std::shared_ptr<models::Client> client, models::CallScope& guard,
                 QWidget* owner, QWidget* parent = nullptr);
  // The button of an English text ("Accept", ...); none when not shown.
  QWidget* button(const QString& text) const;

 private:
  QWidget* buildButton(const QString& text, const QColor& fill, std::function<void()> tap,
                       const QString& icon = {}, bool outlined = false);
  WindowContext& m_ctx;
  std::shared_ptr<models::Client> m_client;
  models::CallScope& m_guard;
  QPointer<QWidget> m_owner;
  models::CallScope m_scope;
};

// The header, board and panel of one connection; rebuilt as the model changes.
class ConnectionCard : public QWidget {
  Q_OBJECT
 public:
  ConnectionCard(WindowContext& ctx, std::shared_ptr<models::Client> client, QWidget* parent = nullptr);
  CmHeader* header() const { return m_header; }
  PrivilegeBoard* board() const { return m_board; }
  CmControlPanel* panel() const { return m_panel; }

 private:
  void rebuild();
  WindowContext& m_ctx;
  std::shared_ptr<models::Client> m_client;
  QVBoxLayout* m_column = nullptr;
  CmHeader* m_header = nullptr;
  QPointer<PrivilegeBoard> m_board;
  QPointer<CmControlPanel> m_panel;
  models::CallScope m_scope;
};

// A tab's page: the side page in the room the card leaves, then the card.
class ConnectionPage : public QWidget {
  Q_OBJECT
 public:
  ConnectionPage(WindowContext& ctx, std::shared_ptr<models::Client> client, QWidget* parent = nullptr);
  ConnectionCard* card() const { return m_card; }
  // None until the page is wider than the card.
  QWidget* sidePage() const { return m_side; }
  QWidget* sideContent() const { return m_sideContent; }
  const std::shared_ptr<models::Client>& client() const { return m_client; }
  // Asks again whether the controlling side's pointer is in, as on entering.
  void recheckBlocks();
  bool panelBlocked() const;
  bool sideBlocked() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  WindowContext& m_ctx;
  std::shared_ptr<models::Client> m_client;
  ConnectionCard* m_card = nullptr;
  QWidget* m_cardBlock = nullptr;
  QWidget* m_side = nullptr;
  QWidget* m_sideContent = nullptr;
  std::shared_ptr<common::BlockFlag> m_panelBlock;
  std::shared_ptr<common::BlockFlag> m_sideBlock;
  models::CallScope m_scope;
};

}  // namespace app::cm
