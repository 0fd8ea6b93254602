// The page of the main window's Home tab. By the app's name it shows the
// Host page of this Mac, the technician console, or the base face: a left pane
// with this device's ID and one-time password, a tip and the status cards, and
// the connection page to its right. Whatever its face, it polls the core once
// a second, installs the main window's handler of other windows' calls, and
// keeps the "stop-service" flag registered for the status line and settings,
// and opens the links the app is handed while it runs.
//
// Use: made once by the main window's tab page, and kept while other tabs show.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QProperty>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/call_scope.h"
#include "core/periodic.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::common {
class BlockFlag;
}

namespace app::desktop {

class ConnectionPage;

// The update driver installs a downloaded update from its address; it
// registers this in the window's container.
struct UpdateHandler {
  std::function<void(const QString& url)> handleUpdate;
};

// The edition's own faces, which features above the home page build; the shell
// registers this in the window's container. Without it the home page shows a
// plain connect field in their place.
struct EditionFaces {
  std::function<QWidget*(WindowContext&)> technician;
  // The Host page of this Mac.
  std::function<QWidget*(WindowContext&)> host;
};

class DesktopHomePage : public QWidget {
  Q_OBJECT

 public:
  explicit DesktopHomePage(WindowContext& ctx, QWidget* parent = nullptr);
  ~DesktopHomePage() override;

  // The main option "stop-service" as last read; registered under "stop-service".
  QProperty<bool>& serviceStopped() { return *m_serviceStopped; }
  const QString& systemError() const { return m_systemError; }
  bool watchScreenRecording = false;
  bool watchAccessibility = false;
  bool watchInputMonitoring = false;
  bool cardClosed = false;

  // None in the technician and Host faces and in an incoming-only installation.
  ConnectionPage* connectionPage() const;
  QLineEdit* idField() const;
  QLineEdit* passwordField() const;

  // One run of the poll.
  QCoro::Task<void> poll();
  // Chooses the status card again.
  void rebuildCards();
  // The card shown now, or none.
  QWidget* statusCard() const { return m_card; }

 private:
  QCoro::Task<void> pollOnce();
  void buildFace();
  QWidget* buildBaseFace();
  QWidget* buildLeftPane();
  QWidget* buildTip();
  QWidget* buildIDBoard();
  QWidget* buildPasswordBoard();
  void updatePasswordBoard();
  void updateWindowSize();
  void updateWindowSizeSoon();
  QWidget* buildHelpCards(const QString& updateUrl);
  struct CardAction {
    QString label;
    std::function<void()> run;
  };
  QWidget* buildInstallCard(const QString& title, const QString& text, CardAction button,
                            bool closeButton = false, const QString& help = {}, const QString& link = {});

  WindowContext& m_ctx;
  // Owned by the window's container, which goes before the window's widgets.
  QProperty<bool>* m_serviceStopped = nullptr;
  std::weak_ptr<QProperty<bool>> m_registration;
  std::shared_ptr<common::BlockFlag> m_pageBlocked;
  QString m_systemError;
  bool m_incomingOnly = false;
  bool m_outgoingOnly = false;
  // The content size the incoming-only window was last fitted to.
  QSize m_incomingOnlyHomeSize{280, 300};
  QVBoxLayout* m_root = nullptr;
  bool m_faceKeepsItself = false;
  QWidget* m_face = nullptr;
  QWidget* m_leftColumn = nullptr;
  QVBoxLayout* m_cardsHolder = nullptr;
  QPointer<QWidget> m_card;
  QPropertyNotifier m_followUpdateUrl;
  QPointer<ConnectionPage> m_connectionPage;
  QPointer<QLineEdit> m_idField;
  QPointer<QLineEdit> m_passwordField;
  QPointer<QWidget> m_refreshPassword;
  std::unique_ptr<models::PeriodicTimer> m_poll;
  std::unique_ptr<QObject> m_linkSubscription;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::desktop
