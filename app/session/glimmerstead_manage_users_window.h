// The main window's side of the Manage Users window: opens, focuses and closes
// the one sub-window, and answers its relay calls, checking on every call that
// the call comes from that window and that the signed-in account may still
// manage users. Every change of client or withdrawn permission moves the
// generation, so an answer of an older one becomes the access-ended answer.
// One per main window, in its context's container.
#pragma once

#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}

namespace app::models {

class GlimmersteadApi;

inline constexpr char kManageUsersWindowTitle[] = "Manage Users — Glimmerstead Viewer";

class GlimmersteadManageUsersWindow {
 public:
  explicit GlimmersteadManageUsersWindow(WindowContext& ctx);
  ~GlimmersteadManageUsersWindow();
  // The window's manager, made on first use.
  static GlimmersteadManageUsersWindow& of(WindowContext& ctx);

  // The technician page's client and whether its account may manage users.
  void configure(std::shared_ptr<GlimmersteadApi> client, bool mayManage);
  // Opens the sub-window or brings the open one to the front; fails with a
  // GlimmersteadError without the permission or a session.
  QCoro::Task<void> open(bool dark);
  QCoro::Task<void> close();
  // The answer to one relay call of window `caller`.
  QCoro::Task<QVariantMap> handle(int caller, QVariant arg);

  const std::optional<int>& windowId() const { return m_windowId; }
  int generation() const { return m_generation; }

 private:
  bool signedIn() const;
  bool current(int caller) const;
  void closeWindow();

  WindowContext& m_ctx;
  std::shared_ptr<GlimmersteadApi> m_client;
  bool m_mayManage = false;
  std::optional<int> m_windowId;
  int m_generation = 0;
  CallScope m_scope;
};

}  // namespace app::models
