// "Activity and access" for an administrator: the audit log page by page, the
// signed-in sessions and the technicians, each with the revokes that end them.
// And the group manager's read-only view of the assigned groups.
#pragma once

#include <QFrame>
#include <memory>

#include <qcoro/qcorotask.h>

#include "features/administration/model/account_requests.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::administration {

class GlimmersteadAdminModel;
class GlimmersteadGroupActivityModel;

class GlimmersteadAdmin : public QFrame {
  Q_OBJECT
 public:
  GlimmersteadAdmin(WindowContext& ctx, AccountRequest request, std::function<void()> close);
  ~GlimmersteadAdmin() override;
  GlimmersteadAdminModel& model() { return *m_model; }

 private:
  void sync();

  WindowContext& m_ctx;
  std::unique_ptr<GlimmersteadAdminModel> m_model;
  QPushButton* m_refresh = nullptr;
  QProgressBar* m_busy = nullptr;
  QLabel* m_error = nullptr;
  QTabWidget* m_tabs = nullptr;
  QVBoxLayout *m_events = nullptr, *m_sessions = nullptr, *m_technicians = nullptr;
};

class GlimmersteadGroupActivity : public QFrame {
  Q_OBJECT
 public:
  GlimmersteadGroupActivity(WindowContext& ctx, AccountRequest request, std::function<void()> close);
  ~GlimmersteadGroupActivity() override;
  GlimmersteadGroupActivityModel& model() { return *m_model; }

 private:
  void sync();

  WindowContext& m_ctx;
  std::unique_ptr<GlimmersteadGroupActivityModel> m_model;
  QProgressBar* m_busy = nullptr;
  QLabel* m_error = nullptr;
  QTabWidget* m_tabs = nullptr;
  QVBoxLayout *m_activity = nullptr, *m_access = nullptr;
};

// Opens the administration dialog for an administrator, else the group activity
// dialog; completes when it closes.
QCoro::Task<void> showActivityAndAccess(WindowContext& ctx, AccountRequest request, bool admin);

}  // namespace app::administration
