// The page of one port-forward tab: the session with one computer, started in
// one of two modes. Tunnel mode keeps a table of rules, each from a port of this
// computer to a host and port the computer reaches; RDP mode has one fixed rule
// to the computer's RDP service and a "New RDP" button. The core forwards and
// stores the rules; the page reads them back after each change. The page owns
// the session: it closes it when it goes.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/call_scope.h"
#include "features/port_forward/model/port_forward_rules.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace app {
class WindowContext;
}
namespace app::models {
class FFI;
class SessionUi;
}  // namespace app::models
namespace app::desktop {
class DesktopTabController;
}

namespace app::views {

// Makes the session's dialogs over `host`; the window's shell knows how.
using PortForwardUiFactory =
    std::function<std::unique_ptr<models::SessionUi>(models::FFI& session, QWidget* host)>;

struct PortForwardPageOptions {
  QString id;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
  bool isRDP = false;
  desktop::DesktopTabController* tabController = nullptr;
  PortForwardUiFactory makeUi;
};

class PortForwardPage : public QWidget {
  Q_OBJECT
 public:
  PortForwardPage(WindowContext& ctx, PortForwardPageOptions options, QWidget* parent = nullptr);
  ~PortForwardPage() override;

  const QString& id() const { return m_options.id; }
  bool isRDP() const { return m_options.isRDP; }
  models::FFI* ffi() const { return m_ffi.get(); }
  const std::vector<models::PortForward>& rules() const { return m_rules; }
  bool bannerShown() const;

  // "Add": the typed rule, then the stored rules read back.
  void add();
  // A rule's close button.
  void remove(int localPort);
  // "New RDP".
  void newRdp();
  // Reads the stored rules; keeps the shown ones when the record has none.
  void refreshTunnelConfig();
  // Closes the session (not waited for) and its dialogs; the tab's removal runs
  // it before the page itself goes. Once only.
  void dispose();

 signals:
  // The rules shown changed (after an add, a removal or a read).
  void rulesChanged();

 private:
  void start();
  QWidget* buildPrompt();
  QWidget* buildTunnel();
  QWidget* buildRdp();
  QWidget* buildTunnelAddRow();
  QLineEdit* buildTunnelInputCell(const QString& objectName, const QString& hint, bool portFilter);
  QWidget* buildTunnelDataRow(const models::PortForward& rule, int index);
  void rebuildRules();
  void look();

  WindowContext& m_ctx;
  PortForwardPageOptions m_options;
  std::shared_ptr<models::FFI> m_ffi;
  std::vector<models::PortForward> m_rules;
  QWidget* m_banner = nullptr;
  QWidget* m_box = nullptr;
  QVBoxLayout* m_ruleRows = nullptr;
  QLineEdit* m_localPort = nullptr;
  QLineEdit* m_remoteHost = nullptr;
  QLineEdit* m_remotePort = nullptr;
  // Last: the adds, removals and first-frame work end with the page.
  models::CallScope m_scope;
};

PortForwardPage* portForwardPageOf(QWidget* page);

}  // namespace app::views
