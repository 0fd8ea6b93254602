// The window of `--install`: where to install, which shortcuts and the printer
// come with it, the agreement notice, and the calls that have the core install
// (or run without installing).
//
// Use: the install window's root; the body sits in the window's only tab.
#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/call_scope.h"
#include "core/clock.h"

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace app {
class WindowContext;
}

namespace app::desktop {

class DesktopTabController;

class InstallPageBody : public QWidget {
  Q_OBJECT

 public:
  explicit InstallPageBody(WindowContext& ctx, QWidget* parent = nullptr);
  ~InstallPageBody() override;

  QLineEdit* pathField() const { return m_path; }
  QCheckBox* startMenu() const { return m_startMenu; }
  QCheckBox* desktopIcon() const { return m_desktopIcon; }
  QCheckBox* printer() const { return m_printer; }
  QProgressBar* progress() const { return m_progress; }
  QPushButton* cancelButton() const { return m_cancel; }
  QPushButton* installButton() const { return m_install; }
  QPushButton* changePathButton() const { return m_changePath; }
  // None when the core does not offer it.
  QPushButton* runWithoutInstallButton() const { return m_runWithout; }

  // Asks for a folder starting at the given one; empty when dismissed.
  std::function<QCoro::Task<QString>(QString start)> chooseFolder;

  // " startmenu desktopicon printer", each word present when its box is ticked.
  QString optionText() const;
  void install();
  QCoro::Task<void> selectInstallPath();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void setPhase(bool buttons, bool cancel, bool progress);
  void loadPrinterStatus();
  void closeWindow();

  WindowContext& m_ctx;
  QLineEdit* m_path = nullptr;
  QCheckBox* m_startMenu = nullptr;
  QCheckBox* m_desktopIcon = nullptr;
  QCheckBox* m_printer = nullptr;
  QProgressBar* m_progress = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_install = nullptr;
  QPushButton* m_changePath = nullptr;
  QPushButton* m_runWithout = nullptr;
  QPointer<QWidget> m_window;
  models::Timer m_printerTimeout;
  bool m_closing = false;
  models::CallScope m_scope{m_ctx};
};

class InstallPage : public QWidget {
  Q_OBJECT

 public:
  explicit InstallPage(WindowContext& ctx, QWidget* parent = nullptr);
  ~InstallPage() override;
  InstallPageBody* body() const { return m_body; }

 private:
  WindowContext& m_ctx;
  std::shared_ptr<DesktopTabController> m_controller;
  QPointer<InstallPageBody> m_body;
};

}  // namespace app::desktop
