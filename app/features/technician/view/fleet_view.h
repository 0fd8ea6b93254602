// The signed-in body of the technician page: the title with the summary line,
// the paused notice, the filter row (search, groups, online only, Refresh),
// the page's error line and the computer list with each computer's actions.
// The model holds every value; the view shows them and passes on what the
// technician does.
#pragma once

#include <QWidget>

#include "core/call_scope.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;

namespace app {
class WindowContext;
}

namespace app::technician {

class ComputerList;
class TechnicianModel;

class FleetView : public QWidget {
  Q_OBJECT
 public:
  FleetView(WindowContext& ctx, TechnicianModel& model, QWidget* parent = nullptr);
  ~FleetView() override;

  // The model changed: every part shows its state again.
  void sync();
  ComputerList* list() const { return m_list; }
  // The menu of a computer's "More options", while open.
  QMenu* openMenu() const;
  QMenu* groupMenu() const { return m_groupMenu; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showComputerMenu(const QJsonObject& computer, const QPoint& at);
  void syncGroupMenu();
  void applyTheme();
  void openQuickSupport();

  WindowContext& m_ctx;
  TechnicianModel& m_model;
  QLabel* m_summary = nullptr;
  QLabel* m_notice = nullptr;
  QLineEdit* m_search = nullptr;
  QAction* m_clearSearch = nullptr;
  QToolButton* m_groups = nullptr;
  QMenu* m_groupMenu = nullptr;
  QCheckBox* m_onlineOnly = nullptr;
  QPushButton* m_refresh = nullptr;
  QPushButton* m_manageUsers = nullptr;
  QLabel* m_error = nullptr;
  ComputerList* m_list = nullptr;
  QMenu* m_computerMenu = nullptr;
  QString m_groupMenuKey;
  QPushButton* m_quickSupport = nullptr;
  models::CallScope m_scope;
};

}  // namespace app::technician
