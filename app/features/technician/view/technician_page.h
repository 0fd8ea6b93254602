// The main window's content in the technician app: a header with the brand and,
// once signed in, the account and Sign Out; the sign-in view while no account
// is loaded, else the fleet; the version at the foot. The model does the work;
// this page shows its state and passes on what the technician does.
#pragma once

#include <QWidget>
#include <memory>

#include "core/call_scope.h"
#include "features/technician/model/technician_model.h"
#include "session/update_checks.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace app::technician {

class FleetView;

class GlimmersteadTechnicianPage : public QWidget {
  Q_OBJECT
 public:
  explicit GlimmersteadTechnicianPage(WindowContext& ctx, TechnicianOptions options = {},
                                      QWidget* parent = nullptr);
  ~GlimmersteadTechnicianPage() override;

  TechnicianModel& model() { return *m_model; }
  FleetView* fleet() const { return m_fleet; }

 private:
  QWidget* buildHeader();
  QWidget* buildSignInView();
  QWidget* buildFleetView();
  QPushButton* choice(const QString& name, const QString& iconName, const QString& title,
                      const QString& subtitle);
  void sync();
  void syncFields();
  void installUpdateMenu();

  WindowContext& m_ctx;
  std::unique_ptr<TechnicianModel> m_model;
  QPushButton* m_activity = nullptr;
  QLabel* m_loggedInAs = nullptr;
  QPushButton* m_signOut = nullptr;
  QProgressBar* m_busyBar = nullptr;
  QStackedWidget* m_body = nullptr;
  QWidget* m_passwordGroup = nullptr;
  QWidget* m_twoStepGroup = nullptr;
  QLabel* m_twoStepEmail = nullptr;
  QLineEdit* m_emailField = nullptr;
  QLineEdit* m_passwordField = nullptr;
  QLineEdit* m_codeField = nullptr;
  QToolButton* m_clearUsername = nullptr;
  QToolButton* m_showPassword = nullptr;
  QPushButton* m_forgotPassword = nullptr;
  QPushButton* m_signIn = nullptr;
  QPushButton* m_verify = nullptr;
  QPushButton* m_cancelTwoStep = nullptr;
  QPushButton* m_kestrane = nullptr;
  QPushButton* m_emailChoice = nullptr;
  QLabel* m_noticeLine = nullptr;
  QPushButton* m_cancelSignIn = nullptr;
  QLabel* m_signInError = nullptr;
  FleetView* m_fleet = nullptr;
  // The Viewer's update driver, when the shell supplies one.
  std::unique_ptr<session::UpdateCheck> m_updates;
  models::CallScope m_scope;
};

}  // namespace app::technician
