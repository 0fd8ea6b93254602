// The right-hand pane of the home page: a card with the title, the ID field
// and the Connect button with a menu of further connection kinds, below it the
// peer lists and, unless the installation only makes outgoing connections, the
// online status line. The field groups the digits of an id while it is typed;
// Enter and Connect open a remote desktop to the typed id.
//
// Use: made by the home page. While it lives, its field is the window's
// ConnectField (session/connect.h), so every connection started in the main
// window shows its id here.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <memory>

#include "core/call_scope.h"
#include "kit/formatter/id_text_controls.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
struct ConnectField;
class PopupMenu;
}  // namespace app::common

namespace app::models {
class AllPeersLoader;
struct Peer;
}  // namespace app::models

namespace app::desktop {

namespace widgets {
class IDTextField;
class IdSuggestionList;
}  // namespace widgets

// The kinds of session a link or a link-style command line asks for.
enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };
// "UriLinkType.remoteDesktop".
QString toText(UriLinkType type);

struct ConnectKind {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
};

class ConnectionPage : public QWidget {
  Q_OBJECT

 public:
  explicit ConnectionPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~ConnectionPage() override;

  // The id as shown, in groups; Connect reads it.
  common::IDTextEditingController& idController() { return m_idController; }
  widgets::IDTextField* field() const { return m_field; }
  QPushButton* connectButton() const { return m_connect; }
  QToolButton* kindsButton() const { return m_kinds; }
  // The open connection-kind menu, or none.
  common::PopupMenu* kindsMenu() const;
  QProperty<bool> menuOpen{false};
  // The area below the card that holds the peer lists.
  QWidget* peerArea() const { return m_peerArea; }
  // The drop-down of matching peers under the field.
  widgets::IdSuggestionList* suggestionList() const { return m_suggestions; }
  models::AllPeersLoader& peersLoader() { return *m_loader; }

  // Opens the session the kind asks for, to the id in the field (spaces
  // removed); does not wait for the window.
  void onConnect(ConnectKind kind = {});
  void openKindsMenu(QPoint windowPos);
  // The menu drawn inside the window instead of in a popup (for screenshots of the window).
  bool inlineMenus = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildCard();
  void fillLastRemoteId();
  void showIdInField();
  // Shows the loader's suggestions while the field has the focus.
  void updateSuggestions();
  void selectSuggestion(const models::Peer& peer);

  WindowContext& m_ctx;
  QString m_hint;
  common::IDTextEditingController m_idController;
  // Held by the window's container, which goes before the window's widgets.
  std::weak_ptr<common::ConnectField> m_registration;
  widgets::IDTextField* m_field = nullptr;
  std::unique_ptr<models::AllPeersLoader> m_loader;
  widgets::IdSuggestionList* m_suggestions = nullptr;
  QPushButton* m_connect = nullptr;
  QToolButton* m_kinds = nullptr;
  QWidget* m_peerArea = nullptr;
  QPointer<common::PopupMenu> m_menu;
  QPointer<QWidget> m_window;
  QPoint m_pressAt;
  QPropertyNotifier m_followFullscreen;
  QPropertyNotifier m_followMenu;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::desktop
