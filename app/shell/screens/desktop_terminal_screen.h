// The terminal window's root: its tab page, kept across rebuilds of the frame
// around it (the tabs hold the window's terminals).
#pragma once

#include <QJsonObject>
#include <QWidget>

namespace app {
class WindowContext;
}

namespace app::desktop {

class TerminalTabPage;

class DesktopTerminalScreen : public QWidget {
  Q_OBJECT
 public:
  DesktopTerminalScreen(WindowContext& ctx, const QJsonObject& params, QWidget* parent = nullptr);
  TerminalTabPage& tabPage() const { return *m_page; }

 private:
  TerminalTabPage* m_page;
};

}  // namespace app::desktop
