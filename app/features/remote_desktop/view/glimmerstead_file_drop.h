// The technician app's file transfer from a remote session: the toolbar's
// File Transfer and files dropped on the session view. The remote window has
// no account session, so both ask the main window, which opens the window.
#pragma once

#include <qcoro/qcorotask.h>
#include <window_port/window_port.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>

#include "core/call_scope.h"

class QLabel;
class QWidget;

namespace app {
class WindowContext;
}

namespace app::desktop {

// A call of the main window (window 0): method and argument.
// The caller keeps both arguments until the answer.
using MainWindowCall =
    std::function<QCoro::Task<runner::Reply>(const QString& method, const QVariant& argument)>;
// The multi-window call to window 0 of the window's host.
MainWindowCall mainWindowCall(WindowContext& ctx);

// The text to show for the main window's answer, none when it opened the window.
std::optional<QString> fileTransferAnswerText(const runner::Reply& reply);

// Asks the main window to open File Transfer for the peer text; a refusal
// shows the "File Transfer" alert while `view` is still there. The arguments
// must outlive the task (the factory that starts it keeps them).
QCoro::Task<void> glimmersteadRequestFileTransfer(WindowContext& ctx, const QPointer<QWidget>& view,
                                                  const QString& peer, const MainWindowCall& call);

// Makes the session view a drop area for files from this computer, and covers
// it while files are dragged over it or are being opened.
class GlimmersteadFileDropTarget : public QObject {
  Q_OBJECT

 public:
  GlimmersteadFileDropTarget(WindowContext& ctx, QString peer, QWidget* sessionView, MainWindowCall call);
  ~GlimmersteadFileDropTarget() override;

  // Off while the session is not connected or is recovering: no drops, no cover.
  void setActive(bool active);
  bool active() const { return m_active; }
  bool dragging() const { return m_dragging; }
  bool opening() const { return m_opening; }
  QWidget* cover() const { return m_cover; }
  // The cover's line: empty while it is hidden.
  QString coverText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void drop(QStringList paths);
  QCoro::Task<void> opening(const QStringList& paths);
  void sync();

  WindowContext& m_ctx;
  const QString m_peer;
  QPointer<QWidget> m_view;
  MainWindowCall m_call;
  QWidget* m_cover = nullptr;
  QLabel* m_coverText = nullptr;
  bool m_active = true;
  bool m_dragging = false;
  bool m_opening = false;
  models::CallScope m_scope;
};

}  // namespace app::desktop
