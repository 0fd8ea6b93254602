// The page of the Manage Users window once the main window accepted it: the
// groups of the access document, one card with a grid each, and Cancel and
// Save at the foot. The state holds the document and the pending changes.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "features/administration/model/account_requests.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::administration {

class AccessGrid;
class GlimmersteadManageUsersState;

class GlimmersteadManageUsers : public QWidget {
  Q_OBJECT
 public:
  // `close` closes the window, told whether the changes were saved.
  GlimmersteadManageUsers(WindowContext& ctx, AccountRequest request, std::function<void(bool saved)> close,
                          QWidget* parent = nullptr);
  ~GlimmersteadManageUsers() override;

  GlimmersteadManageUsersState& state() { return *m_state; }
  const std::vector<AccessGrid*>& grids() const { return m_grids; }
  // Cancel's and the window's close button's way out: nothing while saving.
  void requestClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  void buildGroups();
  QWidget* groupCard(std::size_t index);
  void fitGrids();

  WindowContext& m_ctx;
  std::unique_ptr<GlimmersteadManageUsersState> m_state;
  QStackedWidget* m_body = nullptr;
  QScrollArea* m_list = nullptr;
  QVBoxLayout* m_cards = nullptr;
  QLabel* m_error = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_save = nullptr;
  std::vector<AccessGrid*> m_grids;
  bool m_built = false;
};

}  // namespace app::administration
