// The line that says whether this computer can be reached: a coloured dot and
// the state of the service that takes incoming connections, a link that starts
// the service when it was stopped, and, on the public server, a link to the
// pricing page. It asks the core once a second and keeps the window's service
// state and video-connection count (StateGlobal) up to date for other screens.
//
// Use: placed by the connection page, or by the home page on an incoming-only
// installation; it reads the home page's "stop-service" flag from the window's
// container (QProperty<bool> under that tag).
#pragma once

#include <qcoro/qcorotask.h>
#include <QProperty>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "core/call_scope.h"
#include "core/periodic.h"

class QLabel;

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

class OnlineStatusWidget : public QWidget {
  Q_OBJECT

 public:
  // `onSvcStatusChanged` runs each time the status text is made.
  explicit OnlineStatusWidget(WindowContext& ctx, std::function<void()> onSvcStatusChanged = {},
                              QWidget* parent = nullptr);
  ~OnlineStatusWidget() override;

  // True while the core uses the public server; true until the first answer.
  QProperty<bool> isPublicServer{true};
  QColor dotColor() const { return m_dotColor; }
  QString statusText() const;
  bool startServiceShown() const;
  bool serverTipShown() const;

  // One poll: the connection status, then the server in use.
  QCoro::Task<void> updateStatus();

 private:
  void rebuild();
  QCoro::Task<void> askStatus();

  WindowContext& m_ctx;
  std::function<void()> m_onSvcStatusChanged;
  // The home page's flag, which outlives its pages' widgets.
  QProperty<bool>* m_serviceStopped = nullptr;
  QProperty<bool> m_noHomePage{false};
  bool m_incomingOnly = false;
  QColor m_dotColor;
  QWidget* m_dot = nullptr;
  QLabel* m_text = nullptr;
  QLabel* m_startService = nullptr;
  // ", " and the underlined tip.
  QWidget* m_serverTip = nullptr;
  std::vector<QPropertyNotifier> m_follow;
  std::unique_ptr<models::PeriodicTimer> m_poll;
  models::CallScope m_scope{m_ctx};
};

}  // namespace app::desktop::widgets
