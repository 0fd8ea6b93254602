// The banner at the bottom of a session view that follows a transfer of copied
// files: what is happening, a bar with the progress, and a button that cancels
// a running transfer or dismisses the banner. "ready", "sent" and "cancelled"
// dismiss themselves after 5 seconds.
//
// Use: the page makes it over its session area (it places itself 16 from the
// bottom, centred, at most 580 wide) and feeds it through setStatus, or lets
// makeSessionClipboardBanner bind it to a session's file-clipboard state.
#pragma once

#include <QColor>
#include <QFrame>
#include <QPropertyNotifier>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "core/call_scope.h"
#include "core/clock.h"

class QLabel;
class QProgressBar;
class QToolButton;

namespace app {
class WindowContext;
}
namespace app::models {
class FFI;
}

namespace app::desktop::widgets {

// How the banner shows one status.
struct ClipboardBannerLook {
  enum class Button { cancel, dismiss, disabled };
  QString message;
  QString icon;
  QString tooltip;
  Button button;
  bool progressBar;
};
// None for a status the banner does not show.
std::optional<ClipboardBannerLook> clipboardBannerLook(const QString& status);
// The bar's value from 0 to 1; none for a bar without a figure.
std::optional<double> clipboardBannerProgress(const QString& status, int percent);

class GlimmersteadClipboardStatus : public QFrame {
  Q_OBJECT
 public:
  GlimmersteadClipboardStatus(WindowContext& ctx, std::function<void()> dismiss, std::function<void()> cancel,
                              QWidget* parent = nullptr);
  ~GlimmersteadClipboardStatus() override;

  // A negative percent is a transfer without a figure.
  void setStatus(const QString& status, int percent);
  QString status() const { return m_status; }

  QLabel* messageLabel() const { return m_message; }
  QProgressBar* progressBar() const { return m_bar; }
  // Empty while the bar has no figure.
  QString percentText() const;
  QToolButton* button() const { return m_button; }
  // The card's colour and shadow as painted now; a new look reaches them over 200 ms.
  QColor cardColor() const { return m_shown.card; }
  QColor shadowColor() const { return m_shown.shadow; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct CardLook {
    QColor card, shadow;
  };
  void place();
  void restyle();
  CardLook themeLook() const;
  void paintCard(CardLook look);
  void followTheme();
  void stepTransition();

  WindowContext& m_ctx;
  std::function<void()> m_dismiss;
  std::function<void()> m_cancel;
  QString m_status;
  std::optional<ClipboardBannerLook> m_look;
  QLabel* m_icon;
  QLabel* m_message;
  QWidget* m_barRow;
  QProgressBar* m_bar;
  QLabel* m_percent;
  QToolButton* m_button;
  models::Timer m_autoDismiss;
  CardLook m_shown, m_from, m_to;
  qint64 m_transitionStart = 0;
  models::Timer m_transition;
  std::vector<QPropertyNotifier> m_followers;
  models::CallScope m_scope{m_ctx};

  friend GlimmersteadClipboardStatus* makeSessionClipboardBanner(WindowContext&, models::FFI&, QWidget*);
};

// A banner over `area` for the session's file clipboard: it follows the
// session's state and percent; dismissing empties the state, cancelling sets
// it to "cancelling" and asks the core to stop ("failed" when that fails).
GlimmersteadClipboardStatus* makeSessionClipboardBanner(WindowContext& ctx, models::FFI& ffi, QWidget* area);

}  // namespace app::desktop::widgets
