// The QuickSupport dialog's state: the customer's number, the server request
// it starts, the 2 s poll until the customer allows, and the hand-over of the
// granted launch URL. A request that is not handed over is cancelled on the
// server when the dialog closes, also while it is still being created.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/call_scope.h"

namespace app {
class WindowContext;
}
namespace app::models {
class GlimmersteadApi;
}

namespace app::technician {

// Four digits, an optional "-", four digits.
bool quickSupportNumberMatches(const QString& text);
// What the number field keeps of a typed text: digits and "-", at most 9.
QString quickSupportNumberFilter(const QString& text);

class GlimmersteadQuickSupport : public QObject {
  Q_OBJECT

 public:
  // `open` hands the launch URL to the link handler; true when it took it.
  GlimmersteadQuickSupport(WindowContext& ctx, std::shared_ptr<models::GlimmersteadApi> api,
                           std::function<bool(const QString& launchUrl)> open);
  // Closing by any means: the poll stops and an open request is cancelled.
  ~GlimmersteadQuickSupport() override;

  const QString& code() const { return m_code; }
  void setCode(const QString& text);
  bool canConnect() const { return !m_busy && quickSupportNumberMatches(m_code); }
  void connectCustomer();
  void copyLink();
  // The dialog closes: the poll stops and a request not handed over is
  // cancelled on the server. Nothing is done after this.
  void close();

  bool busy() const { return m_busy; }
  const QString& status() const { return m_status; }
  const std::optional<QString>& error() const { return m_error; }
  bool copied() const { return m_copied; }
  bool handedOver() const;
  const std::optional<QString>& requestId() const { return m_requestId; }
  // Polls answered so far, whatever the answer.
  int answeredPolls() const { return m_answeredPolls; }

 signals:
  void changed();
  // The launch URL was handed over: the dialog closes.
  void finished();

 private:
  struct Shared;
  // `shared` is the starting factory's own copy, which outlives the task.
  static QCoro::Task<void> startRequest(const std::shared_ptr<Shared>& shared);
  void held(const QString& requestId);
  QCoro::Task<void> poll();
  void fail(const QString& message);
  void schedulePoll();

  WindowContext& m_ctx;
  std::shared_ptr<Shared> m_shared;
  std::function<bool(const QString&)> m_open;
  QString m_code;
  std::optional<QString> m_requestId;
  std::optional<QString> m_error;
  QString m_status;
  bool m_busy = false;
  bool m_copied = false;
  int m_answeredPolls = 0;
  models::Timer m_pollTimer;
  models::CallScope m_scope;
};

}  // namespace app::technician
