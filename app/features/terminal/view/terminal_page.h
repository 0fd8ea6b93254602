// TerminalPage: one tab of the terminal window. It joins the peer's shared
// session, makes and registers its terminal model, opens the terminal at once
// when the session already runs or waits behind "Connecting...", centres whole
// rows in its height, takes the focus only when sized and selected, and copies
// or pastes on a right click.
#pragma once

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"
#include "features/terminal/model/terminal_connection_manager.h"

namespace app {
class WindowContext;
}
namespace app::models {
class FFI;
class TerminalModel;
}  // namespace app::models

namespace app::desktop {

class DesktopTabController;
class TerminalView;

struct TerminalPageParams {
  QString id;
  models::TerminalConnectionOptions connection;
  int terminalId = 1;
  QString tabKey;
  std::function<void(const QString&)> clipboardWriteBlocked;
  std::function<void(const QString&)> clipboardWriteSucceeded;
};

class TerminalPage : public QWidget {
  Q_OBJECT
 public:
  TerminalPage(WindowContext& ctx, TerminalPageParams params, DesktopTabController& tabs,
               QWidget* parent = nullptr);
  ~TerminalPage() override;

  const TerminalPageParams& params() const { return m_params; }
  std::shared_ptr<models::FFI> ffi() const { return m_ffi; }
  models::TerminalModel& model() const { return *m_model; }
  TerminalView& view() const { return *m_view; }
  // Default 5 / 2; with a known cell height, whole rows centred in `height`.
  static QMargins calculatePadding(double height, std::optional<double> cellHeight);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void afterFirstFrame();
  void onResized(int cols, int rows, int cellWidth, int cellHeight);
  void onTabStateChanged();
  void requestFocusIfSelected();
  bool isSelectedTab() const;
  void secondaryTap();

  WindowContext& m_ctx;
  TerminalPageParams m_params;
  QPointer<DesktopTabController> m_tabs;
  std::shared_ptr<models::FFI> m_ffi;
  std::unique_ptr<models::TerminalModel> m_model;
  TerminalView* m_view = nullptr;
  std::optional<double> m_cellHeight;
  models::CallScope m_scope;
};

}  // namespace app::desktop
