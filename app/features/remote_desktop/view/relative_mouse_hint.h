// The badge in a remote window's tab bar that says the selected session is in
// relative mouse mode and how to leave it.
//
// Use: the remote tab page gives it to its tab frame as the bar's tail.
#pragma once

#include <QPropertyNotifier>
#include <QWidget>

class QLabel;

namespace app {
class WindowContext;
}

namespace app::desktop {

class DesktopTabController;

class RelativeMouseModeHint : public QWidget {
  Q_OBJECT
 public:
  RelativeMouseModeHint(WindowContext& ctx, DesktopTabController& controller, QWidget* parent = nullptr);
  QLabel* textLabel() const { return m_text; }

 private:
  void rebuild();

  WindowContext& m_ctx;
  DesktopTabController& m_controller;
  QLabel* m_icon;
  QLabel* m_text;
  QPropertyNotifier m_modes;
};

}  // namespace app::desktop
