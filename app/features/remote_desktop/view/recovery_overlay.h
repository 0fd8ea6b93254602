// The layer a remote page puts over its session view while the session is
// being recovered: it takes every pointer event while recovering, and shows
// the recovery's message on a raised card at the top with a spinner and a
// "Disconnect" button. Hidden otherwise, so input reaches the view.
#pragma once

#include <QPointer>
#include <QProperty>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

class GlimmersteadRecoveryOverlay : public QWidget {
  Q_OBJECT

 public:
  // Covers `page` and follows its size.
  GlimmersteadRecoveryOverlay(WindowContext& ctx, QWidget* page, std::function<void()> onDisconnect);

  QProperty<bool> recovering{false};
  QProperty<QString> message;

  QWidget* banner() const { return m_banner; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void follow();
  void place();

  QPointer<QWidget> m_banner;
  QPointer<QLabel> m_text;
  QPropertyNotifier m_followRecovering, m_followMessage;
};

}  // namespace app::desktop::widgets
