// "QuickSupport": helps a customer without a Host by the number their
// QuickSupport shows; the fleet view opens it.
#pragma once

#include <qcoro/qcorotask.h>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

class GlimmersteadQuickSupport;

// The dialog's content: its model, which the dialog's closing ends.
class QuickSupportContent : public QWidget {
  Q_OBJECT

 public:
  QuickSupportContent(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                      std::function<bool(const QString&)> open, QWidget* parent = nullptr);
  ~QuickSupportContent() override;

  GlimmersteadQuickSupport& model() { return *m_model; }
  QPushButton* connectButton() const { return m_connect; }

 private:
  void sync();

  WindowContext& m_ctx;
  std::unique_ptr<GlimmersteadQuickSupport> m_model;
  QLineEdit* m_number;
  QToolButton* m_copy;
  QLabel* m_status;
  QLabel* m_error;
  QPushButton* m_connect = nullptr;
};

// Completes when the dialog closes: after a hand-over, Cancel, or its close icon.
QCoro::Task<std::optional<QVariant>> showQuickSupport(WindowContext& ctx,
                                                      std::shared_ptr<models::GlimmersteadApi> api,
                                                      std::function<bool(const QString&)> open);

}  // namespace app::technician
