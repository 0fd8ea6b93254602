// Host invitations on screen: the "Add Computer" dialog that makes a link,
// and the Invite Links history of the settings dialog.
#pragma once

#include <qcoro/qcorotask.h>
#include <QJsonObject>
#include <QVariant>
#include <QWidget>
#include <memory>
#include <optional>

#include "features/technician/model/host_invites.h"

#include <QPushButton>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace app {
class WindowContext;
}

namespace app::technician {

// `GlimmersteadInviteDialog`: true through "OK" once a link was made.
QCoro::Task<std::optional<QVariant>> showInviteDialog(WindowContext& ctx,
                                                      std::shared_ptr<models::GlimmersteadApi> api);

class TechnicianModel;

// The fleet's "Add Computer": shown with the capability `addComputer`, usable
// while the page is idle and the account has groups; opens the invite dialog.
class AddComputerButton : public QPushButton {
  Q_OBJECT
 public:
  AddComputerButton(WindowContext& ctx, TechnicianModel& model, QWidget* parent = nullptr);
  ~AddComputerButton() override;

 private:
  void sync();
  QCoro::Task<void> invite();

  WindowContext& m_ctx;
  TechnicianModel& m_model;
  models::CallScope m_scope;
};

// `GlimmersteadInviteHistory`: loads when it is made.
class InviteHistory : public QWidget {
  Q_OBJECT
 public:
  InviteHistory(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api, QWidget* parent = nullptr);
  ~InviteHistory() override;
  InviteHistoryModel& model() { return m_model; }

 private:
  void sync();
  QWidget* row(const QJsonObject& invite);
  QCoro::Task<void> createFlow();

  WindowContext& m_ctx;
  InviteHistoryModel m_model;
  QPushButton* m_refresh;
  QPushButton* m_create;
  QProgressBar* m_bar;
  QLabel* m_error;
  QLabel* m_empty;
  QVBoxLayout* m_rows;
  models::CallScope m_scope;
};

}  // namespace app::technician
